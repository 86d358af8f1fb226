// VPLS sockets: the send control message, the privilege an attach needs,
// the options, sends out of units, floods and injections, and the
// delivery of intercepted frames by table, kind and protocol.

#include <memory>
#include <vector>

#include "vpls_fixture.h"

#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/vpls_socket.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/sockbuf.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace {

using namespace kernel;
using namespace vplstest;

// ----- control messages

std::vector<uint8_t>
cmsg(int level, int type, const std::vector<uint8_t> &data, uint32_t len = 0)
{
	cmsghdr h = {len != 0 ? len : uint32_t(sizeof(h) + data.size()), level, type};
	std::vector<uint8_t> b(sizeof(h));
	std::memcpy(b.data(), &h, sizeof(h));
	b.insert(b.end(), data.begin(), data.end());
	b.resize(CMSG_ALIGN(uint32_t(b.size())));
	return b;
}

std::vector<uint8_t>
send_data(uint32_t rcv, uint32_t out, uint8_t flood, uint8_t inject, uint16_t table,
    uint8_t smac)
{
	vpls_cmsg_send_data d = {rcv, out, flood, inject, table, 0, smac, {}};
	std::vector<uint8_t> b(sizeof(d));
	std::memcpy(b.data(), &d, sizeof(d));
	return b;
}

std::vector<uint8_t>
cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> b;
	for (auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

TEST(VplsControl, WalksMessagesAndKeepsTheLastSend)
{
	const auto first = cmsg(0, VPLS_CMSG_SEND, send_data(1, 2, 1, 0, 3, 0));
	const auto last = cmsg(0, VPLS_CMSG_SEND, send_data(7, 8, 2, 1, 9, 1));
	const auto other_type = cmsg(0, 5, {1, 2, 3});		// 15 bytes, stepped by 16
	const auto other_level = cmsg(1, VPLS_CMSG_SEND, {});	// not ours, however short
	struct {
		const char *name;
		std::vector<uint8_t> bytes;
		int result;
		uint32_t rcv, out;
	} cases[] = {
	    {"none", {}, 0, 0, 0},
	    {"one", first, 0, 1, 2},
	    {"last wins", cat({first, other_type, last}), 0, 7, 8},
	    {"others skipped", cat({other_level, other_type, first}), 0, 1, 2},
	    {"send too short", cmsg(0, VPLS_CMSG_SEND, std::vector<uint8_t>(15)), -1, 0, 0},
	    {"header cut", cat({first, std::vector<uint8_t>(8)}), -1, 0, 0},
	    {"length under header", cmsg(0, 5, std::vector<uint8_t>(4), 11), -1, 0, 0},
	    {"length past end", cmsg(0, 5, std::vector<uint8_t>(4), 40), -1, 0, 0},
	    {"zero length", cmsg(0, 5, std::vector<uint8_t>(4), 0xffffffffu), -1, 0, 0},
	};
	for (auto &c : cases) {
		vpls_cmsg_send_data d;
		std::memset(&d, 0xee, sizeof(d));
		const int r = parse_vpls_control_bytes(c.bytes.data(), c.bytes.size(), &d);
		EXPECT_EQ(r, c.result) << c.name;
		if (r == 0) {
			EXPECT_EQ(d.rcv_ifl_index, c.rcv) << c.name;
			EXPECT_EQ(d.out_ifl_index, c.out) << c.name;
		}
	}
	vpls_cmsg_send_data d;
	const auto both = cat({first, last});
	ASSERT_EQ(parse_vpls_control_bytes(both.data(), both.size(), &d), 0);
	EXPECT_EQ(d.flood, 2);
	EXPECT_EQ(d.inject, 1);
	EXPECT_EQ(d.table_index, 9);
	EXPECT_EQ(d.overwrite_smac, 1);
}

TEST(VplsControl, ReadsAChainOfBuffers)
{
	const auto b = cat({cmsg(0, 5, {1}), cmsg(0, VPLS_CMSG_SEND, send_data(4, 5, 0, 0, 0, 0))});
	mbuf *m = inettest::make_mbuf(b, 0, 10);	// split inside the second header
	ASSERT_NE(m->next, nullptr);
	vpls_cmsg_send_data d;
	ASSERT_EQ(parse_vpls_control(m, &d), 0);
	EXPECT_EQ(d.rcv_ifl_index, 4u);
	EXPECT_EQ(d.out_ifl_index, 5u);
	m_freem(m);
}

// ----- sockets

// What a device was given to send.
struct sent_frame {
	std::vector<uint8_t> bytes;
	int32_t flags;
	uint32_t out_index, rcv_index;
	int flood_tag;		// the flood tag's value, -1 without one
};
std::vector<sent_frame> *sent;

int
capture(ifd *, mbuf *m)
{
	sent_frame f = {inettest::packet_bytes(m), m->flags, m_pkthdr(m).lookup_ifl_index,
	    m_pkthdr(m).rcv_ifl_index, -1};
	if (m_tag *t = m_tag_find(m, VPLS_FLOOD_TAG, nullptr); t != nullptr && t->len == 4) {
		uint32_t v;
		std::memcpy(&v, t + 1, 4);
		f.flood_tag = int(v);
	}
	if (sent != nullptr)
		sent->push_back(f);
	m_freem(m);
	return 0;
}

struct sending_unit : vpls_unit {
	sockaddr_dl sdl = {};
	sending_unit(const char *name, uint16_t table, uint8_t mac_last) : vpls_unit(name, table)
	{
		sdl.sdl_len = sizeof(sdl);
		sdl.sdl_alen = ETHER_ADDR_LEN;
		const uint8_t mac[6] = {0x02, 0, 0, 0, 0, mac_last};
		std::memcpy(sdl.sdl_data, mac, 6);
		dev.ifd_lladdr = &sdl;
		dev.ifd_m.output = capture;
	}
};

int cookie_calls;
int
test_cookie(void *, ifl *l, int kind, uint8_t *dst, uint32_t *len)
{
	cookie_calls++;
	dst[0] = 0xc0;
	dst[1] = uint8_t(kind);
	dst[2] = uint8_t(l != nullptr ? l->ifl_index : 0);
	*len = 3;
	return 0;
}

class VplsSocket : public ::testing::Test {
protected:
	std::vector<socket *> sockets;
	std::vector<sent_frame> frames;

	static void SetUpTestSuite()
	{
		static bool done;
		if (!done)
			ifq_init(&vpls_intrq, "vpls_inq", 200000, 200, 0);
		done = true;
	}
	void SetUp() override { sent = &frames; }
	void TearDown() override
	{
		sent = nullptr;
		vpls_get_bmcast_cookie = nullptr;
		for (socket *so : sockets) {
			if (so->so_pcb != nullptr)
				EXPECT_EQ(vpls_usrreqs.pru_detach(so), 0);
			sbflush(&so->so_rcv);
			sodealloc(so);
		}
		while (mbuf *m = ifq_dequeue(&vpls_intrq))
			m_freem(m);
		EXPECT_EQ(vpls_cb_list, nullptr);
	}

	socket *bare(ucred *cred)
	{
		socket *so = soalloc(M_NOWAIT);
		so->so_type = SOCK_RAW;
		so->so_proto = &vplssw[0];
		so->so_cred = crhold(cred);
		so->so_count = 1;
		sockets.push_back(so);
		return so;
	}
	socket *open()
	{
		socket *so = bare(thread0.td_ucred);
		EXPECT_EQ(vpls_usrreqs.pru_attach(so, 0, &thread0), 0);
		return so;
	}
	static vpls_pcb *pcb(socket *so) { return static_cast<vpls_pcb *>(so->so_pcb); }

	static int setopt(socket *so, int name, int v, size_t len = sizeof(int))
	{
		sockopt s = {SOPT_SET, 0, name, &v, len, nullptr};
		return vpls_ctloutput(so, &s);
	}
	static int getopt(socket *so, int name, int *v)
	{
		sockopt s = {SOPT_GET, 0, name, v, sizeof(*v), nullptr};
		return vpls_ctloutput(so, &s);
	}

	static mbuf *frame(uint32_t rcv = 0, size_t len = 60)
	{
		std::vector<uint8_t> b(len);
		for (size_t i = 0; i < len; i++)
			b[i] = uint8_t(0x10 + i);
		return inettest::make_mbuf(b, rcv);
	}
	static mbuf *control(const std::vector<uint8_t> &b)
	{
		return b.empty() ? nullptr : inettest::make_mbuf(b, 0);
	}
	static int send(socket *so, mbuf *m, const std::vector<uint8_t> &ctl)
	{
		return vpls_usrreqs.pru_send(so, 0, m, nullptr, control(ctl), nullptr);
	}
	static std::vector<uint8_t> ctl(uint32_t rcv, uint32_t out, uint8_t flood = 0,
	    uint8_t inject = 0, uint16_t table = 0, uint8_t smac = 0)
	{
		return cmsg(0, VPLS_CMSG_SEND, send_data(rcv, out, flood, inject, table, smac));
	}

	// The records a socket holds: each with its control part's bytes.
	struct record {
		std::vector<uint8_t> data, control;
		bool had_control;
	};
	static std::vector<record> received(socket *so)
	{
		std::vector<record> out;
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt) {
			record rec = {{}, {}, false};
			for (mbuf *m = r; m != nullptr; m = m->next) {
				auto &to = m->type == MT_CONTROL ? rec.control : rec.data;
				rec.had_control |= m->type == MT_CONTROL;
				to.insert(to.end(), m->data, m->data + m->len);
			}
			out.push_back(rec);
		}
		return out;
	}
};

TEST_F(VplsSocket, AttachNeedsPrivilegeAndARawSocketWithoutAControlBlock)
{
	ucred *user = crget();
	user->cr_uid = user->cr_ruid = 1000;
	user->cr_uidinfo = thread0.td_ucred->cr_uidinfo;
	socket *so = bare(user);
	EXPECT_EQ(vpls_usrreqs.pru_attach(so, 0, nullptr), EACCES);	// by the socket's owner
	ucred *saved = thread0.td_ucred;
	thread0.td_ucred = user;
	EXPECT_EQ(vpls_usrreqs.pru_attach(so, 0, &thread0), EACCES);	// by the caller
	thread0.td_ucred = saved;
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(so->so_rcv.sb_hiwat, 0u);
	EXPECT_EQ(vpls_cb_list, nullptr);
	user->cr_uidinfo = nullptr;
	crfree(user);

	socket *a = open();
	EXPECT_EQ(a->so_rcv.sb_hiwat, 32768u);
	EXPECT_EQ(a->so_snd.sb_hiwat, 32768u);
	EXPECT_EQ(vpls_usrreqs.pru_attach(a, 0, &thread0), EINVAL);	// has one
	socket *dgram = bare(thread0.td_ucred);
	dgram->so_type = SOCK_DGRAM;
	EXPECT_EQ(vpls_usrreqs.pru_attach(dgram, 0, &thread0), EINVAL);
	socket *b = open();
	EXPECT_EQ(vpls_cb_list, pcb(b));	// new ones at the head
	EXPECT_EQ(pcb(b)->vp_next, pcb(a));
	EXPECT_EQ(vpls_usrreqs.pru_detach(b), 0);
	EXPECT_EQ(vpls_cb_list, pcb(a));
	EXPECT_EQ(vpls_usrreqs.pru_abort(a), 0);
	EXPECT_EQ(vpls_cb_list, nullptr);
	EXPECT_NE(a->so_state & SS_ISDISCONNECTED, 0);
	// Without a control block.
	EXPECT_EQ(vpls_usrreqs.pru_detach(a), EINVAL);
	EXPECT_EQ(vpls_usrreqs.pru_abort(a), EINVAL);
	EXPECT_EQ(vpls_usrreqs.pru_sense(a, nullptr), EINVAL);
	EXPECT_EQ(vpls_usrreqs.pru_shutdown(a), EINVAL);
	EXPECT_EQ(send(a, frame(), ctl(0, 1)), EINVAL);
	int v;
	EXPECT_EQ(getopt(a, VPLS_SO_TABLE, &v), EINVAL);
}

TEST_F(VplsSocket, OptionsSetAndGet)
{
	socket *so = open();
	struct {
		int name, set, get;
	} cases[] = {
	    {VPLS_SO_L2INFO, 7, 1}, {VPLS_SO_L2INFO, 0, 0},
	    {VPLS_SO_ALL_TABLES, -3, 1}, {VPLS_SO_ALL_TABLES, 0, 0},
	    {VPLS_SO_TABLE, 5, 5}, {VPLS_SO_KIND, 2, 2}, {VPLS_SO_PROTO, 103, 103},
	};
	for (auto &c : cases) {
		EXPECT_EQ(setopt(so, c.name, c.set), 0) << c.name;
		int v = -1;
		EXPECT_EQ(getopt(so, c.name, &v), 0) << c.name;
		EXPECT_EQ(v, c.get) << c.name;
	}
	for (int name : {VPLS_SO_TABLE, VPLS_SO_KIND, VPLS_SO_PROTO}) {
		EXPECT_EQ(setopt(so, name, -1), EINVAL) << name;
		int v = -1;
		EXPECT_EQ(getopt(so, name, &v), 0);
		EXPECT_GE(v, 0) << "a refused value is not kept";
	}
	int v;
	for (int name : {int(VPLS_SO_ADD_TABLE), int(VPLS_SO_DEL_TABLE), 21, 29})
		EXPECT_EQ(getopt(so, name, &v), EINVAL) << name;
	EXPECT_EQ(setopt(so, 29, 1), EINVAL);
	EXPECT_NE(setopt(so, VPLS_SO_TABLE, 9, 2), 0);	// shorter than 4 bytes
	EXPECT_EQ(getopt(so, VPLS_SO_TABLE, &v), 0);
	EXPECT_EQ(v, 5);
	sockopt odd = {sopt_dir(2), 0, VPLS_SO_TABLE, &v, sizeof(v), nullptr};
	EXPECT_EQ(vpls_ctloutput(so, &odd), ENOPROTOOPT);
	EXPECT_EQ(vpls_usrreqs.pru_sense(so, nullptr), 0);
	EXPECT_EQ(vpls_usrreqs.pru_shutdown(so), 0);
	EXPECT_NE(so->so_snd.sb_state & SBS_CANTSENDMORE, 0);
}

TEST_F(VplsSocket, SendsOutOfAUnitAndRefusesUnusableDestinations)
{
	added_instance inst("vplsk-send");
	const uint16_t ti = inst.index();
	sending_unit out("vplsk-o0", ti, 0x31), in("vplsk-i0", ti, 0x32);
	vpls_unit stranger("vplsk-s0", uint16_t(ti + 1000));	// a table that does not exist
	socket *so = open();
	const u_int mbufs = mbstat.m_mbufs;

	struct {
		const char *name;
		std::vector<uint8_t> c;
	} refused[] = {
	    {"no control", {}},
	    {"nothing named", ctl(0, 0)},
	    {"unknown out unit", ctl(0, 999999)},
	    {"out unit without table", ctl(0, stranger.index())},
	    {"unknown receiving unit", ctl(999999, out.index())},
	    {"receiving only, no flood", ctl(in.index(), 0)},
	    {"malformed", cmsg(0, VPLS_CMSG_SEND, {1, 2, 3})},
	    {"inject into unknown table", ctl(0, 0, 0, 1, uint16_t(ti + 1000))},
	    {"inject into no unit", ctl(0, 0, 0, 1, 0)},
	    {"inject as received on a unit outside instances", ctl(stranger.index(), out.index(), 0, 1)},
	    {"source MAC without a device", ctl(0, 0, 0, 1, ti, 1)},
	};
	for (auto &c : refused)
		EXPECT_EQ(send(so, frame(), c.c), ENETDOWN) << c.name;
	EXPECT_EQ(send(so, nullptr, ctl(0, out.index())), ENOBUFS);
	EXPECT_TRUE(frames.empty());
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "refused frames and controls are released";

	ASSERT_EQ(send(so, frame(), ctl(in.index(), out.index(), 0, 0, 0, 1)), 0);
	ASSERT_EQ(frames.size(), 1u);
	const sent_frame &f = frames[0];
	EXPECT_EQ(f.out_index, out.index());
	EXPECT_EQ(f.rcv_index, in.index());
	EXPECT_EQ(f.flood_tag, -1);
	EXPECT_EQ(f.flags & VPLS_FLOOD_MFLAGS, 0);
	const std::vector<uint8_t> smac(f.bytes.begin() + 6, f.bytes.begin() + 12);
	EXPECT_EQ(smac, (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x31})) << "the out device's MAC";
	EXPECT_EQ(f.bytes[0], 0x10);
	EXPECT_EQ(f.bytes.size(), 60u);

	// A frame too short to carry a source address is not grown into one.
	EXPECT_EQ(send(so, frame(0, 8), ctl(0, out.index(), 0, 0, 0, 1)), ENETDOWN);
	// A device without an address gives zeros.
	out.dev.ifd_lladdr = nullptr;
	ASSERT_EQ(send(so, frame(), ctl(0, out.index(), 0, 0, 0, 1)), 0);
	EXPECT_EQ(std::vector<uint8_t>(frames.back().bytes.begin() + 6,
	    frames.back().bytes.begin() + 12), std::vector<uint8_t>(6, 0));
}

TEST_F(VplsSocket, FloodsOutOfTheReceivingUnitWithCookieAndTag)
{
	added_instance inst("vplsk-flood");
	sending_unit in("vplsk-i1", inst.index(), 0x41);
	socket *so = open();
	// Without the platform hook: no cookie.
	ASSERT_EQ(send(so, frame(), ctl(in.index(), 0, 1, 0, 0, 1)), 0);
	vpls_get_bmcast_cookie = test_cookie;
	ASSERT_EQ(send(so, frame(), ctl(in.index(), 0, 2)), 0);
	ASSERT_EQ(frames.size(), 2u);
	for (auto &f : frames) {
		EXPECT_EQ(f.out_index, in.index());
		EXPECT_EQ(f.flood_tag, int(VPLS_FLOOD_TAG_VALUE));
		EXPECT_EQ(f.flags & VPLS_FLOOD_MFLAGS, VPLS_FLOOD_MFLAGS);
	}
	EXPECT_EQ(frames[0].bytes.size(), 60u);
	EXPECT_EQ(frames[0].bytes[6 + 5], 0x41) << "source MAC of the receiving unit's device";
	ASSERT_EQ(frames[1].bytes.size(), 63u);
	EXPECT_EQ(frames[1].bytes[0], 0xc0);
	EXPECT_EQ(frames[1].bytes[1], 2) << "flag 0x2 asks for cookie kind 2";
	EXPECT_EQ(frames[1].bytes[2], uint8_t(in.index())) << "names the unit sent out of";
	EXPECT_EQ(frames[1].bytes[3], 0x10);

	// A cookie the platform cannot give stops the send.
	vpls_get_bmcast_cookie = [](void *, ifl *, int, uint8_t *, uint32_t *) { return 5; };
	const u_int mbufs = mbstat.m_mbufs;
	EXPECT_EQ(send(so, frame(), ctl(in.index(), 0, 1)), ENOBUFS);
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	EXPECT_EQ(frames.size(), 2u);
}

TEST_F(VplsSocket, InjectionQueuesTheFrameAsReceivedOnTheTablesLocalUnit)
{
	added_instance inst("vplsk-inject");
	const uint16_t ti = inst.index();
	ifl *local = iflocal_find(ti);
	ASSERT_NE(local, nullptr);
	ASSERT_NE(vpls_ifl_family(local), nullptr);
	socket *so = open();
	ASSERT_EQ(send(so, frame(), ctl(0, 0, 0, 1, ti)), 0);
	mbuf *m = ifq_dequeue(&vpls_intrq);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, local->ifl_index);
	EXPECT_EQ(m_pkthdr(m).len, 60);
	m_freem(m);
	EXPECT_TRUE(frames.empty());

	// A full queue drops the frame and counts it.
	const int drops = vpls_intrq.ifq_drops;
	for (int i = 0; i < 201; i++)
		ASSERT_EQ(send(so, frame(), ctl(0, 0, 0, 1, ti)), 0);
	EXPECT_EQ(vpls_intrq.ifq_count, 200);
	EXPECT_EQ(vpls_intrq.ifq_drops, drops + 1);
}

TEST_F(VplsSocket, DeliversByTableKindAndProtocolTheLastGettingTheFrame)
{
	added_instance i5("vplsk-five"), i7("vplsk-seven", true);
	vrtb *t5 = i5.v(), *t7 = i7.v();
	vpls_unit u5("vplsk-d5", t5->vrtb_rtb.rtb_index), u7("vplsk-d7", t7->vrtb_rtb.rtb_index);
	socket *a = open(), *b = open(), *other_kind = open(), *other_proto = open();
	for (socket *so : {a, b, other_kind, other_proto}) {
		ASSERT_EQ(setopt(so, VPLS_SO_TABLE, t5->vrtb_rtb.rtb_index), 0);
		ASSERT_EQ(setopt(so, VPLS_SO_KIND, 2), 0);
		ASSERT_EQ(setopt(so, VPLS_SO_PROTO, 103), 0);
	}
	ASSERT_EQ(setopt(other_kind, VPLS_SO_KIND, 1), 0);
	ASSERT_EQ(setopt(other_proto, VPLS_SO_PROTO, 2), 0);
	uint8_t key[32] = {};
	key[20] = 103;

	mbuf *m = frame(u5.index());
	ASSERT_EQ(vpls_proto_input(m, 2, key), 1);
	// The list runs from the newest; the oldest match, a, gets the frame itself.
	ASSERT_EQ(a->so_rcv.sb_mb, m);
	auto ra = received(a), rb = received(b);
	ASSERT_EQ(ra.size(), 1u);
	ASSERT_EQ(rb.size(), 1u);
	EXPECT_EQ(ra[0].data, rb[0].data);
	EXPECT_FALSE(ra[0].had_control);
	EXPECT_TRUE(received(other_kind).empty());
	EXPECT_TRUE(received(other_proto).empty());

	mbuf *m7 = frame(u7.index());
	EXPECT_EQ(vpls_proto_input(m7, 2, key), 0) << "nobody wants table 7 yet";
	m_freem(m7);
	// With an interest in table 7 (an IPv4 table of that index exists), a
	// socket hears table 7 only.
	ASSERT_EQ(setopt(a, VPLS_SO_ADD_TABLE, t7->vrtb_rtb.rtb_index), 0);
	EXPECT_NE(t7->vrtb_flags & VRTB_SNOOPED, 0u);
	EXPECT_EQ(t7->vrtb_snoop_count, 1u);
	ASSERT_EQ(setopt(a, VPLS_SO_ADD_TABLE, t7->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(t7->vrtb_snoop_count, 1u) << "a second add counts once";
	ASSERT_EQ(vpls_proto_input(frame(u7.index()), 2, key), 1);
	EXPECT_EQ(received(a).size(), 2u);
	EXPECT_EQ(received(b).size(), 1u);
	mbuf *again5 = frame(u5.index());
	ASSERT_EQ(vpls_proto_input(again5, 2, key), 1);
	EXPECT_EQ(received(a).size(), 2u) << "table 5 no longer";
	EXPECT_EQ(received(b).size(), 2u);
	// A frame without a receiving unit reaches every table's sockets.
	ASSERT_EQ(vpls_proto_input(frame(0), 2, key), 1);
	EXPECT_EQ(received(a).size(), 3u);
	EXPECT_EQ(received(b).size(), 3u);

	// Removing an interest the socket never added leaves the mark alone.
	ASSERT_EQ(setopt(b, VPLS_SO_DEL_TABLE, t7->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(t7->vrtb_snoop_count, 1u);
	// Closing the socket gives the mark back.
	ASSERT_EQ(vpls_usrreqs.pru_detach(a), 0);
	EXPECT_EQ(t7->vrtb_snoop_count, 0u);
	EXPECT_EQ(t7->vrtb_flags & VRTB_SNOOPED, 0u);
}

TEST_F(VplsSocket, AddingAnUnknownIpv4TableIsNoInterest)
{
	added_instance inst("vplsk-interest", true);
	vrtb *t = inst.v();
	socket *so = open();
	ASSERT_EQ(setopt(so, VPLS_SO_ADD_TABLE, t->vrtb_rtb.rtb_index + 3000), 0);
	EXPECT_EQ(pcb(so)->vpls_vpn_interests, nullptr);
	EXPECT_EQ(pcb(so)->vp_interest_count, 0u);
	ASSERT_EQ(setopt(so, VPLS_SO_ADD_TABLE, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(pcb(so)->vp_interest_count, 1u);
	ASSERT_EQ(setopt(so, VPLS_SO_DEL_TABLE, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(pcb(so)->vp_interest_count, 0u);
	EXPECT_EQ(pcb(so)->vpls_vpn_interests, nullptr) << "the last one destroys the set";
	EXPECT_EQ(t->vrtb_snoop_count, 0u);
}

TEST_F(VplsSocket, AllTablesAndLayer2Information)
{
	added_instance inst("vplsk-l2info");
	vrtb *t = inst.v();
	vpls_unit u("vplsk-l2", t->vrtb_rtb.rtb_index);
	socket *all = open(), *info = open();
	ASSERT_EQ(setopt(all, VPLS_SO_ALL_TABLES, 1), 0);
	ASSERT_EQ(setopt(all, VPLS_SO_TABLE, t->vrtb_rtb.rtb_index + 1), 0);
	ASSERT_EQ(setopt(info, VPLS_SO_TABLE, t->vrtb_rtb.rtb_index), 0);
	ASSERT_EQ(setopt(info, VPLS_SO_L2INFO, 1), 0);
	uint8_t key[32] = {};

	mbuf *m = frame(u.index());
	m_tag *tag = m_tag_alloc(0, VPLS_L2_INFO_TAG, sizeof(vpls_l2_info_tag), M_NOWAIT);
	vpls_l2_info_tag l2 = {u.index(), 8, 1, 0, {0x00, 0x64, 2, 0, 0, 0, 0, 9, 0xaa, 0xbb}};
	std::memcpy(tag + 1, &l2, sizeof(l2));
	m_tag_prepend(m, tag);
	ASSERT_EQ(vpls_proto_input(m, 0, key), 1);

	auto ra = received(all), ri = received(info);
	ASSERT_EQ(ra.size(), 1u);
	ASSERT_EQ(ri.size(), 1u);
	EXPECT_TRUE(ra[0].had_control);
	EXPECT_TRUE(ra[0].control.empty()) << "asked for all tables only: an empty control";
	ASSERT_EQ(ri[0].control.size(), 8u + 32u);
	cmsghdr h;
	std::memcpy(&h, ri[0].control.data(), sizeof(h));
	EXPECT_EQ(h.cmsg_len, 40u);
	EXPECT_EQ(h.cmsg_level, 0);
	EXPECT_EQ(h.cmsg_type, VPLS_CMSG_L2INFO);
	const uint8_t *d = ri[0].control.data() + 12;
	EXPECT_EQ(d[0], 28);
	EXPECT_EQ(d[1], 18);
	uint32_t idx;
	std::memcpy(&idx, d + 4, 4);
	EXPECT_EQ(idx, u.index());
	EXPECT_EQ(std::memcmp(d + 12, &l2, 16), 0) << "the tag's first 8 + L bytes";

	// A tag claiming more layer-2 bytes than it holds is not copied out.
	mbuf *bad = frame(u.index());
	tag = m_tag_alloc(0, VPLS_L2_INFO_TAG, sizeof(vpls_l2_info_tag), M_NOWAIT);
	l2.l2_len = 200;
	std::memcpy(tag + 1, &l2, sizeof(l2));
	m_tag_prepend(bad, tag);
	ASSERT_EQ(vpls_proto_input(bad, 0, key), 1);
	ri = received(info);
	ASSERT_EQ(ri.size(), 2u);
	EXPECT_TRUE(ri[1].had_control);
	EXPECT_TRUE(ri[1].control.empty());
}

} // namespace
