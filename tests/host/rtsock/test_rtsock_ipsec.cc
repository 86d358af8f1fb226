// IPsec through the routing socket: SA requests and their refusals, gets
// and walks, reports to classic listeners and the SA records read in
// ifstate mode (key blocks only for privileged readers), the SA index
// held until the delete is seen, SA counters, and PKCS requests relayed
// to the card (or answered in test mode) with their answers going to the
// requesting socket alone as type-45 reports.

#include <string>
#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netkey/ipsec_pkcs.h"
#include "sys/syslog.h"
#include "netipsec/ipsec_log.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"
#include "machine/host_reset.h"
#include "sys/sysctl.h"
#include "netpfe/families/if_pfe_es.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netrtsock/rtsock_ipsec_ifstate.h"
#include "netrtsock/rtsock_ipsec_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"

#include "request_socket.h"
#include "ifstate_stack.h"
#include "rt_ifstate_boot.h"

namespace kernel {

namespace {

// Subscription masks for the listener helpers: rts_sadblisteners follows bit 26 and
// rts_pkcsreplylisteners follows bit 17.
constexpr uint64_t SA_BIT = 1ull << 26, PKCS_BIT = 1ull << 17;
// The two keys use distinct bytes from separate ranges, a1 to b4 here and c1 to d0 below, so a
// search for even eight of them tells which key turned up in a message.
const uint8_t AUTH_KEY[20] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
    0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4};
const uint8_t ENC_KEY[16] = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0};

// One SA request as the key daemon writes it.
struct sa_req {
	uint8_t op = SADB_OP_ADD;
	uint8_t version = RTS_IPSEC_VERSION;
	// Written to the header as it stands and also used to size the fixed part, so a request can
	// claim a shorter one than the struct has.
	uint16_t fixlen = RTS_SADB_FIXLEN;
	// sa_bytes adds the NUL; an empty name sends no name item at all, not a lone NUL.
	std::string name = "sa1";
	uint32_t spi = 0x1234, ifl_index = 0;
	uint16_t direction = SADB_DIR_OUT, satype = SADB_SATYPE_MAN;
	uint8_t af = AF_INET, proto = 50;
	std::vector<uint8_t> auth, iv, enc, src, dst;
	// Applied before the length field is filled in, so the message stays consistent with itself:
	// only its items or fixed part come out short or long.
	int32_t total_adjust = 0;	// added to the length of the message
	int32_t auth_len_adjust = 0;	// added to the length field only
};

// HMAC-SHA1 (3) for 160-bit keys, Blowfish-CBC (7) for the others.
std::vector<uint8_t>
key_block(uint16_t bits, const uint8_t *key, size_t n)
{
	// Four bytes of header, algorithm then bit count, come before the key. The bit count and n are
	// independent on purpose: 160 bits with n = 16 claims 20 key bytes and carries 16.
	std::vector<uint8_t> b(4 + n);
	const uint16_t alg = bits == 160 ? 3 : 7;
	memcpy(b.data(), &alg, 2);
	memcpy(b.data() + 2, &bits, 2);
	memcpy(b.data() + 4, key, n);
	return b;
}

// An IPv4 socket address: its own length (16) in the first byte, the family in the second, the
// address from the fifth. Tests spoil the first byte to make the length wrong.
std::vector<uint8_t>
sin4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return {16, 2, 0, 0, a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Rounds the whole buffer and not just the item, so it relies on the fixed part before it being a
// multiple of four. Five bytes of item take eight; the fill is zero and the length fields don't
// count it.
void
pad_append(std::vector<uint8_t> &out, const std::vector<uint8_t> &item)
{
	out.insert(out.end(), item.begin(), item.end());
	out.resize((out.size() + 3) & ~size_t(3));
}

// Lays out a request as fixed part, then padded items, then the total length. Every length field
// comes from the item really sent, except where an adjustment in the request makes it lie.
std::vector<uint8_t>
sa_bytes(const sa_req &r)
{
	rts_sadb_msg f = {};
	f.hdr.rtm_version = r.version;
	f.hdr.rtm_type = RTS_SADB_TYPE;
	f.hdr.rtm_op = r.op;
	f.hdr.rtm_fixlen = r.fixlen;
	f.ifl_index = r.ifl_index;
	f.satype = r.satype;
	f.mode = SADB_MODE_TUNNEL;
	f.af = r.af;
	f.direction = r.direction;
	f.spi = r.spi;
	f.proto = r.proto;
	std::vector<uint8_t> name(r.name.begin(), r.name.end());
	if (!name.empty())
		name.push_back(0);
	// Counts the NUL: "sa1" is sent as 4.
	f.name_len = uint8_t(name.size());
	// Only the field moves, not the bytes sent. With 64 added to a 24-byte block the message
	// claims 88 bytes that it does not hold.
	f.auth_len = uint16_t(r.auth.size() + r.auth_len_adjust);
	f.iv_len = uint16_t(r.iv.size());
	f.enc_len = uint16_t(r.enc.size());
	f.src_len = uint8_t(r.src.size());
	f.dst_len = uint8_t(r.dst.size());
	std::vector<uint8_t> out(reinterpret_cast<uint8_t *>(&f),
	    reinterpret_cast<uint8_t *>(&f) + sizeof f);
	// A fixlen below the size of the struct cuts its tail off here; a larger one would be filled
	// with zeros.
	out.resize(r.fixlen);
	// The order of the items on the wire. None carries a tag, so a reader finds each one only by
	// adding up the padded lengths before it.
	const std::vector<uint8_t> *items[] = {&name, &r.auth, &r.iv, &r.enc, &r.src, &r.dst};
	for (const auto *item : items)
		pad_append(out, *item);
	out.resize(size_t(int32_t(out.size()) + r.total_adjust));
	const uint32_t len = uint32_t(out.size());
	// The total length sits at offset 8 and is written last, since it has to cover the padding and
	// the adjustment.
	memcpy(out.data() + 8, &len, 4);
	return out;
}

// The comparison is signed, so a buffer shorter than the pattern, or a negative n from a failed
// read, gives false without touching the buffer.
bool
contains(const uint8_t *buf, int n, const uint8_t *what, size_t len)
{
	for (int i = 0; i + int(len) <= n; i++)
		if (memcmp(buf + i, what, len) == 0)
			return true;
	return false;
}

struct IpsecTest : RequestSocketTest<4096> {

	void SetUp() override
	{
		rt_ifstate_test_boot([] {
			rts_ipsec_ifstate_init(nullptr);
			rts_ipsec_init(nullptr);
		});
		SocketTest::SetUp();
	}

	void TearDown() override
	{
		// These are globals that tests switch. Left set, the next test would get test-mode answers
		// or send to a stale card function.
		pkcs_testing = 0;
		pkcs_card_send = nullptr;
		// Some tests leave their SAs in place, such as "one" and "two" of the walk; the next test
		// expects an empty table.
		ipsec_sadb_flush();
		SocketTest::TearDown();
	}

	int rsock(bool privileged = true) { return route_sock(privileged); }


	// The request's error, 0, or the reply's length (in buf) for gets.
	int send_sa(int s, const sa_req &r) { return request(s, sa_bytes(r), r.op == SADB_OP_GET || r.op == SADB_OP_GET_NEXT); }

	// The SA messages the socket has to read now.
	std::vector<std::vector<uint8_t>> drain(int s, uint8_t type = RTS_SADB_TYPE)
	{
		// The qualifier is needed: a plain drain(s, type) would find this function again and
		// recurse.
		return RequestSocketTest::drain(s, type);
	}

	// Copies at most the struct's size and leaves the rest zero, so a short message reads as zero
	// fields and not as stray memory.
	static rts_sadb_msg fixed(const std::vector<uint8_t> &m)
	{
		rts_sadb_msg f = {};
		memcpy(&f, m.data(), m.size() < sizeof f ? m.size() : sizeof f);
		return f;
	}

	// A complete request with both keys and both addresses, outbound by default. It is accepted
	// from a privileged socket, so tests can change one thing and know what caused the outcome.
	sa_req keyed(const char *name = "sa1")
	{
		sa_req r;
		r.name = name;
		r.auth = key_block(160, AUTH_KEY, sizeof AUTH_KEY);
		r.enc = key_block(128, ENC_KEY, sizeof ENC_KEY);
		r.src = sin4(192, 0, 2, 1);
		r.dst = sin4(192, 0, 2, 2);
		return r;
	}
};

TEST_F(IpsecTest, SaRequestsAreCheckedBeforeUse)
{
	int s = rsock();
	struct row {
		const char *what;
		sa_req r;
		int error;
	} rows[] = {
		{"message shorter than the fixed part", [] { sa_req r; r.fixlen = 80; r.name = "";
		    return r; }(), EMSGSIZE},
		{"fixed part too short", [] { sa_req r; r.fixlen = 84; r.name = ""; r.total_adjust = 4;
		    // 84 bytes of fixed part and 4 added give an 88-byte message: the total is long enough
		    // and only the declared fixed part is wrong, hence EINVAL where the row above gets
		    // EMSGSIZE.
		    return r; }(), EINVAL},
		{"add-and-get", [] { sa_req r; r.op = 8; return r; }(), EOPNOTSUPP},
		{"items past the message", [] { sa_req r; r.auth_len_adjust = 64; r.auth = key_block(
		    160, AUTH_KEY, 20); return r; }(), EMSGSIZE},
		{"authentication block shorter than its key", [] { sa_req r; r.auth = key_block(
		    160, AUTH_KEY, 16); return r; }(), EMSGSIZE},
		{"a key block of two bytes", [] { sa_req r; r.auth = {1, 2}; return r; }(), EMSGSIZE},
		{"refused IV count", [] { sa_req r; r.iv = {0xfc, 0xff, 0xff, 0xff, 0, 0, 0, 0};
		    // Read little-endian the count is 0xfffffffc. Adding the four bytes of the count
		    // itself wraps to 0 in 32 bits, so a check of that sum alone would let it through.
		    return r; }(), EMSGSIZE},
		{"IV block shorter than its count", [] { sa_req r; r.iv = {8, 0, 0, 0, 1, 2};
		    // The count promises 8 bytes and 2 follow.
		    return r; }(), EMSGSIZE},
		{"address without its own length", [] { sa_req r; r.src = sin4(1, 2, 3, 4);
		    // The first byte of the address is its own length; 0 is refused although the item is
		    // 16 bytes long.
		    r.src[0] = 0; return r; }(), EMSGSIZE},
		{"address longer than its field", [] { sa_req r; r.dst = sin4(1, 2, 3, 4);
		    r.dst[0] = 17; return r; }(), EMSGSIZE},
		{"name longer than an SA name", [] { sa_req r; r.name = std::string(40, 'x');
		    return r; }(), EINVAL},
		{"no name", [] { sa_req r; r.name = ""; return r; }(), EINVAL},
		{"a change (there is none)", [] { sa_req r; r.op = SADB_OP_CHANGE; return r; }(), EINVAL},
		{"delete of no SA", [] { sa_req r; r.op = SADB_OP_DELETE; return r; }(), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send_sa(s, c.r), c.error);
	}
	// An empty table also shows that no refusal left a half-made entry behind.
	EXPECT_EQ(ift_getnext(&sadb_iftable, 0, 0), nullptr) << "nothing was added";
	int u = rsock(false);
	// The request itself is good, so the missing privilege is the only possible cause of the
	// error.
	EXPECT_EQ(send_sa(u, keyed()), EPERM) << "only a privileged socket adds";
	do_close(u);
	do_close(s);
}

TEST_F(IpsecTest, GetsWalkAndLeaveKeysToPrivilegedReaders)
{
	int s = rsock();
	sa_req a;
	a.name = "one";
	// This SA has an authentication key and nothing else, which keeps the size of its reply easy
	// to predict.
	a.auth = key_block(160, AUTH_KEY, sizeof AUTH_KEY);
	ASSERT_EQ(send_sa(s, a), 0);
	ASSERT_EQ(send_sa(s, a), EEXIST) << "one name, one SA";
	ASSERT_EQ(send_sa(s, keyed("two")), 0);

	sa_req get;
	get.op = SADB_OP_GET;
	get.name = "one";
	int n = send_sa(s, get);
	// Four bytes for "one" with its NUL and 24 for the key block (4 of header, 20 of key); both
	// are multiples of four, so there is no padding.
	ASSERT_EQ(n, int(RTS_SADB_FIXLEN + 4 + 24));
	std::vector<uint8_t> m(buf, buf + n);
	rts_sadb_msg f = fixed(m);
	EXPECT_EQ(f.hdr.rtm_type, RTS_SADB_TYPE);
	EXPECT_EQ(f.auth_len, 24u) << "160 bits and four bytes";
	EXPECT_EQ(f.iv_len, 0u);
	EXPECT_EQ(f.enc_len, 0u);
	// Requests give the SPI in host order; the kernel keeps and reports it in network order.
	EXPECT_EQ(f.spi, be32(0x1234)) << "replies carry the SPI as kept";
	EXPECT_EQ(f.name_len, 4u);
	EXPECT_TRUE(contains(buf, n, AUTH_KEY, sizeof AUTH_KEY));

	// The walk: first, then the next, then nothing.
	std::vector<std::string> walk;
	sa_req next;
	next.op = SADB_OP_GET_NEXT;
	next.name = "";
	// Two SAs and the closing ENOENT take three rounds. The bound stops a walk that fails to
	// advance, which would then show up as repeated names in the comparison below.
	for (int i = 0; i < 4; i++) {
		int k = send_sa(s, next);
		// send_sa gives errors as small positive numbers and replies as lengths, so anything below
		// the fixed part is an error.
		if (k < int(RTS_SADB_FIXLEN)) {
			EXPECT_EQ(k, ENOENT) << "the walk ends";
			break;
		}
		walk.emplace_back(reinterpret_cast<char *>(buf + RTS_SADB_FIXLEN));
		// The walk keeps no state between requests here: each one continues from the name it
		// carries, and the empty name starts it.
		next.name = walk.back();
	}
	EXPECT_EQ(walk, (std::vector<std::string>{"one", "two"}));

	// An unprivileged reader gets the SA without its keys.
	int u = rsock(false);
	get.name = "two";
	n = send_sa(u, get);
	ASSERT_GT(n, int(RTS_SADB_FIXLEN));
	f = fixed(std::vector<uint8_t>(buf, buf + n));
	EXPECT_EQ(f.auth_len, 0u);
	EXPECT_EQ(f.enc_len, 0u);
	// Eight bytes are enough to catch a key that was only partly removed.
	EXPECT_FALSE(contains(buf, n, AUTH_KEY, 8));
	EXPECT_FALSE(contains(buf, n, ENC_KEY, 8));
	// The key blocks are left out and not blanked: the addresses follow the name directly, and the
	// lengths add up without a gap.
	EXPECT_EQ(uint32_t(n), RTS_SADB_FIXLEN + 4 + 16 + 16) << "name and the two addresses";
	// Its walk too: every SA, none with keys.
	next.name = "";
	for (const char *want : {"one", "two"}) {
		n = send_sa(u, next);
		ASSERT_GT(n, int(RTS_SADB_FIXLEN)) << want;
		EXPECT_STREQ(reinterpret_cast<char *>(buf + RTS_SADB_FIXLEN), want);
		f = fixed(std::vector<uint8_t>(buf, buf + n));
		EXPECT_EQ(f.auth_len, 0u) << want;
		EXPECT_FALSE(contains(buf, n, AUTH_KEY, 8)) << want;
		EXPECT_FALSE(contains(buf, n, ENC_KEY, 8)) << want;
		next.name = want;
	}
	do_close(u);
	do_close(s);
}

TEST_F(IpsecTest, ReportsCarryKeysOnlyToPrivilegedListeners)
{
	int s = rsock();
	int priv = listener(SA_BIT), plain = listener(SA_BIT, false);
	// Two listeners are open and the value is still 1, so don't read it as a count of sockets; it
	// falls to 0 below once both are closed.
	EXPECT_EQ(rts_sadblisteners, 1u);
	ASSERT_EQ(send_sa(s, keyed()), 0);
	// Asks for another SPI so that a refused change that still took effect would show in the
	// reports. The refusal itself sends none: three messages arrive for the steps below, not four.
	sa_req chg = keyed();
	chg.op = SADB_OP_CHANGE;
	chg.spi = 0x5678;
	EXPECT_EQ(send_sa(s, chg), EINVAL) << "a live SA is not refilled";
	// A change the kernel makes (a new channel) is reported.
	ipsec_sadb_entry *sa = ipsec_getnext_sadb(0);
	ASSERT_NE(sa, nullptr);
	// Called directly, as a change request over the socket is refused.
	sadb_change(sa, SADB_CHG_CHANNEL);
	// The defaults of sa_req already fit the SA to delete: "sa1", outbound.
	sa_req del;
	del.op = SADB_OP_DELETE;
	ASSERT_EQ(send_sa(s, del), 0);

	auto p = drain(priv), q = drain(plain);
	ASSERT_EQ(p.size(), 3u);
	ASSERT_EQ(q.size(), 3u);
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		// Byte 6 is the operation; add, change and delete are 1, 2 and 3, so the index gives the
		// expected value.
		EXPECT_EQ(p[i][6], i + 1) << "add, change, delete";
		EXPECT_EQ(q[i][6], i + 1);
		// For classic listeners the delete report still carries the keys, unlike the delete record
		// that ifstate readers get.
		EXPECT_TRUE(contains(p[i].data(), int(p[i].size()), AUTH_KEY, sizeof AUTH_KEY));
		EXPECT_TRUE(contains(p[i].data(), int(p[i].size()), ENC_KEY, sizeof ENC_KEY));
		EXPECT_FALSE(contains(q[i].data(), int(q[i].size()), AUTH_KEY, 8));
		EXPECT_FALSE(contains(q[i].data(), int(q[i].size()), ENC_KEY, 8));
		EXPECT_EQ(fixed(q[i]).auth_len, 0u);
	}
	// The refused change asked for 0x5678; an equal SPI shows that nothing of it was stored.
	EXPECT_EQ(fixed(p[1]).spi, fixed(p[0]).spi) << "the SA as it was added";
	EXPECT_EQ(fixed(q[1]).spi, fixed(q[0]).spi);
	do_close(priv);
	do_close(plain);
	EXPECT_EQ(rts_sadblisteners, 0u);
	do_close(s);
}

TEST_F(IpsecTest, RecordsHoldTheIndexUntilTheDeleteIsSeen)
{
	int s = rsock();
	// Two readers, so that one can fall behind the other: the index must wait for the slower one.
	int first = ifstate_listener(SA_BIT), second = ifstate_listener(SA_BIT);
	// Records carry key blocks: ifstate mode is for privileged sockets.
	int u = rsock(false);
	uint32_t mode = RTS_ASYNC_IFSTATE;
	uint64_t flags = SA_BIT;
	EXPECT_EQ(setopt(u, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
	// The subscription alone is allowed to an unprivileged socket; the switch to ifstate mode is
	// what gets refused.
	EXPECT_EQ(setopt(u, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), EPERM);
	do_close(u);
	// Empties both queues first, so that the message counts below are about this test's SAs alone.
	drain(first);
	drain(second);
	sa_req r = keyed("abc");
	r.direction = SADB_DIR_IN;
	ASSERT_EQ(send_sa(s, r), 0);
	ipsec_sadb_entry *sa = static_cast<ipsec_sadb_entry *>(ift_getnext(&sadb_iftable, 0, 0));
	ASSERT_NE(sa, nullptr);
	// Copied now because the entry must not be read after the delete, while the index is still
	// checked.
	const uint16_t index = sa->sadbe_index;
	ASSERT_NE(sa->sadbe_ifstate, nullptr);
	// The cast holds only as long as the generic record stays at the start of rts_sadb_ifstate.
	auto *rec = reinterpret_cast<rts_sadb_ifstate *>(sa->sadbe_ifstate);
	EXPECT_EQ(rec->channel_open, 1u) << "inbound SAs start open";
	EXPECT_EQ(rec->peer_channels[31], SADB_NO_CHANNEL);

	auto p = drain(first);
	ASSERT_EQ(p.size(), 1u);
	EXPECT_EQ(p[0][6], SADB_OP_ADD);
	EXPECT_TRUE(contains(p[0].data(), int(p[0].size()), AUTH_KEY, sizeof AUTH_KEY));
	(void)drain(second);

	sa_req del;
	del.op = SADB_OP_DELETE;
	del.name = "abc";
	// Must be set: the default is outbound, and this SA was added inbound.
	del.direction = SADB_DIR_IN;
	ASSERT_EQ(send_sa(s, del), 0);
	// IFT_INVALID marks an index with no entry that still can't be given out. Reusing it now would
	// let a client that hasn't read the delete take the new SA for the old one.
	EXPECT_EQ(ift_slot(&sadb_iftable, index), IFT_INVALID) << "taken while clients owe it";
	// A new SA does not take the index.
	ASSERT_EQ(send_sa(s, keyed("new")), 0);
	// The walk skips the held index, so the first entry it finds is the new SA.
	EXPECT_NE(static_cast<ipsec_sadb_entry *>(ift_getnext(&sadb_iftable, 0, 0))->sadbe_index,
	    index);
	p = drain(first);
	// The delete of "abc" and the add of "new", in the order they happened.
	ASSERT_EQ(p.size(), 2u);
	// The delete record identifies the SA and has no key blocks or addresses.
	EXPECT_EQ(p[0].size(), 92u) << "88 and the three letters with their NUL";
	EXPECT_EQ(p[0][6], SADB_OP_DELETE);
	rts_sadb_msg f = fixed(p[0]);
	EXPECT_EQ(f.name_len, 4u);
	EXPECT_EQ(f.sa_index, index);
	EXPECT_EQ(f.direction, SADB_DIR_IN);
	EXPECT_EQ(f.spi, be32(0x1234));
	EXPECT_EQ(ift_slot(&sadb_iftable, index), IFT_INVALID) << "one client has not read it";
	(void)drain(second);
	EXPECT_EQ(ift_slot(&sadb_iftable, index), 0u) << "released once every client saw it";
	do_close(first);
	do_close(second);
	do_close(s);
}

// An address item may be longer than the socket address it holds, up to
// 255 bytes: the SA keeps the address by its own length, and the fields
// behind it in the entry (device names, the unbound flag, the links to
// its name) stay as the request set them while an ifstate reader reads
// the SA's record and the SA is deleted.
TEST_F(IpsecTest, AddressItemsLongerThanTheirAddressKeepOnlyTheAddress)
{
	int s = rsock();
	int reader = ifstate_listener(SA_BIT);
	drain(reader);
	sa_req r = keyed("long");
	// The first byte stays 16, so 239 bytes of 0x1c follow the real address. 255 is the most a
	// one-byte length field can say, and the fill is not zero, so a copy by item length would
	// spoil the names and flags checked below.
	r.src.resize(255, 0x1c);
	r.dst.resize(255, 0x1c);
	ASSERT_EQ(send_sa(s, r), 0);
	auto *sa = static_cast<ipsec_sadb_entry *>(ift_getnext(&sadb_iftable, 0, 0));
	ASSERT_NE(sa, nullptr);
	EXPECT_EQ(sa->src_len, 16u);
	EXPECT_EQ(sa->dst_len, 16u);
	EXPECT_EQ(memcmp(sa->sadbe_dst, sin4(192, 0, 2, 2).data(), 16), 0);
	EXPECT_EQ(sa->sadbe_dst[16], 0u) << "nothing past the address";
	EXPECT_STREQ(sa->sadbe_ifd_name, "");
	EXPECT_STREQ(sa->sadbe_backup_ifd_name, "");
	EXPECT_FALSE(sa->unbound);
	// Copying past the address could break the links this lookup follows, which the field checks
	// above would not show.
	EXPECT_EQ(ipsec_sadb_outbound("long"), sa) << "still found under its name";

	auto p = drain(reader);
	ASSERT_EQ(p.size(), 1u);
	rts_sadb_msg f = fixed(p[0]);
	EXPECT_EQ(f.src_len, 16u) << "reported by the address's own length";
	EXPECT_EQ(f.dst_len, 16u);

	sa_req del;
	del.op = SADB_OP_DELETE;
	del.name = "long";
	ASSERT_EQ(send_sa(s, del), 0);
	EXPECT_EQ(ipsec_sadb_outbound("long"), nullptr);
	p = drain(reader);
	ASSERT_EQ(p.size(), 1u);
	EXPECT_EQ(p[0][6], SADB_OP_DELETE);
	do_close(reader);
	do_close(s);
}

TEST_F(IpsecTest, ASecondUnbindKeepsTheFirstSnapshot)
{
	Stack st;
	st.attach("es-0/0/0", 2);
	int s = rsock();
	int reader = ifstate_listener(SA_BIT);
	sa_req r = keyed("bound");
	r.ifl_index = st.unit.ifl_index;
	// Inbound, so the channel starts open and the unbind has something to close.
	r.direction = SADB_DIR_IN;
	ASSERT_EQ(send_sa(s, r), 0);
	ipsec_sadb_entry *sa = static_cast<ipsec_sadb_entry *>(ift_getnext(&sadb_iftable, 0, 0));
	ASSERT_EQ(sadbe_iff(sa), &st.fam);
	auto *rec = reinterpret_cast<rts_sadb_ifstate *>(sa->sadbe_ifstate);
	// Unbinding stores the SA's interface identity in the record, so that a delete can still name
	// the unit and device after they are gone.
	ipsec_sadb_unbind(sa);
	ASSERT_NE(rec->del_ident, nullptr);
	EXPECT_EQ(rec->del_ident->ifl_index, st.unit.ifl_index);
	EXPECT_EQ(rec->del_ident->dev_index, st.dev.ifd_index);
	EXPECT_EQ(rec->del_ident->fpc, 1u);
	EXPECT_EQ(rec->unbound, 1u);
	EXPECT_EQ(rec->channel_open, 0u);
	// Kept to compare addresses: the second unbind must neither replace the snapshot nor refill
	// it.
	const sadb_del_ident *first = rec->del_ident;
	// Bound again through a change, then unbound before the record let
	// the first go.
	sa->unbound = false;
	// A different SPI makes a refilled snapshot visible, as it would then read 0x9999 and not
	// 0x1234.
	sa->sadbe_spi = be32(0x9999);
	ipsec_sadb_unbind(sa);
	EXPECT_EQ(rec->del_ident, first);
	EXPECT_EQ(rec->del_ident->spi, be32(0x1234));
	(void)drain(reader);
	do_close(reader);
	do_close(s);
	// The flush comes before the detach because st is a local: the one in TearDown would run only
	// after the objects the SA was bound to had been destroyed.
	ipsec_sadb_flush();
	st.detach();
}

TEST_F(IpsecTest, SaCountersOfUnitsAndRefusals)
{
	Stack st;
	st.attach("es-0/0/1", 1);
	// The unit points at these two locals, so the pointers are cleared again before the stack is
	// detached.
	uint64_t first = 7, second = 5;
	st.unit.ifl_counters = &first;
	st.unit.ifl_counters2 = &second;
	int s = rsock();
	// Sends one counter request with its count and list length as given, whether or not they match
	// the list. Returns the error as a positive number, or the length of the reply; a negative
	// result means that the request was accepted but no reply was waiting.
	auto stats = [&](uint8_t op, uint16_t count, uint16_t list_len,
	    std::vector<uint32_t> idx, uint16_t fixlen = RTS_SADBS_FIXLEN) {
		// The writes below reach byte 27, so fixlen must be at least 28, the short value used in
		// the last refusal.
		std::vector<uint8_t> b(fixlen);
		rts_msghdr h = {};
		h.rtm_version = RTS_IPSEC_VERSION;
		h.rtm_type = RTS_SADBS_TYPE;
		h.rtm_op = op;
		h.rtm_fixlen = fixlen;
		memcpy(b.data(), &h, sizeof h);
		memcpy(b.data() + 24, &count, 2);
		memcpy(b.data() + 26, &list_len, 2);
		for (uint32_t i : idx)
			b.insert(b.end(), reinterpret_cast<uint8_t *>(&i),
			    reinterpret_cast<uint8_t *>(&i) + 4);
		const uint32_t len = uint32_t(b.size());
		memcpy(b.data() + 8, &len, 4);
		int n = send_bytes(s, b.data(), b.size());
		return n < 0 ? -n : recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
	};
	struct row {
		const char *what;
		// The requests run while the table is being built; the loop only compares what they
		// returned.
		int got, want;
	} rows[] = {
		{"no units", stats(4, 0, 0, {}), EMSGSIZE},
		{"more than 150 units", stats(4, 151, 604, std::vector<uint32_t>(151, 1)), EINVAL},
		{"not a get", stats(5, 1, 4, {1}), EOPNOTSUPP},
		{"list past the message", stats(4, 2, 8, {1}), EMSGSIZE},
		{"list shorter than the count", stats(4, 2, 4, {1, 2}), EMSGSIZE},
		{"fixed part too short", stats(4, 1, 4, {1}, 28), EINVAL},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.got, c.want);
	}
	const uint32_t known = st.unit.ifl_index;
	// One attached unit and one index that belongs to no unit. The unknown one does not fail the
	// request; it just gets a zero.
	int n = stats(4, 2, 8, {known, 0xfffff0});
	// The fixed part of 32, the two indexes sent back (8) and one 64-bit counter for each of them
	// (16).
	ASSERT_EQ(n, 32 + 8 + 16);
	uint16_t data_len;
	memcpy(&data_len, buf + 28, 2);
	EXPECT_EQ(data_len, 16u);
	uint64_t c[2];
	// The counters start behind the fixed part and the list, at 32 + 8.
	memcpy(c, buf + 40, 16);
	// The unit has two counter blocks, and the reply adds them: 7 + 5.
	EXPECT_EQ(c[0], 12u) << "both blocks' first counters";
	EXPECT_EQ(c[1], 0u) << "an unknown unit counts nothing";
	st.unit.ifl_counters = st.unit.ifl_counters2 = nullptr;
	do_close(s);
	st.detach();
}

// ----- PKCS

struct pkcs_req {
	uint32_t op = PKCS_RSA_SIGN, reqid = 77;
	uint16_t fixlen = PKCS_FIXLEN;
	// Indexed by the PKCS_ item constants; an item left empty is sent with length 0 and takes no
	// bytes.
	std::vector<uint8_t> items[PKCS_NITEMS];
	int32_t total_adjust = 0;
};

// Most significant byte first, filled from the end; bits that don't fit in n bytes are dropped. 65
// in 2 bytes gives 00 41.
std::vector<uint8_t>
be_bytes(uint32_t v, int n)
{
	std::vector<uint8_t> out(static_cast<size_t>(n));
	for (int i = n - 1; i >= 0; i--, v >>= 8)
		out[static_cast<size_t>(i)] = uint8_t(v);
	return out;
}

std::vector<uint8_t>
pkcs_bytes(const pkcs_req &r)
{
	std::vector<uint8_t> out(r.fixlen);
	rts_msghdr h = {};
	h.rtm_version = RTS_IPSEC_VERSION;
	h.rtm_type = RTS_PKCSREQ_TYPE;
	h.rtm_op = 1;
	h.rtm_fixlen = r.fixlen;
	memcpy(out.data(), &h, sizeof h);
	// With a shorter fixed part these offsets could lie past the end of the buffer, so such a
	// request carries only its header.
	if (r.fixlen >= PKCS_FIXLEN) {
		memcpy(out.data() + PKCS_REQID_OFF, &r.reqid, 4);
		memcpy(out.data() + PKCS_OP_OFF, &r.op, 4);
		for (int i = 0; i < PKCS_NITEMS; i++) {
			const uint16_t n = uint16_t(r.items[i].size());
			memcpy(out.data() + PKCS_LENS_OFF + 2 * i, &n, 2);
		}
	}
	for (const auto &item : r.items)
		pad_append(out, item);
	out.resize(size_t(int32_t(out.size()) + r.total_adjust));
	const uint32_t len = uint32_t(out.size());
	memcpy(out.data() + 8, &len, 4);
	return out;
}

// The textbook key: p 61, q 53, e 17, d 2753.
pkcs_req
sign_of(uint32_t m)
{
	pkcs_req r;
	r.items[PKCS_P] = be_bytes(61, 1);
	r.items[PKCS_Q] = be_bytes(53, 1);
	// The private exponent reduced for each prime: 2753 mod 60 is 53 and 2753 mod 52 is 49. The 20
	// below inverts p modulo q: 61 * 20 = 1220 = 23 * 53 + 1.
	r.items[PKCS_DP] = be_bytes(53, 1);
	r.items[PKCS_DQ] = be_bytes(49, 1);
	r.items[PKCS_PINV] = be_bytes(20, 1);
	r.items[PKCS_INPUT] = be_bytes(m, 2);
	return r;
}

pkcs_req
verify_of(uint32_t sig, uint32_t m)
{
	pkcs_req r;
	r.op = PKCS_RSA_VERIFY;
	r.items[PKCS_E] = be_bytes(17, 1);
	r.items[PKCS_N] = be_bytes(3233, 2);
	r.items[PKCS_INPUT] = be_bytes(sig, 2);
	r.items[PKCS_OUTPUT] = be_bytes(m, 2);
	return r;
}

struct pkcs_answer {
	// Stays -1 only if the send was refused; status then holds the error number and not the status
	// from the answer.
	int len = -1;
	uint32_t reqid = 0, op = 0, status = 0, verify = 0;
	uint16_t lens[PKCS_NITEMS] = {};
	std::vector<uint8_t> output;
};

// The card as the relay's transport sees it: the last payload, and the
// device it was for.
std::vector<uint8_t> card_payload;
std::string card_device;
uint32_t card_subtype;

int
capture_card(uint8_t *payload, const char *devname, uint32_t subtype)
{
	if (devname == nullptr)
		return EINVAL;
	// Always copies the largest payload, whatever the operation, so the relay must hand over a
	// full-size buffer. The copy is needed because the buffer belongs to the caller.
	card_payload.assign(payload, payload + PKCS_PAYLOAD_MAX);
	card_device = devname;
	card_subtype = subtype;
	return 0;
}

pkcs_req
with_device(pkcs_req r)
{
	const char name[] = "es-1/0/0";
	// sizeof takes the NUL along, so the item is 9 bytes, padded to 12.
	r.items[PKCS_DEVNAME].assign(name, name + sizeof name);
	return r;
}

pkcs_req
dh_gen(size_t glen, size_t nlen)
{
	pkcs_req r;
	r.op = PKCS_DH_GENERATE;
	r.items[PKCS_G].assign(glen, 2);
	r.items[PKCS_N].assign(nlen, 0xfb);
	return with_device(r);
}

// In test mode each request is answered at once with the fixed values,
// to the requesting socket only; refusals carry their errors and send
// nothing.
TEST_F(IpsecTest, PkcsRequestsAreAnsweredToTheirRequester)
{
	int s = rsock();
	// Subscribed to PKCS reports, yet it must not receive an answer meant for another socket.
	int ear = listener(PKCS_BIT);
	EXPECT_EQ(rts_pkcsreplylisteners, 1u);
	int on = 1;
	// Set through the sysctl and not directly, so that the name and its link to pkcs_testing are
	// tested too.
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ipsec.pkcs_testing", nullptr, nullptr,
	    &on, sizeof on, nullptr, 0), 0);
	EXPECT_EQ(pkcs_testing, 1);
	// Sends a request and reads its answer without waiting, which works only because test mode
	// answers before the send returns.
	auto ask = [&](const pkcs_req &r, int on) {
		std::vector<uint8_t> b = pkcs_bytes(r);
		int n = send_bytes(on, b.data(), b.size());
		pkcs_answer a;
		if (n < 0) {
			a.status = uint32_t(-n);
			return a;
		}
		a.len = recv_bytes(on, buf, sizeof buf, MSG_DONTWAIT);
		if (a.len < int(PKCS_FIXLEN))
			return a;
		EXPECT_EQ(buf[5], RTS_PKCSREPLY_TYPE);
		memcpy(&a.reqid, buf + 24, 4);
		memcpy(&a.op, buf + 28, 4);
		memcpy(&a.status, buf + 32, 4);
		memcpy(&a.verify, buf + 36, 4);
		memcpy(a.lens, buf + 40, sizeof a.lens);
		// The output item has no offset of its own: it lies behind the padded lengths of the items
		// that come before it, so a 5-byte item moves it by 8.
		uint32_t at = PKCS_FIXLEN;
		for (int i = 0; i < PKCS_OUTPUT; i++)
			at += (a.lens[i] + 3u) & ~3u;
		a.output.assign(buf + at, buf + at + a.lens[PKCS_OUTPUT]);
		return a;
	};

	pkcs_answer a = ask(dh_gen(1, 128), s);
	EXPECT_EQ(a.reqid, 77u);
	EXPECT_EQ(a.op, PKCS_DH_GENERATE);
	EXPECT_EQ(a.status, 0u);
	EXPECT_EQ(a.lens[PKCS_X], 128) << "two 1024-bit values";
	EXPECT_EQ(a.lens[PKCS_Y], 128);
	EXPECT_EQ(recv_bytes(ear, buf, sizeof buf, MSG_DONTWAIT), -EAGAIN)
	    << "another socket's answer";

	a = ask(with_device(sign_of(65)), s);
	EXPECT_EQ(a.op, PKCS_RSA_SIGN);
	ASSERT_EQ(a.output.size(), 256u);
	EXPECT_EQ(a.output[0], 255) << "0..255 least significant byte first, turned";
	EXPECT_EQ(a.output[255], 0);

	pkcs_req dsa_verify;
	dsa_verify.op = PKCS_DSA_VERIFY;
	for (int i : {PKCS_P, PKCS_G, PKCS_Y})
		dsa_verify.items[i].assign(64, 7);
	dsa_verify.items[PKCS_Q].assign(20, 1);
	dsa_verify.items[PKCS_INPUT].assign(20, 2);
	dsa_verify.items[PKCS_OUTPUT].assign(40, 3);
	a = ask(with_device(dsa_verify), s);
	EXPECT_EQ(a.op, PKCS_DSA_VERIFY);
	// A verify answer reports its result in the fixed part and brings no items.
	EXPECT_EQ(a.len, int(PKCS_FIXLEN));

	pkcs_req short_sig = dsa_verify;
	short_sig.items[PKCS_OUTPUT].assign(39, 3);
	pkcs_req rsa_mismatch = with_device(sign_of(65));
	// Two bytes against the one byte of p.
	rsa_mismatch.items[PKCS_DP] = be_bytes(0x1234, 2);
	struct row {
		const char *what;
		pkcs_req r;
		uint32_t error;
		// Rows that leave this out run on the privileged socket.
		bool privileged = true;
	} rows[] = {
		{"short message", [] { pkcs_req r; r.fixlen = 64; return r; }(), EMSGSIZE},
		{"short fixed part", [] { pkcs_req r; r.fixlen = 60; r.total_adjust = 8;
		    return r; }(), EINVAL},
		{"items past the message", [] { pkcs_req r = sign_of(5); r.total_adjust = -4;
		    return r; }(), EMSGSIZE},
		{"unknown operation", [] { pkcs_req r; r.op = 6; return r; }(), EINVAL},
		{"RSA encryption", [] { pkcs_req r = sign_of(5); r.op = PKCS_RSA_ENCRYPT;
		    return r; }(), EINVAL},
		{"g longer than n", dh_gen(9, 8), EMSGSIZE},
		{"n of 3 bytes", dh_gen(1, 3), EMSGSIZE},
		{"n past the card's limit", dh_gen(1, 129), EMSGSIZE},
		{"dp of another length than p", rsa_mismatch, EMSGSIZE},
		{"a 39-byte DSA signature", with_device(short_sig), EMSGSIZE},
		{"an unprivileged socket", dh_gen(1, 128), EPERM, false},
	};
	int plain = rsock(false);
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		pkcs_answer got = ask(c.r, c.privileged ? s : plain);
		EXPECT_EQ(got.len, -1);
		EXPECT_EQ(got.status, c.error);
	}

	// To the card: no device named, or none of that name.
	pkcs_testing = 0;
	// The real driver entry, not the capture function: it has to look the device up by name, and
	// both lookups below fail.
	pkcs_card_send = if_pfe_es_pkcs_op;
	pkcs_req nameless = dh_gen(1, 128);
	nameless.items[PKCS_DEVNAME].clear();
	EXPECT_EQ(ask(nameless, s).status, uint32_t(EINVAL));
	EXPECT_EQ(ask(dh_gen(1, 128), s).status, uint32_t(EINVAL)) << "es-1/0/0 does not exist";
	do_close(plain);
	do_close(ear);
	do_close(s);
}

// What reaches the card: fields least significant byte first at their
// places, bit lengths, the request id; the answer goes back by its id,
// and an answer nobody awaits is refused.
TEST_F(IpsecTest, PkcsPayloadsAndTheirAnswers)
{
	int s = rsock();
	pkcs_card_send = capture_card;
	pkcs_req comp;
	comp.op = PKCS_DH_COMPUTE;
	comp.reqid = 0x4242;
	comp.items[PKCS_N].resize(128);
	for (int i = 0; i < 128; i++)
		comp.items[PKCS_N][size_t(i)] = uint8_t(i + 1);
	comp.items[PKCS_Y].assign(128, 9);
	comp.items[PKCS_X].assign(20, 5);
	std::vector<uint8_t> b = pkcs_bytes(with_device(comp));
	// With the capture function in place nothing answers at once; the request stays pending until
	// ipsec_pkcs_reply is called with its id.
	ASSERT_EQ(send_bytes(s, b.data(), b.size()), int(b.size()));
	EXPECT_EQ(card_device, "es-1/0/0");
	EXPECT_EQ(card_subtype, PKCS_SUB_DH_COMP);
	ASSERT_EQ(card_payload.size(), PKCS_PAYLOAD_MAX);
	uint32_t reqid;
	uint16_t nbits, xbits;
	memcpy(&reqid, &card_payload[4], 4);
	memcpy(&nbits, &card_payload[8], 2);
	memcpy(&xbits, &card_payload[10], 2);
	EXPECT_EQ(reqid, 0x4242u);
	// The request gives lengths in bytes and the card gets bits: 128 * 8 here and 20 * 8 for x.
	EXPECT_EQ(nbits, 1024);
	EXPECT_EQ(xbits, 160);
	EXPECT_EQ(card_payload[268], 0x80) << "n 01 02 .. 80 reaches the card as 80 7f .. 01";
	EXPECT_EQ(card_payload[268 + 127], 0x01);
	EXPECT_EQ(card_payload[140], 5);
	EXPECT_EQ(card_payload[160], 0) << "x ends at its length";

	// 16 bytes of head, with the id at offset 4, and then a 128-byte value.
	uint8_t answer[16 + 128] = {};
	uint32_t other = 0x4243;
	memcpy(answer + 4, &other, 4);
	// This refusal and the two below must not use up the pending request, because the correct
	// answer is still accepted after them.
	EXPECT_EQ(ipsec_pkcs_reply(answer, sizeof answer, PKCS_SUB_DH_COMP), EINVAL)
	    << "an id nobody awaits";
	memcpy(answer + 4, &reqid, 4);
	EXPECT_EQ(ipsec_pkcs_reply(answer, sizeof answer, PKCS_SUB_DH_GEN), EINVAL)
	    << "an answer of another operation";
	EXPECT_EQ(ipsec_pkcs_reply(answer, 100, PKCS_SUB_DH_COMP), EINVAL) << "short";
	// The value length of the answer, in bits at offset 12: 1024 bits are the 128 bytes behind the
	// head.
	const uint16_t bits = 1024;
	memcpy(answer + 12, &bits, 2);
	EXPECT_EQ(ipsec_pkcs_reply(answer, sizeof answer, PKCS_SUB_DH_COMP), 0);
	int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
	ASSERT_GE(n, int(PKCS_FIXLEN));
	EXPECT_EQ(buf[5], RTS_PKCSREPLY_TYPE);
	EXPECT_EQ(ipsec_pkcs_reply(answer, sizeof answer, PKCS_SUB_DH_COMP), EINVAL)
	    << "answered once only";

	// A socket that goes away takes its pending answers with it.
	ASSERT_EQ(send_bytes(s, b.data(), b.size()), int(b.size()));
	do_close(s);
	EXPECT_EQ(ipsec_pkcs_reply(answer, sizeof answer, PKCS_SUB_DH_COMP), EINVAL);
}

// With every IPsec debug line on, the dumps show the public values and
// never a private one.
TEST_F(IpsecTest, PkcsDumpsNeverShowPrivateValues)
{
	LogCapture log;
	// Debug settings are global and would stay on for later tests, so they are put back once the
	// log is taken.
	const int saved_debug = ipsec_debug, saved_level = ipsec_debug_level;
	ipsec_debug = 1;
	ipsec_debug_level = LOG_DEBUG;
	int s = rsock();
	pkcs_card_send = capture_card;
	pkcs_req sign = with_device(sign_of(65));
	// Private items are filled with ab and public ones with cd, so the log text alone shows which
	// kind was dumped. All five have equal lengths, as a dp of another length than p would be
	// refused.
	for (int i : {PKCS_P, PKCS_Q, PKCS_DP, PKCS_DQ, PKCS_PINV})
		sign.items[i].assign(16, 0xab);
	sign.items[PKCS_INPUT].assign(16, 0xcd);
	pkcs_req comp;
	comp.op = PKCS_DH_COMPUTE;
	comp.items[PKCS_N].assign(64, 0xcd);
	comp.items[PKCS_Y].assign(64, 0xcd);
	comp.items[PKCS_X].assign(32, 0xab);
	for (const pkcs_req &r : {sign, with_device(comp)}) {
		std::vector<uint8_t> b = pkcs_bytes(r);
		ASSERT_EQ(send_bytes(s, b.data(), b.size()), int(b.size()));
	}
	const std::string logged = log.take();
	ipsec_debug = saved_debug;
	ipsec_debug_level = saved_level;
	EXPECT_NE(logged.find("cd cd cd"), std::string::npos) << "the public values are shown";
	// Shows that the dump did reach the private items and gave their length, so the missing ab
	// bytes below are not just a dump that never ran.
	EXPECT_NE(logged.find("p len = 16; "), std::string::npos);
	// Searches for two bytes in a row, so that a single ab elsewhere in the log doesn't fail the
	// test.
	EXPECT_EQ(logged.find("ab ab"), std::string::npos) << logged;
	do_close(s);
}

// Needs no socket or fixture: it calls the function that measures an answer and finds its items.
// The result is the length of the report to build, or 0 if the answer can't hold what it claims.
TEST(PkcsReply, AnswersThatDoNotHoldTheirItemsGiveNoMessage)
{
	struct row {
		const char *what;
		// len is what the card delivered and bits the value length it claims. 128 bits need 16
		// bytes behind the 16 of head, so 24 in all is refused and 32 accepted; a DSA signature
		// needs 12 + 40 = 52.
		uint32_t op, len, bits;
		uint32_t mlen;
	} rows[] = {
		{"sign value past the answer", PKCS_RSA_SIGN, 16 + 8, 128, 0},
		{"sign value within", PKCS_RSA_SIGN, 16 + 16, 128, PKCS_FIXLEN + 16},
		{"sign value above the largest", PKCS_RSA_SIGN, PKCS_ANSWER_MAX, 8 * 600, 0},
		{"answer without its status", PKCS_RSA_SIGN, 8, 0, 0},
		{"verify without its result", PKCS_RSA_VERIFY, 12, 0, 0},
		{"DSA signature cut short", PKCS_DSA_SIGN, 40, 0, 0},
		{"DSA signature", PKCS_DSA_SIGN, 52, 0, PKCS_FIXLEN + 40},
		{"DH x overlapping y", PKCS_DH_GENERATE, PKCS_ANSWER_MAX, 8 * 200, 0},
		{"unsupported operation", 4, 16, 0, PKCS_FIXLEN},
	};
	uint8_t answer[PKCS_ANSWER_MAX] = {};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		memset(answer, 0, sizeof answer);
		memcpy(answer + 12, &c.bits, 4);
		const uint16_t b16 = uint16_t(c.bits);
		// A DH answer has a 16-bit length at this place, so it is written again at that width and
		// doesn't depend on the host's byte order.
		if (c.op == PKCS_DH_GENERATE)
			memcpy(answer + 12, &b16, 2);
		rts_pkcs_reply r;
		EXPECT_EQ(rts_pkcsreplymlen(c.op, answer, c.len, &r), c.mlen);
	}
	// The two DSA halves are each turned on their own.
	for (int i = 0; i < 40; i++)
		answer[12 + i] = uint8_t(i);
	rts_pkcs_reply r;
	ASSERT_EQ(rts_pkcsreplymlen(PKCS_DSA_SIGN, answer, 52, &r), PKCS_FIXLEN + 40);
	// The halves go in as 0..19 and 20..39 and come out as 19..0 and 39..20. Turned as one block,
	// the first byte would be 39.
	EXPECT_EQ(r.item[PKCS_OUTPUT][0], 19);
	EXPECT_EQ(r.item[PKCS_OUTPUT][19], 0);
	EXPECT_EQ(r.item[PKCS_OUTPUT][20], 39);
	EXPECT_EQ(r.item[PKCS_OUTPUT][39], 20);
}

} // namespace

} // namespace kernel
