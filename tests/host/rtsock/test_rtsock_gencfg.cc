// The generic-configuration store: requests and their refusals, lookups
// and walks by key and by kernel index, changes that keep or drop the
// blob, references between blobs and the kept delete, the index held
// until every client saw the delete, the reporter registry, and the
// messages the store builds.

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
	uint8_t op = 1;
	uint16_t major = 2, minor = 1;
	uint32_t flags = GENCFG_F_KEY;
	uint32_t index = 0;
	std::string key = "k1";
	std::vector<uint8_t> blob = {1, 2, 3};
	std::vector<gencfg_depinfo> deps;
};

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
	gencfg_depinfo d = {};
	d.dep_flags = uint8_t(GENCFG_DEP_BY_KEY | (ref ? GENCFG_DEP_REF : 0));
	d.dep_type = IFS_TYPE_GENCFG;
	d.dep_major_type = major;
	d.dep_minor_type = minor;
	d.depkey = reinterpret_cast<uint8_t *>(const_cast<char *>(k));
	d.depkey_len = uint32_t(strlen(k));
	return d;
}

struct report {
	int op;
	std::string key;
	uint32_t flags;
};
std::vector<report> reports;

void
record_report(void *, int op, gencfg_t *g)
{
	std::string k;
	if (g->gencfg_keybuf != nullptr)
		k.assign(reinterpret_cast<char *>(g->gencfg_keybuf) + GENCFG_KEY_PREFIX,
		    g->gencfg_key_len);
	reports.push_back({op, k, g->gencfg_flags});
}

struct GencfgTest : SocketTest {
	std::vector<req> added;

	void SetUp() override
	{
		static bool booted;
		rt_ifstate_test_boot();
		if (!booted) {
			booted = true;
			rts_gencfg_init(nullptr);
			rts_gencfg_ifstate_init(nullptr);
		}
		SocketTest::SetUp();
		reports.clear();
		ASSERT_EQ(rts_gencfg_register(0, reinterpret_cast<void *>(record_report), nullptr), 1);
	}

	void TearDown() override
	{
		(void)rts_gencfg_register(1, reinterpret_cast<void *>(record_report), nullptr);
		// What a case left is deleted, as a daemon would.
		for (int pass = 0; pass < 3; pass++)
			for (req r : added) {
				r.op = 3;
				r.blob.clear();
				r.deps.clear();
				gencfg_t *g = nullptr;
				gencfg_msg m = msg_of(r);
				(void)gencfg_request(&m, &g);
			}
		SocketTest::TearDown();
	}

	int request(req r, gencfg_t **out = nullptr)
	{
		gencfg_t *g = nullptr;
		gencfg_msg m = msg_of(r);
		int e = gencfg_request(&m, &g);
		if (e == 0 && (r.op == 1 || r.op == 8))
			added.push_back(r);
		if (out != nullptr)
			*out = g;
		return e;
	}

	// The keys a get-next walk from an empty request of these flags gives.
	std::vector<std::string> walk(uint16_t major, uint16_t minor, uint32_t flags)
	{
		std::vector<std::string> keys;
		req r;
		r.op = 5;
		r.major = major;
		r.minor = minor;
		r.flags = flags;
		r.key = "";
		r.blob.clear();
		for (int i = 0; i < 20; i++) {
			gencfg_t *g = nullptr;
			if (request(r, &g) != 0)
				break;
			keys.emplace_back(g->gencfg_keybuf != nullptr
			    ? std::string(reinterpret_cast<char *>(g->gencfg_keybuf) + GENCFG_KEY_PREFIX,
				g->gencfg_key_len)
			    : "#" + std::to_string(g->gencfg_index));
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
	EXPECT_TRUE(reports.empty()) << "nothing was stored";
	EXPECT_EQ(patricia_find_next(&gencfg_root, nullptr), nullptr);

	// Major types with bit 15 use the last slot; an engine-free blob may
	// be larger than one engine message.
	req raw;
	raw.major = 0x8005;
	EXPECT_EQ(request(raw), 0);
	req big;
	big.key = "big";
	big.flags |= GENCFG_F_NO_PFE;
	big.blob.assign(20000, 1);
	EXPECT_EQ(request(big), 0);
	EXPECT_EQ(rts_gencfg_set_majortype_handler(19, &default_gencfg_procs), EINVAL);
	EXPECT_STREQ(rts_gencfg_majortype(0x8005), "L2 forwarding blob") << "named by its low 8 bits";
	EXPECT_EQ(rts_gencfg_majortype(12), nullptr);

	// On a kernel that replicates another's state the index comes with
	// the add: index 0 there is refused.
	vlx_kernel_caps caps = {};
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	req zero;
	zero.key = "z";
	zero.flags |= GENCFG_F_INDEX;
	EXPECT_EQ(request(zero), EINVAL);
	zero.index = 40;
	EXPECT_EQ(request(zero), 0);
	req same = zero;
	same.key = "z2";
	EXPECT_EQ(request(same), EEXIST) << "found by its index";
	vlx_cap_p = saved;
}

TEST_F(GencfgTest, LookupsAndWalksByKeyAndIndex)
{
	for (const char *k : {"b", "a", "c"}) {
		req r;
		r.key = k;
		r.flags |= GENCFG_F_INDEX;
		r.op = 8;
		gencfg_t *g = nullptr;
		ASSERT_EQ(request(r, &g), 0);
		EXPECT_NE(g->gencfg_index, 0u) << "add-and-get answers with the kernel index";
	}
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
	req by_index;
	by_index.op = 4;
	by_index.flags = GENCFG_F_INDEX;
	by_index.index = c->gencfg_index;
	gencfg_t *again = nullptr;
	ASSERT_EQ(request(by_index, &again), 0);
	EXPECT_EQ(again, c);

	EXPECT_EQ(walk(2, 1, GENCFG_F_KEY), (std::vector<std::string>{"a", "b", "c"}))
	    << "the {major, minor} range ends at the next type";
	EXPECT_EQ(walk(2, 1, GENCFG_F_KEY | GENCFG_F_WALK_MAJOR),
	    (std::vector<std::string>{"a", "b", "c", "a"}));
	EXPECT_EQ(walk(0, 0, GENCFG_F_KEY | GENCFG_F_WALK_ALL),
	    (std::vector<std::string>{"a", "b", "c", "a"}));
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
	keep.blob = {1};
	ASSERT_EQ(request(keep), 0);
	EXPECT_EQ(g->gencfg_blob_len, 4u) << "flag 0x200 keeps the stored blob";
	req drop = r;
	drop.op = 2;
	drop.blob.clear();
	ASSERT_EQ(request(drop), 0);
	EXPECT_EQ(g->gencfg_blob_len, 0u);
	EXPECT_EQ(g->gencfg_blob, nullptr);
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
	req cycle = a;
	cycle.op = 2;
	cycle.flags |= GENCFG_F_DEPS;
	cycle.deps = {dep_on_key("b", false)};
	EXPECT_EQ(request(cycle), EINVAL) << "a would depend on itself through b";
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

	reports.clear();
	req del_b = b;
	del_b.op = 3;
	del_b.blob.clear();
	del_b.deps.clear();
	ASSERT_EQ(request(del_b), 0);
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[0].op, 3);
	EXPECT_EQ(reports[0].key, "b");
	EXPECT_EQ(reports[1].op, 3) << "then the kept blob";
	EXPECT_TRUE(reports[1].flags & GENCFG_F_KEPT);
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
	while (recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT) > 0)
		;
	req r;
	r.flags |= GENCFG_F_INDEX;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(r, &g), 0);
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
	r.deps[1].dep_type = 1;
	gencfg_t *g = nullptr;
	ASSERT_EQ(request(r, &g), 0);
	mbuf *list = nullptr;
	ASSERT_EQ(rts_gencfgmput(4, 77, g, &list), 0);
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
	EXPECT_EQ(rts_gencfg_register(0, reinterpret_cast<void *>(record_report),
	    reinterpret_cast<void *>(9)), 0);
	EXPECT_EQ(rts_gencfg_register(1, reinterpret_cast<void *>(record_report),
	    reinterpret_cast<void *>(9)), 0) << "removing one not registered";
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(rts_gencfg_register(1, reinterpret_cast<void *>(record_report),
		    reinterpret_cast<void *>(uintptr_t(i))), 1);
	EXPECT_EQ(rts_gencfg_calcu_peer_mask(g), 15u);
	g->gencfg_flags |= GENCFG_F_NO_PFE | GENCFG_F_NO_BACKUP;
	EXPECT_EQ(rts_gencfg_calcu_peer_mask(g), 9u);
	g->gencfg_flags &= ~(GENCFG_F_NO_PFE | GENCFG_F_NO_BACKUP);
}

} // namespace

} // namespace kernel
