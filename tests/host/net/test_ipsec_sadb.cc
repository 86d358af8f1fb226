// The SA database on its own: adds, refused changes, deletes, gets and walks with
// their refusals, the inbound SPI lookup, the key copies on a failed add,
// and the anti-replay window.

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "machine/early_alloc.h"
#include "machine/host_console.h"
#include "machine/host_reset.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/ipsec_log.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/cons.h"
#include "sys/module.h"
#include "sys/patricia.h"

namespace {

using namespace kernel;

// The bytes are all different, so holds_key_bytes can recognise any run of four of them in memory
// or in text.
const uint8_t KEY[20] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b,
    0x5c, 0x5d, 0x5e, 0x5f, 0x60, 0x61, 0x62, 0x63, 0x64};

// A key block is a two-byte algorithm number, a two-byte key length in bits, both in host order,
// then the key. Bits and bytes are separate arguments so that a test can make them disagree. Keys
// longer than KEY start over: a 24-byte key ends with KEY's first four bytes.
std::vector<uint8_t>
key_block(uint16_t alg, uint16_t bits, size_t bytes)
{
	std::vector<uint8_t> b(4 + bytes);
	memcpy(b.data(), &alg, 2);
	memcpy(b.data() + 2, &bits, 2);
	for (size_t i = 0; i < bytes; i++)
		b[4 + i] = KEY[i % sizeof KEY];
	return b;
}

// len sets both the length byte and the size, but the vector never gets shorter than 8 bytes. With
// len 7 the four address bytes are all there and only the length byte denies it.
std::vector<uint8_t>
sin4(uint8_t last, uint8_t len = 16)
{
	std::vector<uint8_t> a = {len, AF_INET, 0, 0, 192, 0, 2, last};
	a.resize(len < 8 ? 8 : len);
	return a;
}

// The address fills bytes 8 to 23, so 24 is the shortest length that holds it, and 23 cuts off its
// last byte. The vector is filled at full size first and cut afterwards, so the writes stay in
// bounds for any len.
std::vector<uint8_t>
sin6(uint8_t last, uint8_t len = 28)
{
	std::vector<uint8_t> a(28);
	a[0] = len;
	a[1] = AF_INET6;
	a[8] = 0x20;
	a[9] = 0x01;
	a[23] = last;
	a.resize(len);
	return a;
}

// One request and the bytes it points at.
struct req {
	// The defaults describe an acceptable IPv4 transport-mode ESP SA, so a test changes only the
	// field it is about.
	std::string name = "sa";
	uint16_t index = 0;
	std::vector<uint8_t> auth = key_block(3, 160, 20), enc = key_block(3, 192, 24);
	std::vector<uint8_t> iv = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
	std::vector<uint8_t> src = sin4(1), dst = sin4(2);
	ipsec_sadb_req rq = {};

	req(uint16_t dir = SADB_DIR_IN, uint32_t spi = 0x100)
	{
		rq.mode = SADB_MODE_TRANSPORT;
		rq.af = AF_INET;
		rq.direction = dir;
		rq.proto = SADB_PROTO_ESP;
		rq.spi = spi;
	}
	// Pointers and lengths are taken afresh on each call, since an edit may move a vector's
	// storage. The result is good only until this req is next changed or destroyed. An empty
	// vector becomes a null pointer with length 0, which is how a test leaves an item out.
	const ipsec_sadb_req *get()
	{
		rq.sa_index = index;
		rq.auth_key = auth.empty() ? nullptr : auth.data();
		rq.auth_len = uint16_t(auth.size());
		rq.enc_key = enc.empty() ? nullptr : enc.data();
		rq.enc_len = uint16_t(enc.size());
		rq.iv = iv.empty() ? nullptr : iv.data();
		rq.iv_len = uint16_t(iv.size());
		rq.src = src.empty() ? nullptr : src.data();
		rq.src_len = uint8_t(src.size());
		rq.dst = dst.empty() ? nullptr : dst.data();
		rq.dst_len = uint8_t(dst.size());
		return &rq;
	}
	// Out is written whether or not the request succeeds. The local pointer starts as null, so a
	// refused request that sets nothing replaces the caller's old pointer with null.
	int run(int op, ipsec_sadb_entry **out = nullptr)
	{
		ipsec_sadb_entry *sa = nullptr;
		const ipsec_sadb_req *r = get();
		int e = ipsec_sadb_request(op, index, uint32_t(name.size()), name.c_str(), r, &sa);
		if (out != nullptr)
			*out = sa;
		return e;
	}
};

struct Sadb : ::testing::Test {
	void TearDown() override
	{
		// Allocation failures are switched off first, since a test that stopped early may have
		// left them on, and they would carry over into the next test.
		host_malloc_fail_after(-1);
		ipsec_sadb_flush();
		EXPECT_EQ(ipsec_getnext_sadb(0), nullptr);
		EXPECT_EQ(sadb_in_name_tree_root.root, nullptr) << "a head outlived its children";
		EXPECT_EQ(sadb_out_name_tree_root.root, nullptr) << "a head outlived its children";
	}
	// The head of a name in a tree, or null.
	static ipsec_sadb_entry *head(patroot *tree, const char *name)
	{
		// The tree compares all SADB_NAME_MAX bytes, so the key is zero-filled. Stray bytes after
		// a short name would make the lookup miss.
		char key[SADB_NAME_MAX] = {};
		strncpy(key, name, sizeof key - 1);
		// The cast relies on the tree node lying at the very start of the entry.
		return reinterpret_cast<ipsec_sadb_entry *>(patricia_get(tree, SADB_NAME_MAX, key));
	}
	// A head's children, oldest first, each checked to point back at it
	// and at the link before it.
	static std::vector<ipsec_sadb_entry *> children(const ipsec_sadb_entry *h)
	{
		std::vector<ipsec_sadb_entry *> out;
		// link is the address of the pointer that leads to c: the head's first pointer, then each
		// sibling's next. That is the value pprev must hold, and after the loop it is what the
		// head's last must hold, even for an empty list.
		ipsec_sadb_entry *const *link = &h->sadbe_children.first;
		for (ipsec_sadb_entry *c = *link; c != nullptr; c = *link) {
			EXPECT_EQ(c->sadbe_head, h);
			EXPECT_EQ(c->sadbe_sibling.pprev, link);
			out.push_back(c);
			link = &c->sadbe_sibling.next;
		}
		EXPECT_EQ(h->sadbe_children.last, link) << "the list's end";
		return out;
	}
	// The walk starts from index 0 and asks for the next SA after each one found, so it counts
	// what is reachable by index.
	static int count()
	{
		int n = 0;
		for (ipsec_sadb_entry *sa = ipsec_getnext_sadb(0); sa != nullptr;
		    sa = ipsec_getnext_sadb(sa->sadbe_index))
			n++;
		return n;
	}
};

// The database's module loads (its set-up runs once, SAs kept), refuses to
// unload with its line, and answers no other event.
TEST_F(Sadb, ModuleLoadsButNeverUnloads)
{
	req kept(SADB_DIR_IN, 0x4400);
	ASSERT_EQ(kept.run(SADB_OP_ADD), 0);
	// The console is set up so that the module's line can be read back. It is cleared before each
	// event, so an event without a line must leave the text empty.
	cninit();
	const struct {
		int event, error;
		const char *line;
	} events[] = {
		{MOD_LOAD, 0, nullptr},
		{MOD_LOAD, 0, nullptr},
		{MOD_UNLOAD, EINVAL, "ipsec_sadb module unload - not possible for this module type\n"},
		{MOD_SHUTDOWN, EOPNOTSUPP, nullptr},
	};
	for (const auto &e : events) {
		host_console_clear();
		EXPECT_EQ(ipsec_sadb_modevent(nullptr, e.event, nullptr), e.error) << e.event;
		EXPECT_EQ(std::string(host_console_text()), e.line != nullptr ? e.line : "") << e.event;
	}
	// Requests carry the SPI in host order, but the lookup takes it as it stands in a packet,
	// hence be32.
	EXPECT_NE(ipsec_sadb_inbound_lookup(be32(0x4400), SADB_PROTO_ESP), nullptr)
	    << "a second load leaves the SAs alone";
}

TEST_F(Sadb, AddsAreCheckedAndLeaveNoTraceWhenRefused)
{
	// Each row edits a fresh, acceptable request, so the edit is the one reason for a refusal.
	struct row {
		const char *what;
		void (*edit)(req &);
		int error;
	} rows[] = {
		{"a well-formed inbound SA", [](req &) {}, 0},
		{"no name", [](req &r) { r.name = ""; }, EINVAL},
		{"a name past the SA name", [](req &r) { r.name = std::string(33, 'n'); }, EINVAL},
		{"SPI 0", [](req &r) { r.rq.spi = 0; }, EINVAL},
		{"tunnel mode without a family", [](req &r) { r.rq.mode = SADB_MODE_TUNNEL;
		    r.rq.af = 0; }, EINVAL},
		{"an unknown family", [](req &r) { r.rq.af = 7; }, EINVAL},
		{"an IPv6 source on an IPv4 SA", [](req &r) { r.src = sin6(1); }, EINVAL},
		{"an IPv4 destination on an IPv6 SA", [](req &r) { r.rq.af = AF_INET6;
		    r.src = sin6(1); }, EINVAL},
		{"an IPv4 address too short for its address", [](req &r) { r.dst = sin4(2, 7); },
		    EINVAL},
		{"an IPv4 address longer than its kind", [](req &r) { r.dst = sin4(2, 17); },
		    EINVAL},
		{"an IPv6 address too short for its address", [](req &r) { r.rq.af = AF_INET6;
		    r.src = sin6(1, 23); r.dst = sin6(2); }, EINVAL},
		{"an address of no family", [](req &r) { r.rq.af = 0; r.dst[1] = 0; }, EINVAL},
		{"an address longer than its item", [](req &r) { r.dst.resize(8); }, EINVAL},
		{"a key block of three bytes", [](req &r) { r.auth = {3, 0, 160}; }, EINVAL},
		{"a key block shorter than its bits", [](req &r) { r.auth.resize(20); }, EINVAL},
		{"a key block longer than its bits", [](req &r) { r.auth.push_back(0); }, EINVAL},
		{"a key of bits not whole bytes", [](req &r) { r.auth = key_block(3, 161, 21); },
		    EINVAL},
		{"an encryption key of 25 bytes", [](req &r) { r.enc = key_block(7, 200, 25); },
		    EINVAL},
		{"a replay window past 4096 bytes", [](req &r) { r.rq.replay = 4097; }, EINVAL},
		// The keys against the algorithm rows.
		{"an authentication algorithm of no row", [](req &r) { r.auth[0] = 200; }, EINVAL},
		{"HMAC-SHA1 with a 128-bit key", [](req &r) { r.auth = key_block(3, 128, 16); },
		    EINVAL},
		{"HMAC-SHA-512 with its 512-bit key", [](req &r) { r.auth = key_block(7, 512, 64); },
		    0},
		{"the null authentication on an AH SA", [](req &r) { r.rq.proto = SADB_PROTO_AH;
		    // The encryption key is dropped as well, leaving the null authentication as the only
		    // thing wrong with this AH SA.
		    r.enc.clear(); r.auth = key_block(251, 0, 0); }, EINVAL},
		{"the null authentication on an ESP SA", [](req &r) {
		    r.auth = key_block(251, 0, 0); }, 0},
		{"no authentication", [](req &r) { r.auth.clear(); }, 0},
		{"encryption algorithm 0", [](req &r) { r.enc = key_block(0, 64, 8); }, EINVAL},
		{"an AES number", [](req &r) { r.enc = key_block(12, 128, 16); }, EINVAL},
		{"DES with a 192-bit key", [](req &r) { r.enc = key_block(2, 192, 24); }, EINVAL},
		{"a weak DES key", [](req &r) { r.enc = key_block(2, 64, 8);
		    memset(r.enc.data() + 4, 0x01, 8); }, EINVAL},
		{"3DES whose middle part is a weak DES key", [](req &r) {
		    // Offset 12 is the 4-byte block header plus the first 8-byte DES key, so this
		    // overwrites the second of the three keys.
		    memset(r.enc.data() + 12, 0xfe, 8); }, EINVAL},
		{"the same bytes as a Blowfish key", [](req &r) { r.enc[0] = 7;
		    memset(r.enc.data() + 12, 0xfe, 8); }, 0},
		{"Blowfish below its 40 bits", [](req &r) { r.enc = key_block(7, 32, 4); }, EINVAL},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		req r;
		c.edit(r);
		EXPECT_EQ(r.run(SADB_OP_ADD), c.error);
		EXPECT_EQ(count(), c.error == 0 ? 1 : 0);
		// A refused SA must be missing from the SPI lookup as well as from the index walk. An
		// accepted one must be the same entry in both.
		EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x100), SADB_PROTO_ESP), c.error == 0 ?
		    ipsec_getnext_sadb(0) : nullptr);
		// All rows but the renamed ones share a name and SPI, so an SA left over from one row
		// would turn the next add into EEXIST.
		ipsec_sadb_flush();
	}
	// The bounds themselves.
	req v4;
	v4.dst = sin4(2, 8);
	v4.enc = key_block(7, 192, 24);
	EXPECT_EQ(v4.run(SADB_OP_ADD), 0) << "8-byte IPv4 address, 24-byte key";
	// The two outbound requests share the name "sa" with v4 but differ from it in direction, and
	// from each other in SPI, so all three can exist together.
	req v6(SADB_DIR_OUT);
	v6.rq.af = AF_INET6;
	v6.src = sin6(1, 24);
	v6.dst = sin6(2);
	EXPECT_EQ(v6.run(SADB_OP_ADD), 0) << "IPv6 addresses";
	req any(SADB_DIR_OUT, 0x200);
	// Its source is IPv6 while its destination stays IPv4, a mix that is refused once a family is
	// given.
	any.rq.af = 0;
	any.src = sin6(1);
	EXPECT_EQ(any.run(SADB_OP_ADD), 0) << "a transport SA of no family takes either";
	EXPECT_EQ(count(), 3);
}

TEST_F(Sadb, NamesDirectionsAndSpis)
{
	ipsec_sadb_entry *a = nullptr, *b = nullptr, *got = nullptr;
	req one(SADB_DIR_IN, 0x100);
	ASSERT_EQ(one.run(SADB_OP_ADD, &a), 0);
	req two(SADB_DIR_IN, 0x101);
	ASSERT_EQ(two.run(SADB_OP_ADD, &b), 0) << "a second SPI under one name";
	req dup(SADB_DIR_IN, 0x100);
	// The source differs from the first SA's, which shows that it does not help to tell SAs apart.
	dup.src = sin4(9);
	EXPECT_EQ(dup.run(SADB_OP_ADD), EEXIST) << "the same name and SPI";
	req other(SADB_DIR_OUT, 0x100);
	EXPECT_EQ(other.run(SADB_OP_ADD), 0) << "the other direction is another SA";
	EXPECT_EQ(count(), 3);

	// The inbound triple is one SA whatever its name (RFC 4301 4.1).
	req clash(SADB_DIR_IN, 0x100);
	clash.name = "another";
	EXPECT_EQ(clash.run(SADB_OP_ADD), EEXIST);
	// AH takes no encryption key here, so it is cleared along with the change of protocol.
	clash.rq.proto = SADB_PROTO_AH;
	clash.enc.clear();
	EXPECT_EQ(clash.run(SADB_OP_ADD), 0) << "another protocol";
	req elsewhere(SADB_DIR_IN, 0x100);
	elsewhere.name = "elsewhere";
	elsewhere.dst = sin4(77);
	EXPECT_EQ(elsewhere.run(SADB_OP_ADD), 0) << "another destination";
	req anywhere(SADB_DIR_IN, 0x100);
	anywhere.name = "anywhere";
	anywhere.dst.clear();
	EXPECT_EQ(anywhere.run(SADB_OP_ADD), EEXIST) << "no destination answers for every one";
	req wild(SADB_DIR_IN, 0x110);
	wild.name = "wild";
	wild.dst.clear();
	ASSERT_EQ(wild.run(SADB_OP_ADD), 0);
	req narrow(SADB_DIR_IN, 0x110);
	narrow.name = "narrow";
	EXPECT_EQ(narrow.run(SADB_OP_ADD), EEXIST) << "nor beside one that has none";
	// The six are SPIs 0x100 and 0x101 of "sa", its outbound SA, the AH one, "elsewhere" and
	// "wild". The four refused adds count for nothing.
	EXPECT_EQ(count(), 6);

	// Gets by name and SPI, by index, and their misses.
	req q(SADB_DIR_IN, 0x101);
	ASSERT_EQ(q.run(SADB_OP_GET, &got), 0);
	EXPECT_EQ(got, b);
	EXPECT_EQ(got->sadbe_spi, be32(0x101)) << "kept in network order";
	// SPI 0 is refused in an add, but in a get it means that any SPI will do.
	q.rq.spi = 0;
	ASSERT_EQ(q.run(SADB_OP_GET, &got), 0);
	EXPECT_EQ(got, a) << "no SPI: the first of the name";
	q.rq.spi = 0x102;
	EXPECT_EQ(q.run(SADB_OP_GET, &got), ENOENT);
	EXPECT_EQ(got, nullptr);
	// The request still carries SPI 0x102, which has just missed, so a hit shows that name and SPI
	// are not consulted once an index is given.
	q.index = b->sadbe_index;
	ASSERT_EQ(q.run(SADB_OP_GET, &got), 0);
	EXPECT_EQ(got, b) << "the index decides";

	// There is no change: refilling a live SA would restart its replay
	// window and sequence under the same keys. Both forms are refused and
	// the SA keeps its state.
	a->sadbe_replay.count = 77;
	a->sadbe_replay.lastseq = 77;
	// 0x100 belongs to the existing SA and 0x300 to none, so the refusal covers both refilling an
	// SA and moving it to another SPI.
	for (uint32_t spi : {0x100u, 0x300u}) {
		req chg(SADB_DIR_IN, spi);
		EXPECT_EQ(chg.run(SADB_OP_CHANGE, &got), EINVAL) << std::hex << spi;
		EXPECT_EQ(got, nullptr);
	}
	// "sa" and "elsewhere" both have inbound ESP SAs with SPI 0x100, so the destination is needed
	// to say which one is meant.
	const std::vector<uint8_t> dst = sin4(2);
	EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x100), SADB_PROTO_ESP, dst.data()), a);
	EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x300), SADB_PROTO_ESP), nullptr);
	EXPECT_EQ(a->sadbe_replay.count, 77u);
	EXPECT_EQ(a->sadbe_replay.lastseq, 77u);

	// Deletes.
	req del(SADB_DIR_IN, 0x100);
	EXPECT_EQ(del.run(SADB_OP_DELETE), 0);
	EXPECT_EQ(del.run(SADB_OP_DELETE), ENOENT);
	// "elsewhere" still holds this SPI and protocol, so the miss also shows that the lookup does
	// not fall back to an SA with another destination.
	EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x100), SADB_PROTO_ESP, dst.data()), nullptr);
	EXPECT_EQ(count(), 5);
	EXPECT_EQ(req().run(7), EINVAL) << "an unknown operation";
}

TEST_F(Sadb, WalksGoByIndex)
{
	std::vector<ipsec_sadb_entry *> added;
	for (uint32_t i = 0; i < 3; i++) {
		req r(SADB_DIR_OUT, 0x10 + i);
		r.name = std::string("w") + char('a' + i);
		ipsec_sadb_entry *sa = nullptr;
		ASSERT_EQ(r.run(SADB_OP_ADD, &sa), 0);
		// The expected order is read back from the index walk after each add, so the test relies
		// on every new SA getting a higher index than the one before.
		added.push_back(ipsec_getnext_sadb(i == 0 ? 0 : added.back()->sadbe_index));
	}
	req next(SADB_DIR_OUT, 0);
	next.name = "";
	std::vector<ipsec_sadb_entry *> walk;
	ipsec_sadb_entry *got = nullptr;
	while (next.run(SADB_OP_GET_NEXT, &got) == 0) {
		walk.push_back(got);
		// Each step continues from the SA just returned. Without this the loop would return the
		// first SA forever.
		next.index = got->sadbe_index;
	}
	EXPECT_EQ(walk, added);
	// The index takes precedence over the name, so it goes back to 0 before the walks by name.
	next.index = 0;
	next.name = "wb";
	ASSERT_EQ(next.run(SADB_OP_GET_NEXT, &got), 0);
	EXPECT_EQ(got, added[2]) << "after the SA named";
	next.name = "wc";
	EXPECT_EQ(next.run(SADB_OP_GET_NEXT, &got), ENOENT);
	next.name = "none";
	// "none" sorts before "wa", so the next name in the tree is the first one added.
	ASSERT_EQ(next.run(SADB_OP_GET_NEXT, &got), 0);
	EXPECT_EQ(got, added[0]) << "the first name after a name no SA has";
	next.name = "wa";
	next.rq.spi = 0x11;
	ASSERT_EQ(next.run(SADB_OP_GET_NEXT, &got), 0);
	EXPECT_EQ(got, added[1]) << "the next name's SA of that SPI";
	next.rq.spi = 0x12;
	// SPI 0x12 does exist, on "wc", but the search stops at the name right after "wa" and does not
	// look further for a match.
	EXPECT_EQ(next.run(SADB_OP_GET_NEXT, &got), ENOENT) << "the next name has no such SPI";
	next.rq.direction = SADB_DIR_IN;
	next.rq.spi = 0;
	EXPECT_EQ(next.run(SADB_OP_GET_NEXT, &got), ENOENT) << "the inbound names are another tree";
}

// SAs of one name and direction are children of one head, in the order
// they came; the head goes with its last child, and a child deleted while
// a packet still holds it keeps no link into the tree.
TEST_F(Sadb, NameTreeHeadsAndChildren)
{
	ipsec_sadb_entry *a = nullptr, *b = nullptr, *c = nullptr, *o = nullptr;
	req ra(SADB_DIR_IN, 0x500), rb(SADB_DIR_IN, 0x501), rc(SADB_DIR_IN, 0x502);
	req ro(SADB_DIR_OUT, 0x500);
	for (req *r : {&ra, &rb, &rc, &ro})
		r->name = "tun";
	// Only the first of the three inbound requests sets a type, so the head's type shows which
	// request created it.
	ra.rq.satype = SADB_SATYPE_DYN;
	ASSERT_EQ(ra.run(SADB_OP_ADD, &a), 0);
	ASSERT_EQ(rb.run(SADB_OP_ADD, &b), 0);
	ASSERT_EQ(rc.run(SADB_OP_ADD, &c), 0);
	ASSERT_EQ(ro.run(SADB_OP_ADD, &o), 0);

	ipsec_sadb_entry *in = head(&sadb_in_name_tree_root, "tun");
	ipsec_sadb_entry *out = head(&sadb_out_name_tree_root, "tun");
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	EXPECT_NE(in, out) << "one name, two directions: unrelated heads";
	EXPECT_EQ(in->sadbe_head, nullptr);
	EXPECT_EQ(in->sadbe_dir, SADB_DIR_IN);
	EXPECT_EQ(in->sadbe_type, SADB_SATYPE_DYN) << "the head takes its first request's type";
	EXPECT_STREQ(in->sadbe_name, "tun");
	EXPECT_EQ(children(in), (std::vector<ipsec_sadb_entry *>{a, b, c}));
	EXPECT_EQ(children(out), (std::vector<ipsec_sadb_entry *>{o}));
	EXPECT_EQ(count(), 4) << "heads hold no index";
	// The indexes are read while all three SAs are alive; siblings under one head still have
	// indexes of their own.
	std::vector<uint16_t> idx = {a->sadbe_index, b->sadbe_index, c->sadbe_index};
	EXPECT_NE(idx[0], idx[1]);
	EXPECT_NE(idx[1], idx[2]);
	EXPECT_EQ(head(&sadb_in_name_tree_root, "tu"), nullptr) << "all 32 bytes compare";

	// By name and SPI through the head.
	req q(SADB_DIR_IN, 0x501);
	q.name = "tun";
	ipsec_sadb_entry *got = nullptr;
	ASSERT_EQ(q.run(SADB_OP_GET, &got), 0);
	EXPECT_EQ(got, b);
	// The outbound head of this name has only SPI 0x500, while 0x501 exists on the inbound side.
	q.rq.direction = SADB_DIR_OUT;
	EXPECT_EQ(q.run(SADB_OP_GET, &got), ENOENT) << "the outbound head has no such SPI";
	EXPECT_EQ(ipsec_sadb_outbound("tun"), o);

	// The middle child goes while a packet holds it, then the first.
	ipsec_sadb_hold(b);
	// The reference taken above keeps b readable after the delete. The checks that follow must
	// come before the release, after which b may not be touched until it is assigned again.
	ASSERT_EQ(rb.run(SADB_OP_DELETE), 0);
	EXPECT_EQ(b->sadbe_head, nullptr);
	EXPECT_EQ(b->sadbe_sibling.next, nullptr);
	EXPECT_EQ(b->sadbe_sibling.pprev, nullptr);
	EXPECT_EQ(children(in), (std::vector<ipsec_sadb_entry *>{a, c}));
	ipsec_sadb_release(b);
	ASSERT_EQ(ra.run(SADB_OP_DELETE), 0);
	// With the first child gone, c must now be linked from the head itself, which the walk in
	// children checks through pprev.
	EXPECT_EQ(children(in), (std::vector<ipsec_sadb_entry *>{c}));
	// The same name and SPI can be added again once the old SA is deleted. It joins the end of the
	// list and does not return to its old place.
	ASSERT_EQ(rb.run(SADB_OP_ADD, &b), 0);
	EXPECT_EQ(children(in), (std::vector<ipsec_sadb_entry *>{c, b})) << "a new one goes last";
	ASSERT_EQ(rc.run(SADB_OP_DELETE), 0);
	ASSERT_EQ(rb.run(SADB_OP_DELETE), 0);
	EXPECT_EQ(head(&sadb_in_name_tree_root, "tun"), nullptr) << "the head went with its last";
	EXPECT_EQ(sadb_in_name_tree_root.root, nullptr);
	EXPECT_EQ(head(&sadb_out_name_tree_root, "tun"), out) << "the other direction's stays";
	EXPECT_EQ(rb.run(SADB_OP_GET), ENOENT);
}

// A refused add leaves a head it made for itself nowhere, and one that
// other children share where it was.
TEST_F(Sadb, RefusedAddsKeepTheTreeAsItWas)
{
	ipsec_sadb_entry *first = nullptr;
	req kept(SADB_DIR_OUT, 0x600);
	kept.name = "shared";
	ASSERT_EQ(kept.run(SADB_OP_ADD, &first), 0);
	ipsec_sadb_entry *shared = head(&sadb_out_name_tree_root, "shared");
	ASSERT_NE(shared, nullptr);
	// ok is the number of allocations let through before one fails, so each round stops the add at
	// a later step. "alone" needs a new head and "beside" uses an existing one, so the two take
	// different ways back.
	for (long ok = 0; ok < 3; ok++) {
		SCOPED_TRACE(ok);
		req alone(SADB_DIR_OUT, 0x601), beside(SADB_DIR_OUT, 0x601);
		alone.name = "alone";
		beside.name = "shared";
		for (req *r : {&alone, &beside}) {
			host_malloc_fail_after(ok);
			EXPECT_EQ(r->run(SADB_OP_ADD), ENOMEM);
			// -1 turns the failures off again.
			host_malloc_fail_after(-1);
		}
		EXPECT_EQ(head(&sadb_out_name_tree_root, "alone"), nullptr);
		EXPECT_EQ(head(&sadb_out_name_tree_root, "shared"), shared);
		EXPECT_EQ(children(shared), std::vector<ipsec_sadb_entry *>{first});
	}
	// This refusal comes from the SPI and not from memory, and it too must leave no head behind.
	req zero(SADB_DIR_OUT, 0);
	zero.name = "alone";
	EXPECT_EQ(zero.run(SADB_OP_ADD), EINVAL);
	EXPECT_EQ(head(&sadb_out_name_tree_root, "alone"), nullptr);
	EXPECT_EQ(count(), 1);
}

TEST_F(Sadb, InboundLookupBySpiAndProtocol)
{
	// The bucket is the SPI word's low 12 bits as read from the packet:
	// bytes 12 34 56 78 sit in bucket 0x412, and so do SPIs that differ
	// elsewhere.
	const uint32_t spis[] = {0x12345678, 0x12f45678, 0x12340000};
	std::vector<ipsec_sadb_entry *> in;
	for (uint32_t i = 0; i < 3; i++) {
		req r(SADB_DIR_IN, spis[i]);
		r.name = std::string("in") + char('0' + i);
		ipsec_sadb_entry *sa = nullptr;
		ASSERT_EQ(r.run(SADB_OP_ADD), 0);
		ASSERT_EQ(r.run(SADB_OP_GET, &sa), 0);
		in.push_back(sa);
	}
	// This SA is here to be missed: the inbound lookup must not find an outbound SPI.
	req out(SADB_DIR_OUT, 0x77);
	ASSERT_EQ(out.run(SADB_OP_ADD), 0);
	const std::vector<uint8_t> here = sin4(2), there = sin4(3);
	uint32_t wire;
	// The word is built byte by byte, as it would be copied from a packet, so the test does not
	// depend on be32 for the bucket.
	const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
	memcpy(&wire, bytes, 4);
	EXPECT_EQ(wire & 0xfff, 0x412u);
	// A null destination matches any SA with the SPI and protocol. SPI 0x12345679 falls in the
	// same bucket as the three SAs and still has to miss.
	struct row {
		uint32_t spi;
		uint8_t proto;
		const uint8_t *dst;
		ipsec_sadb_entry *want;
	} rows[] = {
		{wire, SADB_PROTO_ESP, nullptr, in[0]},
		{be32(spis[1]), SADB_PROTO_ESP, nullptr, in[1]},
		{be32(spis[2]), SADB_PROTO_ESP, nullptr, in[2]},
		{wire, SADB_PROTO_AH, nullptr, nullptr},
		{be32(0x12345679), SADB_PROTO_ESP, nullptr, nullptr},
		{be32(0x77), SADB_PROTO_ESP, nullptr, nullptr},	// outbound
		{wire, SADB_PROTO_ESP, here.data(), in[0]},
		{wire, SADB_PROTO_ESP, there.data(), nullptr},	// another destination
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.spi);
		EXPECT_EQ(ipsec_sadb_inbound_lookup(c.spi, c.proto, c.dst), c.want);
	}
	EXPECT_EQ(ipsec6_sadb_inbound_lookup(wire, SADB_PROTO_ESP), in[0]);
}

// Looks for any four bytes in a row of KEY, at any offset. A shorter remnant goes unnoticed, as
// one or two equal bytes could be chance. Writing the bound as i + 4 <= len keeps it right for
// lengths under 4, where len - 4 would wrap.
bool
holds_key_bytes(const void *p, size_t len)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	for (size_t i = 0; i + 4 <= len; i++)
		for (size_t j = 0; j + 4 <= sizeof KEY; j++)
			if (memcmp(b + i, KEY + j, 4) == 0)
				return true;
	return false;
}

// Whichever allocation of an add fails, the add leaves nothing behind and
// the key copies made before it go back wiped: the next allocations of
// their size see no key byte.
TEST_F(Sadb, AFailedAddWipesItsKeyCopies)
{
	// Each round lets one more allocation through than the last, until the add succeeds. ok then
	// equals the number of allocations that an add makes.
	long ok = 0;
	for (;; ok++) {
		SCOPED_TRACE(ok);
		// This bound ends the test if the add never succeeds.
		ASSERT_LT(ok, 16);
		req r;
		// A replay window adds the bitmap to the allocations that can fail.
		r.rq.replay = 8;
		host_malloc_fail_after(ok);
		const int error = r.run(SADB_OP_ADD);
		// Failures go off before the checks, since the probes below allocate memory themselves.
		host_malloc_fail_after(-1);
		if (error == 0)
			break;
		EXPECT_EQ(error, ENOMEM);
		EXPECT_EQ(count(), 0);
		EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x100), SADB_PROTO_ESP), nullptr);
		// 24 is the authentication block, 4 header bytes and 20 of key; 28 is the encryption
		// block, 4 and 24. Asking for the same sizes makes it likely that the freed copies come
		// back.
		for (size_t len : {size_t(24), size_t(28)}) {
			// All eight are held at once, so that each probe gets a different block.
			void *p[8];
			for (void *&q : p) {
				// The allocation does not ask for zeroed memory, so whatever the last owner left
				// is still there to be seen.
				q = malloc(len, M_TEMP, M_NOWAIT);
				ASSERT_NE(q, nullptr);
				EXPECT_FALSE(holds_key_bytes(q, len)) << len;
			}
			for (void *q : p)
				free(q, M_TEMP);
		}
	}
	// The entry, three blocks and the replay bitmap at least.
	EXPECT_GE(ok, 5);
	EXPECT_EQ(count(), 1);
}

// A 4-byte window (32 packets), sequence by sequence: the check and the
// update agree, and the window moves only on update.
TEST_F(Sadb, ReplayWindow)
{
	req r;
	r.rq.replay = 4;
	ipsec_sadb_entry *sa = nullptr;
	ASSERT_EQ(r.run(SADB_OP_ADD), 0);
	ASSERT_EQ(r.run(SADB_OP_GET, &sa), 0);
	// The window covers the highest sequence number and the 31 below it. At 100 that is 69 to 100.
	// The jump to 140 is 39, more than the window, so every mark is dropped and 109 to 140 are
	// open. The move to 148 keeps the marks and leaves 117 to 148.
	struct row {
		uint32_t seq;
		int accepted;
	} rows[] = {
		{0, 0},		// never a sequence number
		{100, 1},	// the first, whatever it is
		{100, 0},	// duplicate
		{69, 1},	// the oldest the window holds
		{69, 0},
		{68, 0},	// too old
		{101, 1},	// in order
		{99, 1},
		{99, 0},
		{140, 1},	// past the window: a fresh window
		{109, 1},	// 31 below
		{108, 0},	// 32 below: too old
		{101, 0},	// fell out with the move
		{148, 1},	// a move by 8
		{140, 0},	// kept through it
		{109, 0},	// now too old
		{117, 1},
		{116, 0},
		{0xffffffff, 1},
		{0xfffffffe, 1},
		{148, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.seq);
		// The two report in opposite senses: the check gives 1 for a packet it would accept, while
		// the update gives 0 when it accepts one.
		EXPECT_EQ(ipsec_chkreplay(c.seq, sa), c.accepted);
		EXPECT_EQ(ipsec_updatereplay(c.seq, sa), c.accepted ? 0 : 1);
		EXPECT_EQ(ipsec_chkreplay(c.seq, sa), 0) << "recorded or refused: never again";
	}
	EXPECT_EQ(sa->sadbe_replay.lastseq, 0xffffffffu);
	EXPECT_EQ(sa->sadbe_replay.count, 10u) << "packets accepted";

	// An SA that has counted 2^32 - 1 packets refuses every further one.
	sa->sadbe_replay.count = 0xffffffffu;
	// 0xfffffffd is inside the window and was not seen before, so the check passes it. The refusal
	// comes from the update, which looks at the packet count, sets the overflow flag and leaves
	// the count where it is without wrapping to 0.
	EXPECT_EQ(ipsec_chkreplay(0xfffffffd, sa), 1) << "the window would take it";
	EXPECT_EQ(ipsec_updatereplay(0xfffffffd, sa), 1);
	EXPECT_EQ(sa->sadbe_replay.overflow, 1);
	EXPECT_EQ(sa->sadbe_replay.count, 0xffffffffu);

	// Without a window every sequence number passes and is counted.
	req plain(SADB_DIR_IN, 0x200);
	plain.name = "plain";
	ASSERT_EQ(plain.run(SADB_OP_ADD), 0);
	ASSERT_EQ(plain.run(SADB_OP_GET, &sa), 0);
	// A repeated number and 0 would both be refused with a window. Here all three pass, which
	// gives the count of 3.
	for (uint32_t seq : {7u, 7u, 0u}) {
		EXPECT_EQ(ipsec_chkreplay(seq, sa), 1);
		EXPECT_EQ(ipsec_updatereplay(seq, sa), 0);
	}
	EXPECT_EQ(sa->sadbe_replay.count, 3u);
}

TEST(Vshiftl, ShiftsABigEndianBitString)
{
	// Byte 0 is the most significant. Shifting 12 34 56 left by 12 bits drops 12 3 and brings in
	// zeros on the right: 45 60 00. A shift by the full 24 bits clears everything, and a shift by
	// 0 changes nothing.
	struct row {
		uint32_t bits;
		std::vector<uint8_t> in, out;
	} rows[] = {
		{1, {0x00, 0x81}, {0x01, 0x02}},
		{3, {0x12, 0xf1}, {0x97, 0x88}},
		{8, {0xaa, 0xbb, 0xcc}, {0xbb, 0xcc, 0x00}},
		{12, {0x12, 0x34, 0x56}, {0x45, 0x60, 0x00}},
		{24, {0x12, 0x34, 0x56}, {0x00, 0x00, 0x00}},
		{0, {0x12}, {0x12}},
	};
	for (row &c : rows) {
		SCOPED_TRACE(c.bits);
		vshiftl(c.in.data(), c.bits, uint32_t(c.in.size()));
		EXPECT_EQ(c.in, c.out);
	}
}

// The log gate: debug switch and level against each line's priority.
TEST(IpsecLog, TheGateWeighsEachLine)
{
	LogCapture log;	// lines go to the log alone
	// The defaults are checked here and put back at the end, because both variables are global and
	// IpsecStats expects the defaults too.
	const int debug = ipsec_debug, level = ipsec_debug_level;
	EXPECT_EQ(debug, 1) << "on by default";
	EXPECT_EQ(level, LOG_INFO) << "error, warning and notice lines by default";
	// A line is written when the switch is on and its priority number is not above the level.
	// Syslog numbers fall as lines get more urgent: at level 3 an error (3) passes and a warning
	// (4) does not. With the switch off even level 7 lets nothing through.
	struct row {
		int debug, level, pri;
		bool written;
	} rows[] = {
		{1, 6, LOG_ERR, true},
		{1, 6, LOG_WARNING, true},
		{1, 6, LOG_NOTICE, true},
		{1, 6, LOG_DEBUG, false},
		{1, 7, LOG_DEBUG, true},
		{1, 3, LOG_WARNING, false},
		{1, 3, LOG_ERR, true},
		{0, 7, LOG_ERR, false},
	};
	int i = 0;
	for (const row &c : rows) {
		SCOPED_TRACE(i);
		ipsec_debug = c.debug;
		ipsec_debug_level = c.level;
				// The buffer is emptied and the line numbered, so text from an earlier row cannot
				// pass for this one.
				msgbuf_clear(msgbufp);
		ipseclog(c.pri, "ipsec line %d\n", i);
		const std::string text = log.take();
		const std::string want = "ipsec line " + std::to_string(i);
		EXPECT_EQ(text.find(want) != std::string::npos, c.written) << text;
		i++;
	}
	ipsec_debug = debug;
	ipsec_debug_level = level;
}

// The SA dumps at debug level: what the SA holds, never its key bytes.
TEST_F(Sadb, DumpsNameKeysButNeverShowThem)
{
	LogCapture log;
	const int level = ipsec_debug_level;
	// The dumps are written at debug priority, which the default level holds back.
	ipsec_debug_level = LOG_DEBUG;
	req r(SADB_DIR_OUT, 0x1234);
	r.name = "dumped";
	r.rq.replay = 4;
	ASSERT_EQ(r.run(SADB_OP_ADD), 0);
	ASSERT_EQ(r.run(SADB_OP_DELETE), 0);
	const std::string text = log.take();
	ipsec_debug_level = level;
	// SPI 0x1234 appears in decimal as 4660. The key lengths are in bytes, without the 4-byte
	// block header: 20 and 24.
	for (const char *want : {"Dumping contents of dumped request\n<7> satype=? mode=tr dir=out",
	    "Dumping contents of dumped entry", " satype=? mode=tr dir=out",
	    " spi=4660 aux_spi=0 proto=esp", " auth_key=yes, auth_keylen=20",
	    " enc_key=yes, enc_keylen=24", " src=192.0.2.1 dst=192.0.2.2",
	    "Replay window size=4", "dumped added", "dumped deleted"}) {
		SCOPED_TRACE(want);
		EXPECT_NE(text.find(want), std::string::npos) << text;
	}
	EXPECT_FALSE(holds_key_bytes(text.data(), text.size()));
}

TEST(IpsecLog, FloodLinesComeOnceAMinute)
{
	kernel::timeval now;
	microtime(&now);
	// The stamp starts at the present second, so the time alone would hold the line back. A count
	// of 1 is due regardless, as the start of a new burst.
	int32_t stamp = int32_t(now.tv_sec);
	EXPECT_TRUE(ipsec_log_due(1, &stamp)) << "the first of a burst";
	EXPECT_FALSE(ipsec_log_due(2, &stamp));
	EXPECT_FALSE(ipsec_log_due(500, &stamp));
	// Moving the stamp back stands in for waiting.
	stamp -= 59;
	EXPECT_FALSE(ipsec_log_due(501, &stamp)) << "59 seconds on";
	stamp -= 1;
	EXPECT_TRUE(ipsec_log_due(502, &stamp)) << "60 seconds on";
	EXPECT_GE(stamp, int32_t(now.tv_sec)) << "the time is recorded";
	EXPECT_FALSE(ipsec_log_due(503, &stamp));
}

TEST(IpsecLog, TextsOfPacketsAndSas)
{
	// 0x45 means IP version 4 and a header of five 32-bit words, the 20 bytes given here. The
	// source address lies at offset 12 and the destination at 16.
	uint8_t ip[20] = {0x45};
	const uint8_t src[4] = {192, 0, 2, 1}, dst[4] = {198, 51, 100, 7};
	memcpy(ip + 12, src, 4);
	memcpy(ip + 16, dst, 4);
	const std::string pkt = ipsec4_logpacketstr(ip, be32(0x1234), 77);
	EXPECT_EQ(pkt, "packet(SPI=4660 seq=77 src=192.0.2.1 dst=198.51.100.7)");
	ipsec_sadb_entry sa = {};
	sa.sadbe_spi = be32(0xabcdef01);
	// The SA is given a key so that the check below has something to find if the text ever
	// included it.
	sa.sadbe_key_auth = {const_cast<uint8_t *>(KEY), sizeof KEY};
	const char *text = ipsec_logsastr(ip, &sa);
	EXPECT_STREQ(text, "SA(SPI=2882400001 src=192.0.2.1 dst=198.51.100.7)");
	EXPECT_FALSE(holds_key_bytes(text, strlen(text)));
	EXPECT_EQ(pkt, ipsec4_logpacketstr(ip, be32(0x1234), 77)) << "each text its own buffer";
}

TEST(IpsecStats, RecordsAndTunablesAreExported)
{
	// A counter is set in the live record, so that a matching value in the copy shows where the
	// copy came from.
	ipsecstat_v4.in_esp_by_alg[3] = 5;
	ipsecstat got = {};
	size_t len = sizeof got;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ipsec.stats", &got, &len, nullptr, 0,
	    nullptr, 0), 0);
	// The record's size is fixed here, so adding or removing a counter fails this test.
	EXPECT_EQ(len, 12448u);
	EXPECT_EQ(got.in_esp_by_alg[3], 5u);
	// The call overwrites len with the size it returned, so it is set back to the full buffer
	// before the next one.
	len = sizeof got;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet6.ipsec6.stats", &got, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ipsec.stats", nullptr, nullptr, &got,
	    sizeof got, nullptr, 0), EPERM) << "read-only";
	// Each row ties a name to the variable behind it. ipsec_debug_level has a name under both
	// trees, so both rows must see the same default.
	struct row {
		const char *name;
		int *var;
		int value;
	} rows[] = {
		{"net.inet.ipsec.ah_cleartos", &ip4_ah_cleartos, 1},
		{"net.inet.ipsec.ah_offsetmask", &ip4_ah_offsetmask, 0},
		{"net.inet.ipsec.dfbit", &ip4_ipsec_dfbit, 0},
		{"net.inet.ipsec.ecn", &ip4_ipsec_ecn, 0},
		{"net.inet.ipsec.esp_randpad", &ip4_esp_randpad, -1},
		{"net.inet.ipsec.debug_level", &ipsec_debug_level, LOG_INFO},
		{"net.inet6.ipsec6.ecn", &ip6_ipsec_ecn, 0},
		{"net.inet6.ipsec6.esp_randpad", &ip6_esp_randpad, -1},
		{"net.inet6.ipsec6.debug_level", &ipsec_debug_level, LOG_INFO},
		{"net.inet6.ipsec6.debug", &ipsec_debug, 1},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.name);
		// 12345 is no row's default, so a read that stored nothing would show up.
		int v = 12345;
		size_t n = sizeof v;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, c.name, &v, &n, nullptr, 0, nullptr, 0), 0);
		EXPECT_EQ(v, c.value) << "default";
		const int set = 3;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, c.name, nullptr, nullptr, &set, sizeof set,
		    nullptr, 0), 0);
		// The new value is read from the variable itself, to show that the name reaches it. The
		// default is then put back directly, which the second debug_level row depends on.
		EXPECT_EQ(*c.var, 3);
		*c.var = c.value;
	}
	// The counters are global too, so the 5 set above is cleared.
	ipsecstat_v4 = {};
}

} // namespace
