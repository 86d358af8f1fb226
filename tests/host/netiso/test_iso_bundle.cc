// ISO on multilink PPP and multilink frame-relay bundles and on
// label-switched interfaces, over the WAN media module's devices: the
// family MTU each bundle bounds, OSINLCP holding a PPP bundle's family
// down, the bundle's cookie in front of every PDU and segment (and the
// receive word of frame relay), the multilink-services card that cannot
// take segments, and the refused requests.

#include "../netinet/media/media_fixture.h"
#include "iso_fixture.h"

#include "net/if_stats.h"
#include "netiso/esis.h"
#include "netiso/iso_bundle.h"
#include "netiso/iso_lsi.h"
#include "netiso/iso_p2p.h"

namespace isobundle {

using mediatest::sent;
auto &frames = mediatest::frames;
using isotest::bytes;
using isotest::pdu;
using namespace kernel;

constexpr uint8_t MLPPP = 28, MLFR = 29;
constexpr uint16_t PT_LS = 51, PT_LSQ = 64, PT_ML = 23;


class IsoBundle : public ::testing::Test, public mediatest::WanDevices {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_MLPPP, AF_ISO_RT, iso_mlppp_iffconfig), 0);
		ASSERT_EQ(iff_binding_register(IFF_LINK_MFR, AF_ISO_RT, iso_mfr_iffconfig), 0);
	}
	static void TearDownTestSuite()
	{
		EXPECT_EQ(iff_binding_register(IFF_LINK_MLPPP, AF_ISO_RT, nullptr), 0);
		EXPECT_EQ(iff_binding_register(IFF_LINK_MFR, AF_ISO_RT, nullptr), 0);
	}
	void TearDown() override { clear(); }
	iff *fam(ifl *l, uint32_t mtu = 0, int *error = nullptr)
	{
		return wan_family(l, mtu, error, AF_ISO_RT);
	}
	static mbuf *packet(const bytes &b) { return mediatest::out_packet(b); }
	static bytes long_pdu(size_t data) { return data_pdu(data, 0x5c); }
};

TEST_F(IsoBundle, MlpppMtuIsTheRequestOr1500BoundedByTheBundle)
{
	struct {
		uint32_t dev, requested, want;
	} rows[] = {{1500, 0, 1500}, {1400, 0, 1500}, {4470, 0, 1500}, {4470, 9000, 1504},
	    {4470, 2000, 1504}, {4470, 1400, 1400}};
	int n = 0;
	for (auto &r : rows) {
		char name[16];
		snprintf(name, sizeof name, "ls-0/0/%d", n++);
		ifl *l = make_unit(make_dev(name, PT_LS, 0, r.dev), 1, MLPPP);
		iff *f = fam(l, r.requested);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, r.want) << r.dev << " " << r.requested;
	}
	// A lower unit MTU lowers the family's; a higher one leaves it.
	ifl *l = make_unit(make_dev("ls-0/0/9", PT_LS, 0, 1500), 1, MLPPP);
	iff *f = fam(l);
	f->iff_mtu = 9000;
	EXPECT_EQ(iso_mlppp_ifchange(f, 0, 0x8), 0);
	EXPECT_EQ(f->iff_mtu, 1496u);
	f->iff_mtu = 1000;
	EXPECT_EQ(iso_mlppp_ifchange(f, 0, 0x8), 0);
	EXPECT_EQ(f->iff_mtu, 1000u);
}

TEST_F(IsoBundle, PppBundleFamilyWaitsForOsinlcp)
{
	ifl *l = make_unit(make_dev("ls-0/1/0", PT_LS, 0, 1500), 1, MLPPP);
	iff *f = fam(l);
	ASSERT_TRUE(f->iff_flags & ISO_IFF_CTL_DOWN);
	rnh *nh = nullptr;
	ASSERT_EQ(iso_mlppp_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	const bytes small = long_pdu(40);
	EXPECT_EQ(nh->rnh_output(nh, packet(small), CLNP_LOCAL), ENETDOWN);
	EXPECT_TRUE(frames.empty());
	wan_unit_of(l)->wu_ppp_cp |= WAN_PPP_OSINLCP_OPEN;
	iff_config_req c = {};
	c.change = IFF_CFG_PPP_ONLY;
	ASSERT_EQ(iso_mlppp_iffconfig(l, f, 2, &c, nullptr, nullptr), 0);
	EXPECT_FALSE(f->iff_flags & ISO_IFF_CTL_DOWN);
	EXPECT_EQ(nh->rnh_output(nh, packet(small), CLNP_LOCAL), 0);
	EXPECT_EQ(frames.size(), 1u);
	rnh_unref(nh);
	// The family's delete leaves OSINLCP closed.
	ASSERT_EQ(family(l, f, 3, 0, 0, nullptr, AF_ISO_RT), 0);
	EXPECT_FALSE(wan_unit_of(l)->wu_ppp_cp & WAN_PPP_OSINLCP_OPEN);
}

// Every PDU and every segment leaves behind the bundle's cookie, within
// the family MTU, the segments carrying the whole PDU's data; frame
// relay's carry the receive word 35.
TEST_F(IsoBundle, CookieInFrontOfEachSegmentOnEachCard)
{
	struct {
		const char *name;
		uint16_t porttype;
		uint8_t encaps;
		uint32_t rcvidx;
	} rows[] = {{"ls-0/2/0", PT_LS, MLPPP, 0}, {"lsq-0/2/0", PT_LSQ, MLPPP, 0},
	    {"ls-0/2/1", PT_LS, MLFR, ISO_MFR_RCVIDX}, {"lsq-0/2/1", PT_LSQ, MLFR, ISO_MFR_RCVIDX}};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		frames.clear();
		ifl *l = make_unit(make_dev(r.name, r.porttype, 0, 1500), 1, r.encaps);
		iff *f = fam(l, 600);
		ASSERT_NE(f, nullptr);
		if (r.encaps == MLPPP)
			f->iff_flags &= ~ISO_IFF_CTL_DOWN;
		rnh *nh = nullptr;
		ASSERT_EQ(iso_p2p_family_nh(f, 0, iso_p2p_rnhoutput, nullptr, &nh), 0);
		ASSERT_EQ(nh->rnh_output(nh, packet(long_pdu(40)), CLNP_LOCAL), 0);
		ASSERT_EQ(frames.size(), 1u);
		const bytes cookie = ls_test_cookie(l, AF_ISO_RT);
		const size_t h = cookie.size();
		ASSERT_GT(frames[0].bytes.size(), h);
		EXPECT_EQ(bytes(frames[0].bytes.begin(), frames[0].bytes.begin() + h), cookie);
		EXPECT_EQ(frames[0].bytes[h], ISO8473_CLNP);
		frames.clear();
		ASSERT_EQ(nh->rnh_output(nh, packet(long_pdu(1500)), CLNP_LOCAL), 0);
		ASSERT_GE(frames.size(), 3u);
		size_t carried = 0;
		for (const sent &s : frames) {
			EXPECT_EQ(bytes(s.bytes.begin(), s.bytes.begin() + h), cookie);
			EXPECT_LE(s.bytes.size() - h, 600u);
			EXPECT_EQ(s.rcvidx, r.rcvidx);
			EXPECT_EQ(s.out_ifl, l->ifl_index);
			ASSERT_EQ(s.bytes[h], ISO8473_CLNP);
			carried += s.bytes.size() - h - s.bytes[h + 1];
		}
		EXPECT_EQ(carried, 1500u);
		EXPECT_EQ(static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets, frames.size() + 1);
		rnh_unref(nh);
	}
}

TEST_F(IsoBundle, MultilinkServicesCardTakesNoSegments)
{
	ifl *l = make_unit(make_dev("ml-0/3/0", PT_ML, 0, 1500), 1, MLPPP);
	iff *f = fam(l, 600);
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(iso_mlppp_output(l, packet(long_pdu(40)), nullptr), 0);
	EXPECT_EQ(frames.size(), 1u);
	frames.clear();
	EXPECT_EQ(iso_mlppp_output(l, packet(long_pdu(1000)), nullptr), EOPNOTSUPP);
	EXPECT_TRUE(frames.empty());
}

TEST_F(IsoBundle, MfrMtuAndRefusedRequests)
{
	ifl *l = make_unit(make_dev("ls-0/3/0", PT_LS, 0, 1500), 1, MLFR);
	int e = 0;
	struct {
		uint32_t requested, want;
	} rows[] = {{0, 1492}, {1000, 1000}, {1492, 1492}, {9000, 1492}};
	for (auto &r : rows) {
		iff *f = fam(l, r.requested);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, r.want) << r.requested;
		// One ISO family a unit.
		EXPECT_EQ(fam(l, 0, &e), nullptr);
		EXPECT_EQ(e, EISCONN);
		ASSERT_EQ(family(l, f, 3, 0, 0, nullptr, AF_ISO_RT), 0);
	}
	iff *f = fam(l);
	rnh *nh = nullptr;
	EXPECT_EQ(iso_mfr_unnum_nexthop(f, 0x2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(iso_mfr_unnum_nexthop(f, 0, RNH_BCAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, nullptr);
	// The family stays while it has an address.
	const bytes net = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
	ASSERT_EQ(isotest::ifa_op(f, 1, net), 0);
	EXPECT_EQ(family(l, f, 3, 0, 0, nullptr, AF_ISO_RT), EISCONN);
	ASSERT_EQ(isotest::ifa_op(f, 3, net), 0);
	// A unit that lost its bundle encapsulation sends nothing.
	frames.clear();
	l->ifl_encaps = 0;
	EXPECT_EQ(iso_mfr_output(l, packet(long_pdu(40)), nullptr), EDESTADDRREQ);
	EXPECT_TRUE(frames.empty());
	l->ifl_encaps = MLFR;
	EXPECT_EQ(iso_mfr_output(l, packet(long_pdu(40)), nullptr), 0);
	EXPECT_EQ(frames.size(), 1u);
}

// Each bundle's table names its own next-hop routines: the request makes
// the family next hop with the bundle's output, which sends through the
// bundle and stops at a down device; the release takes the index back.
TEST_F(IsoBundle, TablesNameTheBundlesNextHopRoutines)
{
	using request_fn = int (*)(iff *, int, int, uint32_t, const uint8_t *, const void *, rnh **);
	struct {
		const char *name;
		uint8_t encaps;
		const iso_link_procs *table;
		request_fn request;
		void (*nhfree)(rnh *);
		rnh_output_t output;
	} rows[] = {
	    {"ls-0/1/0", MLPPP, &iso_mlppp_linkprocs, iso_mlppp_unnum_nexthop, iso_mlppp_nhfree,
		iso_mlppp_rnhoutput},
	    {"ls-0/1/1", MLFR, &iso_mfr_linkprocs, iso_mfr_unnum_nexthop, iso_mfr_nhfree,
		iso_mfr_rnhoutput},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.table->base.nh_request, r.request);
		EXPECT_EQ(r.table->base.nh_free, r.nhfree);
		frames.clear();
		ifl *l = make_unit(make_dev(r.name, PT_LS, 0, 1500), 1, r.encaps);
		iff *f = fam(l, 600);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_proc, &r.table->base);
		f->iff_flags &= ~ISO_IFF_CTL_DOWN;
		rnh *nh = nullptr;
		ASSERT_EQ(r.request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_output, r.output);
		ASSERT_EQ(nh->rnh_output(nh, packet(long_pdu(40)), CLNP_LOCAL), 0);
		EXPECT_EQ(frames.size(), 1u);
		frames.clear();
		l->ifl_ifd->ifd_ifflags |= 0x1;
		EXPECT_EQ(nh->rnh_output(nh, packet(long_pdu(40)), CLNP_LOCAL), ENETDOWN);
		EXPECT_TRUE(frames.empty());
		l->ifl_ifd->ifd_ifflags &= ~0x1u;
		rnh_unref(nh);
		// The release of a next hop nothing holds frees its index.
		rnh *spare = rnh_alloc2(sizeof(rnh), 0, 0);
		ASSERT_NE(spare, nullptr);
		const uint32_t index = spare->rnh_index;
		ASSERT_EQ(rnh_lookup(index), spare);
		r.nhfree(spare);
		EXPECT_EQ(rnh_lookup(index), nullptr);
	}
}

TEST(IsoLsi, ConfigurationOnlyNoNextHopsNoOutput)
{
	ifd dev = {};
	ifl unit = {};
	std::strcpy(dev.ifd_name, "lsi");
	ASSERT_EQ(ifd_attach(&dev), 0);
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	iff *f = nullptr;
	for (uint32_t bad : {1u, 63u}) {
		rq.mtu = bad;
		EXPECT_EQ(iso_lsi_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), EINVAL);
	}
	rq.mtu = 1500;
	ASSERT_EQ(iso_lsi_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_mtu, 1500u);
	iff *second = nullptr;
	EXPECT_EQ(iso_lsi_iffconfig(&unit, nullptr, 1, &rq, &second, nullptr), EISCONN);
	rq.mtu = 0;
	ASSERT_EQ(iso_lsi_iffconfig(&unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 0xffffffffu);
	rq.mtu = 9;
	EXPECT_EQ(iso_lsi_iffconfig(&unit, f, 2, &rq, nullptr, nullptr), EINVAL);
	EXPECT_EQ(f->iff_proc->nh_request, nullptr);
	const iso_link_procs *p = iso_procs_of(f);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->output, nullptr);
	// ES-IS and IS-IS output to it is refused, not sent.
	iso_link_address to = {};
	to.sdl_len = 18;
	to.sdl_family = ISO_AF_LINKOUT;
	to.sdl_index = unit.ifl_index;
	EXPECT_EQ(esis_isis_output(&to, isotest::chain_of(bytes(27, 0x83), 0)), ENOPROTOOPT);
	ASSERT_EQ(iso_lsi_iffconfig(&unit, f, 3, nullptr, nullptr, nullptr), 0);
	ifl_detach(&unit);
	ifd_detach(&dev);
}

} // namespace isobundle
