// IPv4 on multilink PPP bundle units: the MTU the bundle bounds, the
// hard-down state until IPCP opens (multicast refused, unicast sent), the
// cookie header of each bundle module on every packet and fragment, and
// the requests the binding refuses.

#include "media_fixture.h"

#include "net/if_stats.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/media/in_mlppp.h"

namespace mediatest {
namespace {

constexpr uint8_t MLPPP = 28;

class Mlppp : public ::testing::Test, public WanDevices {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_MLPPP, AF_INET_RT, in_mlppp_iffconfig), 0);
	}
	void TearDown() override { clear(); }
	iff *fam(ifl *l, uint32_t mtu = 0)
	{
		iff *f = nullptr;
		EXPECT_EQ(family(l, nullptr, 1, mtu, 0, &f), 0);
		return f;
	}
};

// The bundle's link MTU (the MRRU option 1504 + 4 without a request
// MTU) bounds the family, whatever the device's own MTU.
TEST_F(Mlppp, FamilyMtuIsTheRequestBoundedByTheBundle)
{
	struct {
		uint32_t dev, requested, want;
		bool bounded;
	} rows[] = {{1500, 0, 1500, false}, {1400, 0, 1500, false}, {4470, 0, 1500, false},
	    {4470, 9000, 1504, true}, {4470, 2000, 1504, true}, {4470, 1504, 1504, false}};
	int n = 0;
	for (auto &r : rows) {
		char name[16];
		snprintf(name, sizeof name, "ls-0/0/%d", n++);
		ifd *d = make_dev(name, 51, 0, r.dev);
		ifl *l = make_unit(d, 1, MLPPP);
		iff *f = fam(l, r.requested);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, r.want) << r.dev << " " << r.requested;
		EXPECT_EQ(bool(f->iff_flags & IFFF_MTU_BOUNDED), r.bounded) << r.dev;
	}
}

TEST_F(Mlppp, HardDownUntilIpcpOpensMulticastRefusedUnicastSent)
{
	ifd *d = make_dev("ls-0/1/0", 51, 0, 1500);
	ifl *l = make_unit(d, 1, MLPPP);
	iff *f = fam(l);
	ASSERT_TRUE(f->iff_flags & IFFF_HARDDOWN);
	rnh *nh = nullptr;
	ASSERT_EQ(in_mlppp_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip_pkt p;
	EXPECT_EQ(in_mlppp_moutput(f, out_packet(p.bytes()), nullptr), ENETDOWN);
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), 0);
	EXPECT_EQ(frames.size(), 1u);
	// IPCP opens: the PPP-state update lifts the hard-down state.
	wan_unit_of(l)->wu_ppp_cp |= WAN_PPP_IPCP_OPEN;
	iff_config_req c = {};
	c.change = IFF_CFG_PPP_ONLY;
	ASSERT_EQ(in_mlppp_iffconfig(l, f, 2, &c, nullptr, nullptr), 0);
	EXPECT_FALSE(f->iff_flags & IFFF_HARDDOWN);
	EXPECT_EQ(in_mlppp_moutput(f, out_packet(p.bytes()), nullptr), 0);
	rnh_unref(nh);
}

TEST_F(Mlppp, EachBundleModulesCookieOnPacketsAndFragments)
{
	for (const char *name : {"ls-0/2/0", "ml-0/2/0", "lsq-0/2/0"}) {
		frames.clear();
		ifd *d = make_dev(name, std::string(name).rfind("lsq", 0) == 0 ? 64 :
		    std::string(name).rfind("ml-", 0) == 0 ? 23 : 51, 0, 1500);
		ifl *l = make_unit(d, 1, MLPPP);
		iff *f = fam(l, 600);
		rnh *nh = nullptr;
		ASSERT_EQ(in_mlppp_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ip_pkt big;
		big.payload.assign(1000, 0x33);
		ASSERT_EQ(nh->rnh_output(nh, out_packet(big.bytes()), 0), 0) << name;
		ASSERT_GE(frames.size(), 2u) << name;
		const std::vector<uint8_t> cookie = ls_test_cookie(l, 2);
		if (name[1] == 's')
			EXPECT_NE(ls_bundle_bid(l), LS_BID_NONE) << name;
		for (const sent &s : frames) {
			EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + cookie.size()),
			    cookie) << name;
			EXPECT_LE(s.bytes.size() - cookie.size(), 600u) << name;
			EXPECT_EQ(s.bytes[cookie.size()] >> 4, 4) << name;
		}
		EXPECT_EQ(static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets, frames.size());
		rnh_unref(nh);
	}
}

TEST_F(Mlppp, RefusedRequests)
{
	ifd *d = make_dev("ls-0/3/0", 51, 0, 1500);
	ifl *l = make_unit(d, 1, MLPPP);
	iff *f = fam(l);
	EXPECT_EQ(family(l, f, 2, 63, 0, nullptr), EINVAL);
	EXPECT_EQ(family(l, f, 2, 64, 0, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 64u);
	addr_req sub({10, 70, 0, 1}, {10, 70, 0, 0}, 30);
	ifa *a = nullptr;
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &sub.rq, &a), 0);
	EXPECT_EQ(a->ifa_mcast_nh, nullptr);	// no broadcast routes
	ifa *changed = nullptr;
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 2, &sub.rq, &changed), EOPNOTSUPP);
	rnh *nh = nullptr;
	EXPECT_EQ(in_mlppp_unnum_nexthop(f, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(in_mlppp_unnum_nexthop(f, 0, RNH_BCAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(family(l, f, 4, 0, 0, nullptr), EOPNOTSUPP);
}


// A family added or changed above what an MLPPP bundle carries (its link
// MTU, the unit request's MTU here, less 4) is lowered at once and the
// lower MTU reported; one at or below it keeps what was asked.
std::vector<iff *> iff_changes;

TEST_F(Mlppp, AFamilyAboveTheBundlesLinkMtuIsLoweredAtOnce)
{
	struct {
		const char *what;
		uint8_t encaps;
		uint32_t link_mtu, add, added;
		bool add_reported;
		uint32_t change, changed;
	} rows[] = {
	    {"MLPPP added above, changed below", MLPPP, 1508, 4000, 1504, true, 1400, 1400},
	    {"MLPPP added below, changed above", MLPPP, 1508, 1400, 1400, false, 4000, 1504},
	    {"MLPPP added at the bound, changed one above", MLPPP, 1508, 1504, 1504, false, 1505,
		1504},
	    {"MLPPP on a large link", MLPPP, 9004, 4000, 4000, false, 9500, 9000},
	};
	if_report_hooks hooks = {};
	hooks.iff = [](int op, iff *f) {
		if (op == 2)
			iff_changes.push_back(f);
	};
	const if_report_hooks *saved = if_reports;
	int n = 0;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		char name[16];
		snprintf(name, sizeof name, "ls-2/1/%d", n++);
		ifd *d = make_dev(name, 51, 0, 4470);
		ASSERT_NE(d, nullptr);
		wantest::unit_rq rq(1, r.encaps);
		memcpy(rq.params, &r.link_mtu, 4);
		ifl *l = nullptr;
		ASSERT_EQ(rq.add(d, &l), 0);
		if_reports = &hooks;
		iff_changes.clear();
		iff *f = nullptr;
		ASSERT_EQ(family(l, nullptr, 1, r.add, 0, &f), 0);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, r.added);
		EXPECT_EQ(bool(f->iff_flags & IFFF_MTU_BOUNDED), r.added < r.add);
		EXPECT_EQ(iff_changes, r.add_reported ? std::vector<iff *>{f} : std::vector<iff *>{});
		iff_changes.clear();
		ASSERT_EQ(family(l, f, 2, r.change, 0, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, r.changed);
		EXPECT_EQ(bool(f->iff_flags & IFFF_MTU_BOUNDED), r.changed < r.change);
		EXPECT_EQ(iff_changes, std::vector<iff *>{f}) << "the stored MTU reported";
		if_reports = saved;
		ASSERT_EQ(family(l, f, 3, 0, 0, nullptr), 0);
	}
	if_reports = saved;
}

} // namespace
} // namespace mediatest
