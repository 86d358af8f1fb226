// IPv6 on the bundles behind a cookie header (multilink PPP and other
// link-services bundles, multilink frame relay), over the media module's
// devices: the MTU rules and their refusals, the hard-down start of PPP
// bundles, the shared and destination next hops, and every packet and
// fragment behind the bundle's cookie (marked 0x57 on frame relay).

#include "../../netinet/media/media_fixture.h"
#include "../inet6_fixture.h"

#include "net/if_stats.h"
#include "netinet/in_procs.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_bundle.h"

namespace in6_bundle_test {
namespace {

using namespace mediatest;
using inet6test::a6;
using inet6test::addr6;
using inet6test::ip6_pkt;

constexpr uint8_t MLPPP = 28, MLFR = 29;
constexpr uint16_t TABLE = 160;

class Bundle6 : public ::testing::Test, public WanDevices {
protected:
	rtb *t = nullptr;
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_MFR, AF_INET6_RT, in6_mfr_iffconfig), 0);
		ASSERT_EQ(iff_binding_register(IFF_LINK_MLPPP, AF_INET6_RT, in6_mlppp_iffconfig),
		    0);
	}
	void SetUp() override { t = inet6test::make_ipv6_table(TABLE, "bundle6"); }
	void TearDown() override
	{
		clear();
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
	ifl *unit(const char *name, uint16_t porttype, uint8_t encaps, uint32_t mtu)
	{
		ifd *d = make_dev(name, porttype, 0, mtu);
		return d != nullptr ? make_unit(d, 1, encaps) : nullptr;
	}
	int fam(ifl *l, iff *f, int op, uint32_t mtu, iff **out)
	{
		iff_req r = {};
		r.af = AF_INET6_RT;
		r.mtu = mtu;
		r.rtbindex = TABLE;
		return l->ifl_ifd->ifd_m.iffconfig(l, f, op, &r, out, nullptr);
	}
	// A bundle unit on its own device with the IPv6 family added.
	iff *added(const char *name, uint8_t encaps, uint32_t devmtu, ifl **l)
	{
		iff *f = nullptr;
		*l = unit(name, 51, encaps, devmtu);
		EXPECT_NE(*l, nullptr);
		if (*l != nullptr)
			EXPECT_EQ(fam(*l, nullptr, 1, 0, &f), 0);
		return f;
	}
	// A change straight to the binding: the device's dispatcher keeps the
	// family's MTU when a request has none.
	static int change(ifl *l, iff *f, uint32_t mtu)
	{
		iff_config_req rq = {};
		rq.af = AF_INET6_RT;
		rq.mtu = mtu;
		rq.flags = f->iff_flags;
		rq.rtbindex = TABLE;
		iff_config_fn fn = f->iff_proc == &in6_mfr_procs ? in6_mfr_iffconfig :
		    in6_mlppp_iffconfig;
		return fn(l, f, 2, &rq, nullptr, nullptr);
	}
};

TEST_F(Bundle6, FamilyMtuRulesAndRefusals)
{
	struct {
		uint8_t encaps;
		uint32_t dev, add, want, change, changed;
		int error;
	} rows[] = {
	    // Frame-relay bundles: the unit's MTU less 8, or a smaller request.
	    {MLFR, 1508, 0, 1500, 1400, 1400, 0},
	    {MLFR, 1508, 9000, 1500, 0, 1500, 0},
	    {MLFR, 1508, 63, 0, 0, 0, EINVAL},
	    {MLFR, 1508, 1, 0, 0, 0, EINVAL},
	    // PPP bundles: the request, 1500 without one, bounded by the
	    // bundle's link MTU (1508 by default) less 4.
	    {MLPPP, 4470, 0, 1500, 2000, 1504, 0},
	    {MLPPP, 4470, 9000, 1504, 0, 1500, 0},
	    {MLPPP, 1400, 0, 1500, 64, 64, 0},
	    {MLPPP, 1500, 63, 0, 0, 0, EINVAL},
	};
	int n = 0;
	for (const auto &r : rows) {
		char name[16];
		snprintf(name, sizeof name, "ls-1/0/%d", n++);
		SCOPED_TRACE(name);
		ifl *l = unit(name, 51, r.encaps, r.dev);
		ASSERT_NE(l, nullptr);
		iff *f = nullptr;
		ASSERT_EQ(fam(l, nullptr, 1, r.add, &f), r.error);
		if (r.error != 0) {
			EXPECT_EQ(l->ifl_families, nullptr);
			continue;
		}
		EXPECT_EQ(f->iff_mtu, r.want);
		EXPECT_EQ(bool(f->iff_flags & IFFF_HARDDOWN), r.encaps == MLPPP);
		ASSERT_EQ(change(l, f, r.change), 0);
		EXPECT_EQ(f->iff_mtu, r.changed);
		// A change to a few bytes is refused and leaves the MTU.
		EXPECT_EQ(change(l, f, 40), EINVAL);
		EXPECT_EQ(f->iff_mtu, r.changed);
	}
}

TEST_F(Bundle6, PacketsAndFragmentsBehindTheCookie)
{
	struct {
		const char *name;
		uint16_t porttype;
		uint8_t encaps;
		uint32_t rcvidx;
		bool fragments;		// a multilink device gets the packet whole
	} rows[] = {{"ls-2/0/0", 51, MLFR, 0x57, true}, {"lsq-2/0/1", 64, MLFR, 0x57, true},
	    {"ls-2/0/2", 51, MLPPP, 0, true}, {"ml-2/0/3", 23, MLPPP, 0, false}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		frames.clear();
		ifl *l = unit(r.name, r.porttype, r.encaps, 1508);
		ASSERT_NE(l, nullptr);
		iff *f = nullptr;
		ASSERT_EQ(fam(l, nullptr, 1, 600, &f), 0);
		f->iff_flags &= ~IFFF_HARDDOWN;
		rnh *nh = nullptr, *again = nullptr;
		ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ASSERT_NE(nh, nullptr);
		ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
		EXPECT_EQ(again, nh);
		ip6_pkt small, big;
		big.payload.assign(1000, 0x33);
		ASSERT_EQ(nh->rnh_output(nh, out_packet(small.bytes()), 0), 0);
		ASSERT_EQ(frames.size(), 1u);
		const std::vector<uint8_t> want = small.bytes();
		const std::vector<uint8_t> cookie = ls_test_cookie(l, 28);
		const size_t h = cookie.size();
		ASSERT_EQ(frames[0].bytes.size(), want.size() + h);
		EXPECT_TRUE(std::equal(want.begin(), want.end(), frames[0].bytes.begin() + h));
		ASSERT_EQ(nh->rnh_output(nh, out_packet(big.bytes()), 0), 0);
		if (r.fragments)
			ASSERT_GE(frames.size(), 3u);
		else
			ASSERT_EQ(frames.size(), 2u);
		for (const sent &s : frames) {
			EXPECT_TRUE(std::equal(cookie.begin(), cookie.end(), s.bytes.begin()));
			EXPECT_EQ(s.rcvidx, r.rcvidx);
			EXPECT_EQ(s.out_ifl, l->ifl_index);
			if (r.fragments)
				EXPECT_LE(s.bytes.size() - h, 600u);
		}
		if (!r.fragments)
			EXPECT_EQ(frames[1].bytes.size(), big.bytes().size() + h);
		EXPECT_EQ(static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets, frames.size());
		// Other next-hop types: success with none.
		rnh *none = nh;
		EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_BCAST, 0, nullptr, nullptr, &none), 0);
		EXPECT_EQ(none, nullptr);
		rnh_unref(again);
		rnh_unref(nh);
	}
}

TEST_F(Bundle6, DownTestsOfUnicastAndMulticast)
{
	ifl *l = nullptr;
	iff *f = added("ls-3/0/0", MLPPP, 1500, &l);
	ASSERT_NE(f, nullptr);
	rnh *nh = nullptr;
	ASSERT_EQ(f->iff_proc->nh_request(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip6_pkt p;
	// Hard-down until the negotiation opens IPv6: multicast refused,
	// unicast (which tests the unit) sent.
	EXPECT_EQ(f->iff_proc->moutput(f, out_packet(p.bytes()), nullptr), ENETDOWN);
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), 0);
	EXPECT_EQ(frames.size(), 1u);
	f->iff_flags &= ~IFFF_HARDDOWN;
	EXPECT_EQ(f->iff_proc->moutput(f, out_packet(p.bytes()), nullptr), 0);
	EXPECT_EQ(frames.size(), 2u);
	l->ifl_flags |= 0x1;
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), ENETDOWN);
	EXPECT_EQ(frames.size(), 2u);
	l->ifl_flags &= ~0x1u;
	rnh_unref(nh);
}

TEST_F(Bundle6, AddressesTakeTheBundlesOutput)
{
	ifl *l = nullptr;
	iff *f = added("ls-4/0/0", MLFR, 1508, &l);
	ASSERT_NE(f, nullptr);
	const addr6 local = a6({0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 1});
	const addr6 peer = a6({0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 2});
	ifa_req rq = {};
	rq.a[0] = {128, local.data()};
	rq.a[1] = {128, peer.data()};
	ifa *a = nullptr;
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &rq, &a), 0);
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	EXPECT_EQ(a->ifa_remote_nh->rnh_output, in6_mfr_rnhoutput);
	EXPECT_NE(ip6_rtfind(peer.data(), 0xa7, l->ifl_index, 0, 0, t), nullptr);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 1, &rq, nullptr), EEXIST);
	ip6_pkt p;
	p.dst = peer;
	ASSERT_EQ(a->ifa_remote_nh->rnh_output(a->ifa_remote_nh, out_packet(p.bytes()), 0), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0].rcvidx, 0x57u);
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 3, &rq, nullptr), 0);
	EXPECT_EQ(ip6_rtfind(peer.data(), 0xa7, l->ifl_index, 0, 0, t), nullptr);
}

} // namespace
} // namespace in6_bundle_test
