// Routing sockets end to end in one process: framing and the two dispatch
// tables (form x type x operation x privilege -> result), malformed frames,
// route requests with replies and reports, and ifstate mode with its
// replay order, end marker and bounds.

#include <set>

// The routing socket's headers before the socket calls, which name a
// function socket.
#include "../net/model_units.h"
#include "idl/idl_kernel.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netrtsock/rtsock_async_opaque.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rtcos_ifstate.h"
#include "net/route/rt_cos.h"
#include "netrtsock/rtsock_registry.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_policy.h"
#include "netrtsock/rtsock_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_ifstate_kern.h"
#include "netrtsock/rtsock_ifrtb.h"
#include "netrtsock/rtsock_resolve.h"
#include "netrtsock/rtsock_rts.h"
#include "net/cos/cos_store.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_cos_report.h"
#include "net/if_ksdb.h"
#include "netrtsock/rtsock_ifstats.h"
#include "netrtsock/rtsock_kvr.h"
#include "netkvr/kvr_actions.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_stats.h"
#include "sys/endian.h"
#include "net/cos/cos_engines.h"
#include "net/dfw/dfw.h"
#include "net/dfw/dfw_store.h"
#include "../../../user/librtsock/rtsc_dfw.h"
#include "netrtsock/rtsock_dfw_report.h"
#include "netrtsock/rtsock_dfw_stats.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "net/pfe_query.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_stp.h"
#include "netrtsock/rtsock_sysctl.h"
#include "machine/host_console.h"
#include "sys/callout.h"
#include "sys/cons.h"
#include "sys/fileassoc.h"
#include "sys/kthread.h"
#include "sys/synch.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/priv.h"
#include "sys/sysctl.h"
#include "sys/veriexec.h"
#include "vlx/vlx_caps.h"

#include "../socket/socket_fixture.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "../../../user/librtsock/rtsc_filter.h"
#include "../kern/kernel_namei.h"

namespace kernel {

// The route domain and the sysctl registration are linked in from the kernel code under test;
// rtsock_boot calls on both last, once the tables that routing sockets work on exist.
extern domain routedomain;
void sysctl_register_all(void *);

namespace {

// Brings the modelled kernel up once per process, however many cases run. The ifstate core comes
// before the record types that register with it, and the route table code before the tables made
// through it. Nothing here is undone between cases, so tables, registrations and leftover routes
// carry over; that is why the cases below delete the routes they add and restore the globals they
// change.
void
rtsock_boot()
{
	// A process-wide latch, set before the work starts. A boot that stopped half way would
	// therefore not be tried again by the next SetUp.
	static bool done;
	if (done)
		return;
	done = true;
	socket_test_boot();
	// Skipped when the client type table already exists, so that an earlier initialisation in the
	// same process keeps its registered types.
	if (rts_ifstate_client_types == nullptr)
		rts_ifstate_init(44, 4);
	rts_rt_ifstate_init(nullptr);
	rts_ntbl_ifstate_init(nullptr);
	rts_rtcos_ifstate_init(nullptr);
	ifinit(nullptr);
	in_rtable_init(nullptr);
	// The dispatch cases expect IPv4 tables that hold only their default
	// route: the least table operation, with built-in tables made by it.
	rt_table_register(AF_INET_RT, rt_table_alloc, in_rt_table_op, nullptr, nullptr);
	// The position in this array is the table's index, so "default" becomes table 0, the one the
	// cases below use. The name's length counts its NUL ("default" is passed as 8), while the
	// length given for "null" is 4 and does not.
	const char *builtin[] = {"default", "__velorin_private1__", "__velorin_private2__"};
	for (uint16_t i = 0; i < 3; i++) {
		rtb_request rq = {};
		rq.index = i;
		rq.af = AF_INET_RT;
		rq.keyoff = 4;
		rq.options = 1;
		// Each table starts with a default route on a reject next hop. SetUp asks for that route
		// in table 0 and keeps its index, by which later cases tell it from the discard next hop
		// of their own routes.
		rq.defrt_nhtype = RNH_REJECT;
		rq.name = builtin[i];
		rq.namelen = int(strlen(builtin[i])) + 1;
		rq.lrname = "null";
		rq.lrnamelen = 4;
		rtb *t = nullptr;
		// A table that cannot be made ends the process: the latch above is already set, so later
		// cases would otherwise run against tables that are missing.
		if (rt_table_request(1, &rq, &t, nullptr) != 0)
			abort();
	}
	net_add_domain(&routedomain);
	sysctl_register_all(nullptr);
}

// Marks a table row whose frame is a bare header built by plain() instead of an encoded route
// request. It has to stay different from RTSC_IDR and RTSC_TLV, because DispatchTable chooses the
// frame builder by comparing against it.
constexpr uint32_t PLAIN = 0;

// The fixture for routing-socket cases: it boots the kernel model, opens routing sockets and
// speaks the client library's encoding. Requests are handled inside the write, so a reply can be
// read without waiting as soon as the write returns; the helpers and cases rely on that by reading
// with MSG_DONTWAIT.
struct RtsockTest : SocketTest {
	// One scratch buffer for requests and replies alike. request() encodes into it and then reads
	// the reply over the same bytes, so a frame that is needed later has to be copied out first,
	// as the cases with vectors of frames do.
	unsigned char buf[8192];
	uint32_t reject = 0;	// the next hop of table 0's default route

	// Reads table 0's default route over a socket of its own, which also shows that boot left the
	// table usable. The query is a zeroed route of family 2 and type RT_PERM: prefix length 0
	// names the default route.
	void SetUp() override
	{
		rtsock_boot();
		SocketTest::SetUp();
		int s = rsock();
		rtsc_route def = {};
		def.af = 2;
		def.rt_type = RT_PERM;
		rtsc_msg m;
		ASSERT_EQ(request(s, RTSC_IDR, RTM_GET, 1, def, &m), 0);
		EXPECT_EQ(m.obj.nh_type, RNH_REJECT);
		reject = m.obj.nh_idx;
		ASSERT_NE(reject, 0u);
		do_close(s);
	}

	// Lifts the update lock on the route type even if a case failed between taking it and
	// releasing it. Left in place, it would make route updates in later cases fail with ENOBUFS.
	// Unlocking without a lock held is the usual path here.
	void TearDown() override
	{
		rts_msg_unlock(RTM_TYPE_RT);
		SocketTest::TearDown();
	}

	// Opens a routing socket, privileged unless told otherwise. The protocol is 0 except in the
	// option cases, which pass a family because an interface multicast join needs one.
	int rsock(bool privileged = true, int proto = 0) { return route_sock(privileged, proto); }

	rtsc_route route(int i)
	{
		rtsc_route r = {};
		r.af = 2;
		r.rt_type = RT_DAEMON;
		r.nh_type = RNH_DISCARD;	// the table's discard next hop
		r.plen = 32;
		r.prefix[0] = 10;
		r.prefix[2] = uint8_t(i >> 8);
		r.prefix[3] = uint8_t(i);
		return r;
	}

	// Sends one request; the error of the write, and the decoded reply
	// when one is wanted.
	int request(int s, uint32_t form, int op, uint32_t seq, const rtsc_route &r, rtsc_msg *reply)
	{
		// The length is checked before the write, since a request that did not encode would
		// otherwise be sent with whatever the buffer held.
		int n = rtsc_route_request(form, op, seq, &r, buf, sizeof buf);
		EXPECT_GT(n, 0);
		// send_bytes gives the error as a negative number. It is turned positive here so that
		// callers can compare the result directly with errno names.
		int sent = send_bytes(s, buf, size_t(n));
		if (sent < 0)
			return -sent;
		// A missing or undecodable reply gives -1, which cannot be mistaken for an errno value. A
		// caller that passes null leaves a reply, if there is one, in the socket's queue, where
		// the next read would find it.
		if (reply != nullptr) {
			int got = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (got <= 0 || rtsc_decode(buf, got, reply) != 0)
				return -1;
		}
		return 0;
	}

	// The value is the whole 64-bit set of report bits, not an addition to it: a bit left out is
	// given up, and 0 leaves the listener lists altogether. RTS_LOOPBACK travels in the same word
	// and lets a socket hear reports caused by its own process.
	int set_flags(int s, uint64_t flags)
	{
		return setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags);
	}

	// Switches the socket between the classic listener lists and the ifstate queue. The report
	// flags should be set first, since they choose which records the queue will hold for this
	// reader.
	int set_mode(int s, uint32_t mode)
	{
		return setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode);
	}

	// The messages an ifstate-mode socket reads up to its end marker.
	std::vector<rtsc_msg> replay(int s)
	{
		// Reading stops after the end marker, which is kept as the last element, or when the queue
		// is empty. The second case makes the helper useful for live changes after a replay, where
		// no marker follows. The bound of 5000 reads ends the loop if the socket never runs dry.
		std::vector<rtsc_msg> out;
		for (int i = 0; i < 5000; i++) {
			int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (n <= 0)
				break;
			rtsc_msg m;
			EXPECT_EQ(rtsc_decode(buf, n, &m), 0);
			out.push_back(m);
			if (m.type == RTM_TYPE_IFSCLI)
				break;
		}
		return out;
	}

	// Deletes route(0) to route(n - 1) and counts the deletes that succeeded. Routes that are
	// absent merely do not count, so callers can pass a range with gaps: after route(0) is gone, a
	// range of 12 gives 11.
	int drop_all_routes(int s, int n)
	{
		int ok = 0;
		for (int i = 0; i < n; i++)
			ok += request(s, RTSC_IDR, RTM_DELETE, 1, route(i), nullptr) == 0;
		return ok;
	}
};

// A plain frame: the 24-byte header, padded out to len bytes.
std::vector<uint8_t>
plain(uint8_t type, uint8_t op, uint8_t version, uint32_t len, uint32_t stated)
{
	// The buffer's real size and the length stated in the header are separate arguments so that a
	// case can make them disagree, as {32, 24} does. Bytes past the header stay zero.
	std::vector<uint8_t> f(len);
	// A frame under 24 bytes has no room for the header and stays all zeros; copying the header
	// anyway would run past the buffer.
	if (len >= 24) {
		rts_msghdr h = {};
		h.rtm_format = 1;
		h.rtm_version = version;
		h.rtm_type = type;
		h.rtm_op = op;
		h.rtm_msglen = stated;
		h.rtm_fixlen = 24;
		memcpy(f.data(), &h, sizeof h);
	}
	return f;
}

// Sends one message per row from a fresh socket and compares the write's error. The expected
// errors also fix the order of the checks: an unprivileged writer with an invalid operation gets
// EPERM rather than EINVAL, so privilege is tested first, while an unprivileged plain read gets
// past that test and fails on its length with EMSGSIZE.
TEST_F(RtsockTest, DispatchTable)
{
	// One message and its outcome. The form picks the builder, and the type matters for plain
	// frames alone, because rtsc_route_request settles the type of an encoded one.
	struct row {
		const char *what;
		uint32_t form;
		uint8_t type, op;
		bool privileged;
		int expect;	// the write's error
	} rows[] = {
		{"encoded route get", RTSC_IDR, 2, RTM_GET, true, 0},
		{"encoded route get, TLV", RTSC_TLV, 2, RTM_GET, true, 0},
		{"unprivileged get", RTSC_IDR, 2, RTM_GET, false, 0},
		{"unprivileged get-next reaches the handler", RTSC_TLV, 2, RTM_GETNEXT, false, ENOENT},
		{"unprivileged add", RTSC_IDR, 2, RTM_ADD, false, EPERM},
		{"unprivileged add, TLV", RTSC_TLV, 2, RTM_ADD, false, EPERM},
		{"unprivileged delete", RTSC_IDR, 2, RTM_DELETE, false, EPERM},
		{"unprivileged bad operation", RTSC_IDR, 2, 10, false, EPERM},
		{"encoded bad operation", RTSC_IDR, 2, 10, true, EINVAL},
		{"encoded operation 0", RTSC_TLV, 2, 0, true, EINVAL},
		{"plain route", PLAIN, 2, RTM_GET, true, EOPNOTSUPP},
		{"plain type 87", PLAIN, 87, RTM_GET, true, EOPNOTSUPP},
		{"plain operation 0", PLAIN, 47, 0, true, EOPNOTSUPP},
		{"plain ifs, too short for its type", PLAIN, 47, RTM_GET, true, EMSGSIZE},
		{"plain unprivileged update", PLAIN, 47, RTM_ADD, false, EPERM},
		{"plain unprivileged read", PLAIN, 47, RTM_GET, false, EMSGSIZE},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int s = rsock(c.privileged);
		ASSERT_GE(s, 0);
		if (c.form == PLAIN) {
			auto f = plain(c.type, c.op, 89, 24, 24);
			int n = send_bytes(s, f.data(), f.size());
			EXPECT_EQ(n < 0 ? -n : 0, c.expect);
		} else {
			// The encoded rows name table 0's default route, which exists, so a get succeeds. The
			// get-next finds nothing after it, and its ENOENT shows that the request got as far as
			// the handler.
			rtsc_route def = {};
			def.af = 2;
			def.rt_type = RT_PERM;
			int n = rtsc_route_request(c.form, c.op, 77, &def, buf, sizeof buf);
			int sent = send_bytes(s, buf, size_t(n));
			EXPECT_EQ(sent < 0 ? -sent : 0, c.expect);
			// Successful gets are followed through to their reply. The sequence number 77 has to
			// come back unchanged, as that is how a client matches an answer to its question.
			if (c.expect == 0 && c.op == RTM_GET) {
				rtsc_msg m;
				int got = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
				ASSERT_GT(got, 0);
				ASSERT_EQ(rtsc_decode(buf, got, &m), 0);
				EXPECT_EQ(m.form, uint32_t(RTSC_IDR));	// TLV requests get IDR replies
				EXPECT_EQ(m.type, 2);
				EXPECT_EQ(m.op, RTM_GET);
				EXPECT_EQ(m.seq, 77u);
			}
		}
		EXPECT_EQ(do_close(s), 0);
	}
}

// The firewall, class-of-service and down-map families keep the routing
// socket's permission check: an unprivileged writer's updates (a filter
// piece, a statistics clear, a classifier table) are refused before their
// handlers; its down-map probe, a read, reaches the handler's own checks.
TEST_F(RtsockTest, UnprivilegedWritersOfTheServiceFamilies)
{
	// Prebuilt frames, because these families do not share one request builder: the filter piece
	// comes from the client library, the others from plain().
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int expect;
	};
	// The piece is as long as the stated total, 400 bytes, so it makes a complete filter in one
	// message. Had the permission check let it through, something would have been left in the
	// store for the last check to find.
	std::vector<uint8_t> piece(400, 0);
	rtsc_dfw d = {};
	d.af = 2;
	d.index = 3;
	d.total = 400;
	d.data = piece.data();
	d.data_len = 400;
	int n = rtsc_dfw_request(RTSC_IDR, RTM_ADD, 1, &d, buf, sizeof buf);
	ASSERT_GT(n, 0);
	std::vector<uint8_t> filter(buf, buf + n);
	std::vector<uint8_t> clear = plain(22, RTM_CLEAR, 93, 48, 48);
	std::vector<uint8_t> cos = plain(34, RTM_ADD, 88, 44, 44);
	// The probe is a read, so it passes the permission check; EINVAL then comes from the handler,
	// which finds no payload in a message of 40 bytes.
	std::vector<uint8_t> probe = plain(81, RTM_GET, 88, 40, 40);
	const row rows[] = {
		{"filter piece", filter, EPERM},
		{"firewall statistics clear", clear, EPERM},
		{"classifier table", cos, EPERM},
		{"down-map probe without payload", probe, EINVAL},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int s = rsock(false);
		ASSERT_GE(s, 0);
		int got = send_bytes(s, c.frame.data(), c.frame.size());
		EXPECT_EQ(got < 0 ? -got : 0, c.expect);
		EXPECT_EQ(do_close(s), 0);
	}
	// Asks the filter store for the first index after 0. The answer 0 means the store is empty, so
	// the refused piece did not even start a filter.
	EXPECT_EQ(ift_getnext_index(&dfw_tables, 0), 0u) << "no filter was begun";
}

// Every opaque message asks a device's engines, PICs or modem to act:
// the get of an unprivileged writer is refused before the handler as its
// add is; a privileged get reaches the handler (here its device lookup).
TEST_F(RtsockTest, OpaqueMessagesNeedPrivilegeWhateverTheirOp)
{
	// Static because a lambda without captures is what converts to the hook's plain function
	// pointer, and such a lambda can reach only static data. It is reset by hand, since the value
	// would survive a repeated run of the case.
	static int modem_calls;
	modem_calls = 0;
	rts_async_opaque_modem = [](const uint8_t *, uint32_t) { return ++modem_calls, 0; };
	// Builds a 48-byte type 79 message with a 32-byte fixed part and 16 bytes of payload, which
	// add up to the stated length. plain() wrote 24 as the fixed length, so the field at byte 20
	// is overwritten; the subtype sits in byte 23 and the payload length at byte 28.
	auto opaque = [](uint8_t op, uint8_t subtype) {
		std::vector<uint8_t> f = plain(79, op, 88, 48, 48);
		const uint16_t fixlen = 32;
		const uint32_t payload_len = 16;
		memcpy(f.data() + 20, &fixlen, 2);
		f[23] = subtype;
		memcpy(f.data() + 28, &payload_len, 4);
		f[32] = 0xff;	// a device index no device has
		f[33] = 0xff;
		return f;
	};
	// The operations and subtypes vary while the unprivileged answer stays EPERM. The privileged
	// row uses the same kind of message and gets ENOENT from the device lookup, which shows that
	// the refusals are about privilege and not about the frame.
	struct row {
		const char *what;
		uint8_t op, subtype;
		bool privileged;
		int expect;
	} rows[] = {
		{"modem command by get", RTM_GET, 7, false, EPERM},
		{"engine query by get", RTM_GET, 5, false, EPERM},
		{"engine query by get, second kind", RTM_GET, 8, false, EPERM},
		{"get-next", RTM_GETNEXT, 7, false, EPERM},
		{"modem command by add", RTM_ADD, 7, false, EPERM},
		{"privileged get reaches the handler", RTM_GET, 7, true, ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int s = rsock(c.privileged);
		ASSERT_GE(s, 0);
		std::vector<uint8_t> f = opaque(c.op, c.subtype);
		int got = send_bytes(s, f.data(), f.size());
		EXPECT_EQ(got < 0 ? -got : 0, c.expect);
		EXPECT_EQ(do_close(s), 0);
	}
	// Not even the privileged request gets to the modem: it names device 0xffff and stops at the
	// lookup. The hook is cleared next, so that later cases do not find this one's lambda
	// installed.
	EXPECT_EQ(modem_calls, 0);
	rts_async_opaque_modem = nullptr;
}

// Starts from one good add in each encoding and damages it in one place per row. The socket stays
// open across the rows, so the case also shows that a refused frame does not disturb the next one.
TEST_F(RtsockTest, MalformedFrames)
{
	int s = rsock();
	rtsc_route r = route(1);
	int good = rtsc_route_request(RTSC_IDR, RTM_ADD, 1, &r, buf, sizeof buf);
	std::vector<uint8_t> idr(buf, buf + good);
	good = rtsc_route_request(RTSC_TLV, RTM_ADD, 1, &r, buf, sizeof buf);
	std::vector<uint8_t> tlv(buf, buf + good);
	// The three helpers take the frame by value and return the changed copy, so the two good
	// frames serve as the source for all the rows.
	auto cut = [](std::vector<uint8_t> v, size_t n) { v.resize(n); return v; };
	auto poke = [](std::vector<uint8_t> v, size_t at, uint8_t b) { v[at] = b; return v; };
	auto tail = [](std::vector<uint8_t> v) { v.insert(v.end(), {0, 0, 0, 0}); return v; };
	// The offsets follow the encoded layout: the body length is in bytes 4 to 7, the envelope's
	// type in byte 8, and the message header begins at byte 12 with its type in its sixth byte,
	// hence 12 + 5. The version row expects EOPNOTSUPP, an answer from beyond the framing, because
	// a version mismatch alone does not refuse a message.
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int expect;
	} rows[] = {
		{"shorter than the header", plain(47, 4, 89, 10, 10), ENOBUFS},
		{"header alone", plain(47, 4, 89, 24, 24), EMSGSIZE},
		{"stated length differs", plain(47, 4, 89, 32, 24), EINVAL},
		{"wrong version is served", plain(47, 4, 7, 56, 56), EOPNOTSUPP},
		{"IDR cut short", cut(idr, idr.size() - 8), EINVAL},
		{"IDR with stray bytes", tail(idr), EINVAL},
		{"IDR envelope type 87", poke(idr, 8, 87), EINVAL},
		{"IDR header type differs from the envelope", poke(idr, 12 + 5, 5), EINVAL},
		{"IDR header type 87", poke(poke(idr, 8, 0), 12 + 5, 87), EINVAL},
		{"TLV cut short", cut(tlv, tlv.size() - 5), EINVAL},
		{"TLV with stray bytes", tail(tlv), EINVAL},
		{"TLV body length past the end", poke(tlv, 5, 0x7f), EINVAL},
		{"envelope only", cut(idr, 12), EINVAL},
		{"unknown envelope type", poke(idr, 8, 9), EINVAL},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int n = send_bytes(s, c.frame.data(), c.frame.size());
		EXPECT_EQ(n < 0 ? -n : 0, c.expect);
	}
	rtsc_msg m;
	// The damaged frames were adds of route(1). Finding no such route proves that none of them was
	// carried out before its fault was noticed.
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, r, &m), ENOENT) << "a refused add added";
	EXPECT_EQ(do_close(s), 0);
}

// The warnings a malformed request logs come from its sender: each kind is
// logged at most net.rts_badmsg_log_pps times a second, however many
// arrive; the requests themselves are answered as before.
// A short write's message sits at the end of its first buffer, with room
// for headers in front: still on a word, whatever its length, for the
// header's fields and the handlers behind them.
TEST_F(RtsockTest, AMessageOfAnyLengthArrivesOnAWord)
{
	// The veto hook is a plain function pointer, so what it records has to live in static storage;
	// it is cleared for a repeated run.
	static std::vector<uintptr_t> misalignment;
	misalignment.clear();
	auto *veto = rts_veto;
	// The hook sees the header where the kernel placed it in memory, which is just what is to be
	// measured. Returning 0 lets the message go on as usual, and the previous hook is put back
	// after the loop.
	rts_veto = [](const rts_msghdr *h) {
		misalignment.push_back(reinterpret_cast<uintptr_t>(h) % alignof(rts_msghdr));
		return 0;
	};
	int s = rsock();
	// Four consecutive lengths give the remainders 0, 1, 2 and 3 modulo 4, so a message placed
	// flush with the end of a buffer without rounding would be off a word boundary in three of the
	// four.
	for (uint32_t len : {56u, 57u, 58u, 59u}) {
		auto f = plain(47, 4, 89, len, len);
		(void)send_bytes(s, f.data(), f.size());
		while (recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT) > 0) {
		}
	}
	rts_veto = veto;
	EXPECT_EQ(do_close(s), 0);
	// Without this count the loop below could pass on an empty list, if the messages had been
	// refused before they reached the hook.
	ASSERT_EQ(misalignment.size(), 4u);
	for (uintptr_t off : misalignment)
		EXPECT_EQ(off, 0u);
}

TEST_F(RtsockTest, MalformedRequestWarningsAreRateLimited)
{
	// The console is initialised once per process, even if the case is repeated; its text buffer
	// is cleared per row instead.
	static bool console;
	if (!console)
		cninit();
	console = true;
	int s = rsock();
	rtsc_route r = route(1);
	int good = rtsc_route_request(RTSC_IDR, RTM_ADD, 1, &r, buf, sizeof buf);
	std::vector<uint8_t> idr(buf, buf + good - 8);
	// Each row has its own log line to look for, because the two kinds of warning are written at
	// different places and are limited separately.
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int expect;
		const char *line;
	} rows[] = {
		{"a version mismatch", plain(47, 4, 7, 56, 56), EOPNOTSUPP, "with version 7"},
		{"a decode failure", idr, EINVAL, "Failed to decode rtsock message"},
	};
	// Counts occurrences of a text, stepping one character past each hit. find returns npos when
	// nothing is left, which ends the loop.
	auto count = [](const std::string &text, const char *what) {
		int n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	};
	ASSERT_GT(rts_badmsg_log_pps, 0);
	// The kernel clock is moved by hand here. Its old value is put back at the end, because
	// callouts and rate limits in later cases go by the same variable.
	const int saved = ticks;
	int now = 100000;
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		// Ten seconds pass between rows, so a limit used up by the previous row has run out before
		// this one starts.
		now += 10 * hz;
		ticks = now;
		host_console_clear();
		// The clock stands still while three times the permitted number of bad requests arrive, so
		// they fall within one second. The write's error has to be the same for requests whose
		// warning is suppressed.
		for (int i = 0; i < 3 * rts_badmsg_log_pps; i++) {
			int n = send_bytes(s, c.frame.data(), c.frame.size());
			EXPECT_EQ(n < 0 ? -n : 0, c.expect);
		}
		int logged = count(host_console_text(), c.line);
		// Checked from both sides: no more lines than the limit, and at least one, since a kernel
		// that logged nothing would satisfy the upper bound too.
		EXPECT_LE(logged, rts_badmsg_log_pps);
		EXPECT_GE(logged, 1);
		// Exactly one second later a single bad request has to be logged again, which shows that
		// the limit renews and does not silence the warning for good.
		ticks = now + hz;	// the next second
		host_console_clear();
		int n = send_bytes(s, c.frame.data(), c.frame.size());
		EXPECT_EQ(n < 0 ? -n : 0, c.expect);
		EXPECT_EQ(count(host_console_text(), c.line), 1);
	}
	ticks = saved;
	EXPECT_EQ(do_close(s), 0);
}

// Several requests in one write: each served in turn with its own reply,
// the write refused whole when the messages do not fill it exactly, and
// the first refusal stopping the rest.
struct rtsock_batch_run {
	// Collects encoded messages back to back, as one write carries them. No separator or padding
	// is added, so the kernel has to find each boundary from the lengths in the messages
	// themselves.
	std::vector<uint8_t> bytes;
	// Offsets rather than pointers, because the byte vector may move as it grows. The malformed
	// batches use them to rewrite one message's length in place.
	std::vector<size_t> starts;	// where each request begins

	// Encodes into the fixture's scratch buffer and appends a copy. A failed assertion here
	// returns from this helper alone and the calling case runs on with a shorter batch.
	void add(RtsockTest &t, uint32_t form, int op, uint32_t seq, const rtsc_route &r)
	{
		int n = rtsc_route_request(form, op, seq, &r, t.buf, sizeof t.buf);
		ASSERT_GT(n, 0);
		starts.push_back(bytes.size());
		bytes.insert(bytes.end(), t.buf, t.buf + n);
	}
	// Appends a ready-made frame, such as a plain message, and records its start as add() does.
	void add_raw(const std::vector<uint8_t> &f)
	{
		starts.push_back(bytes.size());
		bytes.insert(bytes.end(), f.begin(), f.end());
	}
};

// Sends three adds and three gets in one write, mixing the two encodings so that the kernel has to
// recognise the form per message. The gets ask for routes added earlier in the same write, so they
// succeed only if the messages are served in order.
TEST_F(RtsockTest, BatchedRequestsAreServedInOrderWithTheirReplies)
{
	int s = rsock(), ear = rsock();
	// The second socket belongs to the same process as the writer and would not hear its reports
	// without RTS_LOOPBACK.
	ASSERT_EQ(set_flags(ear, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	rtsock_batch_run run;
	for (int i = 0; i < 3; i++)
		run.add(*this, i == 1 ? RTSC_TLV : RTSC_IDR, RTM_ADD, 10 + i, route(200 + i));
	for (int i = 0; i < 3; i++)
		run.add(*this, i == 2 ? RTSC_TLV : RTSC_IDR, RTM_GET, 20 + i, route(200 + i));
	// A batch that is served completely returns the full length written, as a write of one request
	// does.
	ASSERT_EQ(send_bytes(s, run.bytes.data(), run.bytes.size()), int(run.bytes.size()));
	rtsc_msg m;
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		ASSERT_GT(n, 0) << "one reply per get, each its own record";
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		EXPECT_EQ(m.op, RTM_GET);
		EXPECT_EQ(m.seq, uint32_t(20 + i));
		EXPECT_EQ(m.obj.prefix[3], 200 + i);
		n = recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT);
		ASSERT_GT(n, 0);
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		EXPECT_EQ(m.op, RTM_ADD) << "a report per add, in order";
		EXPECT_EQ(m.obj.prefix[3], 200 + i);
	}
	// Both queues have to be empty now: three replies and three reports, and no extra record for
	// the batch as a whole.
	EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0);
	EXPECT_LT(recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT), 0);

	// A run through the client library's builder, as user programs send it.
	static unsigned char lib[4096];
	// The builder works in a caller's buffer and keeps the length used and the number of messages.
	// The deletes it gathers also clean up the routes added above.
	rtsc_batch b;
	rtsc_batch_init(&b, lib, sizeof lib);
	for (int i = 0; i < 3; i++) {
		rtsc_route r = route(200 + i);
		ASSERT_EQ(rtsc_batch_route(&b, RTSC_IDR, RTM_DELETE, 30 + i, &r), 0);
	}
	EXPECT_EQ(b.count, 3u);
	rtsc_route big = route(1);
	// Forty bytes do not hold one request. A refused add must leave the length at 0, so that a
	// caller can send what was gathered before and start a new batch.
	rtsc_batch tiny;
	static unsigned char room[40];	// its own: a refused add may scribble there
	rtsc_batch_init(&tiny, room, sizeof room);
	EXPECT_EQ(rtsc_batch_route(&tiny, RTSC_IDR, RTM_ADD, 1, &big), -1) << "no room";
	EXPECT_EQ(tiny.len, 0);
	ASSERT_EQ(send_bytes(s, b.buf, size_t(b.len)), b.len);
	// The deletes have no replies to look at, so their effect is checked by asking for the three
	// routes one by one.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(200 + i), &m), ENOENT);
	EXPECT_EQ(do_close(ear), 0);
	EXPECT_EQ(do_close(s), 0);
}

// A request that sleeps (as one waiting on an engine's answer) leaves
// current_rtcb set; a report another thread makes meanwhile is not the
// sleeper's: its process's listeners hear it, with the kernel's origin.
// The request's own thread's reports stay its own.
struct sleeping_request_reporter {
	// Shared by the waiting case and the thread it starts. It lives on the waiter's stack, and the
	// waiter does not leave its block before done is set. The address of done is also the channel
	// both sides sleep and wake on.
	rtb *t;
	uint8_t key[4];
	rt *added;
	bool done;
};

static void
report_from_another_thread(void *arg)
{
	auto *w = static_cast<sleeping_request_reporter *>(arg);
	// Adds the route directly, not through a socket, so the report it causes has no request of its
	// own; the kernel has to work out by the running thread whether the installed request is its
	// source.
	w->added = rt_add(w->t, 32, w->key, 0, RT_DAEMON, 0, 0, w->t->rtb_nh_discard, nullptr);
	// done is set before the wake-up, because the waiter tests it again after waking; the other
	// way round it could find it unset and go back to sleep with no second wake-up to come.
	w->done = true;
	wakeup(&w->done);
	kthread_exit(0);
}

// Runs the same route add twice inside an installed request: once on the request's own thread and
// once on another thread while the first sleeps. The plain listener shares the requester's
// process, so it hears just the second report, and the loopback listener hears both and shows the
// origin recorded in each.
TEST_F(RtsockTest, ReportsOfOtherThreadsWhileARequestSleepsAreNotItsOwn)
{
	int s = rsock(), ear = rsock(), loop = rsock();
	ASSERT_EQ(set_flags(ear, 1ull << RTS_BIT_RT), 0);
	ASSERT_EQ(set_flags(loop, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	rtcb *req = sotortcb(so_of(s));
	// The expectation that the plain listener stays silent rests on its having the same process id
	// as the requester, so that is checked first.
	ASSERT_EQ(req->rtcb_pid, sotortcb(so_of(ear))->rtcb_pid) << "one process";
	struct row {
		const char *name;
		bool other_thread;
		bool ear_hears;
		unsigned origin;	// as the loopback listener sees it
	} rows[] = {
		{"made by the request's own thread", false, false, 0},
		{"made by another thread while the request sleeps", true, true, 1},
	};
	uint8_t last = 0;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		sleeping_request_reporter rep = {t, {10, 97, 0, ++last}, nullptr, false};
		{
			// Installs the socket as the current request for the length of the inner block, as
			// dispatch does around a handler. The reads and the delete below come after the block,
			// outside any request.
			rts_request_scope scope(req, RTM_TYPE_RT, RTM_ADD, false);
			if (w.other_thread) {
				proc *p;
				ASSERT_EQ(kthread_create(report_from_another_thread, &rep, &p, 0, 0,
				    "reporter"), 0);
				// Sleeping is what lets the other thread run. The loop tests done again because
				// tsleep may return before the route has been added.
				while (!rep.done)
					(void)tsleep(&rep.done, PWAIT, "answer", 0);
			} else {
				rep.added = rt_add(t, 32, rep.key, 0, RT_DAEMON, 0, 0,
				    t->rtb_nh_discard, nullptr);
			}
			ASSERT_NE(rep.added, nullptr);
			EXPECT_EQ(current_rtcb, req) << "still the sleeper's request";
		}
		rtsc_msg m;
		int n = recv_bytes(loop, buf, sizeof buf, MSG_DONTWAIT);
		ASSERT_GT(n, 0);
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		EXPECT_EQ(m.op, RTM_ADD);
		EXPECT_EQ(m.obj.prefix[3], last);
		EXPECT_EQ(m.origin, w.origin);
		n = recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT);
		// Compares whether anything arrived with what the row expects, so that a silent listener
		// is as much a result as a heard report.
		EXPECT_EQ(n > 0, w.ear_hears);
		if (n > 0) {
			ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
			EXPECT_EQ(m.obj.prefix[3], last);
			EXPECT_EQ(m.origin, w.origin);
		}
		// The delete is reported as well. Both queues are emptied afterwards, so the next row's
		// first read finds its own add and not this delete.
		rt_delete(t, rep.added);
		while (recv_bytes(loop, buf, sizeof buf, MSG_DONTWAIT) > 0 ||
		    recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT) > 0)
			;
	}
	EXPECT_EQ(do_close(loop), 0);
	EXPECT_EQ(do_close(ear), 0);
	EXPECT_EQ(do_close(s), 0);
}

// Damages an otherwise good batch of three adds in ways that make the message lengths miss the end
// of the write. Each is refused with EINVAL before the first message is served, unlike a batch
// that is framed well and fails on one message's content.
TEST_F(RtsockTest, BatchesWhoseMessagesDoNotFillTheWriteAreRefusedWhole)
{
	int s = rsock();
	rtsock_batch_run run;
	for (int i = 0; i < 3; i++)
		run.add(*this, i == 1 ? RTSC_TLV : RTSC_IDR, RTM_ADD, 1, route(210 + i));
	// Returns a copy of the batch with the body length of message k replaced. The messages after
	// it are then looked for at the wrong place, although their own bytes are intact.
	auto stated = [&](size_t k, uint32_t v) {
		std::vector<uint8_t> b = run.bytes;
		memcpy(&b[run.starts[k] + 4], &v, 4);	// the envelope's body length
		return b;
	};
	// The true body length of the middle message is read out, so that the rows can miss it by 8 in
	// either direction and still be plausible. The third variant is so large that adding it to an
	// offset must not be mistaken for a length that fits.
	uint32_t body1;
	memcpy(&body1, &run.bytes[run.starts[1] + 4], 4);
	struct row {
		const char *what;
		std::vector<uint8_t> bytes;
	} rows[] = {
		{"last message cut short", {run.bytes.begin(), run.bytes.end() - 3}},
		{"stray bytes after the last", [&] { auto b = run.bytes; b.resize(b.size() + 4); return b; }()},
		{"middle length too long", stated(1, body1 + 8)},
		{"middle length too short", stated(1, body1 - 8)},
		{"middle length past the end", stated(1, 0x7ffffff0)},
		{"a plain message stating less than its header",
		    [&] { auto b = run.bytes; auto f = plain(47, 4, 89, 24, 12); b.insert(b.end(), f.begin(), f.end()); return b; }()},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int n = send_bytes(s, c.bytes.data(), c.bytes.size());
		EXPECT_EQ(n < 0 ? -n : 0, EINVAL);
		rtsc_msg m;
		// The first message of each damaged batch is intact, so its route would exist if the
		// kernel served messages while still walking the lengths.
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(210 + i), &m), ENOENT)
			    << "nothing of a refused write is served";
	}
	EXPECT_EQ(do_close(s), 0);
}

// The counterpart of the framing case: the lengths are right here, and one message is refused for
// what it says. What came before it stays done and what follows is not looked at, so the writer
// learns the error but has to find out for itself how far the batch got.
TEST_F(RtsockTest, TheFirstRefusedMessageOfABatchStopsTheRest)
{
	int s = rsock();
	rtsc_msg m;
	// An empty frame stands for the encoded row, whose bad message is built inside the loop
	// because add() needs the fixture's buffer.
	struct row {
		const char *what;
		std::vector<uint8_t> bad;	// the second of three messages
		int expect;
	} rows[] = {
		{"an add of a prefix longer than its family's", {}, EINVAL},
		{"a plain message too short for its type", plain(47, 4, 89, 24, 24), EMSGSIZE},
		{"a plain message of no type", plain(87, 4, 89, 24, 24), EOPNOTSUPP},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		rtsock_batch_run run;
		run.add(*this, RTSC_IDR, RTM_ADD, 1, route(220));
		// A prefix length of 33 encodes and frames without trouble and is refused only by the
		// route code, so the failure comes from the handler itself.
		rtsc_route too_long = route(222);
		too_long.plen = 33;
		if (c.bad.empty())
			run.add(*this, RTSC_TLV, RTM_ADD, 1, too_long);
		else
			run.add_raw(c.bad);
		run.add(*this, RTSC_IDR, RTM_ADD, 1, route(221));
		int n = send_bytes(s, run.bytes.data(), run.bytes.size());
		EXPECT_EQ(n < 0 ? -n : 0, c.expect);
		// Messages served before the refusal are not rolled back, so route(220) is there and has
		// to be deleted below before the next row adds it again.
		EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(220), &m), 0) << "the first stands";
		EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(221), &m), ENOENT)
		    << "the one after the refusal is not served";
		EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(220), nullptr), 0);
	}
	// An unprivileged writer's run stops at its first update, before it
	// is decoded; the get before it is answered.
	int u = rsock(false);
	// The get names a route deleted above, so it fails with ENOENT and that stops the batch; the
	// add behind it is not reached, and its EPERM not seen. The second batch has no get in front
	// and shows the EPERM.
	rtsock_batch_run run;
	run.add(*this, RTSC_IDR, RTM_GET, 5, route(220));
	run.add(*this, RTSC_IDR, RTM_ADD, 1, route(221));
	int n = send_bytes(u, run.bytes.data(), run.bytes.size());
	EXPECT_EQ(n < 0 ? -n : 0, ENOENT) << "the get's own answer comes first";
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(221), &m), ENOENT);
	rtsock_batch_run upd;
	upd.add(*this, RTSC_IDR, RTM_ADD, 1, route(221));
	upd.add(*this, RTSC_IDR, RTM_ADD, 1, route(222));
	n = send_bytes(u, upd.bytes.data(), upd.bytes.size());
	EXPECT_EQ(n < 0 ? -n : 0, EPERM);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(221), &m), ENOENT);
	EXPECT_EQ(do_close(u), 0);
	EXPECT_EQ(do_close(s), 0);
}

// Sends 1024 requests in one write, first as adds and then as deletes, and checks that each is
// reported once and in order. Alternating the encodings puts messages of different lengths next to
// each other throughout.
TEST_F(RtsockTest, ABatchOf1024RoutesInOneWrite)
{
	int s = rsock(), ear = rsock();
	ASSERT_EQ(set_flags(ear, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	// The listener reads nothing while the write is being served, so its receive buffer has to
	// hold the 1024 reports at once; the buffer is raised to 512 KB before the batch is sent.
	int rcv = 512 << 10;
	ASSERT_EQ(setopt(ear, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv), 0);
	// Half a megabyte, or 512 bytes per request on average. It is static to keep that much off the
	// stack.
	static unsigned char big[1024 * 512];
	for (int op : {RTM_ADD, RTM_DELETE}) {
		SCOPED_TRACE(op);
		rtsc_batch b;
		rtsc_batch_init(&b, big, sizeof big);
		for (int i = 0; i < 1024; i++) {
			rtsc_route r = route(1000 + i);
			ASSERT_EQ(rtsc_batch_route(&b, i & 1 ? RTSC_TLV : RTSC_IDR, op, i, &r), 0);
		}
		// The first pass tries the batch against the default send buffer, is refused with
		// EMSGSIZE, and then raises the buffer to the batch's exact length. The option stays on
		// the socket, so the delete pass sends at once.
		if (op == RTM_ADD) {
			int sent = send_bytes(s, b.buf, size_t(b.len));
			EXPECT_EQ(sent, -EMSGSIZE) << "larger than the default send buffer";
			int snd = b.len;
			ASSERT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd), 0);
		}
		ASSERT_EQ(send_bytes(s, b.buf, size_t(b.len)), b.len);
		int heard = 0;
		for (int n; (n = recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
			rtsc_msg m;
			ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
			EXPECT_EQ(m.op, op);
			// Puts the number back together from the two address bytes route() spread it over:
			// report 1023 is for 2023, which is 7 * 256 + 231. A lost or swapped report shows up
			// as a mismatch from there on.
			EXPECT_EQ(m.obj.prefix[2] * 256 + m.obj.prefix[3], 1000 + heard) << "in order";
			heard++;
		}
		EXPECT_EQ(heard, 1024);
		rtsc_msg m;
		// Looks up the last route of the batch: present after the adds, gone after the deletes.
		EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(1000 + 1023), &m),
		    op == RTM_ADD ? 0 : ENOENT);
	}
	EXPECT_EQ(do_close(ear), 0);
	EXPECT_EQ(do_close(s), 0);
}

// A request's decode takes its blocks from a small buffer on the stack
// and goes to malloc past it: requests of either size are served, in IDR
// and TLV form, and every block goes back.
TEST_F(RtsockTest, RequestsLargerThanTheDecodeBufferAreDecodedAndGivenBack)
{
	int s = rsock();
	static uint8_t info[2000];
	// The decoder's allocations are counted under their own malloc type, so comparing this figure
	// after each request shows a block that was not given back, whether the request was served or
	// refused.
	u_long before = malloc_type_mem_used(M_IDL_DECODE);
	for (uint32_t form : {RTSC_IDR, RTSC_TLV}) {
		SCOPED_TRACE(form);
		// The sizes run from no next-hop information, through two moderate ones, to 2000 bytes, so
		// that requests fall on both sides of the point where decoding leaves its stack buffer.
		for (uint32_t n : {0u, 400u, 600u, uint32_t(sizeof info)}) {
			SCOPED_TRACE(n);
			rtsc_route r = route(300);
			r.nhinfo = n != 0 ? info : nullptr;
			r.nhinfo_len = n;
			rtsc_msg m;
			// Members without their kind are refused whatever their size.
			EXPECT_EQ(request(s, form, RTM_ADD, 1, r, nullptr), n != 0 ? EINVAL : 0);
			// A refused add must not have installed the route, so the get after it finds nothing;
			// the plain add of size 0 is found and then deleted.
			EXPECT_EQ(request(s, form, RTM_GET, 2, route(300), &m), n != 0 ? ENOENT : 0);
			if (n == 0)
				EXPECT_EQ(request(s, form, RTM_DELETE, 3, route(300), nullptr), 0);
			EXPECT_EQ(malloc_type_mem_used(M_IDL_DECODE), before);
		}
	}
	EXPECT_EQ(do_close(s), 0);
}

// Walks the basic life of a route: adds in both encodings, reads, the combined add-and-get,
// refusals by the route code, and the lock that stops updates while reads go on.
TEST_F(RtsockTest, RouteRequestsAndChecks)
{
	int s = rsock();
	rtsc_msg m;
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(request(s, i & 1 ? RTSC_TLV : RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	for (int i = 0; i < 20; i++) {
		// The form is the opposite of the one the route was added with, so a route added as IDR is
		// read with a TLV request and the other way round. The sequence starts at 300 so that an
		// answer cannot be confused with the adds, which used 1.
		ASSERT_EQ(request(s, i & 1 ? RTSC_IDR : RTSC_TLV, RTM_GET, 300 + i, route(i), &m), 0);
		EXPECT_EQ(m.seq, uint32_t(300 + i));
		EXPECT_EQ(m.obj.prefix[3], i);
		EXPECT_EQ(m.obj.nh_type, RNH_DISCARD);
		EXPECT_NE(m.obj.nh_idx, 0u);
		// The route was added with a next-hop type and no index. It has to end up on the table's
		// discard next hop, a different object from the reject next hop of the default route.
		EXPECT_NE(m.obj.nh_idx, reject);
	}
	// add-and-get replies with operation 4.
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD_AND_GET, 9, route(40), &m), 0);
	EXPECT_EQ(m.op, RTM_GET);
	EXPECT_EQ(m.seq, 9u);
	// Prefix lengths past the family's keys, gateways and info kinds.
	rtsc_route r = route(41);
	// Each row changes one thing about a route that would otherwise be accepted. A bad prefix
	// length gives EINVAL, while an unknown family and an unknown table both give ENOPROTOOPT,
	// since neither leads to a table.
	struct row {
		const char *what;
		uint16_t plen;
		uint8_t af;
		uint16_t table;
		int expect;
	} rows[] = {
		{"plen 33 in IPv4", 33, 2, 0, EINVAL},
		{"plen 200", 200, 2, 0, EINVAL},
		{"family 0", 32, 0, 0, ENOPROTOOPT},
		{"family 59", 32, 59, 0, ENOPROTOOPT},
		{"no such table", 32, 2, 999, ENOPROTOOPT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		r.plen = c.plen;
		r.af = c.af;
		r.table = c.table;
		EXPECT_EQ(request(s, RTSC_TLV, RTM_ADD, 1, r, nullptr), c.expect);
	}
	// A locked type refuses updates and serves reads.
	rts_msg_lock(RTM_TYPE_RT);
	// The add is refused with ENOBUFS while the type is locked, though the socket is privileged
	// and the route valid; the get below is answered from the same table.
	EXPECT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(42), nullptr), ENOBUFS);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(3), &m), 0);
	rts_msg_unlock(RTM_TYPE_RT);
	EXPECT_EQ(drop_all_routes(s, 20), 20);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(40), nullptr), 0);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(3), &m), ENOENT);
	EXPECT_EQ(do_close(s), 0);
}

// A route's reverse-path interface list: the route gets the list's
// interface-list next hop, routes of one list share it, a route may name
// it by index, bad lists and indexes change nothing, and the next hop goes
// with the last route that holds it.
TEST_F(RtsockTest, ReversePathInterfaceListsOfRoutes)
{
	// Follows one interface-list next hop through its life by its reference count: 1 after the
	// first route, 3 when two more share it, still 3 after the refused requests, and gone when the
	// three routes are deleted.
	int s = rsock();
	rtsc_msg m;
	// The first two logical interfaces the model has.
	unsigned int units[2] = {};
	// The lists have to name logical interfaces that exist, so two are taken from the model rather
	// than assumed.
	ASSERT_EQ(nettest::first_units(units, 2), 2);
	rtsc_route r = route(60);
	r.rpf_ifl = units;
	r.rpf_ifl_count = 2;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD_AND_GET, 1, r, &m), 0);
	// The route asked for a list and the reply names the next hop made for it; this index is what
	// later routes and the lookups below go by.
	uint32_t rpf = m.obj.rpf_nh_idx;
	ASSERT_NE(rpf, 0u);
	rnh *nh = nhid_lookup_idx(rpf);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_type, RNH_IFLIST);
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	rtsc_route same = route(61);
	same.rpf_ifl = units;
	same.rpf_ifl_count = 2;
	// The second route passes the same units in the other encoding and must be given the first
	// route's next hop, not a second one with equal contents.
	ASSERT_EQ(request(s, RTSC_TLV, RTM_ADD_AND_GET, 2, same, &m), 0);
	EXPECT_EQ(m.obj.rpf_nh_idx, rpf) << "one list, one next hop";
	rtsc_route by_index = route(62);
	by_index.rpf_nh_idx = rpf;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD_AND_GET, 3, by_index, &m), 0);
	EXPECT_EQ(m.obj.rpf_nh_idx, rpf);
	// One reference for each of the three routes, whether it named the list by its units or by the
	// index.
	EXPECT_EQ(nh->rnh_refcnt, 3u);
	ASSERT_EQ(request(s, RTSC_TLV, RTM_GET, 4, route(61), &m), 0);
	EXPECT_EQ(m.obj.rpf_nh_idx, rpf) << "read back";

	const unsigned int twice[2] = {units[1], units[1]};
	const unsigned int missing[1] = {4095};
	// Three ways to name a list that cannot be used. The last passes the index of the reject next
	// hop, which exists but is of another type and so gets an error of its own.
	struct row {
		const char *what;
		const unsigned int *ifl;
		unsigned int count;
		uint32_t nh_idx;
		int expect;
	} rows[] = {
		{"a unit named twice", twice, 2, 0, EINVAL},
		{"a unit that does not exist", missing, 1, 0, EINVAL},
		{"an index of no interface-list next hop", nullptr, 0, reject, EDESTADDRREQ},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		rtsc_route bad = route(63);
		bad.rpf_ifl = c.ifl;
		bad.rpf_ifl_count = c.count;
		bad.rpf_nh_idx = c.nh_idx;
		EXPECT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, bad, nullptr), c.expect);
		EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(63), &m), ENOENT);
	}
	// A refused request may have looked the next hop up on the way; the unchanged count shows that
	// it gave back whatever it took.
	EXPECT_EQ(nh->rnh_refcnt, 3u);
	for (int i = 60; i <= 62; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(i), nullptr), 0);
	// The index is looked up afresh and nh is not read again, since the object it pointed to went
	// with the last route.
	EXPECT_EQ(nhid_lookup_idx(rpf), nullptr) << "gone with its last route";
	EXPECT_EQ(do_close(s), 0);
}

// Uses three sockets of one process: one makes changes, one listens plainly and one listens with
// loopback. It shows the two ways to hear one's own process, the loopback flag and the own-message
// mask, and that the kernel's reporter is registered per list and not per socket.
TEST_F(RtsockTest, ListenersAndOwnMessages)
{
	int s = rsock(), own = rsock(), loop = rsock();
	ASSERT_EQ(set_flags(own, 1ull << RTS_BIT_RT), 0);
	ASSERT_EQ(set_flags(loop, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	// Two sockets listen, yet the counter is 1: it counts reporters registered with the route
	// code, and one reporter serves the whole list of sockets.
	EXPECT_EQ(rts_rtlisteners, 1u) << "the route reporter registers once";
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(1), nullptr), 0);
	rtsc_msg m;
	// Same process: only the loopback socket hears it.
	EXPECT_LT(recv_bytes(own, buf, sizeof buf, MSG_DONTWAIT), 0);
	int n = recv_bytes(loop, buf, sizeof buf, MSG_DONTWAIT);
	ASSERT_GT(n, 0);
	ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
	EXPECT_EQ(m.type, 2);
	EXPECT_EQ(m.op, RTM_ADD);
	EXPECT_EQ(m.obj.prefix[3], 1);
	// The own-message mask lets the type through too.
	uint64_t mask = 1ull << RTM_TYPE_RT;
	// This mask is indexed by message type, unlike the report flags, which are indexed by report
	// bit. For routes the type is 2 and the bit is 7, so mixing the two up would select something
	// else.
	ASSERT_EQ(setopt(own, SOL_ROUTE, ROUTE_OWN_MSGS, &mask, sizeof mask), 0);
	uint32_t seq = 100;
	// Sets the number the next report to this socket will carry, which is why the delete below
	// arrives with exactly 100.
	ASSERT_EQ(setopt(own, SOL_ROUTE, ROUTE_SEQUENCE, &seq, sizeof seq), 0);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(1), nullptr), 0);
	n = recv_bytes(own, buf, sizeof buf, MSG_DONTWAIT);
	ASSERT_GT(n, 0);
	ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
	EXPECT_EQ(m.op, RTM_DELETE);
	EXPECT_EQ(m.seq, 100u);
	EXPECT_EQ(m.origin, 0u) << "the requester's own process";
	do_close(own);
	// One listener is left on the list, so the reporter stays registered until that one closes as
	// well.
	EXPECT_EQ(rts_rtlisteners, 1u);
	do_close(loop);
	EXPECT_EQ(rts_rtlisteners, 0u) << "the last listener unregisters";
	EXPECT_EQ(do_close(s), 0);
}

// A listener's program on the route bit: only routes it accepts reach it;
// a refused program installs nothing; removal lets everything through.
TEST_F(RtsockTest, FilterProgramsChooseTheReportsAListenerHears)
{
	int s = rsock(), l = rsock();
	// Static, because the option carries a program's address in 32 bits: the programs have to lie
	// where such an address can reach them. Keep that in mind before moving them to other storage.
	static rtsc_filter plen24, bad;
	rtsc_filter_init(&plen24);
	// The program pushes the route's prefix length, pushes 24 and compares the two; a route is
	// passed on when the result is true. The second program loads a name the kernel does not know,
	// so it cannot be resolved.
	rtsc_filter_load(&plen24, "rt_plen");
	rtsc_filter_int(&plen24, 24);
	rtsc_filter_op(&plen24, RTSC_FOP_EQ, 0);
	rtsc_filter_init(&bad);
	rtsc_filter_load(&bad, "rt_colour");
	// The flags choose the reports, the program mask tells which bits come with a program, and the
	// address array is indexed by the same bit numbers.
	rts_filter_opt opt = {};
	opt.rfo_flags = (1ull << RTS_BIT_RT) | RTS_LOOPBACK;
	opt.rfo_progs = 1ull << RTS_BIT_RT;
	opt.rfo_addr[RTS_BIT_RT] = uint32_t(uintptr_t(bad.buf));
	EXPECT_EQ(setopt(l, SOL_ROUTE, ROUTE_FILTERS, &opt, sizeof opt), EINVAL);
	// The option is checked before anything is changed, so a program that fails to resolve leaves
	// no filter on the socket.
	EXPECT_EQ(rts_filter_of(sotortcb(so_of(l)), RTS_BIT_RT), nullptr);
	opt.rfo_addr[RTS_BIT_RT] = uint32_t(uintptr_t(plen24.buf));
	opt.rfo_progs = 1ull << 50;
	EXPECT_EQ(setopt(l, SOL_ROUTE, ROUTE_FILTERS, &opt, sizeof opt), EINVAL)
	    << "a bit beyond the report bits";
	opt.rfo_progs = 1ull << RTS_BIT_RT;
	ASSERT_EQ(setopt(l, SOL_ROUTE, ROUTE_FILTERS, &opt, sizeof opt), 0);
	// Empties the listener's queue and returns the prefix lengths heard, in order. A list of
	// prefix lengths is enough to tell the two routes of this case apart.
	auto heard = [&]() {
		std::vector<int> plens;
		for (;;) {
			int n = recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT);
			rtsc_msg m;
			if (n <= 0 || rtsc_decode(buf, n, &m) != 0)
				return plens;
			plens.push_back(m.obj.plen);
		}
	};
	rtsc_route r24 = route(1), r32 = route(2);
	r24.plen = 24;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, r32, nullptr), 0);
	ASSERT_EQ(request(s, RTSC_TLV, RTM_ADD, 2, r24, nullptr), 0);
	// Both adds were made, the /32 first; the program let only the second report through.
	EXPECT_EQ(heard(), std::vector<int>{24});
	// Remove the program: both deletes are heard.
	opt.rfo_progs = 0;
	// Removal has its own mask, and the program mask is cleared along with it so that the same
	// request does not install the program again.
	opt.rfo_remove = 1ull << RTS_BIT_RT;
	ASSERT_EQ(setopt(l, SOL_ROUTE, ROUTE_FILTERS, &opt, sizeof opt), 0);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 3, r32, nullptr), 0);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 4, r24, nullptr), 0);
	EXPECT_EQ(heard(), (std::vector<int>{32, 24}));
	do_close(l);
	do_close(s);
}

// What one socket and one unprivileged user may hold in filter programs
// is bounded; a request past a bound is refused whole with ENOBUFS, and
// programs replaced or removed by the same request count as given back.
TEST_F(RtsockTest, FilterProgramsAreBoundedPerSocketAndPerUser)
{
	// The default has room for 42 programs of the longest size, 16 + 65535 bytes each, which makes
	// 2753142 bytes.
	EXPECT_EQ(rts_filter_max_bytes, 42u * (16 + 0xffff)) << "the privileged default";
	EXPECT_LT(rts_filter_max_bytes_unpriv, rts_filter_max_bytes);
	// A program of 256 bytes, header included.
	static rtsc_filter p256;
	static const unsigned char pad[224] = {};
	rtsc_filter_init(&p256);
	// A single string item of 224 bytes brings the program to exactly 256, the remaining 32 being
	// headers. The round figure lets the bounds below be written as numbers of programs.
	rtsc_filter_item(&p256, RTSC_FI_STRING, pad, sizeof pad, 0);
	ASSERT_EQ(p256.len, 256u);
	unsigned saved[3] = {rts_filter_max_bytes, rts_filter_max_bytes_unpriv,
	    rts_filter_user_max_bytes};
	// The limits are lowered to count in whole programs: four for a privileged socket, three for
	// an unprivileged one and five for an unprivileged user altogether. The old values are
	// restored at the end.
	rts_filter_max_bytes = 4 * 256;
	rts_filter_max_bytes_unpriv = 3 * 256;
	rts_filter_user_max_bytes = 5 * 256;
	// Fills in an address for all the bits, so a row needs to name just the bits it installs and
	// removes; addresses of bits outside the mask have no effect.
	auto install = [&](int s, uint64_t progs, uint64_t remove) {
		rts_filter_opt opt = {};
		opt.rfo_progs = progs;
		opt.rfo_remove = remove;
		for (int b = 0; b < RTS_FILTER_BITS; b++)
			opt.rfo_addr[b] = uint32_t(uintptr_t(p256.buf));
		return setopt(s, SOL_ROUTE, ROUTE_FILTERS, &opt, sizeof opt);
	};
	// Counts the programs actually attached to the socket, so that a row checks what is held as
	// well as the error returned.
	auto held = [&](int s) {
		int n = 0;
		for (int b = 0; b < RTS_FILTER_BITS; b++)
			n += rts_filter_of(sotortcb(so_of(s)), b) != nullptr;
		return n;
	};
	int a = rsock(false), b = rsock(false), p = rsock();
	// The rows build on each other. The first socket ends with bits 1, 2 and 3, and the second
	// adds two, which makes five, the user's bound; a sixth is refused although the second socket
	// has room for one more. The privileged socket then takes four, so its programs are not
	// counted against the same bound.
	struct row {
		const char *what;
		int *s;
		uint64_t progs, remove;
		int expect;
		int held;	// programs the socket holds after
	} rows[] = {
		{"three programs fill an unprivileged socket", &a, 0x7, 0, 0, 3},
		{"a fourth is past the socket's bound", &a, 0x8, 0, ENOBUFS, 3},
		{"replacing one holds no more", &a, 0x1, 0, 0, 3},
		{"removing one makes room for another", &a, 0x8, 0x1, 0, 3},
		{"the same user's second socket holds two more", &b, 0x3, 0, 0, 2},
		{"a sixth is past the user's bound", &b, 0x4, 0, ENOBUFS, 2},
		{"a privileged socket has its own bound", &p, 0xf, 0, 0, 4},
		{"and is refused past it", &p, 0x10, 0, ENOBUFS, 4},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(install(*c.s, c.progs, c.remove), c.expect);
		EXPECT_EQ(held(*c.s), c.held);
	}
	EXPECT_EQ(rts_filter_of(sotortcb(so_of(a)), 0), nullptr) << "bit 0 was removed";
	// A closed socket gives its share of the user's bound back.
	EXPECT_EQ(do_close(a), 0);
	// With the first socket closed the user holds two programs, so the request refused above now
	// fits.
	EXPECT_EQ(install(b, 0x4, 0), 0);
	EXPECT_EQ(held(b), 3);
	EXPECT_EQ(do_close(b), 0);
	EXPECT_EQ(do_close(p), 0);
	rts_filter_max_bytes = saved[0];
	rts_filter_max_bytes_unpriv = saved[1];
	rts_filter_user_max_bytes = saved[2];
}

// Application policies: a program set put on the daemon's file through
// the file-association device restricts what its routing sockets hear,
// and cannot be removed while one of them is open.
struct PolicyTest : RtsockTest {
	// Filter programs are passed by 32-bit address here too, hence static members rather than
	// members of the fixture object.
	static inline rtsc_filter plen24, bad;
	// The set handed to the kernel is kept in the fixture because the command's data is copied
	// from it. The request block also stays here after a command, so that a case can read the
	// length and data a look-up returned.
	rts_filter_msgset set{};
	fileassoc_req req{};
	vnode *daemon = nullptr, *other = nullptr;
	vnode *saved_text = nullptr;

	// Makes two files and a file-association table on the root file system, then remembers the
	// process's own program file. A second table on the same file system is refused with EEXIST,
	// so the table has to be deleted after each case.
	void SetUp() override
	{
		RtsockTest::SetUp();
		rtsc_filter_init(&plen24);
		rtsc_filter_load(&plen24, "rt_plen");
		rtsc_filter_int(&plen24, 24);
		rtsc_filter_op(&plen24, RTSC_FOP_EQ, 0);
		rtsc_filter_init(&bad);
		rtsc_filter_load(&bad, "rt_colour");
		socket_add_plain_file(rootmp, "daemon");
		socket_add_plain_file(rootmp, "other");
		daemon = vnode_at("/daemon");
		other = vnode_at("/other");
		saved_text = td->td_proc->p_textvp;
		fileassoc_table_req t{};
		t.buckets = 16;
		strcpy(t.path, "/");
		ASSERT_EQ(fileassocioctl(nullptr, FILEASSOC_TABLE_ADD, caddr_t(&t), 0, td), 0);
		EXPECT_EQ(fileassocioctl(nullptr, FILEASSOC_TABLE_ADD, caddr_t(&t), 0, td), EEXIST);
	}

	// The process gets its own program file back first, so that it no longer names the daemon's
	// vnode. The association table goes next, and the two vnode references taken in SetUp are
	// dropped last.
	void TearDown() override
	{
		td->td_proc->p_textvp = saved_text;
		EXPECT_EQ(fileassoc_table_delete(rootmp), 0);
		if (daemon != nullptr)
			vrele(daemon);
		if (other != nullptr)
			vrele(other);
		RtsockTest::TearDown();
	}

	// Looks a path up and hands the caller a reference to the file's vnode, which TearDown
	// releases.
	vnode *vnode_at(const char *path)
	{
		vnode *vp;
		(void)kernel_lookup(path, FOLLOW, td, &vp);
		return vp;
	}

	// Command cmd on the hook's data of the file at path.
	int hook_cmd(u_long cmd, const char *path, const char *hook, const void *data, size_t len)
	{
		// Starts from a cleared request, so nothing of the previous command remains. The length is
		// passed as the caller gave it, while the copy is cut to the request's data area; that
		// allows a length that is too long to be sent without overrunning the block. A length of 0
		// clears the association.
		req = fileassoc_req{};
		strcpy(req.path, path);
		strcpy(req.hook, hook);
		req.length = uint32_t(len);
		if (data != nullptr)
			memcpy(req.data, data, len < sizeof req.data ? len : sizeof req.data);
		return fileassocioctl(nullptr, cmd, caddr_t(&req), 0, td);
	}

	int set_policy(const char *path, rtsc_filter *route_prog)
	{
		// The set is indexed by message type, with one bit per type for presence and one address
		// per type. Type 2 falls in byte 2 >> 3 = 0 under the mask 1 << 2 = 4.
		set = rts_filter_msgset{};
		set.rfm_bits[RTM_TYPE_RT >> 3] |= uint8_t(1u << (RTM_TYPE_RT & 7));
		set.rfm_addr[RTM_TYPE_RT] = uint32_t(uintptr_t(route_prog->buf));
		return hook_cmd(FILEASSOC_SET_UNGATED, path, "rtsock", &set, sizeof set);
	}

	// A routing socket opened by a process running the daemon.
	int daemon_sock()
	{
		// The policy is found through the program file of the process that opens the socket, and
		// it is fixed at that moment. Restoring the file straight away keeps later sockets of the
		// same case free of the policy.
		td->td_proc->p_textvp = daemon;
		int s = rsock();
		td->td_proc->p_textvp = saved_text;
		return s;
	}

	// Reads a listener dry and returns the prefix lengths heard, which is enough to tell the
	// cases' /24 and /32 routes apart.
	std::vector<int> heard(int l)
	{
		std::vector<int> plens;
		for (;;) {
			int n = recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT);
			rtsc_msg m;
			if (n <= 0 || rtsc_decode(buf, n, &m) != 0)
				return plens;
			plens.push_back(m.obj.plen);
		}
	}
};

// Puts a policy on the daemon's file, then compares a socket opened as the daemon with an ordinary
// one. Both ask for the same reports, and the daemon's hears only the /24 route although it
// installed no filter of its own.
TEST_F(PolicyTest, ThePolicyChoosesWhatTheDaemonsSocketsHear)
{
	ASSERT_GE(rts_fileassoc_handle, 0) << "the routing socket registers its hook";
	EXPECT_EQ(set_policy("/other", &bad), EINVAL) << "a program that does not resolve";
	EXPECT_EQ(hook_cmd(FILEASSOC_GET, "/other", "rtsock", nullptr, 0), ENOENT);
	ASSERT_EQ(set_policy("/daemon", &plen24), 0);
	EXPECT_EQ(set_policy("/daemon", &plen24), EEXIST);
	ASSERT_EQ(hook_cmd(FILEASSOC_GET, "/daemon", "rtsock", nullptr, 0), 0);
	// What is stored is the kernel's compiled block, not the set that was passed in, and its size
	// is what a look-up reports.
	EXPECT_EQ(req.length, sizeof(rts_policy_block));
	int s = rsock();
	int plain = rsock();
	int l = daemon_sock();
	ASSERT_GE(l, 0);
	rtcb *cb = sotortcb(so_of(l));
	ASSERT_NE(cb->rtcb_policy, nullptr);
	EXPECT_EQ(sotortcb(so_of(plain))->rtcb_policy, nullptr);
	// The socket holds an attachment that points at the shared policy block. The use count on the
	// block is 1 for this one socket, and it is what makes the removal below fail with EBUSY.
	auto *a = static_cast<rts_policy_attachment *>(cb->rtcb_policy);
	EXPECT_EQ(a->rpa_usage.dev_id, 0) << "no dev-id hook";
	EXPECT_EQ(a->rpa_block->rpb_inuse, 1u);
	EXPECT_EQ(a->rpa_block->rpb_mask, 1ull << RTS_BIT_RT) << "only bit 7 maps to type 2";
	ASSERT_EQ(set_flags(l, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	ASSERT_EQ(set_flags(plain, (1ull << RTS_BIT_RT) | RTS_LOOPBACK), 0);
	rtsc_route r24 = route(1), r32 = route(2);
	r24.plen = 24;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, r32, nullptr), 0);
	ASSERT_EQ(request(s, RTSC_TLV, RTM_ADD, 2, r24, nullptr), 0);
	EXPECT_EQ(heard(l), std::vector<int>{24});
	EXPECT_EQ(heard(plain), (std::vector<int>{32, 24}));
	// The policy stays while its socket is open.
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "rtsock", nullptr, 0), EBUSY);
	// Closing the socket gives its use back, so the same removal now succeeds. The second removal
	// finds nothing and returns ENOENT.
	EXPECT_EQ(do_close(l), 0);
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "rtsock", nullptr, 0), 0);
	EXPECT_EQ(hook_cmd(FILEASSOC_GET, "/daemon", "rtsock", nullptr, 0), ENOENT);
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "rtsock", nullptr, 0), ENOENT);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 3, r32, nullptr), 0);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 4, r24, nullptr), 0);
	do_close(plain);
	do_close(s);
}

// The daemon's own requests pass the policy's route program: it may add
// and see only /24 routes; others it cannot add, read, step onto or delete.
TEST_F(PolicyTest, TheDaemonsRequestsArePassedByThePolicy)
{
	// The route program is applied to requests as well as to reports. Adding a forbidden route is
	// refused openly with EPERM, whereas a forbidden route that exists is answered with ENOENT, as
	// though it were not there.
	ASSERT_EQ(set_policy("/daemon", &plen24), 0);
	int s = rsock();
	int d = daemon_sock();
	ASSERT_GE(d, 0);
	rtsc_route r24 = route(1), r32 = route(2), r24b = route(0x100);
	r24.plen = 24;
	r24b.plen = 24;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, r32, nullptr), 0);
	// The rows run in order on one socket: the /24 is added, read and deleted by the daemon, and
	// in between it fails to touch the /32 made by the unrestricted socket.
	struct row {
		const char *what;
		int op;
		rtsc_route r;
		int expect;
	} rows[] = {
		{"add a /32", RTM_ADD, route(3), EPERM},
		{"add a /24", RTM_ADD, r24, 0},
		{"get the /24", RTM_GET, r24, 0},
		{"get the other socket's /32", RTM_GET, r32, ENOENT},
		{"delete the /32", RTM_DELETE, r32, ENOENT},
		{"delete the /24", RTM_DELETE, r24, 0},
	};
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		// No reply is asked for, so the one a successful get leaves behind is read away next;
		// otherwise the get-next below would read it in place of its own.
		EXPECT_EQ(request(d, RTSC_IDR, c.op, 5, c.r, nullptr), c.expect);
		(void)recv_bytes(d, buf, sizeof buf, MSG_DONTWAIT);
	}
	// Get-next steps over the /32 it may not see onto the next /24.
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 2, r24b, nullptr), 0);
	rtsc_msg m;
	rtsc_route from = r32;
	from.plen = 0;
	ASSERT_EQ(request(d, RTSC_IDR, RTM_GETNEXT, 6, from, &m), 0);
	EXPECT_EQ(m.obj.plen, 24);
	EXPECT_EQ(m.obj.prefix[2], 1);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 3, r32, nullptr), 0) << "the owner still can";
	EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 4, r24b, nullptr), 0);
	do_close(d);
	do_close(s);
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "rtsock", nullptr, 0), 0);
}

TEST_F(PolicyTest, TheDeviceIdComesFromTheDevIdHook)
{
	// The routing socket looks for a hook of this name when a socket is opened. It is registered
	// by the case itself, without callbacks, and given back at the end.
	int slot = fileassoc_register("dev-id", nullptr, nullptr);
	ASSERT_GE(slot, 0);
	ASSERT_EQ(set_policy("/daemon", &plen24), 0);
	const uint16_t id = 0x1234;
	// Two bytes is the length a device id must have; the value then shows up in the attachment of
	// a socket opened as the daemon.
	ASSERT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "dev-id", &id, 2), 0);
	int l = daemon_sock();
	ASSERT_GE(l, 0);
	auto *a = static_cast<rts_policy_attachment *>(sotortcb(so_of(l))->rtcb_policy);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->rpa_usage.dev_id, 0x1234);
	EXPECT_EQ(do_close(l), 0);
	// A device id of any other length refuses the socket.
	ASSERT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "dev-id", nullptr, 0), 0);
	// The old id was cleared first, because setting over existing data is refused. Three bytes can
	// be stored, as the hook does not check them; it is the opening of the socket that fails.
	ASSERT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "dev-id", "abc", 3), 0);
	td->td_proc->p_textvp = daemon;
	EXPECT_LT(sock(AF_ROUTE, SOCK_SEQPACKET), 0);
	td->td_proc->p_textvp = saved_text;
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "dev-id", nullptr, 0), 0);
	// A policy in use cannot be removed, so this success proves that the failed open took its use
	// count back.
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "rtsock", nullptr, 0), 0)
	    << "the refused socket left no use behind";
	EXPECT_EQ(fileassoc_deregister(slot), 0);
	// Forgets the slot the routing socket had remembered for the hook. With the hook deregistered,
	// the old number could come to stand for something else.
	rts_dev_id_handle = -1;
}

TEST_F(PolicyTest, DeviceRequestsAndTheirRefusals)
{
	int big = fileassoc_register("big", nullptr, nullptr);
	ASSERT_GE(big, 0);
	// Order matters from the set row on: the data is set, setting it again fails with EEXIST, and
	// a length of 0 clears it, which leaves the file as the next part expects it.
	struct row {
		const char *what;
		u_long cmd;
		const char *path, *hook;
		size_t len;
		int expect;
	} rows[] = {
		{"unknown hook", FILEASSOC_SET_UNGATED, "/daemon", "nope", 4, EINVAL},
		{"unknown hook on look-up", FILEASSOC_GET, "/daemon", "nope", 0, EINVAL},
		{"too long", FILEASSOC_SET_UNGATED, "/daemon", "big", 2049, EINVAL},
		{"no such file", FILEASSOC_SET_UNGATED, "/missing", "big", 4, ENOENT},
		{"no data yet", FILEASSOC_GET, "/daemon", "big", 0, ENOENT},
		{"clearing nothing", FILEASSOC_SET_UNGATED, "/daemon", "big", 0, ENOENT},
		{"set", FILEASSOC_SET, "/daemon", "big", 4, 0},
		{"set twice", FILEASSOC_SET, "/daemon", "big", 4, EEXIST},
		{"clear", FILEASSOC_SET, "/daemon", "big", 0, 0},
		{"unknown command", 0xc0045399, "/daemon", "big", 0, ENODEV},
	};
	// Room for the longest length asked for: "data", then zeros.
	static const char data[2049] = "data";
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		ASSERT_LE(c.len, sizeof(data));
		EXPECT_EQ(hook_cmd(c.cmd, c.path, c.hook, data, c.len), c.expect);
	}
	// The verified-execution gate: command 1 needs a low secure level
	// while enforcement is active; a lock stops both.
	int saved_state = veriexec_state, saved_level = securelevel;
	veriexec_state = VERIEXEC_LOADED | VERIEXEC_ACTIVE;
	securelevel = 1;
	// With enforcement active at secure level 1 the gated command is refused, while the ungated
	// one is served. Once the state is locked, the ungated one is refused too, even at level 0.
	EXPECT_EQ(hook_cmd(FILEASSOC_SET, "/daemon", "big", "x", 1), EPERM);
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "big", "x", 1), 0);
	veriexec_state |= VERIEXEC_LOCKED;
	securelevel = 0;
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "big", nullptr, 0), EPERM);
	veriexec_state = saved_state;
	securelevel = saved_level;
	// With the old state back, the byte stored above can be cleared, so that the long block below
	// can take its place.
	EXPECT_EQ(hook_cmd(FILEASSOC_SET_UNGATED, "/daemon", "big", nullptr, 0), 0);
	// More than 2048 bytes stored: a look-up returns the first 2048.
	void *d = malloc(3000, M_TEMP, M_WAITOK);
	memset(d, 0xab, 3000);
	// Stored directly and not through the device, whose requests carry 2048 bytes at most. A
	// look-up still has to succeed and report the length it returned, not the length stored.
	ASSERT_EQ(fileassoc_add(daemon, big, d, 3000), 0);
	ASSERT_EQ(hook_cmd(FILEASSOC_GET, "/daemon", "big", nullptr, 0), 0);
	EXPECT_EQ(req.length, 2048u);
	EXPECT_EQ(req.data[2047], 0xab);
	// The hook was registered without callbacks, so clearing drops the association and the memory
	// stays the caller's to free.
	EXPECT_EQ(fileassoc_clear(daemon, big), 0);
	free(d, M_TEMP);
	// The debug level.
	int level = 0;
	ASSERT_EQ(fileassocioctl(nullptr, FILEASSOC_DEBUG_ON, caddr_t(&level), 0, td), 0);
	// The level passed in was 0 and comes back as 1, so switching debugging on without naming a
	// level selects the first one. A level of 3 is taken as it is.
	EXPECT_EQ(level, 1);
	level = 3;
	ASSERT_EQ(fileassocioctl(nullptr, FILEASSOC_DEBUG_ON, caddr_t(&level), 0, td), 0);
	EXPECT_EQ(fileassoc_debug, 3);
	ASSERT_EQ(fileassocioctl(nullptr, FILEASSOC_DEBUG_OFF, nullptr, 0, td), 0);
	EXPECT_EQ(fileassoc_debug, 0);
	EXPECT_EQ(fileassoc_deregister(big), 0);
}

// Exercises the fixed table of reporters. The first argument is 0 to register and 1 to remove, and
// the return value tells whether anything was done; a ninth entry does not fit.
TEST_F(RtsockTest, Registry)
{
	int dummy;
	auto fn = reinterpret_cast<void *>(&rts_rtreporter);
	// Identical pairs may be registered repeatedly, each taking a slot. The fourth gets a
	// different argument, which allows it to be removed on its own below.
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(rts_mgrregister(0, fn, i == 3 ? &dummy : nullptr), 1);
	EXPECT_EQ(rts_mgrregister(0, fn, nullptr), 0) << "a ninth slot";
	EXPECT_EQ(rts_mgrlisteners, 8u);
	EXPECT_EQ(rts_mgrregister(1, fn, &dummy), 1);
	// The function is the same as in the seven remaining entries, so the 0 shows that an entry is
	// matched on function and argument together.
	EXPECT_EQ(rts_mgrregister(1, fn, &dummy), 0) << "removed once";
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(rts_mgrregister(1, fn, nullptr), 1);
	EXPECT_EQ(rts_mgrlisteners, 0u);
}

// A new ifstate reader is first replayed the existing state and then an end marker. The case
// checks that a route comes after the table and the next hop it refers to, and that a second
// reader gets the same sequence.
TEST_F(RtsockTest, IfstateReplayOrderAndMarker)
{
	int s = rsock();
	constexpr int N = 12;
	for (int i = 0; i < N; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	std::vector<std::vector<std::string>> runs;
	for (int pass = 0; pass < 2; pass++) {
		int a = rsock();
		ASSERT_EQ(set_flags(a, (1ull << RTS_BIT_NH) | (1ull << RTS_BIT_RT) |
		    (1ull << RTS_BIT_RTB)), 0);
		// The mode asks for the queue, for a replay of what exists, and for a marker at its end.
		// Without the marker a reader could not tell the replay from the live changes that follow.
		ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED), 0);
		std::vector<rtsc_msg> got = replay(a);
		ASSERT_FALSE(got.empty());
		EXPECT_EQ(got.back().type, RTM_TYPE_IFSCLI);
		EXPECT_EQ(got.back().op, 2);
		std::vector<std::string> seq;
		std::set<uint32_t> nhs;
		bool table = false;
		int routes = 0;
		uint32_t last_seq = 0;
		for (const rtsc_msg &m : got) {
			// Starting from 0, each message has to carry a larger number than the one before,
			// across types. The number is left out of the string recorded next, so that the runs
			// are compared by content.
			EXPECT_GT(m.seq, last_seq) << "each delivery advances the sequence";
			last_seq = m.seq;
			seq.push_back(std::to_string(m.type) + "/" + std::to_string(m.op) + "/" +
			    std::to_string(m.obj.nh_idx) + "/" + std::to_string(m.obj.prefix[3]));
			if (m.type == RTM_TYPE_RTB && m.obj.table == 0 && m.obj.af == 2)
				table = true;
			if (m.type == RTM_TYPE_RNH)
				nhs.insert(m.obj.nh_idx);
			// The first byte 10 picks out the routes this case added; default routes and the like
			// are replayed too but are not counted.
			if (m.type == RTM_TYPE_RT && m.obj.prefix[0] == 10) {
				routes++;
				EXPECT_TRUE(table) << "route before its table";
				EXPECT_TRUE(nhs.count(m.obj.nh_idx)) << "route before its next hop";
			}
		}
		EXPECT_EQ(routes, N);
		runs.push_back(seq);
		// Live changes follow the marker.
		if (pass == 1) {
			ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(0), nullptr), 0);
			auto live = replay(a);
			bool del = false;
			for (const rtsc_msg &m : live)
				del |= m.type == RTM_TYPE_RT && m.op == RTM_DELETE && m.obj.prefix[3] == 0;
			EXPECT_TRUE(del);
		}
		EXPECT_EQ(do_close(a), 0);
	}
	EXPECT_EQ(runs[0], runs[1]) << "a replay after reconnecting gives the same sequence";
	// The live delete already took route(0), so one of the twelve deletes fails.
	EXPECT_EQ(drop_all_routes(s, N), N - 1);
	EXPECT_EQ(do_close(s), 0);
}

// Follows a socket between the two modes. The listener counter shows on which side it is: 0 while
// it reads from the queue, and 1 again when the mode is set back to 0.
TEST_F(RtsockTest, IfstateModeRules)
{
	int a = rsock();
	EXPECT_EQ(set_mode(a, RTS_ASYNC_TRACE), EINVAL) << "tracing needs ifstate mode";
	ASSERT_EQ(set_flags(a, 1ull << RTS_BIT_RT), 0);
	ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE), 0);
	EXPECT_EQ(rts_rtlisteners, 0u) << "an ifstate socket leaves the classic lists";
	// The bits of an ifstate socket have to be ones the queue can serve. The replication events
	// are not among them, so the request is refused as a whole.
	EXPECT_EQ(set_flags(a, (1ull << RTS_BIT_RT) | (1ull << RTS_BIT_KVR)), EINVAL);
	ASSERT_EQ(set_mode(a, 0), 0);
	EXPECT_EQ(rts_rtlisteners, 1u) << "and joins them again";
	// An unprivileged socket may not take one of the 63 client ids.
	int u = rsock(false);
	ASSERT_EQ(set_flags(u, 1ull << RTS_BIT_RT), 0);
	EXPECT_EQ(set_mode(u, RTS_ASYNC_IFSTATE), EPERM);
	EXPECT_EQ(do_close(u), 0);
	EXPECT_EQ(do_close(a), 0);
}

TEST_F(RtsockTest, IfstateRecordLargerThanTheBufferIsDelivered)
{
	int s = rsock();
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(7), nullptr), 0);
	int a = rsock();
	// Far smaller than one route record. If a record had to fit into the receive buffer before
	// being delivered, the reader would wait at the first one for good.
	int small = 64;
	ASSERT_EQ(setopt(a, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
	ASSERT_EQ(set_flags(a, 1ull << RTS_BIT_RT), 0);
	ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED), 0);
	auto got = replay(a);
	bool seen = false;
	for (const rtsc_msg &m : got)
		seen |= m.type == RTM_TYPE_RT && m.obj.prefix[3] == 7;
	EXPECT_TRUE(seen) << "the record stalled the queue";
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got.back().type, RTM_TYPE_IFSCLI);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(7), nullptr), 0);
	EXPECT_EQ(do_close(s), 0);
}

// A reader that stops reading makes the queue keep deleted records on its behalf. Six such deletes
// are built up, the bound is lowered below that, and the next request has to drop the reader and
// free what it held.
TEST_F(RtsockTest, IfstateReaderThatNeverReadsIsDropped)
{
	int saved = rts_ifstate_client_max_held;
	int s = rsock(), a = rsock();
	ASSERT_EQ(set_flags(a, (1ull << RTS_BIT_RT) | (1ull << RTS_BIT_NH)), 0);
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	// The reader takes the adds, then stops reading.
	ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED), 0);
	ASSERT_FALSE(replay(a).empty());
	// Counts records of deleted objects that stay queued because some reader has not passed them.
	// Differences are used, as other cases may have left a figure behind.
	uint32_t orphans_before = rts_ifs_stats.queued_orphan;
	EXPECT_EQ(drop_all_routes(s, 6), 6);
	EXPECT_EQ(rts_ifs_stats.queued_orphan, orphans_before + 6) << "the reader holds the deletes";
	// Past the bound, the next request drops the reader and what it held.
	rts_ifstate_client_max_held = 4;
	rtsc_msg m;
	// The bound is applied as part of serving a request, so an unrelated get is enough to trigger
	// it. The reader finds out at its next read, which fails with ENOBUFS.
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(1), &m), ENOENT);
	EXPECT_EQ(rts_ifs_stats.queued_orphan, orphans_before);
	EXPECT_EQ(recv_bytes(a, buf, sizeof buf, MSG_DONTWAIT), -ENOBUFS);
	rts_ifstate_client_max_held = saved;
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(s), 0);
}

// The held counts are taken afresh only when one may have passed the bound:
// a reader counted below it is still dropped once the deletes it has not
// read since pass it, and a reader that reads is never dropped.
TEST_F(RtsockTest, IfstateReaderCountedBelowTheBoundIsDroppedPastIt)
{
	int saved = rts_ifstate_client_max_held;
	int s = rsock(), a = rsock(), b = rsock();
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	// Both readers take the replay completely, so that from here on what each holds is exactly the
	// deletes it has not read.
	for (int r : {a, b}) {
		ASSERT_EQ(set_flags(r, 1ull << RTS_BIT_RT), 0);
		ASSERT_EQ(set_mode(r, RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC |
		    RTS_ASYNC_END_WANTED), 0);
		ASSERT_FALSE(replay(r).empty());
	}
	uint32_t base = rts_ifs_stats.queued_orphan;
	rts_ifstate_client_max_held = 4;
	// Reads until the queue is empty and returns the number of messages, so that one reader can be
	// kept up to date while the other falls behind.
	auto drain = [&](int r) {
		int n = 0;
		while (recv_bytes(r, buf, sizeof buf, MSG_DONTWAIT) > 0)
			n++;
		return n;
	};
	rtsc_msg m;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(i), nullptr), 0);
	EXPECT_EQ(drain(a), 3) << "a reads the first deletes, b holds them";
	// The second reader now has five unread deletes and passes the bound of 4; the first read
	// three of them and holds two. Dropping one must free its share and leave the other's records
	// queued.
	for (int i = 3; i < 5; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(i), nullptr), 0);
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf, MSG_DONTWAIT), -ENOBUFS) << "b held five";
	EXPECT_EQ(rts_ifs_stats.queued_orphan, base + 2) << "a holds two";
	for (int i = 5; i < 7; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(i), nullptr), 0);
	// Two more deletes bring the remaining reader to four, equal to the bound. A request here must
	// not drop it, because the limit is exceeded only from five on, which the next delete brings
	// about.
	EXPECT_EQ(request(s, RTSC_IDR, RTM_GET, 1, route(1), &m), ENOENT);
	EXPECT_EQ(rts_ifs_stats.queued_orphan, base + 4) << "a holds four, the bound";
	ASSERT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(7), nullptr), 0);
	EXPECT_EQ(rts_ifs_stats.queued_orphan, base) << "a held five";
	EXPECT_EQ(recv_bytes(a, buf, sizeof buf, MSG_DONTWAIT), -ENOBUFS);
	rts_ifstate_client_max_held = saved;
	for (int r : {a, b, s})
		EXPECT_EQ(do_close(r), 0);
}

} // namespace

} // namespace kernel

namespace kernel {
namespace {

// Declared ahead of its definition because all_routes and the mutation case need it earlier. The
// default argument belongs here, since it may be given in one declaration only.
int dump(thread *td, std::vector<int> words, std::vector<rtsc_msg> *out,
    bool probe_first = true);

// Every route of the IPv4 and IPv6 tables, as the dump gives them.
std::vector<rtsc_msg>
all_routes(thread *td)
{
	// Table and route records of both families are gathered into one list, and the routes are then
	// picked out by type. This gives a view of the tables that does not depend on knowing which
	// prefixes to ask for.
	std::vector<rtsc_msg> tables, out;
	for (int af : {AF_INET_RT, AF_INET6_RT})
		EXPECT_EQ(dump(td, {0, af, RTS_DUMP_TABLES, 0x2080}, &tables), 0);
	for (const rtsc_msg &m : tables)
		if (m.type == RTM_TYPE_RT)
			out.push_back(m);
	return out;
}

std::string
route_key(const rtsc_msg &m)
{
	// Identifies a route by family, table, prefix length and the whole prefix array, so that two
	// dumps can be compared as sets. The prefix is taken as raw bytes and makes the key unsuitable
	// for reading aloud, though it still serves in a failure message.
	return std::to_string(m.obj.af) + "/" + std::to_string(m.obj.table) + "/" +
	    std::to_string(m.obj.plen) + "/" +
	    std::string(reinterpret_cast<const char *>(m.obj.prefix), sizeof m.obj.prefix);
}

// Frames mutated from valid requests (bytes flipped, words overwritten
// with edge values, cut or extended) go through framing and dispatch from
// privileged and unprivileged sockets; nothing may crash or leak, and the
// sockets keep serving valid requests afterwards.
TEST_F(RtsockTest, MutatedFramesThroughFramingAndDispatch)
{
	// The seeds are good requests: four operations in both encodings, and one plain message.
	// Starting from valid frames gets many mutants past the framing, into the decoders and
	// handlers.
	std::vector<std::vector<uint8_t>> seeds;
	for (uint32_t form : {uint32_t(RTSC_IDR), uint32_t(RTSC_TLV)})
		for (int op : {RTM_ADD, RTM_GET, RTM_DELETE, RTM_ADD_AND_GET}) {
			rtsc_route r = route(200 + op);
			int n = rtsc_route_request(form, op, 1, &r, buf, sizeof buf);
			seeds.emplace_back(buf, buf + n);
		}
	seeds.push_back(plain(47, 4, 89, 56, 56));
	// A fixed start value makes the run the same each time, so a failure at a given iteration can
	// be repeated. The generator must not start at 0, from which its shifts and exclusive-ors
	// would not leave.
	uint32_t x = 12345;
	auto rnd = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
	static const uint32_t edges[] = {0, 1, 24, 87, 0x5011, 0x5022, 0xffffffffu, 0x7fffffff};
	// The routes present beforehand are recorded, because a mutated add can still be valid and
	// install a route nobody planned.
	std::set<std::string> before;
	for (const rtsc_msg &m : all_routes(td))
		before.insert(route_key(m));
	int s = rsock(), u = rsock(false);
	for (int i = 0; i < 3000; i++) {
		std::vector<uint8_t> f = seeds[rnd() % seeds.size()];
		// One to four changes are made on top of each other, so a frame may be cut and then
		// extended, or have a length altered and then be cut.
		for (int k = 1 + int(rnd() % 4); k > 0; k--) {
			switch (rnd() % 4) {
			case 0:
				f[rnd() % f.size()] ^= uint8_t(1u << (rnd() % 8));
				break;
			case 1: {
				// The offset is rounded down to a word so that the value replaces a whole field. A
				// word that would stick out past the end is skipped, which happens for frames
				// whose length is not a multiple of four.
				size_t at = (rnd() % f.size()) & ~size_t(3);
				uint32_t v = edges[rnd() % 8];
				if (at + 4 <= f.size())
					memcpy(&f[at], &v, 4);
				break;
			}
			case 2:
				// Cuts to between 1 byte and the present length. The frame never becomes empty,
				// which the remainders taken by the next changes depend on.
				f.resize(1 + rnd() % f.size());
				break;
			default:
				f.insert(f.end(), rnd() % 16, uint8_t(rnd()));
				break;
			}
		}
		// Odd rounds use the unprivileged socket and even ones the privileged, so both sides of
		// the permission check meet damaged frames.
		int fd = (i & 1) ? u : s;
		(void)send_bytes(fd, f.data(), f.size());
		// Replies and leftovers are read away each round; a full receive buffer would otherwise
		// make later requests fail for a reason of its own.
		while (recv_bytes(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
		}
	}
	rtsc_msg m;
	EXPECT_EQ(request(s, RTSC_IDR, RTM_ADD_AND_GET, 5, route(250), &m), 0);
	EXPECT_EQ(m.seq, 5u);
	EXPECT_EQ(request(u, RTSC_TLV, RTM_GET, 6, route(250), &m), 0);
	EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, route(250), nullptr), 0);
	// Whatever the mutated adds left goes, so that later cases see the
	// tables as they were.
	for (const rtsc_msg &m : all_routes(td))
		if (!before.count(route_key(m)))
			EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, m.obj, nullptr), 0)
			    << route_key(m);
	std::set<std::string> after;
	for (const rtsc_msg &m : all_routes(td))
		after.insert(route_key(m));
	// Compares the full sets, so that a route lost through a mutated delete is noticed as well as
	// one left behind.
	EXPECT_EQ(after, before);
	EXPECT_EQ(do_close(u), 0);
	EXPECT_EQ(do_close(s), 0);
}

// IPv4's table 0 with an interface-multicast procedure that records its
// calls, and local unit 1 with an IPv4 family entry to join.
struct ifmulti_family {
	// The scope of an object of this type is the scope of the change to the kernel's table 0 and
	// unit 1. The procedure counts its calls in a static, because the table holds it as a plain
	// function pointer.
	static inline int calls;
	static int ifmulticast(rtb *, iff *, int) { return calls++, 0; }
	rtb *t = rt_table_find(AF_INET_RT, 0);
	const rt_procs *saved = t->rtb_rtprocs;
	// Copied from the table's current procedures, so everything but the replaced one behaves as
	// before. The members are initialised in the order they are declared: the table, its saved
	// procedures, then this copy made from them.
	rt_procs procs = *saved;
	iff own{};
	iff *entry = nullptr;
	uint16_t saved_rtb = 0;
	bool added = false;
	ifmulti_family()
	{
		calls = 0;
		procs.ifmulticast = ifmulticast;
		// The table is pointed at the private copy instead of having the shared structure edited,
		// since other tables may use the same one.
		t->rtb_rtprocs = &procs;
		ifl *l = ifl_by_index(1);
		// The unit may already have an IPv4 entry, in which case it is borrowed. The flag
		// remembers which, so that the destructor removes the entry only if it was added here.
		added = iff_find(l, AF_INET_RT) == nullptr;
		if (added) {
			own.iff_af = AF_INET_RT;
			iff_add(l, &own);
		}
		entry = iff_find(l, AF_INET_RT);
		saved_rtb = entry->iff_rtbindex;
		entry->iff_rtbindex = 0;
	}
	~ifmulti_family()
	{
		// Undoes the constructor. The entry's table index is put back before the entry is possibly
		// removed, while the pointer to it is still good.
		t->rtb_rtprocs = saved;
		entry->iff_rtbindex = saved_rtb;
		if (added)
			iff_remove(&own);
	}
};

// Options that change what other sockets see or share need the
// privileged bit; those that change only what the socket itself hears do
// not.
TEST_F(RtsockTest, OptionsThatChangeSharedStateNeedPrivilege)
{
	// Has to outlive the sockets below: closing the one that joined calls the table's multicast
	// procedure a second time.
	ifmulti_family fam;
	rts_ifmulti_opt join = {1, 1, 0};
	uint64_t report_rt = 1ull << RTS_BIT_RT;
	uint32_t seq = 100, async = RTS_ASYNC_IFSTATE, slave = 15;
	uint8_t rtmid = 7;
	rts_filter_opt filters = {};
	filters.rfo_flags = report_rt;
	// One option with its value and the errors expected with and without privilege. The sizes are
	// given by hand because the option code checks them.
	struct row {
		const char *what;
		int name;
		const void *value;
		int size;
		int privileged, unprivileged;
	} rows[] = {
		{"report flags", ROUTE_FLAGS, &report_rt, 8, 0, 0},
		{"interface multicast join", ROUTE_IFMULTI, &join, 8, 0, EPERM},
		{"sequence", ROUTE_SEQUENCE, &seq, 4, 0, 0},
		{"RTM id", ROUTE_RTM_ID, &rtmid, 1, 0, EPERM},
		{"own messages", ROUTE_OWN_MSGS, &report_rt, 8, 0, 0},
		{"ifstate mode without report bits", ROUTE_ASYNC_MODE, &async, 4, 0, 0},
		{"slave permissions", ROUTE_SLAVE_MODE, &slave, 4, 0, EPERM},
		{"filters", ROUTE_FILTERS, &filters, int(sizeof filters), 0, 0},
	};
	for (const row &c : rows) {
		for (bool privileged : {true, false}) {
			SCOPED_TRACE(std::string(c.what) + (privileged ? ", privileged" : ", unprivileged"));
			// The socket is opened for IPv4, the family whose table carries the counting
			// procedure. A fresh one per attempt keeps one option's effect from reaching the next.
			int s = rsock(privileged, AF_INET_RT);
			ASSERT_GE(s, 0);
			uint8_t before = sotortcb(so_of(s))->rtcb_rtmid;
			int calls = fam.calls;
			int expect = privileged ? c.privileged : c.unprivileged;
			EXPECT_EQ(setopt(s, SOL_ROUTE, c.name, c.value, c.size), expect);
			// A refusal is checked by its absence of effects: no call to the family, and the
			// socket's id, slave permissions and multicast list as they were at the start.
			if (expect != 0) {
				EXPECT_EQ(fam.calls, calls) << "a refused join calls no family";
				EXPECT_EQ(sotortcb(so_of(s))->rtcb_rtmid, before);
				EXPECT_EQ(sotortcb(so_of(s))->rtcb_slave_perms, RTS_SLAVE_PERMS_DEFAULT);
				EXPECT_EQ(sotortcb(so_of(s))->rtcb_ifmulti, nullptr);
			}
			EXPECT_EQ(do_close(s), 0);
		}
	}
	EXPECT_EQ(fam.calls, 2) << "the privileged socket joined and left at close";
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A handler that answers with a list of three 12000-byte packets.
int
three_packet_reply(void *, mbuf **reply, rtcb *)
{
	// Each packet is numbered in its sequence field and appended to the reply list. The return
	// value -1 tells the dispatcher that the reply is to be sent; a positive one would be an
	// error.
	for (int i = 0; i < 3; i++) {
		mbuf *m = rts_getbuf(12000, nullptr, M_TRYWAIT);
		if (m == nullptr)
			return ENOBUFS;
		rts_msghdr h = {};
		h.rtm_type = 84;
		h.rtm_op = RTM_GET;
		h.rtm_msglen = 12000;
		h.rtm_seq = uint32_t(i);
		m_copyback(m, 0, sizeof h, &h);
		rtsm_list_append(reply, m);
	}
	return -1;
}

TEST_F(RtsockTest, ReplyListsAreAppendedOnlyWithRoom)
{
	// The dispatch entry is replaced for this case and restored at its end, because the table is
	// shared by all sockets in the process.
	rts_msgproc_entry saved = rts_msgproc[84];
	rts_msgproc[84] = {three_packet_reply, RTS_MP_NONCONTIG, 0};
	int s = rsock();
	auto f = plain(84, RTM_GET, 88, 24, 24);
	// Two packets fit into the 32 KB buffer; the third is refused.
	EXPECT_EQ(send_bytes(s, f.data(), f.size()), -ENOBUFS);
	std::vector<uint8_t> big(16384);
	int got = 0;
	// Two packets of 12000 make 24000 bytes, within 32768; a third would make 36000. The writer
	// gets ENOBUFS, and the replies that fitted stay readable and whole.
	while (recv_bytes(s, big.data(), big.size(), MSG_DONTWAIT) == 12000)
		got++;
	EXPECT_EQ(got, 2);
	rts_msgproc[84] = saved;
	EXPECT_EQ(do_close(s), 0);
}

// A handler that answers with the request itself.
int
echo_reply(void *, mbuf **, rtcb *)
{
	// Leaving the reply list alone while returning -1 makes the dispatcher send the request itself
	// back.
	return -1;
}

// A handler that answers with two 3000-byte packets of type 14.
int
two_long_replies(void *, mbuf **reply, rtcb *)
{
	// The same scheme as the handler with three packets, but each of these is longer than a single
	// cluster and of type 14, whose table entry does not carry the mark for chained messages.
	for (int i = 0; i < 2; i++) {
		mbuf *m = rts_getbuf(3000, nullptr, M_TRYWAIT);
		if (m == nullptr)
			return ENOBUFS;
		rts_msghdr h = {};
		h.rtm_type = RTM_TYPE_DFW;
		h.rtm_op = RTM_GET;
		h.rtm_msglen = 3000;
		h.rtm_seq = uint32_t(i);
		m_copyback(m, 0, sizeof h, &h);
		rtsm_list_append(reply, m);
	}
	return -1;
}

// Replies longer than one cluster, of a type whose messages are not marked
// as built in chains (type 14 takes long requests but is not so marked),
// go back to the writer whole: a reply's size never stops the system.
TEST_F(RtsockTest, LongRepliesOfEveryTypeReachTheWriter)
{
	rts_msgproc_entry saved = rts_msgproc[RTM_TYPE_DFW];
	// The lengths a reader should get, in order, for a request of a given length. The first row
	// makes a long request its own reply; the second turns a bare header into two long packets.
	struct row {
		const char *what;
		rts_mproc_t handler;
		int request;
		std::vector<int> replies;
	} rows[] = {
		{"a long request answered with itself", echo_reply, 3000, {3000}},
		{"a list of long replies", two_long_replies, 24, {3000, 3000}},
	};
	int s = rsock();
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		// The handler alone is exchanged. The type's own flags are kept, and the two assertions
		// make sure they are still the combination this case is about.
		rts_msgproc[RTM_TYPE_DFW] = {c.handler, saved.flags, 0};
		ASSERT_TRUE(saved.flags & RTS_MP_LONG);
		ASSERT_FALSE(saved.flags & RTS_MP_NONCONTIG);
		auto f = plain(RTM_TYPE_DFW, RTM_GET, rts_versions[1 + RTM_TYPE_DFW],
		    uint32_t(c.request), uint32_t(c.request));
		// A running pattern after the header, so that the comparison of the echoed bytes would
		// notice a piece lost or out of place.
		for (size_t i = 24; i < f.size(); i++)
			f[i] = uint8_t(i);
		EXPECT_EQ(send_bytes(s, f.data(), f.size()), int(f.size()));
		std::vector<uint8_t> got(8192);
		for (int want : c.replies) {
			ASSERT_EQ(recv_bytes(s, got.data(), got.size(), MSG_DONTWAIT), want);
			if (c.handler == echo_reply)
				EXPECT_TRUE(std::equal(f.begin() + 24, f.end(), got.begin() + 24));
		}
		EXPECT_EQ(recv_bytes(s, got.data(), got.size(), MSG_DONTWAIT), -EAGAIN);
	}
	rts_msgproc[RTM_TYPE_DFW] = saved;
	EXPECT_EQ(do_close(s), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Checks which option values are accepted, that the privileged bit cannot be gained through the
// flags, and how the version list is laid out.
TEST_F(RtsockTest, SocketOptions)
{
	int s = rsock();
	struct row {
		const char *what;
		int name;
		uint32_t value;
		int expect;
	} rows[] = {
		{"slave mode 14", ROUTE_SLAVE_MODE, 14, EINVAL},
		{"slave mode 32", ROUTE_SLAVE_MODE, 32, EINVAL},
		{"slave mode 31", ROUTE_SLAVE_MODE, 31, 0},
		{"slave mode 12", ROUTE_SLAVE_MODE, 12, 0},
		{"versions are read only", ROUTE_VERSIONS, 0, ENOPROTOOPT},
		{"unknown option", 77, 0, ENOPROTOOPT},
		{"filters without programs set the report flags", ROUTE_FILTERS, 0, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		uint8_t v[192] = {};
		// The value fills the first four bytes and the rest stays zero. For the filter option that
		// means empty flags and empty masks, hence a valid request without programs.
		memcpy(v, &c.value, sizeof c.value);
		int size = c.name == ROUTE_FILTERS ? 192 : 4;
		EXPECT_EQ(setopt(s, SOL_ROUTE, c.name, v, size), c.expect);
	}
	EXPECT_EQ(setopt(s, 0, ROUTE_FLAGS, rows, 8), EINVAL) << "another level";
	// The privileged bit stays what attach made it.
	int u = rsock(false);
	uint64_t f = ~0ull & ~(1ull << RTS_BIT_KVR) & ~(1ull << RTS_BIT_PFE_DWN_MAP);
	// An unprivileged socket asks for the privileged bit along with the route bit. The option
	// succeeds, but reading the flags back shows the route bit alone, and the add that follows is
	// still refused.
	ASSERT_EQ(set_flags(u, RTS_PRIVILEGED | (1ull << RTS_BIT_RT)), 0);
	int size = 8;
	ASSERT_EQ(getopt(u, SOL_ROUTE, ROUTE_FLAGS, &f, &size), 0);
	EXPECT_EQ(f, 1ull << RTS_BIT_RT);
	EXPECT_EQ(request(u, RTSC_IDR, RTM_ADD, 1, route(1), nullptr), EPERM);
	uint8_t versions[88];
	size = sizeof versions;
	ASSERT_EQ(getopt(s, SOL_ROUTE, ROUTE_VERSIONS, versions, &size), 0);
	EXPECT_EQ(versions[0], 87);
	// The entry for a type is found at 1 + type, after the leading byte;
	// LongRepliesOfEveryTypeReachTheWriter indexes the kernel's array in the same way.
	EXPECT_EQ(versions[1 + RTM_TYPE_RT], 93);
	EXPECT_EQ(versions[1 + RTM_TYPE_RNH], 96);
	EXPECT_EQ(do_close(u), 0);
	EXPECT_EQ(do_close(s), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A plain message of the given type, as a family builds it for a report.
mbuf *
report_msg(uint8_t type, uint8_t aux = 0, size_t len = 32)
{
	// Builds the message in an mbuf, which is handed over to the report function; the callers do
	// not free it afterwards. The aux byte carries the subtype in the cases on opaque reports.
	mbuf *m = rts_getbuf(int(len), nullptr, M_WAITOK);
	std::vector<uint8_t> b(len);
	rts_msghdr h = {};
	h.rtm_type = type;
	h.rtm_msglen = uint32_t(len);
	h.rtm_fixlen = 24;
	h.rtm_aux = aux;
	memcpy(b.data(), &h, sizeof h);
	m_copyback(m, 0, int(len), b.data());
	return m;
}

// For each report bit two sockets listen. The counter of the family's registry has to be 1 with
// two listeners, 1 with one and 0 with none, so registration follows the list and not the sockets.
TEST_F(RtsockTest, ReportBitsOfOtherFamiliesRegisterOnceAndDeliver)
{
	// A null report function means that the row checks registration alone, because that family
	// builds its reports from its own data and cannot take a ready-made message.
	struct row {
		int bit;
		uint32_t *listeners;
		void (*report)(mbuf *, int);
		uint8_t type;
	} rows[] = {
		{12, &rts_ifdalmlisteners, rts_ifdalmreport, 20},
		{15, &rts_dfwmlisteners, nullptr, 14},
		{18, &rts_ifvclisteners, rts_ifvcreport, 27},
		{22, &rts_ifvplisteners, rts_ifvpreport, 46},
		{26, &rts_sadblisteners, nullptr, 41},
		{36, &rts_kvrlisteners, nullptr, 80},
		{38, &rts_stp_listeners, nullptr, 82},
		{41, &rts_stats_listeners, nullptr, 16},
		{14, &rts_ifrtblisteners, nullptr, 30},
		{16, &rts_cos_info_listeners, nullptr, 31},
		{RTS_BIT_NH_COMP, &rts_nh_comp_listeners, nullptr, 83},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.bit);
		int a = rsock(), b = rsock();
		ASSERT_EQ(set_flags(a, 1ull << c.bit), 0);
		ASSERT_EQ(set_flags(b, 1ull << c.bit), 0);
		EXPECT_EQ(*c.listeners, 1u) << "registered once for the list";
		// The report is sent once and has to reach both sockets whole, 32 bytes, with the type in
		// byte 5.
		if (c.report != nullptr) {
			c.report(report_msg(c.type), 0);
			int want = 32;
			int ga = recv_bytes(a, buf, sizeof buf, MSG_DONTWAIT);
			EXPECT_EQ(ga < 0 ? -1 : ga, want);
			if (ga > 0)
				EXPECT_EQ(buf[5], c.type);
			int gb = recv_bytes(b, buf, sizeof buf, MSG_DONTWAIT);
			EXPECT_EQ(gb < 0 ? -1 : gb, want);
		}
		do_close(a);
		EXPECT_EQ(*c.listeners, 1u);
		do_close(b);
		EXPECT_EQ(*c.listeners, 0u) << "the last one unregisters";
	}
	// An interface binding reaches its listener as the 36-byte record.
	int l = rsock();
	ASSERT_EQ(set_flags(l, 1ull << 14), 0);
	// Reported with a null table, which the record has to show as RTS_IFRTB_NOTABLE and not as
	// table 0, a real table.
	rts_ifrtbreport(RTM_ADD, 2, 77, nullptr);
	ASSERT_EQ(recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT), 36);
	rts_ifrtbm rec;
	memcpy(&rec, buf, sizeof rec);
	EXPECT_EQ(rec.hdr.rtm_type, RTS_IFRTB_TYPE);
	EXPECT_EQ(rec.ifl_index, 77u);
	EXPECT_EQ(rec.table, RTS_IFRTB_NOTABLE);
	do_close(l);
}

// A filter change reaches the firewall listeners (bit 15) as an encoded
// type-14 message carrying the program's header; the registry empties
// with its last listener.
TEST_F(RtsockTest, FirewallChangesReachTheirListenersEncoded)
{
	int a = rsock(), b = rsock();
	ASSERT_EQ(set_flags(a, 1ull << 15), 0);
	ASSERT_EQ(set_flags(b, 1ull << 15), 0);
	EXPECT_EQ(rts_dfwmlisteners, 1u);
	// The name's length is given separately and excludes a NUL, so the three bytes of "lo0" are
	// copied without one.
	dfw_program_header h{};
	h.dph_namelen = 3;
	memcpy(h.dph_name, "lo0", 3);
	rts_dfwmreport(1, 2, 5, 4000, &h);
	// Operation 7 must stay silent. The check for one message per socket below covers it: a second
	// message could only come from this call.
	rts_dfwmreport(7, 2, 5, 4000, &h);	// no report for other operations
	for (int s : {a, b}) {
		int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		ASSERT_GT(n, 0);
		rtsc_msg m;
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		EXPECT_EQ(m.type, RTM_TYPE_DFW);
		EXPECT_EQ(m.op, 1);
		EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0) << "one message each";
	}
	do_close(a);
	do_close(b);
	EXPECT_EQ(rts_dfwmlisteners, 0u);
}

TEST_F(RtsockTest, ClassOfServiceChangesReachListenersAndTheQueue)
{
	if (rts_ifstate_type_methods(IFS_TYPE_COS_CLASS_TABLE) == nullptr)
		rts_cos_ifstate_init(nullptr);
	// A class table message of 52 bytes: 44 fixed and two entries of 4. The fields follow
	// class_table below, with number 12, type 3, count 2 and 8 bytes of entries.
	uint8_t raw[52] = {};
	auto put16 = [&](int o, uint16_t v) { memcpy(raw + o, &v, 2); };
	put16(32, 12);
	put16(34, 3);
	put16(40, 2);
	put16(42, 8);
	cos_msg m = {raw, sizeof raw};
	cos_class_table *t;
	ASSERT_EQ(rts_cos_create_class_table(m, &t), 0);
	// No listener: only the record.
	EXPECT_EQ(rts_cos_class_attach(m, nullptr, 12, t), 0);
	// The ifstate record is made even though nobody listens, since a reader that connects later
	// has to find the table in its replay.
	EXPECT_NE(t->ifstate, nullptr);
	int l = rsock();
	ASSERT_EQ(set_flags(l, 1ull << 16), 0);
	EXPECT_EQ(rts_cos_class_listeners, 1u);
	// One report bit stands for ten registries, so setting it adds an entry to each of them, of
	// which the first and the last checked stand for the rest here.
	EXPECT_EQ(rts_cos_global_listeners, 1u) << "all ten registries";
	EXPECT_EQ(rts_cos_class_change(m, nullptr, 12, t), 0);
	ASSERT_EQ(recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT), 52);
	EXPECT_EQ(buf[5], RTS_COS_CLASS);
	EXPECT_EQ(buf[6], RTS_COS_CHANGE);
	EXPECT_EQ(rts_cos_class_detach(nullptr, 12, 3, 2, t), 0);
	ASSERT_EQ(recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT), 52);
	EXPECT_EQ(buf[6], RTS_COS_DELETE);
	EXPECT_EQ(t->ifstate, nullptr) << "detached";
	rts_cos_delete_class_table(12);

	// A full registry stops the registration where it is full; removing
	// a pair that is not there changes nothing.
	int dummy;
	// Fills the class registry by hand. The combined registration that follows goes through the
	// registries in order, gets into those before this one and stops here with 0.
	while (rts_cos_class_listeners < RTS_MAX_REPORTERS)
		ASSERT_EQ(rts_cos_class_register(0, reinterpret_cast<void *>(&dummy), &dummy), 1);
	EXPECT_EQ(rts_cosregister(0, nullptr, &dummy), 0);
	EXPECT_EQ(rts_cos_info_listeners, 2u) << "earlier registries keep the entry";
	EXPECT_EQ(rts_cos_fabric_listeners, 2u);
	EXPECT_EQ(rts_cos_fragmap_listeners, 1u) << "later ones never saw it";
	// A removal with an argument that was not registered finds no match and leaves the counts as
	// they were.
	EXPECT_EQ(rts_cosregister(1, nullptr, &buf), 0);
	EXPECT_EQ(rts_cos_info_listeners, 2u);
	// The combined registration left its entries in the first two registries; they are taken out
	// one by one, so that closing the listener can bring the counts to 0.
	ASSERT_EQ(rts_cos_info_register(1, reinterpret_cast<void *>(rts_cos_info_reporter), &dummy), 1);
	ASSERT_EQ(rts_cos_fabric_register(1, reinterpret_cast<void *>(rts_cos_fabric_reporter), &dummy), 1);
	while (rts_cos_class_listeners > 1)
		ASSERT_EQ(rts_cos_class_register(1, reinterpret_cast<void *>(&dummy), &dummy), 1);
	do_close(l);
	EXPECT_EQ(rts_cos_class_listeners, 0u);
	EXPECT_EQ(rts_cos_global_listeners, 0u);
}

// A CoS request message: header, then fields set by offset.
struct cosreq {
	// A message under construction. Fields are named by byte offset and not by struct members, so
	// a case can write inconsistent values and frames of any length.
	std::vector<uint8_t> b;
	cosreq(uint8_t type, uint8_t op, uint32_t len, uint16_t fix, uint8_t version = 0)
	    : b(len, 0)
	{
		// Version 0 asks for the type's current version; an explicit one lets a case pose as an
		// older sender. The sequence is fixed at 7, which the reply checks look for.
		b[4] = version != 0 ? version : rts_cos_version(type);
		b[5] = type;
		b[6] = op;
		u32(8, len);
		u32(12, 7);
		u16(20, fix);
	}
	// Both setters return the message, so that fields can be chained. They copy the bytes, which
	// makes unaligned offsets fine, but they do not check the range: the field has to lie within
	// the length given at construction.
	cosreq &u16(size_t o, uint16_t v) { memcpy(&b[o], &v, 2); return *this; }
	cosreq &u32(size_t o, uint32_t v) { memcpy(&b[o], &v, 4); return *this; }
};

// A device with one logical unit and a privileged socket, for the requests that bind
// class-of-service tables to an interface.
struct CosRequests : RtsockTest {
	ifd dev{};
	ifl unit{};
	int s = -1;

	void SetUp() override
	{
		RtsockTest::SetUp();
		if (rts_ifstate_type_methods(IFS_TYPE_COS_CLASS_TABLE) == nullptr)
			rts_cos_ifstate_init(nullptr);
		rts_cos_report_init(nullptr);
		strcpy(dev.ifd_name, "cr-0/0/0");
		// The number of queues is the bound a policy is checked against; PolicyRequests asks for
		// nine to go past it.
		dev.ifd_nqueues = 8;
		ASSERT_EQ(ifd_attach(&dev), 0);
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		s = rsock();
	}

	void TearDown() override
	{
		// The socket goes first, then the stores are cleared while the unit still exists, and last
		// the unit and its device, inner before outer. Tables left over would otherwise show up in
		// the next case.
		do_close(s);
		rts_cos_clear(0);
		ifl_detach(&unit);
		ifd_detach(&dev);
		RtsockTest::TearDown();
	}

	// The write's error (0 when accepted).
	int write(const cosreq &r, int sock = -1)
	{
		// The default of -1 stands for the fixture's own socket; the permission cases pass an
		// unprivileged one.
		int n = send_bytes(sock < 0 ? s : sock, r.b.data(), r.b.size());
		return n < 0 ? -n : 0;
	}
	// The reply of a get, or an empty one.
	std::vector<uint8_t> get(const cosreq &r)
	{
		// A refused request and a request without a reply both give an empty vector, so callers
		// check the size before looking at fields.
		if (write(r) != 0)
			return {};
		int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
	}
	static uint16_t r16(const std::vector<uint8_t> &v, size_t o)
	{
		uint16_t x;
		memcpy(&x, &v[o], 2);
		return x;
	}
};

cosreq
class_table(uint8_t op, uint16_t number, uint16_t type, uint16_t count)
{
	// The length follows the count: three entries make 44 + 12 = 56 bytes. Entry i holds 100 + i
	// in its first two bytes. With count 0 the message carries no table and serves as a read, a
	// delete or a binding.
	cosreq r(RTS_COS_CLASS, op, 44 + 4 * count, 44);
	r.u16(32, number).u16(34, type).u16(40, count).u16(42, 4 * count);
	for (uint16_t i = 0; i < count; i++)
		r.u16(44 + 4 * i, uint16_t(100 + i));
	return r;
}

// Takes a classifier from its creation to its deletion and binds it to the unit on the way. The
// same message type means a table or a binding depending on whether the interface field is set.
TEST_F(CosRequests, ADaemonAddsGetsBindsAndDeletesClassifiers)
{
	ASSERT_EQ(write(class_table(RTM_ADD, 5, 2, 3)), 0);
	EXPECT_EQ(write(class_table(RTM_ADD, 5, 2, 3)), EEXIST);
	cosreq g = class_table(RTM_GET, 5, 2, 0);
	// The flag at byte 38 asks for the table itself and not for an interface's binding. The second
	// entry, at byte 48, then shows that the contents survived.
	g.u16(38, 1);
	auto reply = get(g);
	ASSERT_EQ(reply.size(), 56u);
	EXPECT_EQ(r16(reply, 40), 3);
	EXPECT_EQ(r16(reply, 48), 101);
	// A binding: count 0 and the interface.
	cosreq bind = class_table(RTM_ADD, 5, 2, 0);
	// With an interface and no entries the add becomes a binding of table 5, and the field at byte
	// 36 is a parameter kept with it, which the read below has to return.
	bind.u32(28, unit.ifl_index).u16(36, 0x77);
	ASSERT_EQ(write(bind), 0);
	EXPECT_EQ(write(bind), EEXIST);
	// The fixed classification: count 1, the class in the entry.
	cosreq fixed = class_table(RTM_ADD, 0, 5, 2);
	// The fixed classification has type 5 and no table of its own; its single entry holds the
	// class. The map lookup returns that class, 3, while the store has no table 0.
	fixed.u32(28, unit.ifl_index);
	EXPECT_EQ(write(fixed), EINVAL) << "count 2";
	fixed = class_table(RTM_ADD, 0, 5, 1);
	fixed.u32(28, unit.ifl_index).u16(44, 3);
	ASSERT_EQ(write(fixed), 0);
	EXPECT_EQ(rts_cos_class_get_map(unit.ifl_index, 5), 3);
	EXPECT_EQ(rts_cos_get_class_table(0), nullptr) << "no table for the fixed classification";
	cosreq gb = class_table(RTM_GET, 0, 2, 0);
	gb.u32(28, unit.ifl_index);
	reply = get(gb);
	ASSERT_EQ(reply.size(), 44u);
	EXPECT_EQ(r16(reply, 32), 5);
	EXPECT_EQ(r16(reply, 36), 0x77) << "the binding parameter";
	// Deleting the table's binding twice, then the table twice.
	cosreq unbind = class_table(RTM_DELETE, 5, 2, 0);
	unbind.u32(28, unit.ifl_index);
	// A binding removed twice gives ENOENT, a table removed twice EINVAL; the two are kept apart
	// and answer differently.
	EXPECT_EQ(write(unbind), 0);
	EXPECT_EQ(write(unbind), ENOENT);
	EXPECT_EQ(write(class_table(RTM_DELETE, 5, 2, 0)), 0);
	EXPECT_EQ(write(class_table(RTM_DELETE, 5, 2, 0)), EINVAL);
	// A binding of an interface that is gone: nothing done.
	cosreq gone = class_table(RTM_DELETE, 5, 2, 0);
	gone.u32(28, 99999);
	EXPECT_EQ(write(gone), 0);
}

// Sends messages whose stated sizes do not agree. Where the parts contradict each other the answer
// is EINVAL, and where they claim more than was sent it is EMSGSIZE.
TEST_F(CosRequests, MessagesOfTheWrongSizeAreRefused)
{
	cosreq short_fix = class_table(RTM_ADD, 5, 2, 0);
	short_fix.u16(20, 40);
	EXPECT_EQ(write(short_fix), EINVAL) << "fixed part 40";
	cosreq bytes = class_table(RTM_ADD, 5, 2, 3);
	bytes.u16(42, 8);
	EXPECT_EQ(write(bytes), EINVAL) << "8 entry bytes for 3 entries";
	cosreq past = class_table(RTM_ADD, 5, 2, 3);
	// Count and byte length agree here, four entries in 16 bytes, but the message carries only 12
	// bytes after its fixed part.
	past.u16(40, 4).u16(42, 16);
	EXPECT_EQ(write(past), EMSGSIZE) << "entries past the end";
	cosreq pol(RTS_COS_POLICER, RTM_ADD, 44, 40);
	pol.u32(28, unit.ifl_index);
	EXPECT_EQ(write(pol), EMSGSIZE);
	// The same bytes as the refused policer, sent as version 87. They are accepted, because
	// senders of that version are not held to the exact length; the fixed part is still checked,
	// as the shaper after it shows.
	cosreq old(RTS_COS_POLICER, RTM_ADD, 44, 40, 87);
	old.u32(28, unit.ifl_index);
	EXPECT_EQ(write(old), 0) << "an older version skips the length test";
	cosreq old_fix(RTS_COS_SHAPER, RTM_ADD, 44, 36, 87);
	old_fix.u32(28, unit.ifl_index);
	EXPECT_EQ(write(old_fix), EINVAL) << "but not the fixed part";
	cosreq frag(RTS_COS_FRAGMAP, RTM_ADD, 48, 48);
	// The count of 65536 and the 1310720 bytes match each other, so it is the sheer size that has
	// to be refused, before anything is allocated for it.
	frag.u32(32, 1).u32(36, 0x10000).u32(44, 20 * 0x10000);
	EXPECT_EQ(write(frag), EINVAL);
}

// A drop-profile read-back asks the engines as a statistics request of
// the request's flags (byte 36) and relay id (byte 34).
TEST_F(CosRequests, ADropProfileQuestionCarriesTheRequestsContext)
{
	static uint16_t seen_flags, seen_relay;
	static int asked, destroyed;
	static bool relayed_raw;
	alignas(8) static uint8_t fake_req[64];
	static const cos_engine_ops stub = {nullptr, nullptr,
	    [](uint16_t cflags, uint16_t relay) {
		    seen_flags = cflags;
		    seen_relay = relay;
		    return reinterpret_cast<pfestat_req *>(fake_req);
	    },
	    nullptr, nullptr,
	    [](pfestat_req *, uint16_t, int) {
		    asked++;
		    return 0;
	    },
	    [](pfestat_req *, const mbuf *raw) {
		    relayed_raw = raw != nullptr;
		    return 0;
	    },
	    [](pfestat_req *) { return int(EWOULDBLOCK); },
	    [](pfestat_req *, uint32_t *) { return static_cast<const uint8_t *>(nullptr); },
	    [](pfestat_req *) { destroyed++; }, nullptr};
	const cos_engine_ops *saved = cos_engines;
	cos_engines = &stub;
	asked = destroyed = 0;
	relayed_raw = false;
	cosreq q(RTS_COS_RED, RTM_GET, 40, 40);
	q.u16(28, 1500).u16(34, 9).u16(36, 3);
	EXPECT_EQ(write(q), 0) << "the answer comes later";
	EXPECT_EQ(asked, 1);
	EXPECT_EQ(seen_flags, 3);
	EXPECT_EQ(seen_relay, 9);
	EXPECT_TRUE(relayed_raw) << "the line-card chassis are relayed the request written";
	EXPECT_EQ(destroyed, 0) << "the request is the table's now";
	cos_engines = saved;
}

// While a statistics request of a socket sleeps (its context installed),
// a second thread writing that socket is refused with EBUSY by every
// request that would ask the engines, never given a second context; a
// change, which asks nothing, is served.
TEST_F(CosRequests, ASecondStatisticsWriterOfASocketIsRefusedWhileOneSleeps)
{
	// Fails the case as soon as the engines are asked. The refusals below have to come before that
	// point, and the error code alone would not prove it.
	static const pfe_query_ops never = {nullptr,
	    [](int, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, const pfestats_origin *,
	        pfestats_context **) {
		    ADD_FAILURE() << "the engines were asked";
		    return 0;
	    },
	    nullptr, nullptr, nullptr, nullptr};
	const pfe_query_ops *saved = pfe_queries;
	pfe_queries = &never;
	rtcb *cb = sotortcb(so_of(s));
	// Stands for the context of a request asleep in another thread. It lives on this function's
	// stack, so it has to be taken off the socket again before the case ends and the socket is
	// closed.
	rts_pfestat_ctx sleeping = {0, 0, RTS_PFES_TYPE};
	cb->rtcb_stats = &sleeping;
	cosreq red_get(RTS_COS_RED, RTM_GET, 40, 40);
	red_get.u16(28, 1500);
	cosreq red_next(RTS_COS_RED, RTM_GETNEXT, 40, 40);
	red_next.u16(28, 1000);
	cosreq policy_get(RTS_COS_POLICY, RTM_GET, 172, 172);
	policy_get.u32(28, 3).u32(36, dev.ifd_index).u32(40, uint32_t(-1)).u32(44, uint32_t(-1));
	policy_get.u32(48, 1);
	cosreq fw_stats(RTS_DFWS_TYPE, RTM_GET, sizeof(rts_dfwsm), sizeof(rts_dfwsm),
	    RTS_DFWS_VERSION);
	cosreq fw_log(RTS_DFWL_TYPE, RTM_GET, sizeof(rts_dfwlm), sizeof(rts_dfwlm),
	    RTS_DFWL_VERSION);
	cosreq peer_stats(RTS_PFES_TYPE, RTM_GET, RTS_PFES_FIXLEN, RTS_PFES_FIXLEN,
	    RTS_PFES_VERSION);
	peer_stats.b[22] = 3;	// ICMP
	peer_stats.b[23] = 2;	// from the peers
	// Every row takes a different way to the engines, through three message families, and all are
	// expected to stop at the same check.
	const struct {
		const char *what;
		const cosreq &r;
	} cases[] = {
	    {"drop profile get", red_get},
	    {"drop profile get-next", red_next},
	    {"chassis policy get", policy_get},
	    {"firewall statistics", fw_stats},
	    {"firewall log", fw_log},
	    {"peer statistics", peer_stats},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(write(c.r), EBUSY);
		// The installed context has to be the very same object afterwards: replacing or clearing
		// it would take it away from the sleeping request.
		EXPECT_EQ(cb->rtcb_stats, &sleeping) << "the sleeping request's context stays";
	}
	cosreq red(RTS_COS_RED, RTM_ADD, 44, 40);
	red.u16(28, 9).u16(30, 2).u16(32, 4);
	EXPECT_EQ(write(red), 0) << "a change is served meanwhile";
	cb->rtcb_stats = nullptr;
	pfe_queries = saved;
}

// Runs one add and one delete per table kind, each first from an unprivileged socket. Because the
// privileged add is done in between, the refused delete meets an entry that exists.
TEST_F(CosRequests, EachDeleteTwiceAndTheUnprivilegedWriter)
{
	struct step {
		const char *what;
		cosreq add, del;
	};
	cosreq red(RTS_COS_RED, RTM_ADD, 44, 40);
	red.u16(28, 9).u16(30, 2).u16(32, 4);
	cosreq red_del(RTS_COS_RED, RTM_DELETE, 40, 40);
	red_del.u16(28, 9);
	cosreq fab(RTS_COS_FABRIC, RTM_ADD, 36, 32);
	fab.u16(28, 1).u16(30, 4);
	cosreq fab_del(RTS_COS_FABRIC, RTM_DELETE, 32, 32);
	cosreq sh(RTS_COS_SHAPER, RTM_ADD, 40, 40);
	sh.u32(28, unit.ifl_index).u32(32, 5000);
	cosreq sh_del(RTS_COS_SHAPER, RTM_DELETE, 40, 40);
	sh_del.u32(28, unit.ifl_index);
	cosreq gl(RTS_COS_GLOBAL, RTM_ADD, 48, 36);
	gl.u32(28, 12).u16(36, 1);
	cosreq gl_del(RTS_COS_GLOBAL, RTM_DELETE, 40, 36);
	gl_del.u32(28, 4);
	cosreq po(RTS_COS_POLICY, RTM_ADD, 172 + 56, 172);
	po.u32(28, 3).u32(36, dev.ifd_index).u32(40, uint32_t(-1)).u32(44, uint32_t(-1));
	po.u32(144, 1).u32(152, 56);
	cosreq po_del = po;
	// The policy's delete is its add with the operation changed, so the two name the same device,
	// unit and slot.
	po_del.b[6] = RTM_DELETE;
	cosreq rw(RTS_COS_REWRT, RTM_ADD, 60, 48);
	rw.u16(32, 4).u16(34, 1).u16(42, 1).u16(44, 10);
	cosreq rw_del(RTS_COS_REWRT, RTM_DELETE, 48, 48);
	rw_del.u16(32, 4);
	cosreq fm(RTS_COS_FRAGMAP, RTM_ADD, 68, 48);
	fm.u32(32, 2).u32(36, 1).u32(44, 20);
	cosreq fm_del(RTS_COS_FRAGMAP, RTM_DELETE, 48, 48);
	fm_del.u32(32, 2);
	const step steps[] = {
	    {"drop profile", red, red_del},
	    {"fabric", fab, fab_del},
	    {"shaper", sh, sh_del},
	    {"global", gl, gl_del},
	    {"policy", po, po_del},
	    {"rewrite", rw, rw_del},
	    {"fragmentation map", fm, fm_del},
	};
	int plain = rsock(false);
	for (const step &c : steps) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(write(c.add, plain), EPERM) << "the unprivileged writer";
		ASSERT_EQ(write(c.add), 0);
		EXPECT_EQ(write(c.del, plain), EPERM);
		EXPECT_EQ(write(c.del), 0);
		// The kinds do not agree on the error for deleting what is gone, some giving ENOENT and
		// others EINVAL; either is taken here, and the cases per kind pin down which.
		int again = write(c.del);
		EXPECT_TRUE(again == ENOENT || again == EINVAL) << again;
	}
	cosreq clear(RTS_COS_INFO, RTM_DELETE, 28, 28);
	EXPECT_EQ(write(clear, plain), EPERM);
	EXPECT_EQ(write(clear), 0);
	do_close(plain);
}

// The policer and the shaper of a unit, each through its own store and
// messages: add, change, get, get-next, delete twice; none without a unit.
TEST_F(CosRequests, PolicersAndShapersOfAUnit)
{
	// Policers and shapers share a message layout and a table type but are kept in separate
	// stores. The loop runs the same steps on both, and the differing error for a missing entry is
	// the one thing that depends on the kind.
	for (uint8_t type : {RTS_COS_POLICER, RTS_COS_SHAPER}) {
		SCOPED_TRACE(int(type));
		const bool policer = type == RTS_COS_POLICER;
		cosreq add(type, RTM_ADD, 40, 40);
		// The unit's index is at byte 28 and the bandwidth at byte 32. The unit is the key, so a
		// message with 0 there is refused.
		add.u32(28, unit.ifl_index).u32(32, 5000).u32(36, 300);
		cosreq none = add;
		none.u32(28, 0);
		EXPECT_EQ(write(none), EINVAL) << "no unit";
		cosreq del(type, RTM_DELETE, 40, 40);
		EXPECT_EQ(write(del), EINVAL) << "no unit to delete";
		del.u32(28, unit.ifl_index);
		EXPECT_EQ(write(del), policer ? ENOENT : EINVAL) << "nothing kept for the unit";
		ASSERT_EQ(write(add), 0);
		// Looks in the store of the other kind, which must have stayed empty; a mix-up of the two
		// would go unnoticed in the replies alone.
		EXPECT_EQ(policer ? rts_cos_get_shaper_table(unit.ifl_index)
		                  : rts_cos_get_policer_table(unit.ifl_index), nullptr)
		    << "the other store";
		cosreq chg = add;
		chg.b[6] = RTM_CHANGE;
		chg.u32(32, 7000);
		ASSERT_EQ(write(chg), 0);
		cos_policer_table *p = policer ? rts_cos_get_policer_table(unit.ifl_index)
		                               : rts_cos_get_shaper_table(unit.ifl_index);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->bandwidth, 7000u);
		cosreq ask(type, RTM_GET, 40, 40);
		ask.u32(28, unit.ifl_index);
		auto reply = get(ask);
		ASSERT_EQ(reply.size(), 40u);
		EXPECT_EQ(reply[5], type);
		EXPECT_EQ(reply[6], RTM_GET);
		uint32_t w;
		memcpy(&w, &reply[32], 4);
		EXPECT_EQ(w, 7000u);
		memcpy(&w, &reply[12], 4);
		EXPECT_EQ(w, 7u) << "the request's sequence";
		// Get-next with unit 0 starts from the beginning and finds the fixture's unit; continuing
		// from that unit finds nothing.
		cosreq next(type, RTM_GETNEXT, 40, 40);
		reply = get(next);
		ASSERT_EQ(reply.size(), 40u) << "the first after 0";
		memcpy(&w, &reply[28], 4);
		EXPECT_EQ(w, unit.ifl_index);
		next.u32(28, unit.ifl_index);
		EXPECT_EQ(write(next), ENOENT) << "none after the unit";
		EXPECT_EQ(write(del), 0);
		EXPECT_EQ(write(del), policer ? ENOENT : EINVAL);
		EXPECT_EQ(write(ask), ENOENT);
	}
}

// The tables of classifiers, rewrites and fragmentation maps and their
// bindings to a unit: each kind's gets, get-nexts and deletes, with the
// table's and the binding's answers.
TEST_F(CosRequests, TablesAndBindingsOfEachKindAnswerGetsAndDeletes)
{
	// Where each kind keeps its fields, so that one sequence of requests can serve all three. The
	// answers' lengths are given separately because they are rounded: a rewrite table with one
	// entry has 48 + 10 = 58 bytes and is answered in 60.
	struct kind {
		const char *what;
		uint8_t type;
		uint16_t fix;
		uint32_t entry;		// bytes of one entry
		uint16_t count_at, bytes_at, flag_at;
		bool wide;		// number, count, bytes and flag are u32
		uint32_t table_len, binding_len;	// the two answers' lengths
	};
	const kind kinds[] = {
	    {"classifier", RTS_COS_CLASS, 44, 4, 40, 42, 38, false, 48, 44},
	    {"rewrite", RTS_COS_REWRT, 48, 10, 42, 44, 40, false, 60, 48},
	    {"fragmentation map", RTS_COS_FRAGMAP, 48, 20, 36, 44, 40, true, 68, 48},
	};
	for (const kind &k : kinds) {
		SCOPED_TRACE(k.what);
		// Builds a request for table 6. Count 0 with a unit makes it about the binding, and the
		// flag asks for the table. The wide kind has 32-bit fields where the others have 16-bit
		// ones, hence the two branches.
		auto req = [&](uint8_t op, uint32_t ifl_index, uint16_t count, bool table) {
			cosreq r(k.type, op, k.fix + k.entry * count, k.fix);
			r.u32(28, ifl_index);
			if (k.wide)
				r.u32(32, 6).u32(k.count_at, count).u32(k.bytes_at, k.entry * count)
				    .u32(k.flag_at, table);
			else
				r.u16(32, 6).u16(34, 2).u16(k.count_at, count)
				    .u16(k.bytes_at, uint16_t(k.entry * count)).u16(k.flag_at, table);
			return r;
		};
		// Starts from 0, so reading two bytes of a narrow field still leaves a complete number to
		// compare.
		auto number_of = [&](const std::vector<uint8_t> &v) {
			uint32_t w = 0;
			memcpy(&w, &v[32], k.wide ? 4 : 2);
			return w;
		};
		ASSERT_EQ(write(req(RTM_ADD, 0, 1, false)), 0);
		ASSERT_EQ(write(req(RTM_ADD, unit.ifl_index, 0, false)), 0);
		// A question and the answer expected. A length of 0 stands for a refusal, as a real answer
		// has at least its fixed part.
		struct ask {
			const char *what;
			uint8_t op;
			uint32_t ifl_index;
			bool table;
			uint32_t len;	// 0: refused with ENOENT
			uint32_t at;	// the unit the answer names
		};
		const ask asks[] = {
		    {"the table", RTM_GET, 0, true, k.table_len, 0},
		    {"the table after 0", RTM_GETNEXT, 0, true, k.table_len, 0},
		    {"the binding", RTM_GET, unit.ifl_index, false, k.binding_len, unit.ifl_index},
		    {"the binding after 0", RTM_GETNEXT, 0, false, k.binding_len, unit.ifl_index},
		    {"none after the unit", RTM_GETNEXT, unit.ifl_index, false, 0, 0},
		    {"no binding of another unit", RTM_GET, unit.ifl_index + 1, false, 0, 0},
		};
		for (const ask &a : asks) {
			SCOPED_TRACE(a.what);
			cosreq r = req(a.op, a.ifl_index, 0, a.table);
			// A walk over the tables starts from number 0, not from table 6 itself, after which
			// there would be nothing to find.
			if (a.table && a.op == RTM_GETNEXT) {
				if (k.wide)
					r.u32(32, 0);
				else
					r.u16(32, 0);
			}
			if (a.len == 0) {
				EXPECT_EQ(write(r), ENOENT);
				continue;
			}
			auto reply = get(r);
			ASSERT_EQ(reply.size(), a.len);
			EXPECT_EQ(reply[5], k.type);
			EXPECT_EQ(reply[6], a.op);
			EXPECT_EQ(number_of(reply), 6u);
			uint32_t w;
			memcpy(&w, &reply[28], 4);
			EXPECT_EQ(w, a.at);
			memcpy(&w, &reply[12], 4);
			EXPECT_EQ(w, 7u) << "the request's sequence";
		}
		cosreq unbind = req(RTM_DELETE, unit.ifl_index, 0, false);
		// The binding is removed first and the table after it. Then both reads of the table find
		// nothing, which also leaves the stores empty for the next kind.
		EXPECT_EQ(write(unbind), 0);
		EXPECT_EQ(write(unbind), ENOENT);
		EXPECT_EQ(write(req(RTM_GET, unit.ifl_index, 0, false)), ENOENT);
		EXPECT_EQ(write(req(RTM_DELETE, 99999, 0, false)), 0) << "a unit that is gone";
		cosreq del = req(RTM_DELETE, 0, 0, false);
		EXPECT_EQ(write(del), 0);
		EXPECT_EQ(write(del), EINVAL);
		EXPECT_EQ(write(req(RTM_GET, 0, 0, true)), ENOENT);
		EXPECT_EQ(write(req(RTM_GETNEXT, 0, 0, true)), ENOENT);
	}
}

// Covers what sets policies apart from the other tables: the slot within a unit, the bound set by
// the device's queues, and the fabric policy, of which there is a single one.
TEST_F(CosRequests, PolicyRequests)
{
	cosreq po(RTS_COS_POLICY, RTM_ADD, 172 + 56, 172);
	// The device is left as -1 and the unit is given, so the kernel has to find the device itself;
	// the stored policy below has to name the unit's own.
	po.u32(28, 3).u32(36, uint32_t(-1)).u32(40, unit.ifl_index).u32(44, 0);
	po.u32(144, 1).u32(152, 56);
	EXPECT_EQ(write(po), EINVAL) << "VC slot 0 is refused";
	po.u32(44, 5);
	ASSERT_EQ(write(po), 0);
	cos_policy_table *p = rts_cos_get_policy_table(-1, int32_t(unit.ifl_index), 5, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->ifd_index, int32_t(dev.ifd_index)) << "the interface's own device";
	po.u32(144, 9).u32(152, 9 * 56);
	// Nine queue entries of 56 bytes are really carried, and the stated length is brought up to
	// date, so the request is well formed and is refused for its queue count alone.
	po.b.resize(172 + 9 * 56);
	po.u32(8, uint32_t(po.b.size()));
	EXPECT_EQ(write(po), EINVAL) << "more queues than the device has";
	cosreq fab(RTS_COS_POLICY, RTM_ADD, 172 + 56, 172);
	// A fabric policy belongs to no interface. The device and unit named here are overridden, and
	// the stored record has -1 for the device.
	fab.u32(28, 4).u32(36, 7).u32(40, 9).u32(48, 2).u32(144, 1).u32(152, 56);
	ASSERT_EQ(write(fab), 0);
	cos_policy_table *f = rts_cos_get_fabric_policy();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->ifd_index, -1) << "corrected";
	cosreq chg = fab;
	chg.b[6] = RTM_CHANGE;
	EXPECT_EQ(write(chg), EOPNOTSUPP) << "not a replica";
	cosreq del = fab;
	del.b[6] = RTM_DELETE;
	EXPECT_EQ(write(del), 0);
	EXPECT_EQ(rts_cos_get_fabric_policy(), nullptr);
	EXPECT_EQ(write(del), ENOENT);
}

// A departing unit of a client session leaves its last counters to the
// statistics listeners (kind 41) as a type-16 message, before its delete;
// a unit without a session leaves nothing.
TEST_F(RtsockTest, DepartingSessionUnitsLeaveTheirCounters)
{
	// Sets up two units on one device and gives a client session to one of them, then detaches
	// both and looks at what the statistics listener hears.
	int l = rsock();
	ASSERT_EQ(set_flags(l, 1ull << 41), 0);
	ASSERT_EQ(rts_stats_listeners, 1u);
	ifd dev{};
	ifl with{}, without{};
	strcpy(dev.ifd_name, "ks-0/0/0");
	with.ifl_unit = 7;
	without.ifl_unit = 8;
	ASSERT_EQ(ifd_attach(&dev), 0);
	ASSERT_EQ(ifl_attach(&dev, &with, 0), 0);
	ASSERT_EQ(ifl_attach(&dev, &without, 0), 0);
	ksdb_client *c = nullptr;
	ASSERT_EQ(ksdb_client_session_add(1, 2, with.ifl_index, &c), 0);
	// Copied out, because the comparison comes after the unit has been detached.
	const uint32_t index = with.ifl_index;
	// Attaching the units may already have queued something; the queue is emptied so that what
	// follows can be put down to the detaching.
	while (recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT) > 0)
		;
	// A unit without a session leaves nothing.
	ifl_detach(&without);
	EXPECT_LT(recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT), 0);
	ifl_detach(&with);
	int n = recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT);
	ASSERT_GE(n, int(sizeof(rts_iflsm)));
	rts_iflsm m;
	memcpy(&m, buf, sizeof m);
	EXPECT_EQ(m.hdr.rtm_type, RTS_IFLS_TYPE);
	EXPECT_EQ(m.hdr.rtm_op, RTM_GET);
	EXPECT_EQ(m.ifl_index, index);
	EXPECT_EQ(m.unit, 7u);
	EXPECT_EQ(ksdb_client_session_delete(1, 2), 0);
	ifd_detach(&dev);
	do_close(l);
	EXPECT_EQ(rts_stats_listeners, 0u);
}

TEST_F(RtsockTest, SubtypeMasksFilterOpaqueReplies)
{
	int s = rsock();
	// Selects subtype 5 for report bit 35. The option applies to a bit the socket already listens
	// to, so the first attempt, before the flags are set, is refused.
	rts_subtype_req rq = {35, 1, {}, 1ull << 5};
	EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &rq, sizeof rq), EINVAL)
	    << "not registered for bit 35";
	ASSERT_EQ(set_flags(s, 1ull << 35), 0);
	ASSERT_EQ(setopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &rq, sizeof rq), 0);
	rts_subtype_req got = {35, 0, {}, 0};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &got, &size), 0);
	EXPECT_EQ(got.rsr_mask, 1ull << 5);
	// Subtype 69 is 64 + 5 and must not be taken for subtype 5, which it would be if the shift
	// into the 64-bit mask wrapped around. The last row has the selected subtype but another
	// message type.
	struct row {
		uint8_t type, subtype;
		bool arrives;
	} rows[] = {{79, 5, true}, {79, 6, false}, {79, 64 + 5, false}, {80, 5, false}};
	for (const row &c : rows) {
		SCOPED_TRACE(int(c.subtype));
		rts_async_opaque_report(report_msg(c.type, c.subtype), 0);
		EXPECT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT) > 0, c.arrives);
	}
	do_close(s);
}

// Records what the close of a socket asks of the resolver, in order, keeping objects that are
// deleted apart from those merely detached.
struct resolver_log {
	std::vector<void *> deleted, detached;
};
resolver_log rlog;
void *private_object;

// A resolver that only takes notes. Its three functions delete an object, detach one, and tell
// whether an object is private; the single private object is chosen by the case.
const rtr_hooks test_resolver = {
	[](rtb *, void *o) { rlog.deleted.push_back(o); return 0; },
	[](void *o) { rlog.detached.push_back(o); },
	[](void *o) { return o == private_object; },
};

TEST_F(RtsockTest, ResolutionEntriesAreDeletedAtClose)
{
	int a = rsock();
	rtcb *cb = sotortcb(so_of(a));
	// Only the addresses matter: they stand for routes on the socket's list, which the recording
	// resolver does not look into.
	int objs[4];
	EXPECT_EQ(rtcb_add_route(nullptr, &objs[0], nullptr), EINVAL);
	EXPECT_EQ(rtcb_add_route(cb, nullptr, nullptr), EINVAL);
	for (int &o : objs)
		EXPECT_EQ(rtcb_add_route(cb, &o, nullptr), 0);
	EXPECT_EQ(rtcb_add_route(cb, &objs[1], nullptr), EEXIST);
	rtcb_delete_route(&objs[2], cb);
	EXPECT_EQ(rtcb_route_count(cb), 3);
	rts_rtr_hooks = &test_resolver;
	rlog = {};
	do_close(a);
	// The newest entry goes first, and the one taken off by hand before the close is missing.
	EXPECT_EQ(rlog.deleted, (std::vector<void *>{&objs[3], &objs[1], &objs[0]}));
	EXPECT_TRUE(rlog.detached.empty());
	// A backup engine detaches shared objects and deletes private ones.
	int b = rsock();
	cb = sotortcb(so_of(b));
	ASSERT_EQ(rtcb_add_route(cb, &objs[0], nullptr), 0);
	ASSERT_EQ(rtcb_add_route(cb, &objs[1], nullptr), 0);
	private_object = &objs[1];
	vlx_kernel_caps caps = {};
	caps.is_state_replica = 1;
	rlog = {};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	// The engine counts as a replica only while the socket closes; opening it and adding the
	// entries happen as on a master.
	vlx_cap_p = &caps;
	do_close(b);
	vlx_cap_p = saved_caps;
	rts_rtr_hooks = nullptr;
	EXPECT_EQ(rlog.deleted, (std::vector<void *>{&objs[1]}));
	EXPECT_EQ(rlog.detached, (std::vector<void *>{&objs[0]}));
}

TEST_F(RtsockTest, ResolveRequests)
{
	int s = rsock();
	rtcb *cb = sotortcb(so_of(s));
	rnh *nh = rnh_lookup(reject);
	ASSERT_NE(nh, nullptr);
	const uint8_t addr[4] = {192, 168, 0xab, 0xff};
	int standin;
	// The list keeps the pointer as an identity and does not follow it in this case, so a local
	// variable can stand in for a route.
	rt *route = reinterpret_cast<rt *>(&standin);	// any object stands for the route
	ASSERT_EQ(rtcb_add_route(cb, route, nullptr), 0);
	// A null address takes the route off the socket's list.
	EXPECT_EQ(rts_resolve(cb, nh, 0, 0, nullptr, &route), 0);
	EXPECT_EQ(rtcb_route_count(cb), 0);
	// The hold type's usage at its upper threshold puts it in the red zone.
	uint32_t saved_holds = rnh_rusage[RNH_HOLD];
	// Sets the number of hold next hops in use and has the average worked out again, because the
	// zone is judged by the average and not by the raw figure.
	auto set_holds = [](uint32_t n) {
		rnh_rusage[RNH_HOLD] = n;
		rnh_rusage_avg(RNH_HOLD);
	};
	vlx_kernel_caps replica = {}, master = {};
	replica.is_state_replica = 1;
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	// One refusal per row, with the accepted request last. That way the single message read below
	// also proves that the rows before it queued nothing.
	struct row {
		const char *what;
		rtcb *cb;
		uint32_t bits;
		bool replicated, red;
		int expect;
	} rows[] = {
		{"no socket", nullptr, 20, false, false, EINVAL},
		{"replicated engine", cb, 20, true, false, EINVAL},
		{"red zone", cb, 20, false, true, ENOMEM},
		{"longer than any family", cb, 161, false, false, EINVAL},
		{"20 bits", cb, 20, false, false, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		vlx_cap_p = c.replicated ? &replica : &master;
		set_holds(c.red ? 4000 : 0);
		// Set to a real pointer before each call, so that the check for null shows that the
		// function cleared it even when it refused.
		rt *out = route;
		EXPECT_EQ(rts_resolve(c.cb, nh, 9, c.bits, addr, &out), c.expect);
		EXPECT_EQ(out, nullptr) << "the route out-value is cleared";
	}
	vlx_cap_p = saved_caps;
	set_holds(saved_holds);
	// Forty bytes of fixed fields and the address rounded up to a word. With 20 bits, the third
	// byte keeps its upper half, 0xab & 0xf0 = 0xa0, and the last one is cleared.
	ASSERT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 44);
	rts_resolvem m;
	memcpy(&m, buf, sizeof m);
	EXPECT_EQ(m.hdr.rtm_type, RTS_RESOLVE_TYPE);
	EXPECT_EQ(m.hdr.rtm_version, RTS_RESOLVE_VERSION);
	EXPECT_EQ(m.hdr.rtm_msglen, 44u);
	EXPECT_EQ(m.nh_index, reject);
	EXPECT_EQ(m.ifindex, 9u);
	EXPECT_EQ(m.addr_bits, 20u);
	EXPECT_EQ(buf[40], 192);
	EXPECT_EQ(buf[42], 0xa0) << "the last byte is masked to the length";
	EXPECT_EQ(buf[43], 0);
	EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0) << "refusals queue nothing";
	// No room in the receive buffer: 55.
	int sent = 0;
	// Nobody reads, so the receive buffer fills up until a message no longer fits. The count is
	// merely required to pass 100, since the exact number depends on how the buffer accounts for
	// each one.
	while (rts_resolve(cb, nh, 9, 32, addr, nullptr) == 0)
		sent++;
	EXPECT_EQ(rts_resolve(cb, nh, 9, 32, addr, nullptr), ENOBUFS);
	EXPECT_GT(sent, 100);
	do_close(s);
}

// A type-4 request for a prefix of table 0 of family 2.
std::vector<uint8_t>
rts_request(uint8_t op, uint16_t plen, const uint8_t *prefix, uint16_t flags = 0,
    uint16_t mask = 0, uint8_t af = 2, uint32_t stated = 0)
{
	// The prefix is carried in whole words: 20 or 32 bits take one, 64 bits two, so an ordinary
	// IPv4 request has 48 + 4 = 52 bytes.
	uint32_t words = (plen + 31) / 32;
	std::vector<uint8_t> f(48 + 4 * words);
	rts_rtsm rq = {};
	rq.hdr.rtm_format = 1;
	rq.hdr.rtm_version = RTS_RTS_VERSION;
	rq.hdr.rtm_type = RTS_RTS_TYPE;
	rq.hdr.rtm_op = op;
	rq.hdr.rtm_msglen = stated ? stated : uint32_t(f.size());
	rq.hdr.rtm_seq = 7;
	rq.hdr.rtm_fixlen = 48;
	rq.hdr.rtm_aux = 3;
	rq.af = af;
	rq.rt_type = RT_DAEMON;
	rq.plen = plen;
	rq.req_flags = flags;
	rq.mask = mask;
	memcpy(f.data(), &rq, sizeof rq);
	// The callers pass four prefix bytes, so for longer prefixes only these are copied and the
	// rest stays zero.
	if (plen)
		memcpy(f.data() + 48, prefix, plen > 32 ? 4 : (plen + 7) / 8);
	// Cuts or extends the frame to the stated length. A 64-bit prefix with 52 stated keeps one of
	// its two words, so the prefix runs past the end of a message whose length is otherwise right.
	if (stated)
		f.resize(stated);
	return f;
}

// Covers a route's counters as read by request, the refusals, the walk to the next route, and the
// reply that is sent later when the engines have answered.
TEST_F(RtsockTest, RouteStatistics)
{
	int s = rsock();
	rtsc_route with_stats = route(1);
	with_stats.rt_flags = RTF_STATS;
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, with_stats, nullptr), 0);
	ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 2, route(2), nullptr), 0);
	const uint8_t p1[4] = {10, 0, 0, 1}, p2[4] = {10, 0, 0, 2}, p9[4] = {10, 0, 0, 9};
	{
		rtb *t = rt_table_find(2, 0);
		// The counters are written straight into the route, as no traffic flows here. The lookup
		// names type RT_DAEMON because that is the type route() gives.
		rt *r1 = t->rtb_ops->rn_find(t, 32, p1, RT_DAEMON, 0, 0, 0);
		ASSERT_NE(r1, nullptr);
		rt_statsp(r1)->bytes = 5000;
		rt_statsp(r1)->packets = 50;
	}
	auto ok = rts_request(RTM_GET, 32, p1);
	ASSERT_EQ(send_bytes(s, ok.data(), ok.size()), int(ok.size()));
	// The request's 48 fixed bytes, one word of prefix and one 28-byte block of counters. Byte 51
	// is then the last byte of the prefix, and the block starts at 52.
	ASSERT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 48 + 4 + 28);
	rts_rtsm r;
	memcpy(&r, buf, sizeof r);
	EXPECT_EQ(r.hdr.rtm_type, RTS_RTS_TYPE);
	EXPECT_EQ(r.hdr.rtm_op, RTM_GET);
	EXPECT_EQ(r.hdr.rtm_seq, 7u);
	EXPECT_EQ(r.hdr.rtm_aux, 3) << "the selector is echoed";
	EXPECT_EQ(r.stats_len, 28);
	EXPECT_EQ(r.plen, 32);
	EXPECT_EQ(buf[51], 1);
	rts_rts_block blk;
	memcpy(&blk, buf + 52, sizeof blk);
	EXPECT_EQ(blk.two, 2);
	EXPECT_EQ(blk.three, 3);
	EXPECT_EQ(blk.first, 5000u) << "the route's own counters: bytes, then packets";
	EXPECT_EQ(blk.second, 50u);
	// A negative number is the write's error, a positive one the length of the reply. The rows
	// without a reply leave the queue empty for the next.
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int expect;
	} rows[] = {
		{"missing route", rts_request(RTM_GET, 32, p9), -ENOENT},
		{"route without statistics", rts_request(RTM_GET, 32, p2), -EPROTONOSUPPORT},
		{"not a read", rts_request(RTM_ADD, 32, p1), -EOPNOTSUPP},
		{"family above 58", rts_request(RTM_GET, 32, p1, 0, 0, 59), -EPFNOSUPPORT},
		{"family without table 0", rts_request(RTM_GET, 32, p1, 0, 0, 57), -EPFNOSUPPORT},
		{"masked without counters", rts_request(RTM_GET, 32, p1, 2, 0x400), -EINVAL},
		{"masked with a counter", rts_request(RTM_GET, 32, p1, 2, 0x001), 52 + 28},
		{"prefix beyond the length", rts_request(RTM_GET, 64, p1, 0, 0, 2, 52), -EMSGSIZE},
		{"prefix over 160 bits", rts_request(RTM_GET, 192, p1), -EINVAL},
	};
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		int sent = send_bytes(s, c.frame.data(), c.frame.size());
		if (c.expect < 0) {
			EXPECT_EQ(sent, c.expect);
		} else {
			EXPECT_EQ(sent, int(c.frame.size()));
			EXPECT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), c.expect);
		}
	}
	// The route after 10.0.0.0/32 with get-next.
	const uint8_t p0[4] = {10, 0, 0, 0};
	auto next = rts_request(RTM_GETNEXT, 32, p0);
	ASSERT_EQ(send_bytes(s, next.data(), next.size()), int(next.size()));
	ASSERT_GT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0);
	EXPECT_EQ(buf[51], 1);
	// A late reply for a route of forwarding protocol 27 has two blocks.
	rtb *t = rt_table_find(2, 0);
	rt *route = t->rtb_ops->rn_find(t, 32, p1, RT_DAEMON, 0, 0, 0);
	ASSERT_NE(route, nullptr);
	mbuf *req = rts_getbuf(int(ok.size()), nullptr, M_WAITOK);
	m_copyback(req, 0, int(ok.size()), ok.data());
	// What a pending request remembers: the socket, the request as written, the route, and two
	// pairs of counters filled in by hand as though the engines had answered.
	rts_pfe_stats_req late = {so_of(s), req, route, {{5, 6}, {7, 8}}};
	uint8_t saved = route->rt_pfeproto;
	// The protocol of the route decides whether one or both pairs are sent. It is changed just for
	// this call; the second pair then sits 28 bytes after the first.
	route->rt_pfeproto = RTS_RTS_TWO_BLOCK_PROTO;
	rt_pfe_rts_reply(route, &late);
	route->rt_pfeproto = saved;
	ASSERT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 48 + 4 + 56);
	memcpy(&r, buf, sizeof r);
	EXPECT_EQ(r.stats_len, 56);
	memcpy(&blk, buf + 52 + 28, sizeof blk);
	EXPECT_EQ(blk.first, 7u);
	EXPECT_EQ(blk.second, 8u);
	late.so = nullptr;
	rt_pfe_rts_reply(route, &late);
	EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0) << "no socket, no reply";
	// The request's mbuf was made by this case and is freed by it, after both replies: the reply
	// function reads it and leaves it alone.
	m_freem(req);
	EXPECT_EQ(drop_all_routes(s, 3), 2);
	do_close(s);
}

} // namespace
} // namespace kernel

namespace kernel {
extern sysctl_oid sysctl___net_routetable;
namespace {

// Route records whose key the dumps' reader read in place.
int dump_peeked;

// Runs one net.routetable request: the error, and the decoded messages.
int
dump(thread *td, std::vector<int> words, std::vector<rtsc_msg> *out, bool probe_first)
{
	// The first two numbers lead to the route table node and the caller's words follow. Errors
	// come back as positive numbers, and records that cannot be walked or decoded as -1 and -2.
	std::vector<int> name = {CTL_NET, sysctl___net_routetable.oid_number};
	name.insert(name.end(), words.begin(), words.end());
	size_t len = 0;
	// Asks without a buffer first, as a client does to learn the size. Dumps whose size may not be
	// known exactly pass false and get a buffer of one megabyte instead.
	if (probe_first) {
		int e = kernel_sysctl(td, name.data(), u_int(name.size()), nullptr, nullptr, nullptr, 0,
		    &len, 0);
		if (e != 0)
			return e;
	} else {
		len = 1 << 20;
	}
	// One byte more than needed, so that an empty dump still passes a real buffer; with a null
	// pointer the call would be another size probe.
	std::vector<uint8_t> b(len + 1);
	size_t got = 0;
	int e = kernel_sysctl(td, name.data(), u_int(name.size()), b.data(), &len, nullptr, 0,
	    &got, 0);
	if (e != 0)
		return e;
	EXPECT_TRUE(!probe_first || got == len) << "the size probe gives the copy's size";
	for (size_t off = 0; off + 24 <= got;) {
		// The records lie back to back and each tells its own length. A length below the 24-byte
		// header ends the walk, as it would otherwise not move forward properly.
		int mlen = rtsc_record_len(b.data() + off, int(got - off));
		if (mlen < 24)
			return -1;
		rtsc_msg m;
		if (rtsc_decode(b.data() + off, int(mlen), &m) != 0)
			return -2;
		// What a reader reads in place agrees with the decoded record.
		int key0;
		// Reads the first key byte without decoding and checks it against the full decoder. A key
		// of -1 means that it cannot be read in place, which has to be the answer for other record
		// types and for routes without prefix bits.
		EXPECT_EQ(rtsc_peek_route(b.data() + off, int(mlen), &key0), m.type);
		if (key0 >= 0) {
			EXPECT_EQ(key0, m.obj.prefix[0]) << "record " << out->size();
			dump_peeked++;
		}
		if (m.type != RTM_TYPE_RT || m.obj.plen == 0)
			EXPECT_EQ(key0, -1);
		out->push_back(m);
		off += mlen;
	}
	return 0;
}

// Goes through the kinds of dump in turn: tables with their routes, routes alone, next hops and
// interfaces, then the malformed names and the attempt to write.
TEST_F(RtsockTest, SysctlDumps)
{
	int s = rsock();
	for (int i = 1; i <= 3; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	std::vector<rtsc_msg> m;
	// The tables of family 2 followed by their routes.
	ASSERT_EQ(dump(td, {0, 2, RTS_DUMP_TABLES, 0x2080}, &m), 0);
	ASSERT_GE(m.size(), 5u);
	EXPECT_EQ(m[0].type, RTM_TYPE_RTB);
	int routes = 0, tables = 0;	// routes: those following table 0
	std::set<int> ours;
	for (size_t i = 0; i < m.size(); i++) {
		EXPECT_EQ(m[i].op, RTM_GET);
		EXPECT_EQ(m[i].seq, i + 1) << "sequence = count + 1";
		tables += m[i].type == RTM_TYPE_RTB;
		// Routes are counted only while a single table record has been seen, so the number is that
		// of table 0, which the dump of table 0 alone has to match.
		routes += m[i].type == RTM_TYPE_RT && tables == 1;
		if (m[i].type == RTM_TYPE_RT && m[i].obj.prefix[0] == 10)
			ours.insert(m[i].obj.prefix[3]);
	}
	EXPECT_GE(tables, 1);
	EXPECT_EQ(ours, (std::set<int>{1, 2, 3}));
	// Routes of table 0 only; and the flags' default for tables only.
	std::vector<rtsc_msg> r, t;
	ASSERT_EQ(dump(td, {0, 2, RTS_DUMP_ROUTES, RTS_DUMP_RT_PLAIN, 0}, &r), 0);
	EXPECT_EQ(int(r.size()), routes);
	// More routes than one chunk of copied-out records: each record whole
	// and in sequence; a buffer too short for all of them gets ENOMEM.
	for (int k = 100; k < 220; k++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(k), nullptr), 0);
	std::vector<rtsc_msg> many;
	dump_peeked = 0;
	ASSERT_EQ(dump(td, {0, 2, RTS_DUMP_ROUTES, RTS_DUMP_RT_PLAIN, 0}, &many), 0);
	// The earlier count plus the 120 routes just added. Their records outgrow one chunk, so a
	// record split or repeated at a chunk border would show up in the count or in the sequence.
	ASSERT_EQ(int(many.size()), routes + 120);
	EXPECT_GE(dump_peeked, 123) << "plain routes are read in place";
	for (size_t k = 0; k < many.size(); k++)
		EXPECT_EQ(many[k].seq, k + 1);
	{
		int nm[] = {CTL_NET, sysctl___net_routetable.oid_number, 0, 2, RTS_DUMP_ROUTES,
			RTS_DUMP_RT_PLAIN, 0};
		size_t need = 0;
		ASSERT_EQ(kernel_sysctl(td, nm, 7, nullptr, nullptr, nullptr, 0, &need, 0), 0);
		// Half of the size the probe asked for. The dump must report ENOMEM, not pass off the part
		// that fitted as the whole.
		std::vector<uint8_t> half(need / 2);
		size_t len = half.size(), got = 0;
		EXPECT_EQ(kernel_sysctl(td, nm, 7, half.data(), &len, nullptr, 0, &got, 0), ENOMEM);
	}
	// The range covers 1 to 3 and 100 to 219, so 123 deletes succeed and 120 of them belong to the
	// large batch. The first three are added again next, because the dumps below expect them.
	EXPECT_EQ(drop_all_routes(s, 220) - 3, 120);
	for (int k = 1; k <= 3; k++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(k), nullptr), 0);
	std::vector<rtsc_msg> all;
	ASSERT_EQ(dump(td, {0, 2, RTS_DUMP_ROUTES, 0}, &all), 0);
	EXPECT_GE(all.size(), r.size()) << "no flags: every route class";
	ASSERT_EQ(dump(td, {0, 2, RTS_DUMP_TABLES, 0}, &t), 0);
	EXPECT_EQ(int(t.size()), tables);
	// Next hops: the discard next hop of our routes is among them.
	std::vector<rtsc_msg> n;
	ASSERT_EQ(dump(td, {0, 0, RTS_DUMP_NEXTHOPS, 0, 0, 0}, &n, false), 0);
	EXPECT_GT(n.size(), 0u);
	bool reject_seen = false;
	for (const rtsc_msg &x : n) {
		EXPECT_EQ(x.type, RTM_TYPE_RNH);
		reject_seen |= x.obj.nh_idx == reject;
	}
	EXPECT_TRUE(reject_seen);
	// Interface devices, logical interfaces, families and addresses.
	std::vector<rtsc_msg> i;
	ASSERT_EQ(dump(td, {0, 0, RTS_DUMP_IFLIST, 0x3f}, &i, false), 0);
	EXPECT_FALSE(i.empty()) << "the local device and its logical interfaces";
	for (const rtsc_msg &x : i)
		EXPECT_TRUE(x.type >= RTM_TYPE_IFD && x.type <= 8) << int(x.type);
	// The number of words is checked per kind of request, so the same count can be right for one
	// and wrong for another. After that come families, tables and request kinds that do not exist.
	struct row {
		const char *what;
		std::vector<int> words;
		int expect;
	} rows[] = {
		{"three words", {0, 2, RTS_DUMP_ROUTES}, EINVAL},
		{"routes with six words", {0, 2, RTS_DUMP_ROUTES, 0, 0, 0}, EINVAL},
		{"tables with five words", {0, 2, RTS_DUMP_TABLES, 0, 0}, EINVAL},
		{"next hops with four words", {0, 2, RTS_DUMP_NEXTHOPS, 0}, EINVAL},
		{"routes of family 0", {0, 0, RTS_DUMP_ROUTES, 0}, EPFNOSUPPORT},
		{"tables of family 59", {0, 59, RTS_DUMP_TABLES, 0}, EPFNOSUPPORT},
		{"table 0xffff", {0, 2, RTS_DUMP_ROUTES, 0, 0xffff}, EINVAL},
		{"unknown table", {0, 2, RTS_DUMP_ROUTES, 0, 0xfff0}, ENOENT},
		{"adder 55", {0, 2, RTS_DUMP_NEXTHOPS, 0, 55, 0}, EINVAL},
		{"unknown request", {0, 2, 9, 0}, EOPNOTSUPP},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		std::vector<rtsc_msg> none;
		EXPECT_EQ(dump(td, c.words, &none), c.expect);
	}
	// Read only.
	int name[] = {CTL_NET, sysctl___net_routetable.oid_number, 0, 2, RTS_DUMP_TABLES, 0};
	// Passing a new value makes the call a write, which is refused although the caller has the
	// privilege to read everything.
	int v = 0;
	EXPECT_EQ(kernel_sysctl(td, name, 6, nullptr, nullptr, &v, sizeof v, nullptr, 0), EPERM);
	EXPECT_EQ(drop_all_routes(s, 4), 3);
	do_close(s);
}


// Name tables through the routing socket: requests with their replies and
// refusals, the route-class listener's reports, and an index that stays
// taken until an ifstate-mode reader has passed the deletion of its entry.
struct NameTableTest : RtsockTest {
	// One request; its error, and the decoded reply when one is wanted.
	int ntbl(int s, int op, int table, int index, const char *name, rtsc_msg *reply = nullptr,
	    const char *data = nullptr)
	{
		// Takes table and index as signed numbers for convenience and converts them for the
		// library. The sequence 55 is fixed, and the data's length is taken from the string
		// without its NUL.
		int n = rtsc_ntbl_request(RTSC_IDR, op, 55, unsigned(table), unsigned(index), name,
		    data, data ? unsigned(strlen(data)) : 0, buf, sizeof buf);
		EXPECT_GT(n, 0);
		int sent = send_bytes(s, buf, size_t(n));
		if (sent < 0)
			return -sent;
		if (reply != nullptr) {
			int got = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (got <= 0 || rtsc_decode(buf, got, reply) != 0)
				return -1;
		}
		return 0;
	}

	// The entries of a table in get-next order, as "index name".
	std::vector<std::string> walk(int s, int table)
	{
		// Starts from index 0 and continues from the last index received until the kernel has no
		// further entry. The bound of 200 entries stops a walk that does not advance.
		std::vector<std::string> out;
		int index = 0;
		rtsc_msg m;
		while (ntbl(s, RTM_GETNEXT, table, index, nullptr, &m) == 0 && out.size() < 200) {
			out.push_back(std::to_string(m.ntbl.index) + " " + m.ntbl.name);
			index = m.ntbl.index;
		}
		return out;
	}
};

TEST_F(NameTableTest, RequestsRepliesAndRefusals)
{
	int s = rsock();
	rtsc_msg m;
	// Tables are made by their first add, so asking an untouched one gives ENOENT, as it later
	// does for table 3.
	ASSERT_EQ(ntbl(s, RTM_GET, 1, 129, nullptr), ENOENT) << "no table before its first add";
	ASSERT_EQ(ntbl(s, RTM_ADD_AND_GET, 1, 0, "gold", &m, "au"), 0);
	EXPECT_EQ(m.type, 28);
	EXPECT_EQ(m.op, RTM_GET);
	EXPECT_EQ(m.seq, 55u);
	EXPECT_EQ(m.ntbl.index, 129) << "table 1 hands out 129 first";
	EXPECT_EQ(std::string(m.ntbl.name), "gold");
	EXPECT_EQ(m.ntbl.data_len, 2u);
	EXPECT_EQ(memcmp(m.ntbl.data, "au", 2), 0);
	ASSERT_EQ(ntbl(s, RTM_ADD, 1, 0, "silver"), 0);
	ASSERT_EQ(ntbl(s, RTM_ADD, 1, 200, "bronze"), 0);
	ASSERT_EQ(ntbl(s, RTM_ADD, 2, 0, "east"), 0);
	// Refusals that must change nothing, which the walk after the loop confirms. Range and form
	// errors give EINVAL, things that are absent ENOENT, and clashes EEXIST.
	struct row {
		const char *what;
		int op, table, index;
		const char *name;
		int expect;
	} rows[] = {
		{"a name that exists", RTM_ADD, 1, 0, "gold", EEXIST},
		{"an index that is taken", RTM_ADD, 1, 200, "tin", EEXIST},
		{"an index outside the table's range", RTM_ADD, 1, 300, "tin", EINVAL},
		{"an add without a name", RTM_ADD, 1, 0, nullptr, EINVAL},
		{"table 0", RTM_ADD, 0, 0, "tin", EINVAL},
		{"table 5", RTM_GET, 5, 1, nullptr, EINVAL},
		{"a table never added to", RTM_GET, 3, 1, nullptr, ENOENT},
		{"a missing index", RTM_GET, 1, 131, nullptr, ENOENT},
		{"a missing name", RTM_DELETE, 1, 0, "tin", ENOENT},
		{"change on a master engine", RTM_CHANGE, 1, 129, nullptr, EOPNOTSUPP},
		{"clear", 6, 1, 129, nullptr, EOPNOTSUPP},
	};
	for (const row &c : rows)
		EXPECT_EQ(ntbl(s, c.op, c.table, c.index, c.name), c.expect) << c.what;
	EXPECT_EQ(walk(s, 1), (std::vector<std::string>{"129 gold", "130 silver", "200 bronze"}))
	    << "refused requests leave the table as it was";
	EXPECT_EQ(walk(s, 2), (std::vector<std::string>{"1 east"}));
	// Without an index the name is the key. For a plain get that finds the entry itself; for
	// get-next it finds the entry after it.
	ASSERT_EQ(ntbl(s, RTM_GET, 1, 0, "silver", &m), 0) << "by name when no index is given";
	EXPECT_EQ(m.ntbl.index, 130);
	ASSERT_EQ(ntbl(s, RTM_GETNEXT, 1, 0, "gold", &m), 0) << "the next name after gold";
	EXPECT_EQ(std::string(m.ntbl.name), "silver");
	// A name whose NUL is not its last byte, and a name of 255 bytes.
	ntbl_msg raw = {};
	// The handler is called directly, because the client library takes names as C strings and
	// could not produce a name with a NUL in the middle.
	raw.ntblm_hdr.rtm_op = RTM_ADD;
	raw.ntblm_tableid = 1;
	uint8_t inner[] = {'a', 0, 'b', 0};
	raw.ntblm_name = inner;
	raw.ntblm_name_len = sizeof inner;
	mbuf *reply = nullptr;
	EXPECT_EQ(rts_ntblmproc(&raw, &reply, nullptr), EINVAL);
	// The 254 characters and the string's terminating NUL make 255 bytes, so the name is well
	// formed and is refused for its length alone.
	std::string lng(254, 'x');
	raw.ntblm_name = reinterpret_cast<uint8_t *>(lng.data());
	raw.ntblm_name_len = 255;
	EXPECT_EQ(rts_ntblmproc(&raw, &reply, nullptr), EINVAL);
	EXPECT_EQ(reply, nullptr);
	// Readers may read, not write.
	int u = rsock(false);
	// Reading is open to an unprivileged socket, deleting is not; the delete of "gold" in the loop
	// below shows that the refused one left the entry alone.
	EXPECT_EQ(ntbl(u, RTM_GET, 1, 129, nullptr, &m), 0);
	EXPECT_EQ(ntbl(u, RTM_DELETE, 1, 129, nullptr), EPERM);
	EXPECT_EQ(do_close(u), 0);
	for (const char *n : {"gold", "silver", "bronze"})
		EXPECT_EQ(ntbl(s, RTM_DELETE, 1, 0, n), 0) << n;
	EXPECT_EQ(ntbl(s, RTM_DELETE, 2, 1, nullptr), 0);
	EXPECT_TRUE(walk(s, 1).empty());
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(NameTableTest, ListenersHearAddsAndDeletes)
{
	int s = rsock(), l = rsock();
	ASSERT_EQ(set_flags(l, (1ull << RTS_BIT_RTCLASS) | RTS_LOOPBACK), 0);
	EXPECT_EQ(rts_rtclass_listeners, 1u);
	ASSERT_EQ(ntbl(s, RTM_ADD, 2, 0, "west"), 0);
	ASSERT_EQ(ntbl(s, RTM_DELETE, 2, 0, "west"), 0);
	std::vector<std::string> heard;
	rtsc_msg m;
	for (int n; (n = recv_bytes(l, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		// Type, operation, table, index and name in one string, so the expected reports can be
		// read off at a glance: an add, operation 1, and a delete, operation 3.
		heard.push_back(std::to_string(m.type) + "/" + std::to_string(m.op) + "/" +
		    std::to_string(m.ntbl.table) + "/" + std::to_string(m.ntbl.index) + "/" +
		    m.ntbl.name);
	}
	EXPECT_EQ(heard, (std::vector<std::string>{"28/1/2/1/west", "28/3/2/1/west"}));
	EXPECT_EQ(do_close(l), 0);
	EXPECT_EQ(rts_rtclass_listeners, 0u);
	EXPECT_EQ(do_close(s), 0);
}

// An index must not name something new while a reader may still be about to hear that the old
// entry is gone. The case adds an entry, has a reader see it, deletes it and watches when its
// index is handed out again.
TEST_F(NameTableTest, AnIndexReturnsOnlyAfterEveryReaderPassedItsDeletion)
{
	int s = rsock(), a = rsock();
	ASSERT_EQ(ntbl(s, RTM_ADD, 1, 0, "gold"), 0);
	ASSERT_EQ(set_flags(a, 1ull << RTS_BIT_RTCLASS), 0);
	ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED), 0);
	// Picks the name table entries out of a replay and drops the end marker, leaving operation,
	// index and name in order.
	auto names = [](const std::vector<rtsc_msg> &v) {
		std::vector<std::string> out;
		for (const rtsc_msg &m : v)
			if (m.type == 28)
				out.push_back(std::to_string(m.op) + "/" + std::to_string(m.ntbl.index) +
				    "/" + m.ntbl.name);
		return out;
	};
	EXPECT_EQ(names(replay(a)), (std::vector<std::string>{"1/129/gold"}));
	ASSERT_EQ(ntbl(s, RTM_DELETE, 1, 0, "gold"), 0);
	rtsc_msg m;
	ASSERT_EQ(ntbl(s, RTM_ADD_AND_GET, 1, 0, "lead", &m), 0);
	EXPECT_EQ(m.ntbl.index, 130) << "129 is held while the reader has not seen its delete";
	// Reading the delete is what frees index 129, so the next add gets it back although 130 was
	// handed out in the meantime.
	EXPECT_EQ(names(replay(a)), (std::vector<std::string>{"3/129/gold", "1/130/lead"}));
	ASSERT_EQ(ntbl(s, RTM_ADD_AND_GET, 1, 0, "zinc", &m), 0);
	EXPECT_EQ(m.ntbl.index, 129) << "given back once the reader passed the delete";
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(ntbl(s, RTM_DELETE, 1, 0, "lead"), 0);
	EXPECT_EQ(ntbl(s, RTM_DELETE, 1, 0, "zinc"), 0);
	EXPECT_EQ(do_close(s), 0);
}


// A route's class-of-service record reaches the engines' clients, and its
// index is not handed out again until every client has passed its delete.
TEST_F(RtsockTest, RouteCosIndexIsHeldUntilEveryReaderPassedTheDelete)
{
	// A client type without any methods; the client in this case only takes records from the queue
	// by hand. The type is registered once and stays registered, hence the check for an existing
	// one.
	static const rts_ifstate_client_methods quiet = {};
	if (rts_ifstate_client_types[IFSTATE_CLIENT_PIC] == nullptr)
		rts_ifstate_client_type_register(IFSTATE_CLIENT_PIC, &quiet);
	rts_ifstate_client *c = nullptr;
	// The client subscribes to route class-of-service records alone, so each record it reads
	// belongs to this case.
	ASSERT_EQ(rts_ifstate_client_open(&c, IFSTATE_CLIENT_PIC, 1ull << IFS_TYPE_RTCOS, 0, 0, 0,
	    "cos"), 0);
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	const uint8_t k1[4] = {10, 99, 1, 0}, k2[4] = {10, 99, 2, 0};
	rt *r1 = rt_add(t, 24, k1, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	rt *r2 = rt_add(t, 24, k2, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_TRUE(r1 && r2);
	const rt_cos_entry one[] = {{1, 0, 3}};
	// The third field is the index asked for. Zero leaves the choice to the kernel; the last block
	// of the case names the old index explicitly to find out whether it is free.
	rt_cos_block b = {1, 0x21, 0, one, 1};
	ASSERT_EQ(rt_cos_add_rtdata(r1, &b), 0);
	auto *d = static_cast<rt_cos_data *>(r1->rt_cosinfo);
	ASSERT_NE(d, nullptr);
	uint16_t idx = d->index;
	ASSERT_NE(d->ifstate, nullptr) << "published at once";
	// The client reads the add, with the index first in its information.
	auto read_one = [&](bool deleted) {
		// Takes the next record, checks whether it is an add or a delete, and disposes of it.
		// Disposing is what moves the client past the record, so calling this for the delete is
		// what releases the index.
		rts_ifstate *rec = rts_ifstate_get_next(c);
		ASSERT_NE(rec, nullptr);
		EXPECT_EQ(rec->ifs_ident.type, IFS_TYPE_RTCOS);
		EXPECT_EQ(bool(rec->ifs_ident.flags & RTS_IFS_FLAG_DELETED), deleted);
		uint16_t info[6] = {};
		EXPECT_EQ(rts_ifstate_info(rec, info), 12);
		EXPECT_EQ(info[0], idx);
		rts_ifstate_dispose(rec, c);
	};
	read_one(false);
	rt_cos_delete_rtdata(r1);
	// The lookup fails at once, even though the index is still held back; looking up and handing
	// out are separate matters.
	EXPECT_EQ(rt_cos_data_find_by_index(idx), nullptr) << "the index finds nothing";
	rt_cos_block other = {1, 0x22, 0, one, 1};
	ASSERT_EQ(rt_cos_add_rtdata(r2, &other), 0);
	auto *d2 = static_cast<rt_cos_data *>(r2->rt_cosinfo);
	EXPECT_NE(d2->index, idx) << "still held: the client has not seen the delete";
	read_one(true);
	rt_cos_block again = {1, 0x23, idx, one, 1};
	EXPECT_EQ(rt_cos_add_rtdata(r1, &again), 0) << "given back once the client passed it";
	EXPECT_EQ(static_cast<rt_cos_data *>(r1->rt_cosinfo)->index, idx);
	rts_ifstate_client_close(c);
	rt_cos_delete_rtdata(r1);
	rt_cos_delete_rtdata(r2);
	// The routes were added directly to the table and are removed over a socket, which also shows
	// that deleting their class-of-service data left them usable.
	int s = rsock();
	for (const uint8_t *k : {k1, k2}) {
		rtsc_route r = {};
		r.af = 2;
		r.rt_type = RT_DAEMON;
		r.plen = 24;
		memcpy(r.prefix, k, 4);
		EXPECT_EQ(request(s, RTSC_IDR, RTM_DELETE, 1, r, nullptr), 0);
	}
	EXPECT_EQ(do_close(s), 0);
}

// A plain read takes its record straight from the queue; a peek, a read
// into a buffer shorter than the record and the read after them see what
// a read of the socket buffer gives: the peeked record again, a truncated
// record dropped whole.
TEST_F(RtsockTest, IfstateReadsGiveRecordsAsTheSocketBufferWould)
{
	int s = rsock();
	int a = rsock();
	ASSERT_EQ(set_flags(a, 1ull << RTS_BIT_RT), 0);
	ASSERT_EQ(set_mode(a, RTS_ASYNC_IFSTATE | RTS_ASYNC_END_WANTED), 0);
	ASSERT_FALSE(replay(a).empty());
	for (int i = 1; i <= 4; i++)
		ASSERT_EQ(request(s, RTSC_IDR, RTM_ADD, 1, route(i), nullptr), 0);
	// Gives the last address byte of a route record, or -1 if nothing was read or the record is
	// something else, so that a failed read cannot look like a route.
	auto key3 = [](const uint8_t *b, int n) {
		rtsc_msg m;
		return n > 0 && rtsc_decode(b, n, &m) == 0 && m.type == RTM_TYPE_RT
		    ? int(m.obj.prefix[3]) : -1;
	};
	uint8_t peeked[512], got[512];
	// The peek goes through the socket buffer. The read after it has to return the same bytes and
	// the same length, and not the following record from the queue.
	int np = recv_bytes(a, peeked, sizeof peeked, MSG_DONTWAIT | MSG_PEEK);
	int n1 = recv_bytes(a, got, sizeof got, MSG_DONTWAIT);
	ASSERT_GT(np, 0);
	ASSERT_EQ(n1, np);
	EXPECT_EQ(std::vector<uint8_t>(peeked, peeked + np), std::vector<uint8_t>(got, got + n1));
	EXPECT_EQ(key3(got, n1), 1);
	EXPECT_EQ(key3(got, recv_bytes(a, got, sizeof got, MSG_DONTWAIT)), 2) << "read straight";
	// Takes 16 bytes of the third record. The read after it gets the fourth, so the remainder was
	// dropped, as is usual for a socket that keeps record boundaries.
	EXPECT_EQ(recv_bytes(a, got, 16, MSG_DONTWAIT), 16) << "a short buffer takes a part";
	EXPECT_EQ(key3(got, recv_bytes(a, got, sizeof got, MSG_DONTWAIT)), 4)
	    << "and the rest of that record is gone";
	EXPECT_LT(recv_bytes(a, got, sizeof got, MSG_DONTWAIT), 0) << "nothing more queued";
	EXPECT_EQ(drop_all_routes(s, 5), 4);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(s), 0);
}

// ----- session-replication requests and events (type 80)

// A stand-in action: answers operation want with a handle and the
// requester's arguments, 22 for any other.
template <int want>
int
kvr_test_action(int op, kvr_event *rec)
{
	// The operation is a template argument, so one body serves for several codes and can still be
	// stored as a plain function pointer.
	if (op != want)
		return EINVAL;
	rec->kvr_pri_handle = 0x0102030405060708ull;
	// One more than the requester's argument, so the reply shows that the arguments reached the
	// action: request() sends 5 and the reply has to say 6.
	rec->kvr_sock_id = uint32_t(rec->kvr_arg1) + 1;
	return 0;
}

struct KvrTest : RtsockTest {
	void SetUp() override
	{
		RtsockTest::SetUp();
		rts_kvr_init(nullptr);
		for (auto &f : kvr_action_funcs)
			f = nullptr;
		kvr_action_funcs[0] = kvr_test_action<RTM_ADD_AND_GET>;
		kvr_action_funcs[8] = kvr_test_action<RTM_GET>;
		kvr_action_funcs[1] = kvr_test_action<RTM_DELETE>;
	}
	void TearDown() override
	{
		for (auto &f : kvr_action_funcs)
			f = nullptr;
		kkcm_clients_initialized = 0;
		// The base class closes what the case left open, and only then are the event lists
		// examined: a node still there would belong to a socket that no longer exists.
		RtsockTest::TearDown();
		for (auto *l : rts_kvr_event_rtcbl)
			EXPECT_EQ(l, nullptr) << "event nodes left after close";
	}

	static rts_kvrm request(uint8_t op, uint32_t code)
	{
		// A well-formed request, which the cases then damage field by field. Both handles start as
		// the value for no handle, which is not 0.
		rts_kvrm m{};
		m.hdr.rtm_format = 1;
		m.hdr.rtm_version = RTS_KVR_VERSION;
		m.hdr.rtm_type = RTS_KVR_TYPE;
		m.hdr.rtm_op = op;
		m.hdr.rtm_msglen = RTS_KVR_MSGLEN;
		m.hdr.rtm_seq = 77;
		m.hdr.rtm_fixlen = RTS_KVR_MSGLEN;
		m.kvr_code = code;
		m.kvr_arg1 = 5;
		m.kvr_pri_handle = KVR_NO_HANDLE;
		m.kvr_sec_handle = KVR_NO_HANDLE;
		return m;
	}
	// Selects events in a mode on a socket listening for bit 36.
	int select(int s, uint32_t events, uint32_t mode)
	{
		// The selection travels as a subtype mask: the events are in the lower 32 bits and the
		// mode, shifted to its place, in the upper ones.
		rts_subtype_req rq = {RTS_BIT_KVR, 1, {},
		    uint64_t(events) | (uint64_t(mode << RTS_KVR_MODE_SHIFT) << 32)};
		return setopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &rq, sizeof rq);
	}
	int listener(uint32_t events, uint32_t mode, bool privileged = true)
	{
		// The flags come first, as a selection is refused for a bit the socket does not listen to.
		int s = rsock(privileged);
		EXPECT_EQ(set_flags(s, 1ull << RTS_BIT_KVR), 0);
		EXPECT_EQ(select(s, events, mode), 0);
		return s;
	}
	static kvr_event event_for(uint32_t pid)
	{
		// Begins with a blank event, whose unset fields have their proper absent values, and fills
		// in a primary handle and an owner.
		kvr_event e = kvr_event_blank();
		e.kvr_pri_handle = 0x11;
		e.kvr_pid = pid;
		e.kvr_arg1 = 1;	// a stream socket
		e.kvr_arg2 = 2;
		return e;
	}
	// The events a socket has waiting, in order.
	std::vector<rts_kvrm> drain(int s)
	{
		// Reads until the queue is empty and keeps the fixed part of each event. Data that follows
		// the fixed part is not kept; the case about it reads the buffer directly.
		std::vector<rts_kvrm> out;
		int n;
		while ((n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
			EXPECT_GE(n, int(RTS_KVR_MSGLEN));
			rts_kvrm m;
			memcpy(&m, buf, sizeof m);
			out.push_back(m);
		}
		return out;
	}
};

TEST_F(KvrTest, RequestsAndTheirRefusals)
{
	// One request with its sizes, version and privilege. The three length rows differ in which
	// check they meet: the whole message, the fixed part against the message, and the fixed part
	// itself. An older version skips the first and fails on the last.
	struct row {
		const char *what;
		uint8_t op, version;
		uint32_t code, msglen;
		uint16_t fixlen;
		bool privileged;
		int error;	// of the write; -1: a reply
	} rows[] = {
	    {"allocate, add-and-get", RTM_ADD_AND_GET, 88, 0, 80, 80, true, -1},
	    {"code 10", RTM_GET, 88, 10, 80, 80, true, EINVAL},
	    {"code 0 with add", RTM_ADD, 88, 0, 80, 80, true, EINVAL},
	    {"an empty action", RTM_DELETE, 88, 3, 80, 80, true, EOPNOTSUPP},
	    {"get-next", RTM_GETNEXT, 88, 8, 80, 80, true, EOPNOTSUPP},
	    {"delete-all", RTM_DELETE_ALL, 88, 1, 80, 80, true, EOPNOTSUPP},
	    {"free, delete", RTM_DELETE, 88, 1, 80, 80, true, 0},
	    {"short message", RTM_GET, 88, 8, 60, 24, true, EMSGSIZE},
	    {"fixed part past the message", RTM_GET, 88, 8, 80, 96, true, EMSGSIZE},
	    {"short fixed part", RTM_GET, 88, 8, 80, 70, true, EINVAL},
	    {"old version, short message", RTM_GET, 87, 8, 60, 24, true, EINVAL},
	    {"unprivileged get", RTM_GET, 88, 8, 80, 80, false, EPERM},
	    {"unprivileged allocate", RTM_ADD_AND_GET, 88, 0, 80, 80, false, EPERM},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		int s = rsock(c.privileged);
		std::vector<uint8_t> f(c.msglen);
		rts_kvrm m = request(c.op, c.code);
		m.hdr.rtm_version = c.version;
		m.hdr.rtm_msglen = c.msglen;
		m.hdr.rtm_fixlen = c.fixlen;
		// Copies no more than the frame holds, since one kind of row sends a message shorter than
		// the structure.
		memcpy(f.data(), &m, std::min<size_t>(sizeof m, f.size()));
		int sent = send_bytes(s, f.data(), f.size());
		if (c.error == -1) {
			ASSERT_EQ(sent, int(f.size()));
			int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			ASSERT_EQ(n, int(RTS_KVR_MSGLEN));
			rts_kvrm r;
			memcpy(&r, buf, sizeof r);
			EXPECT_EQ(r.hdr.rtm_type, RTS_KVR_TYPE);
			EXPECT_EQ(r.hdr.rtm_op, c.op);
			EXPECT_EQ(r.hdr.rtm_flags, 1);
			EXPECT_EQ(r.hdr.rtm_fixlen, RTS_KVR_MSGLEN);
			EXPECT_EQ(r.kvr_code, c.code);
			EXPECT_EQ(r.kvr_event, RTS_KVR_EVENT_REPLY);
			EXPECT_EQ(r.kvr_status, 0u);
			EXPECT_EQ(r.kvr_pri_handle, 0x0102030405060708ull);
			EXPECT_EQ(r.kvr_sock_id, 6u);
			EXPECT_EQ(r.kvr_arg1, 5u);
		} else {
			EXPECT_EQ(sent < 0 ? -sent : 0, c.error);
			EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0) << "no reply";
		}
		do_close(s);
	}
}

// The same exchange with the structure sent as it is in memory, which holds only while its size
// equals the 80 bytes the message states.
TEST_F(KvrTest, AGetOfTheHandleOfADescriptorAnswersIn80Bytes)
{
	int s = rsock();
	rts_kvrm m = request(RTM_GET, 8);
	ASSERT_EQ(send_bytes(s, &m, sizeof m), int(sizeof m));
	ASSERT_EQ(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), int(RTS_KVR_MSGLEN));
	rts_kvrm r;
	memcpy(&r, buf, sizeof r);
	EXPECT_EQ(r.kvr_code, 8u);
	EXPECT_EQ(r.kvr_event, 16u);
	EXPECT_EQ(r.kvr_status, 0u);
	EXPECT_EQ(r.hdr.rtm_msglen, RTS_KVR_MSGLEN);
	do_close(s);
}

TEST_F(KvrTest, ListenModesChooseWhichEventsASocketHears)
{
	// A process id that differs from the test's own, for events that belong to somebody else.
	const uint32_t me = uint32_t(proc0.p_pid), other = me + 4242;
	const uint32_t every = 0xffff;
	int own = listener(every, RTS_KVR_MODE_OWN);
	int all = listener(every, RTS_KVR_MODE_ALL);
	int some = listener(1u << KVR_EV_REPLICATE, RTS_KVR_MODE_ALL);
	// An event, its process, and which of three listeners should hear it: one in own mode, one in
	// all mode, and one in all mode that selected a single event. The own mode also lets through
	// events that are meant for everyone.
	struct row {
		int event;
		uint32_t pid;
		bool own, all, some;
	} rows[] = {
	    {KVR_EV_REPLICATE, me, true, true, true},
	    {KVR_EV_REPLICATE, other, false, true, true},
	    {KVR_EV_HANDLE_ALLOC, me, false, true, false},	// counts, not owners
	    {KVR_EV_HANDLE_FREE, me, false, true, false},
	    {KVR_EV_SPLIT, me, true, true, false},
	    {KVR_EV_ACTIVE, other, true, true, false},	// for everyone
	    {KVR_EV_CLEANUP, other, true, true, false},
	    {KVR_EV_IPC_SENT, ~0u, false, true, false},	// traces carry no process
	    {KVR_EV_PRI_UNREPLICATE, me, false, false, false},	// clients not up
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.event);
		kvr_event e = event_for(c.pid);
		kvr_report(c.event, &e);
		// All three queues are emptied in each row, so that an event delivered by mistake is
		// noticed in its own row.
		EXPECT_EQ(drain(own).size(), c.own ? 1u : 0u);
		std::vector<rts_kvrm> got = drain(all);
		ASSERT_EQ(got.size(), c.all ? 1u : 0u);
		EXPECT_EQ(drain(some).size(), c.some ? 1u : 0u);
		if (c.all) {
			EXPECT_EQ(got[0].kvr_code, RTS_KVR_CODE_EVENT);
			EXPECT_EQ(got[0].kvr_event, uint32_t(c.event));
			EXPECT_EQ(got[0].hdr.rtm_op, RTM_ADD);
			EXPECT_EQ(got[0].kvr_pid, c.pid);
			EXPECT_EQ(got[0].kvr_ipc_type, 255);
		}
	}
	// With the clients initialised an unreplicate reaches its owner.
	kkcm_clients_initialized = 1;
	kvr_event e = event_for(me);
	e.kvr_sec_handle = 0x22;
	kvr_report(KVR_EV_SEC_UNREPLICATE, &e);
	std::vector<rts_kvrm> got = drain(own);
	ASSERT_EQ(got.size(), 1u);
	// The secondary handle is the one made big-endian for this event.
	EXPECT_EQ(got[0].kvr_sec_handle, 0x2200000000000000ull);
	EXPECT_EQ(got[0].kvr_pri_handle, 0x11ull);
	EXPECT_EQ(drain(all).size(), 1u);
	do_close(own);
	do_close(all);
	do_close(some);
}

// A new selection sets its mode on every event it names, also on those
// the socket already listened to: gone from "all" to "own", the socket
// stops hearing other processes' events; back to "all", it hears them.
TEST_F(KvrTest, ChangingTheModeAppliesToTheEventsKept)
{
	const uint32_t me = uint32_t(proc0.p_pid), other = me + 4242;
	const uint32_t kept = (1u << KVR_EV_REPLICATE) | (1u << KVR_EV_SPLIT);
	int s = listener(kept, RTS_KVR_MODE_ALL);
	// The rows follow each other on one socket, and each first makes its selection and then sends
	// one event, so a row starts from the mode the previous one left.
	struct row {
		uint32_t events, mode;
		int event;
		uint32_t pid;
		bool heard;
	} rows[] = {
	    {kept, RTS_KVR_MODE_ALL, KVR_EV_REPLICATE, other, true},
	    {kept, RTS_KVR_MODE_OWN, KVR_EV_REPLICATE, other, false},
	    {kept, RTS_KVR_MODE_OWN, KVR_EV_SPLIT, other, false},
	    {kept, RTS_KVR_MODE_OWN, KVR_EV_REPLICATE, me, true},
	    {1u << KVR_EV_REPLICATE | 1u << KVR_EV_HANDLE_ALLOC, RTS_KVR_MODE_ALL,
		KVR_EV_REPLICATE, other, true},
	    {1u << KVR_EV_REPLICATE | 1u << KVR_EV_HANDLE_ALLOC, RTS_KVR_MODE_ALL,
		KVR_EV_SPLIT, me, false},
	    {1u << KVR_EV_REPLICATE, RTS_KVR_MODE_OWN, KVR_EV_REPLICATE, other, false},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(testing::Message() << "mode " << c.mode << " event " << c.event
		    << " pid " << c.pid);
		ASSERT_EQ(select(s, c.events, c.mode), 0);
		kvr_event e = event_for(c.pid);
		kvr_report(c.event, &e);
		EXPECT_EQ(drain(s).size(), c.heard ? 1u : 0u);
	}
	do_close(s);
}

TEST_F(KvrTest, EventsCarryTheirDataAndAbsentHandlesStayAllOnes)
{
	int s = listener(1u << KVR_EV_IPC_RECV, RTS_KVR_MODE_ALL);
	const uint8_t head[12] = {1, 4, 1, 0, 0, 0, 0, 44};
	kvr_event e = kvr_event_blank();
	e.kvr_ipc_type = 1;
	e.kvr_ipc_subtype = 4;
	e.kvr_data = head;
	e.kvr_data_len = sizeof head;
	kvr_report(KVR_EV_IPC_RECV, &e);
	int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
	// The 80 fixed bytes are followed by the 12 bytes of data, and the stated message length has
	// to include them.
	ASSERT_EQ(n, int(RTS_KVR_MSGLEN + sizeof head));
	rts_kvrm m;
	memcpy(&m, buf, sizeof m);
	EXPECT_EQ(m.hdr.rtm_msglen, RTS_KVR_MSGLEN + sizeof head);
	EXPECT_EQ(m.kvr_pri_handle, KVR_NO_HANDLE);
	EXPECT_EQ(m.kvr_sec_handle, KVR_NO_HANDLE);
	EXPECT_EQ(m.kvr_ipc_type, 1);
	EXPECT_EQ(m.kvr_ipc_subtype, 4);
	EXPECT_EQ(memcmp(buf + RTS_KVR_MSGLEN, head, sizeof head), 0);
	// A record with a zero handle, or an event past 15, is dropped.
	e.kvr_pri_handle = 0;
	// Zero is not a valid handle and differs from the value for no handle. The second call has a
	// proper handle again, so it is the event number 16 that gets it dropped.
	kvr_report(KVR_EV_IPC_RECV, &e);
	e.kvr_pri_handle = KVR_NO_HANDLE;
	kvr_report(16, &e);
	EXPECT_LT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0);
	do_close(s);
}

TEST_F(KvrTest, SelectionsSetTheModeOfEventsThatStaySelected)
{
	const uint32_t other = uint32_t(proc0.p_pid) + 4242;
	int s = listener(1u << KVR_EV_REPLICATE, RTS_KVR_MODE_OWN);
	// Event 8 joins in mode 2, and event 5, kept, takes mode 2 as well.
	ASSERT_EQ(select(s, (1u << KVR_EV_REPLICATE) | (1u << KVR_EV_SPLIT), RTS_KVR_MODE_ALL), 0);
	kvr_event e = event_for(other);
	e.kvr_sec_handle = 0x33;
	kvr_report(KVR_EV_REPLICATE, &e);
	EXPECT_EQ(drain(s).size(), 1u) << "event 5 took mode 2";
	kvr_report(KVR_EV_SPLIT, &e);
	EXPECT_EQ(drain(s).size(), 1u) << "event 8 joined in mode 2";
	// Reads the selection back through the same option: the events from the lower half and the
	// mode from the upper.
	rts_subtype_req got = {RTS_BIT_KVR, 0, {}, 0};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &got, &size), 0);
	EXPECT_EQ(uint32_t(got.rsr_mask), (1u << KVR_EV_REPLICATE) | (1u << KVR_EV_SPLIT));
	EXPECT_EQ(rts_kvr_mode_of(got.rsr_mask), RTS_KVR_MODE_ALL);
	// Dropping event 5 unlinks its node; the list is then empty.
	ASSERT_EQ(select(s, 1u << KVR_EV_SPLIT, RTS_KVR_MODE_ALL), 0);
	EXPECT_EQ(rts_kvr_event_rtcbl[KVR_EV_REPLICATE], nullptr);
	EXPECT_NE(rts_kvr_event_rtcbl[KVR_EV_SPLIT], nullptr);
	do_close(s);
}

TEST_F(KvrTest, SelectionsThatAreRefused)
{
	// An unprivileged socket may follow its own process's events but not everybody's. Events and
	// modes outside their range are refused, and the valid selection made in between has to
	// survive these refusals.
	int s = rsock(false);
	ASSERT_EQ(set_flags(s, 1ull << RTS_BIT_KVR), 0);
	EXPECT_EQ(select(s, 1u << KVR_EV_REPLICATE, RTS_KVR_MODE_ALL), EPERM)
	    << "every process's events are the superuser's";
	EXPECT_EQ(select(s, 1u << KVR_EV_REPLICATE, RTS_KVR_MODE_OWN), 0);
	EXPECT_EQ(select(s, 1u << 16, RTS_KVR_MODE_OWN), EINVAL) << "no event 16";
	EXPECT_EQ(select(s, 1u << KVR_EV_REPLICATE, 3), EINVAL) << "no mode 3";
	rts_subtype_req got = {RTS_BIT_KVR, 0, {}, 0};
	int size = sizeof got;
	ASSERT_EQ(getopt(s, SOL_ROUTE, ROUTE_SUBTYPES, &got, &size), 0);
	EXPECT_EQ(uint32_t(got.rsr_mask), 1u << KVR_EV_REPLICATE) << "refusals change nothing";
	// Leaving bit 36 drops the selection with its nodes.
	ASSERT_EQ(set_flags(s, 0), 0);
	EXPECT_EQ(rts_kvr_event_rtcbl[KVR_EV_REPLICATE], nullptr);
	do_close(s);
}

// The master's requests reach the replication layer: registration,
// replication towards the other engine's handle, the translations, and
// the release by request and by close.
struct KvrActionTest : KvrTest {
	void SetUp() override
	{
		KvrTest::SetUp();
		for (auto &f : kvr_action_funcs)
			f = nullptr;
		kvr_actions_init(nullptr);
		ASSERT_EQ(kvr_sys_handle_init(), 0);
	}
	void TearDown() override
	{
		// Checked before the handle table is taken down, as that would release what is still
		// registered and hide it.
		EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_IN_USE], 0u) << "a registration outlived its socket";
		(void)kvr_sys_handle_uninit();
		kvr_hooks.teardown = nullptr;
		KvrTest::TearDown();
	}
	// The error of the request, and its reply.
	int ask(int s, uint8_t op, uint32_t code, uint32_t arg1, uint64_t pri_be, uint64_t sec_be,
	    rts_kvrm *reply = nullptr)
	{
		// The handles are passed in the byte order in which they go out, big-endian for most
		// codes, and this helper does not convert them.
		rts_kvrm m = request(op, code);
		m.kvr_arg1 = arg1;
		m.kvr_pri_handle = pri_be;
		m.kvr_sec_handle = sec_be;
		int sent = send_bytes(s, &m, sizeof m);
		// An error means there is no reply to read. After a success the read is made in any case,
		// so that a reply the caller did not ask for does not stay in the queue.
		if (sent < 0)
			return -sent;
		int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		if (reply != nullptr && n >= int(sizeof *reply))
			memcpy(reply, buf, sizeof *reply);
		return 0;
	}
};

// Follows a local stream socket through registration, replication and release, with a second
// process tried at each step that must be the owner's. The listener records the events, so their
// order is checked as well.
TEST_F(KvrActionTest, ADaemonRegistersReplicatesAndReleasesASocket)
{
	int r = rsock();
	int l = listener(0xffff, RTS_KVR_MODE_ALL);
	// The events of its own process's requests, as any own message.
	uint64_t own = 1ull << (RTS_KVR_TYPE % 64);
	// The mask has 64 bits and is indexed by type modulo 64, so type 80 falls on bit 16. Without
	// it the listener would not hear events caused by its own process.
	ASSERT_EQ(setopt(l, SOL_ROUTE, ROUTE_OWN_MSGS, &own, sizeof own), 0);
	int so = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_GE(so, 0);
	const uint64_t unknown = KVR_NO_HANDLE;
	rts_kvrm rep{};
	ASSERT_EQ(ask(r, RTM_ADD_AND_GET, 0, uint32_t(so), unknown, unknown, &rep), 0);
	uint64_t h_be = rep.kvr_pri_handle;
	// Converted to host order for the direct lookups in this case; the requests go on using the
	// big-endian form as it was received.
	kvr_handle h = be64_get(&h_be);
	EXPECT_EQ(h >> 56, 0x01u) << "a handle, sent big-endian";
	EXPECT_EQ(ask(r, RTM_ADD_AND_GET, 0, uint32_t(so), unknown, unknown), EEXIST);
	EXPECT_EQ(ask(r, RTM_ADD, 0, uint32_t(so), unknown, unknown), EINVAL)
	    << "add is not the registration's";
	rts_kvrm got{};
	// The handle can be asked for again from the descriptor. A socket that was not registered
	// gives ENOENT and a descriptor that is not open EBADF.
	ASSERT_EQ(ask(r, RTM_GET, 8, uint32_t(so), unknown, unknown, &got), 0);
	EXPECT_EQ(got.kvr_pri_handle, h_be);
	int other = sock(AF_LOCAL, SOCK_STREAM);
	EXPECT_EQ(ask(r, RTM_GET, 8, uint32_t(other), unknown, unknown), ENOENT) << "not registered";
	EXPECT_EQ(ask(r, RTM_GET, 8, 999, unknown, unknown), EBADF);
	// Replication towards the other engine's handle starts the handshake.
	EXPECT_EQ(ask(r, RTM_ADD, 2, uint32_t(so), unknown, unknown), EINVAL) << "no twin named";
	uint64_t sec_be;
	be64_put(&sec_be, 0x0100000700000003ull);
	// Naming the other side's handle starts the handshake. The local record then has to be in its
	// initial state as primary, which the next lines read from the kernel's own structures.
	EXPECT_EQ(ask(r, RTM_ADD, 2, uint32_t(so), unknown, sec_be), 0);
	kvsock *k;
	ASSERT_EQ(kvr_sys_handle_lookup(&h, &k), 0);
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INIT);
	EXPECT_EQ(so_of(so)->so_kvr->kvr_flags & KVR_PRIMARY, KVS_PRI);
	// The identity shown is a number of the record; the handle goes host order.
	rts_kvrm id{};
	ASSERT_EQ(ask(r, RTM_GET, 9, 0, h, unknown, &id), 0);
	EXPECT_EQ(id.kvr_sock_id, k->kvs_id);
	EXPECT_NE(id.kvr_sock_id, 0u);
	std::vector<uint32_t> types;
	// Three events in the order the steps were taken. The refused requests in between have left no
	// trace, and neither have the reads.
	for (const rts_kvrm &e : drain(l))
		types.push_back(e.kvr_event);
	EXPECT_EQ(types, (std::vector<uint32_t>{KVR_EV_HANDLE_ALLOC, KVR_EV_HANDLE_REGISTER,
	    KVR_EV_REPLICATE}));
	// Another process may neither release it nor look it up.
	pid_t saved = proc0.p_pid;
	// Poses as another process by changing the process id and not by opening another socket, so
	// the requests are the same in all other respects. The id is restored before the owner's
	// release.
	proc0.p_pid = saved + 4242;
	EXPECT_EQ(ask(r, RTM_DELETE, 1, 0, h_be, unknown), EPERM);
	EXPECT_EQ(ask(r, RTM_GET, 9, 0, h, unknown), EPERM);
	proc0.p_pid = saved;
	EXPECT_EQ(ask(r, RTM_DELETE, 1, 0, unknown, unknown), EINVAL);
	// The release detaches the record from the socket, which stays open; asking for its handle
	// afterwards gives ENOENT.
	EXPECT_EQ(ask(r, RTM_DELETE, 1, 0, h_be, unknown), 0);
	EXPECT_EQ(so_of(so)->so_kvr, nullptr);
	EXPECT_EQ(ask(r, RTM_GET, 8, uint32_t(so), unknown, unknown), ENOENT);
	// Half duplex is for a datagram socket of one's own.
	int dg = sock(AF_LOCAL, SOCK_DGRAM);
	rts_kvrm dgrep{};
	ASSERT_EQ(ask(r, RTM_ADD_AND_GET, 0, uint32_t(dg), unknown, unknown, &dgrep), 0);
	EXPECT_EQ(ask(r, RTM_CHANGE, 4, 0, unknown, unknown), EINVAL) << "no handle named";
	EXPECT_EQ(ask(r, RTM_GET, 4, 0, dgrep.kvr_pri_handle, unknown), EINVAL) << "change only";
	proc0.p_pid = saved + 4242;
	EXPECT_EQ(ask(r, RTM_CHANGE, 4, 0, dgrep.kvr_pri_handle, unknown), EPERM);
	proc0.p_pid = saved;
	// The owner's change succeeds and sets the flag on the socket's record; the refusals before it
	// covered a missing handle, a wrong operation and a foreign process.
	EXPECT_EQ(ask(r, RTM_CHANGE, 4, 0, dgrep.kvr_pri_handle, unknown), 0);
	EXPECT_NE(so_of(dg)->so_kvr->kvr_flags & KVR_DGRAM_BYPASS, 0);
	do_close(dg);
	// A registered socket that closes gives its registration up.
	ASSERT_EQ(ask(r, RTM_ADD_AND_GET, 0, uint32_t(other), unknown, unknown), 0);
	// Handles that were released stay in the count until their delayed free has run, so the figure
	// is larger than the number of registered sockets.
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_IN_USE], 3u) << "one live, two in delayed free";
	do_close(other);
	do_close(so);
	// The uninit releases the delayed-free handle; nothing else is left.
	(void)kvr_sys_handle_uninit();
	EXPECT_EQ(kvr_handles.table, nullptr);
	// Set up again, because TearDown takes the handle table down once more and checks the count of
	// handles in use.
	ASSERT_EQ(kvr_sys_handle_init(), 0);
	do_close(l);
	do_close(r);
}

} // namespace
} // namespace kernel

// A daemon's table entries travel in both encodings and reach the table's
// family: an IPv4 table takes none, so its add with them is refused and
// leaves no table, while the same add without them makes it.
TEST_F(RtsockTest, TableEntriesReachTheTablesFamily)
{
	struct {
		uint32_t type;
		uint32_t value[2];
	} entry = {1, {16, 0}};
	// The entry is passed to the library as raw bytes, so its layout has to be free of padding: a
	// 4-byte type and two 4-byte values.
	static_assert(sizeof(entry) == 12);
	rtsc_route r = {};
	r.table = 0xffff;
	r.af = 2;
	r.nh_type = RNH_REJECT;
	for (uint32_t form : {uint32_t(RTSC_IDR), uint32_t(RTSC_TLV)}) {
		SCOPED_TRACE(form);
		int s = rsock();
		ASSERT_GE(s, 0);
		// The table is named and its index left as 0xffff; the index it really gets is read from
		// the table found by name further down.
		int n = rtsc_table_request_tlvs(form, RTM_ADD, 3, &r, "with-entries", 1, &entry, 1,
		    buf, sizeof buf);
		ASSERT_GT(n, 0);
		int sent = send_bytes(s, buf, size_t(n));
		EXPECT_EQ(sent < 0 ? -sent : 0, EINVAL);
		// The length counts the NUL, as it does for the tables made at boot. Finding nothing shows
		// that the refused add did not leave a half-made table.
		EXPECT_EQ(rt_table_name_find(2, sizeof("with-entries"), "with-entries"), nullptr);
		n = rtsc_table_request_tlvs(form, RTM_ADD, 4, &r, "with-entries", 1, nullptr, 0, buf,
		    sizeof buf);
		ASSERT_GT(n, 0);
		sent = send_bytes(s, buf, size_t(n));
		EXPECT_EQ(sent < 0 ? -sent : 0, 0);
		rtb *t = rt_table_name_find(2, sizeof("with-entries"), "with-entries");
		ASSERT_NE(t, nullptr);
		// The delete goes by index and passes no name. It has to succeed, or the second encoding
		// would find the table already there.
		rtsc_route del = r;
		del.table = t->rtb_index;
		n = rtsc_table_request(form, RTM_DELETE, 5, &del, nullptr, buf, sizeof buf);
		sent = send_bytes(s, buf, size_t(n));
		EXPECT_EQ(sent < 0 ? -sent : 0, 0);
		EXPECT_EQ(do_close(s), 0);
	}
}
