// The MPLS family on multilink bundle units over the media module's
// devices: its MTU rules, the labelled next hops the IPv4 family derives
// from its own for a labelled request, and labelled output behind the
// bundle's cookie header for MPLS.

#include "media_fixture.h"

#include "net/if_stats.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_mfr.h"
#include "netinet/media/in_mlppp.h"
#include "nettag/tag_bundle.h"
#include "nettag/tag_desc.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"
#include "sys/endian.h"

namespace mediatest {
namespace {

constexpr uint8_t MLPPP = 28, MLFR = 29;

tagt
push(uint32_t label)
{
	tagt d = {};
	d.tagt_op = TAGOP_PUSH;
	tagt_set_label(&d, 0, label);
	return d;
}

class TagBundle : public ::testing::Test, public WanDevices {
protected:
	const rnh_derived_hooks *saved = nullptr;
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_MLPPP, AF_TAG_RT, tag_mlppp_iffconfig), 0);
		ASSERT_EQ(iff_binding_register(IFF_LINK_MFR, AF_TAG_RT, tag_mfr_iffconfig), 0);
		// The IPv4 bindings may be there already (another suite made them).
		(void)iff_binding_register(IFF_LINK_MLPPP, AF_INET_RT, in_mlppp_iffconfig);
		(void)iff_binding_register(IFF_LINK_MFR, AF_INET_RT, in_mfr_iffconfig);
		tag_nhinit();
	}
	void SetUp() override
	{
		saved = rnh_derived;
		rnh_derived = &tag_derived;
	}
	void TearDown() override
	{
		clear();
		rnh_derived = saved;
	}
};

TEST_F(TagBundle, FamilyMtuRules)
{
	struct {
		uint32_t dev, requested, want;
	} ml[] = {{1500, 0, 1488}, {4470, 9000, 1504}, {4470, 2000, 1504}, {4470, 1400, 1400}};
	int n = 0;
	for (const auto &r : ml) {
		const std::string name = "ls-0/3/" + std::to_string(n++);
		ifl *l = make_unit(make_dev(name.c_str(), 51, 0, r.dev), 1, MLPPP);
		iff *f = nullptr;
		ASSERT_EQ(family(l, nullptr, 1, r.requested, 0, &f, AF_TAG_RT), 0) << name;
		EXPECT_EQ(f->iff_mtu, r.want) << name;
		EXPECT_EQ(f->iff_proc, &tag_mlpppprocs);
		EXPECT_TRUE(f->iff_flags & IFFF_HARDDOWN) << "until MPLSCP opens";
		EXPECT_EQ(family(l, f, 2, 63, 0, nullptr, AF_TAG_RT), EINVAL);
		EXPECT_EQ(f->iff_mtu, r.want);
	}
	// Multilink frame relay: room for the 8-byte header, then for three
	// labels when nothing is asked, never above 4458.
	struct {
		uint32_t unit, requested, want;
	} fr[] = {{1508, 0, 1488}, {1508, 2000, 1500}, {1508, 1000, 1000}, {9192, 0, 4458},
	    {9192, 9000, 4458}, {16, 0, 8}};
	for (const auto &r : fr)
		EXPECT_EQ(tag_mfr_mtu(r.unit, r.requested), r.want) << r.unit << " " << r.requested;
	ifl *l = make_unit(make_dev("ls-0/3/9", 51, 0, 1508), 1, MLFR);
	iff *f = nullptr;
	ASSERT_EQ(family(l, nullptr, 1, 0, 0, &f, AF_TAG_RT), 0);
	EXPECT_EQ(f->iff_mtu, 1488u);
	EXPECT_FALSE(f->iff_flags & IFFF_HARDDOWN);
	EXPECT_EQ(family(l, f, 2, 40, 0, nullptr, AF_TAG_RT), EINVAL);
	// A unit change: frame relay takes the unit's MTU less 20 whatever
	// it had; multilink PPP only ever lowers its own to the unit's less 16.
	f->iff_mtu = 1000;
	EXPECT_EQ(f->iff_proc->ifchange(f, 0, 0x1), 0);
	EXPECT_EQ(f->iff_mtu, 1000u);
	EXPECT_EQ(f->iff_proc->ifchange(f, 0, 0x8), 0);
	EXPECT_EQ(f->iff_mtu, 1488u);
	ifl *b = make_unit(make_dev("ls-0/3/8", 51, 0, 1508), 1, MLPPP);
	iff *g = nullptr;
	ASSERT_EQ(family(b, nullptr, 1, 0, 0, &g, AF_TAG_RT), 0);
	g->iff_mtu = 100;
	EXPECT_EQ(g->iff_proc->ifchange(g, 0, 0x8), 0);
	EXPECT_EQ(g->iff_mtu, 100u);
	g->iff_mtu = 1500;
	EXPECT_EQ(g->iff_proc->ifchange(g, 0, 0x8), 0);
	EXPECT_EQ(g->iff_mtu, 1492u);
}

TEST_F(TagBundle, LabelledNextHopsLeaveBehindTheMplsCookie)
{
	struct {
		const char *name;
		uint8_t encaps;
		uint32_t rcvidx;
	} rows[] = {{"ls-0/1/0", MLPPP, 0}, {"ls-0/1/1", MLFR, 0x8281}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		frames.clear();
		ifl *l = make_unit(make_dev(r.name, 51, 0, 1508), 1, r.encaps);
		iff *inet = nullptr, *mpls = nullptr;
		ASSERT_EQ(family(l, nullptr, 1, 0, 0, &inet), 0);
		ASSERT_EQ(family(l, nullptr, 1, 0, 0, &mpls, AF_TAG_RT), 0);
		if (r.encaps == MLPPP) {
			// MPLSCP opens: the PPP-state update lifts the hold-down.
			wan_unit_of(l)->wu_ppp_cp |= WAN_PPP_TAGCP_OPEN;
			iff_config_req c = {};
			c.change = IFF_CFG_PPP_ONLY;
			ASSERT_EQ(tag_mlppp_iffconfig(l, mpls, 2, &c, nullptr, nullptr), 0);
			ASSERT_FALSE(mpls->iff_flags & IFFF_HARDDOWN);
		}
		const tagt d = push(6100);
		rnh *own = nullptr, *nh = nullptr, *again = nullptr;
		ASSERT_EQ(inet->iff_proc->nh_request(inet, 0, RNH_UNICAST, 0, nullptr, nullptr, &own),
		    0);
		ASSERT_EQ(inet->iff_proc->nh_request(inet, 0, RNH_UNICAST, 0, nullptr, &d, &nh), 0);
		ASSERT_NE(nh, nullptr);
		EXPECT_NE(nh, own) << "a labelled request gets the labelled next hop";
		EXPECT_TRUE(rnh_has_valid_tag(nh));
		EXPECT_EQ(tag_ipnhfind(nh), own);
		// The MPLS family's own request reaches the same one.
		ASSERT_EQ(mpls->iff_proc->nh_request(mpls, 0, RNH_UNICAST, 0, nullptr, &d, &again), 0);
		EXPECT_EQ(again, nh);
		ip_pkt p;
		ASSERT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), TAG_OUT_LOCAL), 0);
		ASSERT_EQ(frames.size(), 1u);
		const std::vector<uint8_t> &b = frames[0].bytes;
		const std::vector<uint8_t> cookie = ls_test_cookie(l, AF_TAG_RT);
		const size_t h = cookie.size();
		ASSERT_EQ(b.size(), h + 4u + p.bytes().size());
		EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + h), cookie);
		const uint32_t entry = be32_get(b.data() + h);
		EXPECT_EQ(entry >> 12, 6100u);
		EXPECT_TRUE(entry & 0x100) << "bottom of stack";
		EXPECT_EQ(frames[0].rcvidx, r.rcvidx);
		EXPECT_EQ(frames[0].out_ifl, l->ifl_index);
		EXPECT_EQ(static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets, 1u);
		rnh_unref(own);
	}
}

} // namespace
} // namespace mediatest
