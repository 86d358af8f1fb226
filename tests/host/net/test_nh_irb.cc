// IRB expansion of multicast outgoing interfaces: a multicast route whose
// list holds a snooped IRB unit gets a second next hop over the list with
// the unit replaced by the bridge members that want the group; without a
// snooped unit it gets none; re-adding changes nothing; every next hop and
// list goes again with the routes.

#include "net_fixture.h"

#include <algorithm>

#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace test_nh_irb {

// Units of a plain device (members A0.., bridge members B0..) and of an IRB
// device, attached once per process.
struct irb_units {
	ifd plain = {}, irbdev = {};
	ifl units[12] = {};
	ifl irbs[3] = {};
	irb_units()
	{
		strcpy(plain.ifd_name, "irbm0");
		EXPECT_EQ(ifd_attach(&plain), 0);
		for (uint32_t u = 0; u < 12; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&plain, &units[u], 0), 0);
		}
		strcpy(irbdev.ifd_name, "irb");
		irbdev.ifd_type = IFD_TYPE_IRB;
		EXPECT_EQ(ifd_attach(&irbdev), 0);
		for (uint32_t u = 0; u < 3; u++) {
			irbs[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&irbdev, &irbs[u], 0), 0);
		}
	}
	static irb_units &get()
	{
		static irb_units u;
		return u;
	}
};
uint32_t A(int n) { return irb_units::get().units[n].ifl_index; }
uint32_t B(int n) { return irb_units::get().units[6 + n].ifl_index; }
ifl *IRB(int n) { return &irb_units::get().irbs[n]; }

uint32_t
irb_nh_count()
{
	uint32_t n = 0;
	(void)rnh_walk([](void *arg, rnh *) { ++*static_cast<uint32_t *>(arg); return 0; },
	    NHID_ANY, &n);
	return n;
}

rnh *
irb_make_indirect(const std::vector<uint32_t> &ifls)
{
	rnh *out = nullptr;
	rnh_req rq = {};
	rq.rnh_req_op = 1;
	rq.af = 2;
	rq.type = RNH_INDIRECT;
	rq.fwdtype = RNH_MULTIRT;
	rq.listkind = 1;
	rq.list = ifls.data();
	rq.listlen = uint16_t(4 * ifls.size());
	rq.result = &out;
	EXPECT_EQ(rnh_request(&rq, nullptr), 0);
	return out;
}

void
irb_drop_indirect(rnh *nh)
{
	rnh_req rq = {};
	rq.rnh_req_op = 3;
	rq.af = 2;
	rq.type = RNH_INDIRECT;
	rq.index = nh->rnh_index;
	EXPECT_EQ(rnh_request(&rq, nullptr), 0);
}

int
irb_route(rtb *t, int op, const uint8_t *key, uint16_t plen, rnh *nh, rt **out = nullptr)
{
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = 1;
	rq.nhtype = nh != nullptr ? RNH_INDIRECT : 0;
	rq.nhindex = nh != nullptr ? nh->rnh_index : 0;
	return rt_request(nullptr, t, op, &rq, nullptr, out, 0, 0, nullptr);
}

std::vector<uint32_t>
irb_members_of(const rnh *second)
{
	if (second == nullptr || second->rnh_type != RNH_INDIRECT)
		return {};
	const iflist *l = mnh_iflist(reinterpret_cast<const rnhindr *>(second)->ind_fwd);
	if (l == nullptr)
		return {};
	return std::vector<uint32_t>(l->ifle_members, l->ifle_members + l->ifle_count);
}

std::vector<uint32_t>
irb_sorted(std::vector<uint32_t> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

// A bridge domain of table index 60: IRB unit 0 in it, its IPv4 family in
// the domain's own table, where a group route lists bridge members.
class IrbExpansion : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_mbuf_boot();
		(void)irb_units::get();
		before = irb_nh_count();
		dom = make_table(2, 60, "irb-dom");
		plain = make_table(2, 61, "irb-plain");
		ASSERT_NE(dom, nullptr);
		ASSERT_NE(plain, nullptr);
		fam.iff_af = 2;
		fam.iff_rtbindex = 60;
		ASSERT_EQ(iff_attach(IRB(0), &fam), 0);
		ASSERT_EQ(irb_domain_attach(60, IRB(0)->ifl_index, B(0)), 0);
		vpls_vpn_table_insert(nullptr, 60);
		bridged = irb_make_indirect({B(0), B(1), B(2)});
		ASSERT_EQ(irb_route(dom, 1, grp_net, 24, bridged), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(irb_route(dom, 3, grp_net, 24, nullptr), 0);
		irb_drop_indirect(bridged);
		vpls_clear_snoop_on_rtb(60);
		irb_domain_detach(60);
		EXPECT_EQ(irb_domain_get(60), nullptr) << "the domain record stayed";
		iff_detach(&fam);
		EXPECT_EQ(drop_table(plain), 0);
		EXPECT_EQ(drop_table(dom), 0);
		EXPECT_EQ(irb_nh_count(), before) << "a next hop was left behind";
	}
	static constexpr uint8_t grp_net[4] = {239, 1, 1, 0};
	static constexpr uint8_t grp[4] = {239, 1, 1, 7};
	uint32_t before = 0;
	rtb *dom = nullptr, *plain = nullptr;
	iff fam = {};
	rnh *bridged = nullptr;
};

TEST_F(IrbExpansion, OnlyASnoopedIrbUnitIsReplaced)
{
	struct {
		const char *what;
		std::vector<uint32_t> oif;
		bool snooped;
		std::vector<uint32_t> want;	// the second next hop's list; empty: none
	} cases[] = {
	    {"no IRB unit", {A(0), A(1)}, true, {}},
	    {"an IRB unit of no bridge domain", {A(0), IRB(1)->ifl_index}, true, {}},
	    {"an unsnooped IRB unit", {A(0), IRB(0)->ifl_index}, false, {}},
	    {"a snooped IRB unit", {A(0), A(1), IRB(0)->ifl_index}, true,
		{A(0), A(1), B(0), B(1), B(2)}},
	};
	for (auto &c : cases) {
		if (!c.snooped)
			vpls_clear_snoop_on_rtb(60);
		rnh *ind = irb_make_indirect(c.oif);
		ASSERT_NE(ind, nullptr) << c.what;
		rt *r = nullptr;
		ASSERT_EQ(irb_route(plain, 1, grp, 32, ind, &r), 0) << c.what;
		EXPECT_EQ(irb_members_of(r->rt_rpfnh), irb_sorted(c.want)) << c.what;
		if (c.want.empty())
			EXPECT_EQ(r->rt_rpfnh, nullptr) << c.what;
		EXPECT_EQ(irb_route(plain, 3, grp, 32, nullptr), 0) << c.what;
		irb_drop_indirect(ind);
		if (!c.snooped)
			vpls_vpn_table_insert(nullptr, 60);
	}
}

TEST_F(IrbExpansion, ReAddingFindsTheSameNextHopAndRoutesShareIt)
{
	rnh *ind = irb_make_indirect({A(2), IRB(0)->ifl_index});
	rt *r = nullptr;
	ASSERT_EQ(irb_route(plain, 1, grp, 32, ind, &r), 0);
	rnh *second = r->rt_rpfnh;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->rnh_refcnt, 1u) << "only the route holds it";
	uint32_t count = irb_nh_count();
	uint32_t idx = second->rnh_index;
	rt *again = nullptr;
	ASSERT_EQ(irb_route(plain, 1, grp, 32, ind, &again), 0);
	EXPECT_EQ(again->rt_rpfnh, second);
	EXPECT_EQ(second->rnh_refcnt, 1u);
	EXPECT_EQ(irb_nh_count(), count) << "re-adding made a next hop";
	// A second group over the same interfaces shares the expansion.
	static const uint8_t grp2[4] = {239, 1, 1, 9};
	rt *r2 = nullptr;
	ASSERT_EQ(irb_route(plain, 1, grp2, 32, ind, &r2), 0);
	EXPECT_EQ(r2->rt_rpfnh, second);
	EXPECT_EQ(second->rnh_refcnt, 2u);
	// The expansion's next hop is the routes' alone: no daemon deletes it.
	rnh_req del = {};
	del.rnh_req_op = 3;
	del.af = 2;
	del.type = RNH_INDIRECT;
	del.index = idx;
	EXPECT_EQ(rnh_request(&del, nullptr), ENOENT);
	EXPECT_EQ(irb_route(plain, 3, grp2, 32, nullptr), 0);
	// Snooping stops: the re-added route loses its second next hop, which
	// goes with its last route.
	vpls_clear_snoop_on_rtb(60);
	rt *unsnooped = nullptr;
	ASSERT_EQ(irb_route(plain, 1, grp, 32, ind, &unsnooped), 0);
	EXPECT_EQ(unsnooped->rt_rpfnh, nullptr);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
	vpls_vpn_table_insert(nullptr, 60);
	EXPECT_EQ(irb_route(plain, 3, grp, 32, nullptr), 0);
	irb_drop_indirect(ind);
}

TEST_F(IrbExpansion, TableKindsAndTheDomainRecord)
{
	EXPECT_FALSE(rtb_is_bridge(plain));
	EXPECT_FALSE(rtb_is_irb(plain));
	EXPECT_TRUE(rtb_is_irb(dom));
	EXPECT_EQ(rtb_irb_ifl(dom), IRB(0));
	EXPECT_TRUE(ifl_is_irb(IRB(0)));
	EXPECT_FALSE(ifl_is_irb(ifl_by_index(A(0))));
	EXPECT_EQ(irb_ifl_get_table(IRB(0)), 60);
	EXPECT_EQ(irb_ifl_get_table(IRB(1)), IRB_NO_TABLE) << "no IPv4 family";
	EXPECT_EQ(rtb_irb_inet(IRB(0)), dom);
	EXPECT_TRUE(irb_is_snooped(IRB(0)));
	ifl *l2 = nullptr;
	EXPECT_EQ(irb_get_any_underlying_l2_ifl(IRB(0), &l2), 0);
	EXPECT_EQ(l2, ifl_by_index(B(0)));
	EXPECT_EQ(irb_get_any_underlying_l2_ifl(IRB(1), &l2), ENOENT);
	// A change behind the layer-2 unit is the IRB unit's, on its head.
	ifl *irb = nullptr;
	EXPECT_EQ(irb_get_irb_ifl_from_l2_ifl(ifl_by_index(B(0)), &irb), 0);
	EXPECT_EQ(irb, IRB(0));
	EXPECT_EQ(irb_get_irb_ifl_from_l2_ifl(ifl_by_index(B(1)), &irb), ENOENT);
	EXPECT_NE(irb_get_mnh_head(IRB(0)), nullptr);
	EXPECT_EQ(irb_get_mnh_head(IRB(1)), nullptr);
	EXPECT_EQ(irb_domain_attach(60, 0, 0), EEXIST);
	// Two snooping users: the flag stays until the last one goes.
	vpls_vpn_table_insert(nullptr, 60);
	vpls_clear_snoop_on_rtb(60);
	EXPECT_TRUE(irb_is_snooped(IRB(0)));
	// No IPv4 table of the index: nothing to snoop on.
	vpls_vpn_table_insert(nullptr, 999);
	EXPECT_EQ(irb_domain_get(999), nullptr);
	// A bridge table is left alone.
	ASSERT_EQ(irb_domain_attach(61, 0, 0), 0);
	EXPECT_TRUE(rtb_is_bridge(plain));
	rnh *ind = irb_make_indirect({A(3), IRB(0)->ifl_index});
	rt *r = nullptr;
	ASSERT_EQ(irb_route(plain, 1, grp, 32, ind, &r), 0);
	EXPECT_EQ(r->rt_rpfnh, nullptr) << "a bridge table's route was expanded";
	EXPECT_EQ(irb_route(plain, 3, grp, 32, nullptr), 0);
	irb_domain_detach(61);
	irb_drop_indirect(ind);
}

// An IRB table's route expands the list of the covering group route in the
// table its IRB unit's family is bound to.
TEST_F(IrbExpansion, AnIrbTablesRouteExpandsTheCoveringRoutesList)
{
	rtb *outer = make_table(2, 62, "irb-outer");
	ASSERT_NE(outer, nullptr);
	iff fam1 = {};
	fam1.iff_af = 2;
	fam1.iff_rtbindex = 61;
	ASSERT_EQ(iff_attach(IRB(1), &fam1), 0);
	ASSERT_EQ(irb_domain_attach(62, IRB(1)->ifl_index, 0), 0);
	// The covering route in table 61 lists a plain unit and the snooped
	// IRB unit 0, whose domain's group route lists B0..B2.
	static const uint8_t wide[4] = {239, 0, 0, 0};
	rnh *cover = irb_make_indirect({A(4), IRB(0)->ifl_index});
	ASSERT_EQ(irb_route(plain, 1, wide, 8, cover), 0);
	rnh *ind = irb_make_indirect({A(5)});
	static const uint8_t g[4] = {239, 1, 1, 9};
	rt *r = nullptr;
	ASSERT_EQ(irb_route(outer, 1, g, 32, ind, &r), 0);
	EXPECT_EQ(irb_members_of(r->rt_rpfnh), irb_sorted({A(4), B(0), B(1), B(2)}));
	EXPECT_EQ(irb_route(outer, 3, g, 32, nullptr), 0);
	EXPECT_EQ(irb_route(plain, 3, wide, 8, nullptr), 0);
	irb_drop_indirect(ind);
	irb_drop_indirect(cover);
	irb_domain_detach(62);
	iff_detach(&fam1);
	EXPECT_EQ(drop_table(outer), 0);
}

TEST(IrbLists, AppendingChainsBuffersAndKeepsEveryWord)
{
	host_mbuf_boot();
	mbuf *m = rt_make_new_list(nullptr);
	ASSERT_NE(m, nullptr);
	std::vector<uint32_t> words(700);
	for (uint32_t i = 0; i < words.size(); i++)
		words[i] = 0x1000 + i;
	ASSERT_NE(rt_append_list(m, words.data(), 10), nullptr);
	ASSERT_NE(rt_append_list(m, words.data() + 10, uint32_t(words.size() - 10)), nullptr);
	int bufs = 0, bytes = 0;
	for (mbuf *n = m; n != nullptr; n = n->next) {
		bufs++;
		bytes += n->len;
	}
	EXPECT_GT(bufs, 1);
	EXPECT_EQ(bytes, int(4 * words.size()));
	std::vector<uint32_t> back(words.size());
	m_copydata(m, 0, bytes, back.data());
	EXPECT_EQ(back, words);
	m_freem(m);
}

} // namespace test_nh_irb
} // namespace nettest
