// The multilink bundle model: link-index allocation and release, the
// member table, minimum links, the options block and the pending tree.

#include <gtest/gtest.h>
#include <set>
#include <string>

#include "machine/host_console.h"
#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

using namespace kernel;

namespace {

struct MlBundleTest : ::testing::Test {
	ifd dev = {};
	ifl unit = {};
	ml_bundle b = {};
	void make(uint16_t porttype)
	{
		ml_bundle_release(&b);
		b = {};
		strcpy(dev.ifd_name, porttype == 64 ? "lsq-0/0/0" : "ml-0/0/0");
		unit.ifl_ifd = &dev;
		unit.ifl_unit = 7;
		ASSERT_EQ(ml_bundle_init(&b, &unit, porttype), 0);
	}
	void SetUp() override
	{
		cninit();	// kern_log reaches the console while no one reads the log
		make(23);
	}
	void TearDown() override { ml_bundle_release(&b); }
	int add(uint8_t *idx) { return ml_lid_bitrstring_add(&b, 100, ML_LID_PRIMARY, idx); }
};

TEST_F(MlBundleTest, LinksPerBundleAndDefaults)
{
	struct {
		uint16_t porttype;
		int links;
		int16_t opt6;
	} cases[] = {{23, 8, 0}, {51, 8, 0}, {64, 16, -1}, {73, 16, -1}, {79, 16, -1}};
	for (auto &c : cases) {
		make(c.porttype);
		EXPECT_EQ(b.mb_links, c.links) << c.porttype;
		EXPECT_EQ(b.mb_opts.mo_opt6, c.opt6) << c.porttype;
		EXPECT_EQ(mlppp_getmrru(&b), 1504);
		EXPECT_EQ(b.mb_opts.mo_min_links, 1);
		EXPECT_EQ(b.mb_opts.mo_keepalive, 10);
		// Every index once, then none.
		std::set<int> seen;
		uint8_t idx;
		for (int i = 0; i < c.links; i++) {
			ASSERT_EQ(add(&idx), 0);
			seen.insert(idx);
		}
		EXPECT_EQ(int(seen.size()), c.links);
		EXPECT_EQ(*seen.rbegin(), c.links - 1);
		EXPECT_EQ(add(&idx), ENOSPC) << "link " << c.links + 1;
	}
}

TEST_F(MlBundleTest, LowestClearBitAndFullBundles)
{
	uint8_t idx = 99;
	b.mb_lids[0] = 0x0b;
	b.mb_inuse = 3;
	ASSERT_EQ(add(&idx), 0);
	EXPECT_EQ(idx, 2);
	EXPECT_EQ(b.mb_lids[0], 0x0f);
	EXPECT_EQ(b.mb_inuse, 4);

	struct {
		int inuse;
		int error;
		const char *log;
	} full[] = {
	    {8, ENOSPC, "ml-0/0/0.7: can't find empty link index\n"},
	    // One index held for a static next hop: it may come back.
	    {7, ENOMEM, "ml-0/0/0.7: temporarily can't find empty link index\n"},
	};
	for (auto &c : full) {
		b.mb_lids[0] = 0xff;
		b.mb_inuse = c.inuse;
		host_console_clear();
		idx = 99;
		EXPECT_EQ(add(&idx), c.error);
		EXPECT_NE(std::string(host_console_text()).find(c.log), std::string::npos) << c.log;
		EXPECT_EQ(idx, 99);
		EXPECT_EQ(b.mb_inuse, c.inuse);
	}
}

// The index a backup engine was told: taken as it is, or refused.
TEST_F(MlBundleTest, ReplicatedIndexes)
{
	struct {
		int replicated;
		uint8_t before;
		int error;
		uint8_t after;
		int inuse;
	} cases[] = {
	    {5, 0x00, 0, 0x20, 1},
	    {5, 0x20, 0, 0x20, 0},	// already set: not counted again
	    {0, 0x00, 0, 0x01, 1},
	    {8, 0x00, EINVAL, 0x00, 0},
	    {-1, 0x00, EAGAIN, 0x00, 0},
	};
	for (auto &c : cases) {
		b.mb_lids[0] = c.before;
		b.mb_inuse = 0;
		uint8_t idx = 99;
		EXPECT_EQ(ml_lid_bitrstring_add(&b, 100, c.replicated, &idx), c.error) << c.replicated;
		EXPECT_EQ(b.mb_lids[0], c.after) << c.replicated;
		EXPECT_EQ(b.mb_inuse, c.inuse) << c.replicated;
		if (c.error == 0)
			EXPECT_EQ(idx, c.replicated);
	}
}

TEST_F(MlBundleTest, GiveBackAndRetain)
{
	int16_t a = -1, c = -1, d = -1;
	ASSERT_EQ(ml_link_bitstring_op(&b, 100, ML_OP_ADD, &a, 0), 0);
	ASSERT_EQ(ml_link_bitstring_op(&b, 101, ML_OP_ADD, &c, 0), 0);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(c, 1);
	// Retained: the bit stays, the count drops, the slot is marked.
	EXPECT_EQ(ml_link_bitstring_op(&b, 100, ML_OP_DELETE, &a, 1), 0);
	EXPECT_EQ(b.mb_lids[0], 0x03);
	EXPECT_EQ(b.mb_inuse, 1);
	EXPECT_EQ(b.mb_slots[0].mls_retained, 1);
	ASSERT_EQ(ml_link_bitstring_op(&b, 102, ML_OP_ADD, &d, 0), 0);
	EXPECT_EQ(d, 2);
	EXPECT_EQ(ml_link_bitstring_op(&b, 101, ML_OP_DELETE, &c, 0), 0);
	EXPECT_EQ(b.mb_lids[0], 0x05);
	EXPECT_EQ(b.mb_inuse, 1);
	EXPECT_EQ(c, -1) << "a given-back index is none";
	EXPECT_EQ(a, 0) << "a retained index stays";
	// No change for a clear bit, an index out of range or none.
	for (int16_t i : {int16_t(1), int16_t(-1), int16_t(8), int16_t(300)}) {
		int16_t v = i;
		EXPECT_EQ(ml_link_bitstring_op(&b, 101, ML_OP_DELETE, &v, 0), 0);
		EXPECT_EQ(b.mb_lids[0], 0x05);
		EXPECT_EQ(b.mb_inuse, 1);
	}
	EXPECT_EQ(ml_link_bitstring_op(&b, 101, ML_OP_DELETE, nullptr, 0), 0);
	EXPECT_EQ(ml_link_bitstring_op(&b, 101, 2, &d, 0), EOPNOTSUPP);
}

std::set<uint32_t> up_links;
bool
is_up(uint32_t l)
{
	return up_links.count(l) != 0;
}

TEST_F(MlBundleTest, MemberTableAndMinimumLinks)
{
	uint8_t idx = 99;
	EXPECT_FALSE(ml_link_present(&b));
	EXPECT_EQ(ml_get_lindex(&b, 200, &idx), -1);
	b.mb_slots[3] = {200, 3, 0, 0};
	b.mb_slots[5] = {201, 5, 0, 0};
	b.mb_slots[6] = {202, 6, 0, 0};
	EXPECT_TRUE(ml_link_present(&b));
	EXPECT_EQ(ml_get_lindex(&b, 201, &idx), 0);
	EXPECT_EQ(idx, 5);
	EXPECT_EQ(ml_get_lindex(&b, 0, &idx), -1) << "a free slot names no member";

	struct {
		uint8_t min;
		std::set<uint32_t> up;
		bool enough;
	} cases[] = {
	    {0, {}, false},	// a minimum of 0 still needs one link up
	    {0, {200}, true},
	    {1, {}, false},
	    {1, {202}, true},
	    {2, {202}, false},
	    {2, {200, 202}, true},
	    {3, {200, 201, 202}, true},
	    {3, {200, 201, 999}, false},	// up, but no member
	    {4, {200, 201, 202}, false},
	};
	for (auto &c : cases) {
		b.mb_opts.mo_min_links = c.min;
		up_links = c.up;
		EXPECT_EQ(ml_min_links_up(&b, is_up), c.enough) << int(c.min) << " of " << c.up.size();
	}
}

TEST(MlOptions, UdpContextsBringTheirDefaults)
{
	ml_options o = ml_options_default(8);
	o.mo_hc_kind = 3;
	o.mo_hc_max_header = 40;
	ml_options_normalize(&o);
	EXPECT_EQ(o.mo_hc_kind, 0);
	EXPECT_EQ(o.mo_hc_max_header, 40);
	o.mo_hc_udp = 16;
	ml_options_normalize(&o);
	EXPECT_EQ(o.mo_hc_kind, 6);
	EXPECT_EQ(o.mo_hc_refresh_time, 5);
	EXPECT_EQ(o.mo_hc_max_header, 168);
}

// Members that name their bundle before it exists wait on its node.
TEST(MlPending, JoinBeforeAndAfterTheBundle)
{
	ifl links[17] = {};
	const char *name = "bundle-a";
	EXPECT_EQ(ml_get_bundle_from_name(name), nullptr);
	EXPECT_EQ(ml_ifl_pending_tree_op(name, &links[0], ML_OP_ADD), 0) << "no node yet";
	for (int i = 0; i < 16; i++)
		ASSERT_EQ(ml_handle_bundle_ifl_patricia_op(name, &links[i], ML_OP_ADD), 1) << i;
	EXPECT_EQ(ml_handle_bundle_ifl_patricia_op(name, &links[16], ML_OP_ADD), 0) << "17th member";
	EXPECT_EQ(ml_handle_bundle_ifl_patricia_op(name, &links[3], ML_OP_ADD), 1) << "listed again";
	ml_pending *p = ml_get_bundle_from_name(name);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p->mp_name, name);
	// A member that leaves frees its place for the 17th.
	EXPECT_EQ(ml_handle_bundle_ifl_patricia_op(name, &links[3], ML_OP_DELETE), 1);
	EXPECT_EQ(p->mp_links[3], nullptr);
	EXPECT_EQ(ml_handle_bundle_ifl_patricia_op(name, &links[16], ML_OP_ADD), 1);
	EXPECT_EQ(p->mp_links[3], &links[16]);
	EXPECT_EQ(ml_get_bundle_from_name(name), p) << "unlisting keeps the node";
	// Another name is its own node; a prefix of a name is not the name.
	EXPECT_EQ(ml_bundle_pending_tree_op("bundle-ab", ML_OP_ADD), 1);
	EXPECT_NE(ml_get_bundle_from_name("bundle-ab"), p);
	EXPECT_EQ(ml_get_bundle_from_name("bundle-"), nullptr);
	// The bundle comes: its node goes; after it members are no longer pending.
	EXPECT_EQ(ml_bundle_pending_tree_op(name, ML_OP_DELETE), 1);
	EXPECT_EQ(ml_get_bundle_from_name(name), nullptr);
	EXPECT_EQ(ml_ifl_pending_tree_op(name, &links[0], ML_OP_ADD), 0);
	EXPECT_EQ(ml_bundle_pending_tree_op(name, ML_OP_DELETE), 1) << "twice";
	EXPECT_NE(ml_get_bundle_from_name("bundle-ab"), nullptr);
	EXPECT_EQ(ml_bundle_pending_tree_op("bundle-ab", ML_OP_DELETE), 1);
}

TEST(MlPending, NamesAndOpsRefused)
{
	ifl l = {};
	const char *n15 = "abcdefghijklmno", *n16 = "abcdefghijklmnop";
	EXPECT_EQ(ml_bundle_pending_tree_op(n15, ML_OP_ADD), 1);
	ASSERT_NE(ml_get_bundle_from_name(n15), nullptr);
	EXPECT_EQ(ml_get_bundle_from_name(n15)->mp_node.length, pat_key_length(15));
	EXPECT_EQ(ml_bundle_pending_tree_op(n16, ML_OP_ADD), 0);
	EXPECT_EQ(ml_get_bundle_from_name(n16), nullptr);
	EXPECT_EQ(ml_bundle_pending_tree_op(nullptr, ML_OP_ADD), 0);
	EXPECT_EQ(ml_get_bundle_from_name(""), nullptr);
	EXPECT_EQ(ml_get_bundle_from_name(nullptr), nullptr);
	// Unknown operations are refused, not fatal, and change nothing.
	for (int op : {0, 2, 4, -1}) {
		EXPECT_EQ(ml_bundle_pending_tree_op(n15, op), -EINVAL);
		EXPECT_EQ(ml_ifl_pending_tree_op(n15, &l, op), -EINVAL);
		EXPECT_EQ(ml_handle_bundle_ifl_patricia_op(n15, &l, op), -EINVAL);
	}
	EXPECT_NE(ml_get_bundle_from_name(n15), nullptr);
	EXPECT_EQ(ml_get_bundle_from_name(n15)->mp_links[0], nullptr);
	EXPECT_EQ(ml_bundle_pending_tree_op(n15, ML_OP_DELETE), 1);
}

} // namespace

// Which units may be members of which bundles, by the member device's link
// encapsulation and the unit's own.
TEST(MlEncap, MemberKindsByDeviceAndUnitEncapsulation)
{
	struct {
		uint16_t link;
		uint8_t encaps;
		bool mlppp, mlfr;
	} rows[] = {
	    {4, 0, true, false},	// PPP device
	    {17, 0, true, false},	// MLPPP device
	    {5, 12, true, false},	// PPP over frame relay
	    {5, 10, false, true},	// frame-relay member encapsulations
	    {5, 11, false, true},
	    {5, 0, false, false},
	    {18, 12, true, false},	// MLFR device: PPP is MLPPP's
	    {18, 0, false, true},
	    {8, 55, true, false},	// PPP over ATM
	    {8, 2, false, false},
	    {6, 0, false, false},	// Cisco HDLC
	};
	ifd d = {};
	ifl l = {}, ppp_bundle = {}, fr_bundle = {}, other = {};
	l.ifl_ifd = &d;
	ppp_bundle.ifl_encaps = 28;
	fr_bundle.ifl_encaps = 29;
	other.ifl_encaps = 30;
	for (auto &r : rows) {
		d.ifd_encaps = r.link;
		l.ifl_encaps = r.encaps;
		SCOPED_TRACE(std::to_string(r.link) + "/" + std::to_string(r.encaps));
		EXPECT_EQ(is_mlppp_link(&l), r.mlppp);
		EXPECT_EQ(is_mlfr_link(&l), r.mlfr);
		EXPECT_EQ(ml_encap_ok(&ppp_bundle, &l), r.mlppp);
		EXPECT_EQ(ml_encap_ok(&fr_bundle, &l), r.mlfr);
		EXPECT_FALSE(ml_encap_ok(&other, &l));
	}
	EXPECT_FALSE(is_mlppp_link(nullptr));
	EXPECT_FALSE(ml_encap_ok(nullptr, &l));
}

// net.link.ml.debug holds the debug bits; the layer asks by mask.
TEST(MlDebug, SysctlSetsTheBitsAskedFor)
{
	sysctl_register_all(nullptr);
	uint32_t v = 0;
	size_t len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ml.debug", &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(ml_debug(ML_DEBUG_MSGS), 0u);
	v = ML_DEBUG_MSGS | 0x8000;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ml.debug", nullptr, nullptr, &v, sizeof(v), nullptr, 0), 0);
	EXPECT_EQ(ml_debug(ML_DEBUG_MSGS), ML_DEBUG_MSGS);
	EXPECT_EQ(ml_debug(0x8000 | 0x40), 0x8000u);
	EXPECT_EQ(ml_debug(0x1), 0u);
	v = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ml.debug", nullptr, nullptr, &v, sizeof(v), nullptr, 0), 0);
	EXPECT_EQ(ml_debug(~0u), 0u);
}
