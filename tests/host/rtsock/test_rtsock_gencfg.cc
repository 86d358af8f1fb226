// The generic-configuration store: requests and their refusals, lookups
// and walks by key and by kernel index, changes that keep or drop the
// blob, references between blobs and the kept delete, the index held
// until every client saw the delete, the reporter registry, the messages
// the store builds, and the statistics requests (type 86) and their reply.

#include <string>
#include <vector>

#include "idl/gencfg_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

#include "../socket/socket_fixture.h"
#include "rt_ifstate_boot.h"

namespace kernel {

namespace {

// One request in its decoded form.
struct req {
	// The defaults make a request the store accepts: op 1 is add, and a test changes just the
	// fields it is about. The other ops used here are 2 change, 3 delete, 4 get, 5 get-next and 8
	// add-and-get.
	uint8_t op = 1;
	uint16_t major = 2, minor = 1;
	uint32_t flags = GENCFG_F_KEY;
	uint32_t index = 0;
	std::string key = "k1";
	std::vector<uint8_t> blob = {1, 2, 3};
	std::vector<gencfg_depinfo> deps;
};

// The message borrows the key, blob and dependency storage of r, so r must outlive it and stay
// unchanged while it is in use. That is why r comes by reference and not as a temporary. An empty
// blob or dependency list becomes a null pointer with length 0.
gencfg_msg
msg_of(req &r)
{
	gencfg_msg m = {};
	m.hdr.rtm_op = r.op;
	m.hdr.rtm_type = RTS_GENCFG_TYPE;
	m.gencfg_major_type = r.major;
	m.gencfg_minor_type = r.minor;
	m.gencfg_flags = r.flags;
	m.gencfg_index = r.index;
	m.gencfg_key = reinterpret_cast<uint8_t *>(r.key.data());
	m.gencfg_key_len = uint32_t(r.key.size());
	m.gencfg_blob = r.blob.empty() ? nullptr : r.blob.data();
	m.gencfg_blob_len = uint32_t(r.blob.size());
	m.gencfg_deps = r.deps.empty() ? nullptr : r.deps.data();
	m.gencfg_dep_count = uint32_t(r.deps.size());
	return m;
}

// A dependency on the blob of key k (a reference when ref).
gencfg_depinfo
dep_on_key(const char *k, bool ref = true, uint16_t major = 2, uint16_t minor = 1)
{
	// The key is borrowed, not copied, so k must live until the request is done; the string
	// literals passed here do. The length leaves out the terminating zero.
	gencfg_depinfo d = {};
	d.dep_flags = uint8_t(GENCFG_DEP_BY_KEY | (ref ? GENCFG_DEP_REF : 0));
	d.dep_type = IFS_TYPE_GENCFG;
	d.dep_major_type = major;
	d.dep_minor_type = minor;
	d.depkey = reinterpret_cast<uint8_t *>(const_cast<char *>(k));
	d.depkey_len = uint32_t(strlen(k));
	return d;
}

// One call of the reporter, held by value so that a test can still read it after the blob it tells
// of has been deleted.
struct report {
	int op;
	std::string key;
	uint32_t flags;
};
// Global because the reporter is registered as a plain function pointer. It outlives a single
// test, so SetUp empties it.
std::vector<report> reports;

void
record_report(void *, int op, gencfg_t *g)
{
	// A blob without a key has no key buffer and is recorded with an empty string. Otherwise the
	// stored key starts after GENCFG_KEY_PREFIX bytes, which gencfg_key_len does not count.
	std::string k;
	if (g->gencfg_keybuf != nullptr)
		k.assign(reinterpret_cast<char *>(g->gencfg_keybuf) + GENCFG_KEY_PREFIX,
		    g->gencfg_key_len);
	reports.push_back({op, k, g->gencfg_flags});
}

struct GencfgTest : SocketTest {
	// Adds that succeeded, as request() noted them; TearDown turns them into deletes. A test that
	// has already deleted its blobs may clear the list, but need not.
	std::vector<req> added;

	void SetUp() override
	{
		rt_ifstate_test_boot([] {
			rts_gencfg_init(nullptr);
			rts_gencfg_ifstate_init(nullptr);
		});
		SocketTest::SetUp();
		reports.clear();
		// First argument 0 registers and 1 removes; 1 is the success answer. The null argument is
		// part of the registration's identity, so TearDown must pass the same one.
		ASSERT_EQ(rts_gencfg_register(0, reinterpret_cast<void *>(record_report), nullptr), 1);
	}

	void TearDown() override
	{
		(void)rts_gencfg_register(1, reinterpret_cast<void *>(record_report), nullptr);
		// What a case left is deleted, as a daemon would.
		for (int pass = 0; pass < 3; pass++)
			for (req r : added) {
				// r is a copy, so the entry in added is intact for the next pass. The outcome is
				// ignored because a blob may already be gone, and the recorder was removed first,
				// so these deletes leave no reports.
				r.op = 3;
				r.blob.clear();
				r.deps.clear();
				gencfg_t *g = nullptr;
				gencfg_msg m = msg_of(r);
				(void)gencfg_request(&m, &g);
			}
		SocketTest::TearDown();
	}

	// Sends one request straight to the store and returns its error, 0 for success. r is taken by
	// value, which lets tests reuse their request and keeps the storage behind the message alive
	// during the call.
	int request(req r, gencfg_t **out = nullptr)
	{
		gencfg_t *g = nullptr;
		gencfg_msg m = msg_of(r);
		int e = gencfg_request(&m, &g);
		if (e == 0 && (r.op == 1 || r.op == 8))
			added.push_back(r);
		// Written on failure too, with whatever the call left in g, which starts as null. Callers
		// check the error before they use it.
		if (out != nullptr)
			*out = g;
		return e;
	}

	// The keys a get-next walk from an empty request of these flags gives.
	std::vector<std::string> walk(uint16_t major, uint16_t minor, uint32_t flags)
	{
		// Each answer becomes the starting point of the next request. With a, b and c stored, the
		// empty key gives a, "a" gives b, "b" gives c, and the request after "c" fails and ends
		// the walk.
		std::vector<std::string> keys;
		req r;
		r.op = 5;
		r.major = major;
		r.minor = minor;
		r.flags = flags;
		r.key = "";
		r.blob.clear();
		// The bound ends the test even if a walk went round in circles; the stores walked here
		// hold four blobs at most.
		for (int i = 0; i < 20; i++) {
			gencfg_t *g = nullptr;
			if (request(r, &g) != 0)
				break;
			keys.emplace_back(g->gencfg_keybuf != nullptr
			    ? std::string(reinterpret_cast<char *>(g->gencfg_keybuf) + GENCFG_KEY_PREFIX,
				g->gencfg_key_len)
			    : "#" + std::to_string(g->gencfg_index));
			// A keyless blob is listed as "#" and its index, but that text must not go back as a
			// key, so the next request then continues with an empty one.
			r.key = g->gencfg_keybuf != nullptr ? keys.back() : "";
			r.index = g->gencfg_index;
			if (!(flags & GENCFG_F_WALK_ALL)) {
				r.major = g->gencfg_major_type;
				r.minor = g->gencfg_minor_type;
			} else {
				r.major = g->gencfg_major_type;
				r.minor = g->gencfg_minor_type;
			}
		}
		return keys;
	}
};

TEST_F(GencfgTest, RequestsAreRefusedByTypeKeyAndSize)
{
	// Rows start from the accepted default request and alter a few fields, so the error can be put
	// down to those fields.
	struct row {
		const char *what;
		req r;
		int error;
	} rows[] = {
		{"major type 0 but for get-next", [] { req r; r.major = 0; return r; }(), EOPNOTSUPP},
		{"major type 1 has no handlers", [] { req r; r.major = 1; return r; }(), EOPNOTSUPP},
		{"major type 13 before its module", [] { req r; r.major = 13; return r; }(),
		    EOPNOTSUPP},
		{"major type 17", [] { req r; r.major = 17; return r; }(), EOPNOTSUPP},
		{"major type 19", [] { req r; r.major = 19; return r; }(), EOPNOTSUPP},
		{"a key of 256 bytes", [] { req r; r.key = std::string(256, 'k'); return r; }(),
		    EINVAL},
		{"a blob past one engine message", [] { req r; r.blob.assign(16085, 7); return r; }(),
		    EMSGSIZE},
		{"a raw blob past its limit", [] { req r; r.major = 0x8005; r.flags |= GENCFG_F_NO_PFE;
		    r.blob.assign(65245, 7); return r; }(), EMSGSIZE},
		{"a dependency on no blob", [] { req r; r.flags |= GENCFG_F_DEPS;
		    // A dependency on a blob that does not exist gives ENOENT, while the unknown
		    // dependency type in the next row gives EINVAL.
		    r.deps = {dep_on_key("none")}; return r; }(), ENOENT},
		{"a dependency of type 44", [] { req r; r.flags |= GENCFG_F_DEPS;
		    gencfg_depinfo d = {}; d.dep_type = 44; r.deps = {d}; return r; }(), EINVAL},
		{"a blob named by neither index nor key", [] { req r; r.flags = 0; return r; }(),
		    EINVAL},
		{"change of no blob", [] { req r; r.op = 2; return r; }(), ENOENT},
		{"delete of no blob", [] { req r; r.op = 3; return r; }(), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(request(c.r), c.error);
	}
	// These two checks must come before the successful adds below: no reporter call and an empty
	// key tree show that a refused request leaves nothing behind.
	EXPECT_TRUE(reports.empty()) << "nothing was stored";
	EXPECT_EQ(patricia_find_next(&gencfg_root, nullptr), nullptr);

	// Major types with bit 15 use the last slot; an engine-free blob may
	// be larger than one engine message.
	req raw;
	raw.major = 0x8005;
	EXPECT_EQ(request(raw), 0);
	req big;
	big.key = "big";
	// The flag makes the difference: 16085 bytes were refused above without it, and 20000 pass
	// with it. The limit for such blobs lies higher, as the refused 65245 bytes show.
	big.flags |= GENCFG_F_NO_PFE;
	big.blob.assign(20000, 1);
	EXPECT_EQ(request(big), 0);
	EXPECT_EQ(rts_gencfg_set_majortype_handler(19, &default_gencfg_procs), EINVAL);
	EXPECT_STREQ(rts_gencfg_majortype(0x8005), "L2 forwarding blob") << "named by its low 8 bits";
	// Having no name does not mean being refused: the trace-line test stores a blob of major type
	// 12.
	EXPECT_EQ(rts_gencfg_majortype(12), nullptr);

	// On a kernel that replicates another's state the index comes with
	// the add: index 0 there is refused.
	vlx_kernel_caps caps = {};
	// caps lives on this stack frame, so vlx_cap_p must be put back before the test returns. The
	// checks in between are EXPECTs, which carry on after a failure and so reach the restore.
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	req zero;
	zero.key = "z";
	zero.flags |= GENCFG_F_INDEX;
	EXPECT_EQ(request(zero), EINVAL);
	zero.index = 40;
	EXPECT_EQ(request(zero), 0);
	// The key "z2" is new, but index 40 is already held by "z". A clash on either name is enough
	// to refuse the add.
	req same = zero;
	same.key = "z2";
	EXPECT_EQ(request(same), EEXIST) << "found by its index";
	vlx_cap_p = saved;
}

TEST_F(GencfgTest, LookupsAndWalksByKeyAndIndex)
{
	// Added out of key order on purpose of the walks below: by key they must give a, b, c, by
	// index they must begin with b, which was added first.
	for (const char *k : {"b", "a", "c"}) {
		req r;
		r.key = k;
		r.flags |= GENCFG_F_INDEX;
		r.op = 8;
		gencfg_t *g = nullptr;
		ASSERT_EQ(request(r, &g), 0);
		EXPECT_NE(g->gencfg_index, 0u) << "add-and-get answers with the kernel index";
	}
	// Keys are unique within one {major, minor} pair: "a" is accepted again under minor type 2,
	// while the second "a" under minor type 1 is refused with EEXIST.
	req other;
	other.minor = 2;
	other.key = "a";
	ASSERT_EQ(request(other), 0);
	req dup;
	dup.key = "a";
	EXPECT_EQ(request(dup), EEXIST);

	req get;
	get.op = 4;
	get.key = "c";
	gencfg_t *c = nullptr;
	ASSERT_EQ(request(get, &c), 0);
	// The index lookup has to yield the very same object as the key lookup, not an equal one,
	// hence the pointer comparison.
	req by_index;
	by_index.op = 4;
	by_index.flags = GENCFG_F_INDEX;
	by_index.index = c->gencfg_index;
	gencfg_t *again = nullptr;
	ASSERT_EQ(request(by_index, &again), 0);
	EXPECT_EQ(again, c);

	EXPECT_EQ(walk(2, 1, GENCFG_F_KEY), (std::vector<std::string>{"a", "b", "c"}))
	    << "the {major, minor} range ends at the next type";
	// The fourth entry is the "a" of minor type 2: this flag lets the walk pass from one minor
	// type to the next within major type 2.
	EXPECT_EQ(walk(2, 1, GENCFG_F_KEY | GENCFG_F_WALK_MAJOR),
	    (std::vector<std::string>{"a", "b", "c", "a"}));
	EXPECT_EQ(walk(0, 0, GENCFG_F_KEY | GENCFG_F_WALK_ALL),
	    (std::vector<std::string>{"a", "b", "c", "a"}));
	// The blob of minor type 2 was added without GENCFG_F_INDEX, so it does not appear here
	// although the key walk listed it.
	const std::vector<std::string> by_idx = walk(0, 0, GENCFG_F_INDEX | GENCFG_F_WALK_ALL);
	ASSERT_EQ(by_idx.size(), 3u) << "only the indexed blobs";
	EXPECT_EQ(by_idx[0], "b") << "in index order";
}

TEST_F(GencfgTest, ChangesKeepOrDropTheBlob)
{
	req r;
	r.blob = {9, 9, 9, 9};
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(r, &g), 0);
	req keep = r;
	keep.op = 2;
	keep.flags |= GENCFG_F_KEEP_BLOB;
	// The single byte sent here must be ignored. If the flag had no effect, the stored length
	// would become 1 instead of staying 4.
	keep.blob = {1};
	ASSERT_EQ(request(keep), 0);
	EXPECT_EQ(g->gencfg_blob_len, 4u) << "flag 0x200 keeps the stored blob";
	// Copied from r and not from keep, so the keep flag is not set and the empty blob really
	// replaces the stored one. g stays valid throughout, since a change works on the stored object
	// in place.
	req drop = r;
	drop.op = 2;
	drop.blob.clear();
	ASSERT_EQ(request(drop), 0);
	EXPECT_EQ(g->gencfg_blob_len, 0u);
	EXPECT_EQ(g->gencfg_blob, nullptr);
	// One report for the add and one for each change, so the changes are entries 1 and 2.
	ASSERT_EQ(reports.size(), 3u);
	EXPECT_EQ(reports[1].op, 2);
	EXPECT_EQ(reports[2].op, 2);
}

TEST_F(GencfgTest, AReferencedBlobIsKeptUntilItsLastReferenceGoes)
{
	req a;
	a.key = "a";
	ASSERT_EQ(request(a), 0);
	req b;
	b.key = "b";
	b.flags |= GENCFG_F_DEPS;
	b.deps = {dep_on_key("a")};
	gencfg_t *gb = nullptr;
	ASSERT_EQ(request(b, &gb), 0);
	EXPECT_TRUE(gb->gencfg_flags & GENCFG_F_REFS);
	// This dependency is not a reference, yet it is refused as well: b already depends on a, and
	// the new edge would close the loop a, b, a.
	req cycle = a;
	cycle.op = 2;
	cycle.flags |= GENCFG_F_DEPS;
	cycle.deps = {dep_on_key("b", false)};
	EXPECT_EQ(request(cycle), EINVAL) << "a would depend on itself through b";
	// The delete succeeds although b still refers to a. From here on a is hidden from lookups but
	// kept in memory until b lets go of it.
	req del_a = a;
	del_a.op = 3;
	del_a.blob.clear();
	ASSERT_EQ(request(del_a), 0);
	req get_a = a;
	get_a.op = 4;
	EXPECT_EQ(request(get_a), ENOENT) << "no longer found";
	req c;
	c.key = "c";
	c.flags |= GENCFG_F_DEPS;
	c.deps = {dep_on_key("a")};
	EXPECT_EQ(request(c), ENOENT) << "no new reference reaches it";
	// A blob may not hold itself: it could never be released.
	req self;
	self.key = "self";
	self.flags |= GENCFG_F_DEPS;
	self.deps = {dep_on_key("self")};
	EXPECT_EQ(request(self), EINVAL);
	req get_self = self;
	get_self.op = 4;
	EXPECT_EQ(request(get_self), ENOENT) << "the refused add left nothing";

	// Emptied so that the two reports counted below can come only from the delete of b.
	reports.clear();
	req del_b = b;
	del_b.op = 3;
	del_b.blob.clear();
	del_b.deps.clear();
	ASSERT_EQ(request(del_b), 0);
	// Deleting b drops the last reference to a, so one request gives two reports: b first, then a,
	// whose flags still show that it had been kept.
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[0].op, 3);
	EXPECT_EQ(reports[0].key, "b");
	EXPECT_EQ(reports[1].op, 3) << "then the kept blob";
	EXPECT_TRUE(reports[1].flags & GENCFG_F_KEPT);
	// Both stored blobs are gone and the other adds were refused, so nothing is left for TearDown.
	added.clear();
}

TEST_F(GencfgTest, TheIndexStaysTakenUntilEveryClientSawTheDelete)
{
	int s = sock(AF_ROUTE, SOCK_SEQPACKET);
	uint64_t flags = 1ull << 32;
	uint32_t mode = RTS_ASYNC_IFSTATE;
	ASSERT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
	ASSERT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
	uint8_t buf[4096];
	// Whatever is already queued is read away first, so that the message received after the add
	// must be the add.
	while (recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT) > 0)
		;
	req r;
	r.flags |= GENCFG_F_INDEX;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(r, &g), 0);
	// Copied now, because g must not be read once the blob is deleted.
	const uint32_t index = g->gencfg_index;
	ASSERT_NE(g->gencfg_ifstate, nullptr);
	EXPECT_GT(recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT), 0) << "the add";
	req del = r;
	del.op = 3;
	del.blob.clear();
	ASSERT_EQ(request(del), 0);
	added.clear();
	EXPECT_EQ(itable32_lookup(gencfg_id_table, index), nullptr) << "no longer found";
	req next;
	next.key = "k2";
	next.flags |= GENCFG_F_INDEX;
	gencfg_t *n = nullptr;
	ASSERT_EQ(request(next, &n), 0);
	// The socket has not read the delete yet, so the old index is gone from the table's lookups
	// but still reserved. Reading the queue empty below frees it, and k3 then gets it.
	EXPECT_NE(n->gencfg_index, index) << "a delete not yet seen keeps its index";
	while (recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT) > 0)
		;
	req last;
	last.key = "k3";
	last.flags |= GENCFG_F_INDEX;
	ASSERT_EQ(request(last, &n), 0);
	EXPECT_EQ(n->gencfg_index, index) << "released once seen: the lowest free again";
	do_close(s);
}

TEST_F(GencfgTest, TheMessageCarriesKeyDependenciesAndBlob)
{
	req a;
	a.key = "base";
	ASSERT_EQ(request(a), 0);
	req r;
	r.key = "abcde";
	r.flags |= GENCFG_F_DEPS;
	r.deps = {dep_on_key("base"), dep_on_key("xyz", false, 2, 1)};
	// No blob "xyz" exists. With dep_type changed to 1 the add is accepted all the same, whereas a
	// missing IFS_TYPE_GENCFG target gives ENOENT.
	r.deps[1].dep_type = 1;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(r, &g), 0);
	mbuf *list = nullptr;
	ASSERT_EQ(rts_gencfgmput(4, 77, g, &list), 0);
	// m points into the mbuf list, so every check through m has to come before the list is freed.
	auto *m = reinterpret_cast<gencfg_msg *>(rtsm_hdr(list));
	EXPECT_EQ(m->hdr.rtm_version, RTS_GENCFG_VERSION);
	EXPECT_EQ(m->hdr.rtm_seq, 77u);
	ASSERT_EQ(m->gencfg_key_len, 5u) << "the key without its type prefix";
	EXPECT_EQ(memcmp(m->gencfg_key, "abcde", 5), 0);
	ASSERT_EQ(m->gencfg_dep_count, 2u);
	EXPECT_EQ(m->gencfg_deps[0].depkey_len, 4u);
	EXPECT_EQ(m->gencfg_deps[1].depkey_len, 4u) << "three bytes padded to four";
	EXPECT_EQ(m->gencfg_deps[1].depkey[3], 0);
	ASSERT_EQ(m->gencfg_blob_len, 3u);
	rts_free_mbuf_pktlist(list);
	// Nine reporters do not fit.
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(rts_gencfg_register(0, reinterpret_cast<void *>(record_report),
		    reinterpret_cast<void *>(uintptr_t(i))), 1);
	// SetUp's registration plus the seven from the loop make eight. The same function counts anew
	// with a different argument, so this ninth one is refused with 0.
	EXPECT_EQ(rts_gencfg_register(0, reinterpret_cast<void *>(record_report),
	    reinterpret_cast<void *>(9)), 0);
	EXPECT_EQ(rts_gencfg_register(1, reinterpret_cast<void *>(record_report),
	    reinterpret_cast<void *>(9)), 0) << "removing one not registered";
	// Removes just the seven added here; the one with the null argument stays for TearDown.
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(rts_gencfg_register(1, reinterpret_cast<void *>(record_report),
		    reinterpret_cast<void *>(uintptr_t(i))), 1);
	EXPECT_EQ(rts_gencfg_calcu_peer_mask(g), 15u);
	// Set directly on the stored blob, without a change request. The two flags together clear bits
	// 2 and 4 of the mask: 15 - 6 = 9. They are taken off again because the blob stays in the
	// store until TearDown.
	g->gencfg_flags |= GENCFG_F_NO_PFE | GENCFG_F_NO_BACKUP;
	EXPECT_EQ(rts_gencfg_calcu_peer_mask(g), 9u);
	g->gencfg_flags &= ~(GENCFG_F_NO_PFE | GENCFG_F_NO_BACKUP);
}

TEST_F(GencfgTest, TheTraceLineNamesTheMajorTypeByItsLowByte)
{
	const rts_ifstate_methods *m = rts_ifstate_type_methods(IFS_TYPE_GENCFG);
	ASSERT_NE(m, nullptr);
	ASSERT_NE(m->log, nullptr);
	struct row {
		uint16_t major;
		const char *line;
	} rows[] = {
		{2, "q GENCFG: major type Gencfg Blob minor type 1 bloblen 3\n"},
		{0x8005, "q GENCFG: major type L2 forwarding blob minor type 1 bloblen 3\n"},
		{12, "q GENCFG: major type (null) minor type 1 bloblen 3\n"},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.major);
		req r;
		r.major = c.major;
		gencfg_t *g = nullptr;
		ASSERT_EQ(request(r, &g), 0);
		char buf[128];
		// Must run before the delete below, since it reads the record that g points to.
		m->log(g->gencfg_ifstate, "q", buf, int(sizeof buf), 1);
		EXPECT_STREQ(buf, c.line);
		r.op = 3;
		r.blob.clear();
		ASSERT_EQ(request(r), 0);
	}
}

// A type-86 request: the fixed part in host order, then the key.
struct stats_req {
	// The C++ type of a field sets how many bytes it takes on the wire. The default length is 64 +
	// 4: the two-byte key "st" padded to four.
	uint8_t op = 4, version = 91, selector = 0;
	uint16_t fixlen = 64, major = 2, minor = 1, rq_flags = 0, engine = 0;
	uint32_t len = 64 + 4, flags = GENCFG_F_KEY, index = 0, seq = 77;
	uint16_t key_off = 64, key_len = 2;
	const char *key = "st";

	std::vector<uint8_t> bytes() const
	{
		// At least 68 bytes even for a shorter len, because the key is copied to offset 64
		// regardless. send() passes on len bytes only, so a test can announce and send a truncated
		// request.
		std::vector<uint8_t> b(len < 68 ? 68 : len);
		auto put = [&](uint32_t off, const auto &v) { memcpy(b.data() + off, &v, sizeof v); };
		b[4] = version;
		b[5] = 86;
		b[6] = op;
		put(8, len);
		put(12, seq);
		put(20, fixlen);
		put(24, major);
		put(26, minor);
		put(28, key_len);
		put(30, key_off);
		b[37] = selector;
		put(52, flags);
		put(56, index);
		put(60, engine);
		put(62, rq_flags);
		memcpy(b.data() + 64, key, strlen(key));
		return b;
	}
};

// The engines' side as the routing socket sees it: what it was asked, and
// the counters it leaves on the blob it finds.
struct asked_t {
	// One call into the fake engines, with the error it finally returned.
	int op;
	uint8_t option;
	uint16_t cflags, relay_id;
	int error;
};
std::vector<asked_t> asked;
// What the fake answers with, set by the tests: the counters to attach (null for none) and an
// error to return in place of success.
gencfg_stats_block *engine_stats;
int engine_error;

int
fake_engines(int op, uint8_t option, uint16_t cflags, uint16_t relay_id,
    const gencfg_stats_key *k, gencfg_t **out)
{
	// Uses the real lookup, so an unknown blob fails here just as in the store; engine_error
	// replaces a success but does not hide a lookup error. Failed calls are recorded too.
	int e = rts_gencfg_find->find(k, out);
	if (e == EOPNOTSUPP)
		e = ENOENT;	// a type without a get handler has no blob
	if (e == 0 && engine_error != 0)
		e = engine_error;
	asked.push_back({op, option, cflags, relay_id, e});
	// Op 3 detaches the counters, any other op attaches engine_stats. The reply is then built from
	// what the blob points to.
	if (e == 0)
		(*out)->gencfg_stats = op == 3 ? nullptr : engine_stats;
	return e;
}
const pfe_gencfg_stats_ops fake_ops = {fake_engines};

struct GencfgStatsTest : GencfgTest {
	int s = -1;
	// Blobs may point at this member, so TearDown must clear their pointers before the blobs are
	// deleted and the fixture goes away.
	gencfg_stats_block block{};

	void SetUp() override
	{
		GencfgTest::SetUp();
		rts_gencfg_stats_init(nullptr);
		pfe_gencfg_stats = &fake_ops;
		asked.clear();
		engine_stats = nullptr;
		engine_error = 0;
		s = sock(AF_ROUTE, SOCK_SEQPACKET);
		ASSERT_GE(s, 0);
	}

	void TearDown() override
	{
		// The blobs' counters are this fixture's, not the store's.
		for (gencfg_t *g = node_first(); g != nullptr; g = node_next(g))
			g->gencfg_stats = nullptr;
		pfe_gencfg_stats = nullptr;
		do_close(s);
		// Comes last because it deletes the blobs, which by now hold no pointer into this fixture.
		GencfgTest::TearDown();
	}

	static gencfg_t *node_first() { return gencfg_getnext_patricia(nullptr, &all()); }
	static gencfg_t *node_next(gencfg_t *g) { return gencfg_getnext_patricia(g, &all()); }
	// A walk over all types, built once and shared by node_first() and node_next(); a null blob
	// starts the walk.
	static const gencfg_msg &all()
	{
		static gencfg_msg m = [] { gencfg_msg x = {}; x.gencfg_flags = GENCFG_F_WALK_ALL;
		    return x; }();
		return m;
	}

	// send_bytes reports failure as a negative errno; the sign is turned so that tests can compare
	// with the plain error or 0.
	int send(const stats_req &r)
	{
		std::vector<uint8_t> b = r.bytes();
		int n = send_bytes(s, b.data(), r.len);
		return n < 0 ? -n : 0;
	}

	// Never blocks. An empty vector means that there was nothing to read, which is how tests check
	// that no reply was sent.
	std::vector<uint8_t> reply()
	{
		std::vector<uint8_t> b(4096);
		int n = recv_bytes(s, b.data(), b.size(), MSG_DONTWAIT);
		b.resize(n > 0 ? size_t(n) : 0);
		return b;
	}
};

template <typename T>
T
at(const std::vector<uint8_t> &b, uint32_t off)
{
	// Copied with memcpy because the offset need not be aligned for T. There is no bounds check,
	// so the caller verifies the reply's size first.
	T v;
	memcpy(&v, b.data() + off, sizeof v);
	return v;
}

TEST_F(GencfgStatsTest, RequestsAreChecked)
{
	// This blob matches the default request, so the malformed rows cannot fail merely because
	// their target is absent.
	req blob;
	blob.key = "st";
	ASSERT_EQ(request(blob), 0);
	struct row {
		const char *what;
		stats_req r;
		int error;
	} rows[] = {
		{"shorter than its fixed part", [] { stats_req r; r.len = 60; r.fixlen = 60;
		    r.flags = 0; return r; }(), EINVAL},
		{"a fixed part of 60", [] { stats_req r; r.fixlen = 60; return r; }(), EINVAL},
		{"a fixed part past the message", [] { stats_req r; r.fixlen = 72; return r; }(),
		    EINVAL},
		{"major type 19", [] { stats_req r; r.major = 19; return r; }(), EINVAL},
		{"major type 32767", [] { stats_req r; r.major = 32767; return r; }(), EINVAL},
		{"a key past the message", [] { stats_req r; r.key_len = 8; return r; }(), EINVAL},
		{"a key inside the fixed part", [] { stats_req r; r.key_off = 60; return r; }(),
		    EINVAL},
		{"one engine without its flag", [] { stats_req r; r.rq_flags = 1; r.engine = 3;
		    return r; }(), EINVAL},
		{"one engine but engine 0", [] { stats_req r; r.rq_flags = 3; r.engine = 0x400;
		    return r; }(), EINVAL},
		{"the second flag alone", [] { stats_req r; r.rq_flags = 2; return r; }(), EINVAL},
		{"get-next", [] { stats_req r; r.op = 5; return r; }(), EOPNOTSUPP},
		{"add", [] { stats_req r; r.op = 1; return r; }(), EOPNOTSUPP},
		{"no such blob", [] { stats_req r; r.major = 3; return r; }(), ENOENT},
		{"major type 1 has no get", [] { stats_req r; r.major = 1; return r; }(), ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send(c.r), c.error);
		EXPECT_TRUE(reply().empty());
	}
	// The two calls are the last two rows. Every other row was refused before the engines were
	// asked.
	ASSERT_EQ(asked.size(), 2u) << "only the well-formed requests were passed on";
	EXPECT_EQ(asked[0].error, ENOENT);
	EXPECT_EQ(asked[1].error, ENOENT);
	EXPECT_EQ(current_rtcb, nullptr);
	EXPECT_EQ(sotortcb(so_of(s))->rtcb_stats, nullptr) << "the statistics slot is empty again";
}

TEST_F(GencfgStatsTest, AGetAnswersWithKeyCountersAndBaseline)
{
	req blob;
	blob.major = 10;
	blob.key = "st";
	blob.flags |= GENCFG_F_INDEX;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(blob, &g), 0);
	g->gencfg_target_slot = 5;
	g->gencfg_ipc_param = 0x1234;
	uint8_t cur[6] = {1, 2, 3, 4, 5, 6}, base[6] = {9, 8, 7, 6, 5, 4};
	// Six bytes each, deliberately not a multiple of four, so that the padding of both blocks
	// shows in the reply.
	block = {cur, base, 6, 6};
	engine_stats = &block;
	stats_req r;
	r.major = 10;
	r.selector = 3;
	r.rq_flags = 3;
	r.engine = 0x402;
	ASSERT_EQ(send(r), 0);
	std::vector<uint8_t> b = reply();
	// The key fills 64 to 67, the counters start at 68 and are padded from 6 to 8 bytes, the
	// baseline starts at 76 and ends at 84. Offsets 44 and 48 of the reply must name 68 and 76.
	ASSERT_EQ(b.size(), 64u + 4 + 8 + 8);
	ASSERT_EQ(asked.size(), 1u);
	EXPECT_EQ(asked[0].option, 3) << "the selector reaches the engines";
	EXPECT_EQ(asked[0].cflags, 3) << "with the request's flags";
	EXPECT_EQ(asked[0].relay_id, 0x402) << "and its engine word";
	EXPECT_EQ(b[4], 91);
	EXPECT_EQ(b[5], 86);
	EXPECT_EQ(b[6], 4);
	EXPECT_EQ(at<uint32_t>(b, 8), b.size());
	EXPECT_EQ(at<uint32_t>(b, 12), 77u);
	EXPECT_EQ(at<uint16_t>(b, 20), 64);
	EXPECT_EQ(at<uint16_t>(b, 24), 10);
	EXPECT_EQ(at<uint16_t>(b, 28), 2) << "key length";
	EXPECT_EQ(at<uint16_t>(b, 30), 64) << "key offset";
	EXPECT_EQ(at<uint16_t>(b, 32), 5);
	EXPECT_EQ(at<uint16_t>(b, 34), 0x1234);
	EXPECT_EQ(b[37], 0) << "no selector in a reply";
	EXPECT_EQ(at<uint32_t>(b, 40), 6u);
	EXPECT_EQ(at<uint16_t>(b, 44), 68);
	EXPECT_EQ(at<uint16_t>(b, 46), 6);
	EXPECT_EQ(at<uint16_t>(b, 48), 76);
	// The request carried GENCFG_F_KEY alone; the reply shows the stored blob's own flags and
	// index.
	EXPECT_EQ(at<uint32_t>(b, 52), GENCFG_F_KEY | GENCFG_F_INDEX);
	EXPECT_EQ(at<uint32_t>(b, 56), g->gencfg_index);
	const std::vector<uint8_t> tail(b.begin() + 64, b.end());
	EXPECT_EQ(tail, (std::vector<uint8_t>{'s', 't', 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 9, 8, 7, 6,
	    5, 4, 0, 0})) << "each block padded with zeros";

	// Clears and drops answer nothing; the engines' error is the answer,
	// and a question left with the engines is no reply at all.
	r.rq_flags = 0;
	r.engine = 0;
	for (uint8_t op : {6, 3}) {
		r.op = op;
		EXPECT_EQ(send(r), 0);
		EXPECT_TRUE(reply().empty());
	}
	r.op = 4;
	engine_error = ETIMEDOUT;
	EXPECT_EQ(send(r), ETIMEDOUT);
	engine_error = EWOULDBLOCK;
	EXPECT_EQ(send(r), 0);
	EXPECT_TRUE(reply().empty());
	// One call for the first get, two for ops 6 and 3, and two for the gets that met an engine
	// error.
	EXPECT_EQ(asked.size(), 5u);
}

TEST_F(GencfgStatsTest, ABlobWithoutKeyOrCountersAnswersWithTheFixedPart)
{
	req blob;
	blob.major = 10;
	blob.key = "";
	blob.flags = GENCFG_F_INDEX;
	// With the index flag set and index 0, the store picks the index itself; the statistics
	// request below then finds the blob by that number.
	blob.index = 0;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(blob, &g), 0);
	stats_req r;
	r.major = 10;
	r.flags = GENCFG_F_INDEX;
	r.index = g->gencfg_index;
	r.key = "";
	r.key_len = 0;
	r.len = 64;
	ASSERT_EQ(send(r), 0);
	std::vector<uint8_t> b = reply();
	ASSERT_EQ(b.size(), 64u);
	// No counters were attached, so the length and both block offsets are zero and nothing follows
	// the fixed part.
	EXPECT_EQ(at<uint32_t>(b, 40), 0u);
	EXPECT_EQ(at<uint16_t>(b, 44), 0);
	EXPECT_EQ(at<uint16_t>(b, 48), 0);

	// Counters whose baseline would begin past 65,535 bytes cannot be told.
	static uint8_t big[65535];
	// Without a key the counters start at 64. Their 65535 bytes are padded to 65536, so the
	// baseline would begin at 65600, which the 16-bit offset field cannot hold.
	block = {big, big, sizeof big, 4};
	engine_stats = &block;
	EXPECT_EQ(send(r), EMSGSIZE);
	EXPECT_TRUE(reply().empty());
}

} // namespace

} // namespace kernel
