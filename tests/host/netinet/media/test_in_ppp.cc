// IPv4 over PPP and Cisco HDLC: the header the negotiated compression
// chooses (RFC 1661 ACFC and PFC), the Cisco HDLC unicast and multicast
// headers, the family's MTU and hard-down rules, the outputs' down
// checks, and address requests with their routes and destination
// profiles.

#include "wan_fixture.h"

#include "net/route/route.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_ppp.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace ppp_t {

using namespace wantest;

struct serial : wan_port {
	serial(const char *name, uint16_t table, uint16_t encaps, uint32_t devmtu = 4474)
	    : wan_port(name, table, devmtu, encaps)
	{
		install_layers();
		ppp_units[&unit] = {};
	}
	~serial()
	{
		if (fam != nullptr)
			EXPECT_EQ(in_sppp_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
	}
	iff_config_req rq0 = {};
	int add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = request(mtu, flags);
		return in_sppp_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	int change(uint32_t mtu, uint64_t flags = 0, uint16_t word = 0)
	{
		iff_config_req rq = request(mtu, flags);
		rq.change = word;
		iff *out = nullptr;
		return in_sppp_iffconfig(&unit, fam, 2, &rq, &out, nullptr);
	}
	rnh *family_nh()
	{
		rnh *nh = nullptr;
		EXPECT_EQ(in_sppp_unnum_nexthop(fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		return nh;
	}
};

TEST(InPpp, TheNegotiatedHeaderLeadsUnicastPackets)
{
	struct row {
		uint32_t marks;
		bytes want;
	};
	const row rows[] = {
	    {0, {0xff, 0x03, 0x00, 0x21}},
	    {UPPP_ACFC, {0x00, 0x21}},
	    {UPPP_PFC, {0xff, 0x03, 0x21}},
	    {UPPP_ACFC | UPPP_PFC, {0x21}},
	};
	serial p("so-0/0/1", 100, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	p.fam->iff_flags &= ~IFFF_HARDDOWN;	// as IPCP open leaves it
	rnh *nh = p.family_nh();
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_output, in_sppp_rnhoutput);
	for (const row &r : rows) {
		ppp_units[&p.unit].negotiated = r.marks;
		sent.clear();
		ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(head(sent[0].b, r.want.size()), r.want);
		EXPECT_EQ(sent[0].b.size(), r.want.size() + 28);
		// The rewrite others see is always the full header.
		const uint8_t *rw = nullptr;
		ASSERT_EQ(in_sppp_getrewrite(nh, 0, &rw), 4);
		EXPECT_EQ(bytes(rw, rw + 4), (bytes{0xff, 0x03, 0x00, 0x21}));
	}
	EXPECT_EQ(in_sppp_getrewrite(nh, 2, nullptr), 0);
	EXPECT_EQ(in_sppp_getrewrite(nh, 0, nullptr), 4);
	rnh_unref(nh);
}

TEST(InPpp, CiscoHdlcHeaders)
{
	serial p("so-0/0/2", 101, IFD_ENCAP_CISCO_HDLC);
	ASSERT_EQ(p.add(), 0);
	EXPECT_EQ(p.fam->iff_flags & IFFF_HARDDOWN, 0u);	// no PPP to wait for
	rnh *nh = p.family_nh();
	EXPECT_EQ(nh->rnh_output, in_ciscohdlc_rnhoutput);
	ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), 0);
	ASSERT_EQ(in_sppp_moutput(p.fam, ip_to({224, 0, 0, 9}), nullptr), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(head(sent[0].b, 4), (bytes{0x0f, 0x00, 0x08, 0x00}));
	EXPECT_EQ(head(sent[1].b, 4), (bytes{0x8f, 0x00, 0x08, 0x00}));
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in_sppp_getrewrite(nh, 0, &rw), 4);
	EXPECT_EQ(bytes(rw, rw + 4), (bytes{0x0f, 0x00, 0x08, 0x00}));
	// A packet the engine outputs at layer 3 goes bare.
	mbuf *m = ip_to({10, 9, 0, 2});
	m->flags |= M_PFE_L3OUT;
	ASSERT_EQ(nh->rnh_output(nh, m, 2), 0);
	EXPECT_EQ(sent[2].b.size(), 28u);
	rnh_unref(nh);
}

TEST(InPpp, FamilyMtuFlagsAndHardDown)
{
	struct row {
		const char *what;
		uint16_t encaps;
		uint32_t mtu;
		bool replica, dialer;
		uint8_t state;
		int error;
		uint32_t want_mtu;
		bool harddown;
	};
	const row rows[] = {
	    {"PPP on a master waits for IPCP", IFD_ENCAP_PPP, 0, false, false, 0, 0, 4470, true},
	    {"a replica follows the request", IFD_ENCAP_PPP, 0, true, false, 0, 0, 4470, false},
	    {"a dialer unit", IFD_ENCAP_PPP, 0, false, true, 0, 0, 4470, false},
	    {"a unit user-space PPP does not run", IFD_ENCAP_PPP, 0, false, false,
		UPPP_STATE_NOT_RUN, 0, 4470, false},
	    {"Cisco HDLC", IFD_ENCAP_CISCO_HDLC, 0, false, false, 0, 0, 4470, false},
	    {"a request below the limit", IFD_ENCAP_PPP, 1500, false, false, 0, 0, 1500, true},
	    {"a request above is cut", IFD_ENCAP_PPP, 9000, false, false, 0, 0, 4470, true},
	    {"MTU 1 is refused", IFD_ENCAP_PPP, 1, false, false, 0, EINVAL, 0, false},
	    {"MTU 63 is refused", IFD_ENCAP_PPP, 63, false, false, 0, EINVAL, 0, false},
	    {"MTU 64 stands", IFD_ENCAP_PPP, 64, false, false, 0, 0, 64, true},
	};
	uint16_t table = 110;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		serial p("so-0/0/3", table++, r.encaps);
		int64_t fams = live(M_IFFAMILY);
		vlx_cap_p->is_state_replica = r.replica;
		ppp_units[&p.unit].dialer = r.dialer;
		ppp_units[&p.unit].state = r.state;
		EXPECT_EQ(p.add(r.mtu), r.error);
		if (r.error != 0) {
			EXPECT_EQ(p.fam, nullptr);
			EXPECT_EQ(live(M_IFFAMILY), fams);
		} else {
			EXPECT_EQ(p.fam->iff_mtu, r.want_mtu);
			EXPECT_EQ((p.fam->iff_flags & IFFF_HARDDOWN) != 0, r.harddown);
		}
		vlx_cap_p->is_state_replica = 0;
	}
}

TEST(InPpp, FamilyChanges)
{
	serial p("so-0/0/4", 120, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	ASSERT_TRUE(p.fam->iff_flags & IFFF_HARDDOWN);
	// The hard-down bit is the kernel's on a master: a request can't
	// clear it, nor set other kernel bits.
	ASSERT_EQ(p.change(0, 0), 0);
	EXPECT_TRUE(p.fam->iff_flags & IFFF_HARDDOWN);
	// Without an MTU the PPP MTU is taken, capped by the device.
	wan_units[&p.unit].wu_ppp_mtu = 1500;
	ASSERT_EQ(p.change(0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1500u);
	wan_units[&p.unit].wu_ppp_mtu = 9000;
	ASSERT_EQ(p.change(0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 4470u);
	// An explicit MTU wins over the PPP MTU.
	wan_units[&p.unit].wu_ppp_mtu = 1500;
	ASSERT_EQ(p.change(2000, IFFF_MTU_SET), 0);
	EXPECT_EQ(p.fam->iff_mtu, 2000u);
	EXPECT_EQ(p.change(10), EINVAL);
	EXPECT_EQ(p.fam->iff_mtu, 2000u);
	// A PPP-state update changes nothing else: IPCP open lifts the
	// hard-down flag, closed again sets it.
	wan_units[&p.unit].wu_ppp_cp = WAN_PPP_IPCP_OPEN;
	ASSERT_EQ(p.change(3000, IFFF_MTU_SET, IFF_CFG_PPP_ONLY), 0);
	EXPECT_EQ(p.fam->iff_mtu, 2000u);
	EXPECT_FALSE(p.fam->iff_flags & IFFF_HARDDOWN);
	wan_units[&p.unit].wu_ppp_cp = 0;
	ASSERT_EQ(p.change(3000, IFFF_MTU_SET, IFF_CFG_PPP_ONLY), 0);
	EXPECT_TRUE(p.fam->iff_flags & IFFF_HARDDOWN);
	EXPECT_EQ(p.fam->iff_mtu, 2000u);
	// A device MTU drop lowers the family MTU, flags as they were.
	ASSERT_EQ(p.change(4470, IFFF_MTU_SET), 0);
	const uint64_t flags = p.fam->iff_flags;
	dev_mtus[&p.dev] = 1500;
	EXPECT_EQ(in_sppp_ifchange(p.fam, 0x4, 0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1496u);
	EXPECT_EQ(p.fam->iff_flags, flags);
	EXPECT_EQ(in_sppp_ifchange(p.fam, 0x8, 0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1496u);
}

TEST(InPpp, OutputsDropOnDownUnits)
{
	serial p("so-0/0/5", 121, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	rnh *nh = p.family_nh();
	int64_t mbufs = mbufs_live();
	// Hard-down until IPCP opens: dropped, not counted.
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), ENETDOWN);
	EXPECT_EQ(in_sppp_moutput(p.fam, ip_to({224, 0, 0, 9}), nullptr), ENETDOWN);
	EXPECT_EQ(p.odrops(), 0u);
	p.fam->iff_flags &= ~IFFF_HARDDOWN;
	p.dev.ifd_ifflags |= 0x8;
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), ENETDOWN);
	EXPECT_EQ(p.odrops(), 0u);
	p.dev.ifd_ifflags &= ~0x8u;
	p.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), ENOBUFS);
	EXPECT_EQ(p.odrops(), 1u);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(mbufs_live(), mbufs);
	rnh_unref(nh);
}

// A route through the unit without a gateway: the route layer's next-hop
// search asks the family (operation 1) and gets its one next hop.
TEST(InPpp, TheRouteLayerGetsTheFamilyNextHop)
{
	serial p("so-0/0/7", 123, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	rnh *viaroute = nullptr;
	ASSERT_EQ(rt_nhfind(nullptr, p.unit.ifl_index, nullptr, 0, 0, 0, 0, &viaroute, nullptr,
	    AF_INET_RT), 0);
	rnh *own = p.family_nh();
	EXPECT_EQ(viaroute, own);
	rnh_unref(own);
	rnh_unref(viaroute);
}

TEST(InPpp, FamilyNextHopRequests)
{
	serial p("so-0/0/6", 122, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	rnh *nh = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(in_sppp_unnum_nexthop(p.fam, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(in_sppp_unnum_nexthop(p.fam, 0, RNH_RECEIVE, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, nullptr);
	int64_t nhs = live(M_RTNEXTHOP);
	EXPECT_EQ(in_sppp_nhalloc(3, p.fam, nullptr, 0, nullptr), nullptr);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
}

TEST(InPpp, AddressesMakeSubnetAndBroadcastRoutes)
{
	serial p("so-0/0/7", 123, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
	const uint32_t routes = p.t->rtb_routes;
	areq a{{10, 5, 0, 1}, 24, {10, 5, 0, 0}, 32, {10, 5, 0, 255}};
	ifa *out = nullptr;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), 0);
	ASSERT_NE(out, nullptr);
	rt *sub = p.route(24, {10, 5, 0, 0});
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->rt_type, 7);
	EXPECT_EQ(sub->rt_nh, out->ifa_remote_nh);
	EXPECT_EQ(sub->rt_nh->rnh_type, RNH_UNICAST);
	EXPECT_EQ(sub->rt_nh->rnh_output, in_sppp_rnhoutput);
	rt *b = p.route(32, {10, 5, 0, 255});
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->rt_type, 9);
	EXPECT_EQ(b->rt_nh->rnh_type, RNH_BCAST);
	rt *n = p.route(32, {10, 5, 0, 0});
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->rt_nh->rnh_type, RNH_RECEIVE);
	EXPECT_EQ(n->rt_nh->rnh_table, p.table);
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), EEXIST);
	// A second address on a routed subnet is refused and leaves nothing.
	areq c{{10, 5, 0, 2}, 24, {10, 5, 0, 0}};
	int64_t mid = live(M_RTNEXTHOP);
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 1, c.get(), &out), EADDRINUSE);
	EXPECT_EQ(live(M_RTNEXTHOP), mid);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 4, a.get(), &out), 0);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, a.get(), &out), 0);
	EXPECT_EQ(p.t->rtb_routes, routes);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 3, a.get(), &out), ENOENT);
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 9, a.get(), &out), EOPNOTSUPP);
}

TEST(InPpp, AddressFlagChangesNeedUserSpacePpp)
{
	serial p("so-0/0/8", 124, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	areq a{{10, 6, 0, 1}, 30, {10, 6, 0, 0}};
	ifa *out = nullptr;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), 0);
	ifa *addr = out;
	a.flags = IFAF_PRIMARY_REQ;
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 2, a.get(), &out), EOPNOTSUPP);
	EXPECT_EQ(addr->ifa_flags & IFAF_PRIMARY_REQ, 0);
	ppp_runnable = true;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 2, a.get(), &out), 0);
	EXPECT_EQ(addr->ifa_flags & IFAF_PRIMARY_REQ, IFAF_PRIMARY_REQ);
	ppp_units[&p.unit].state = UPPP_STATE_NOT_RUN;
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 2, a.get(), &out), EOPNOTSUPP);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, a.get(), &out), 0);
}

TEST(InPpp, DestinationProfilesFollowTheirAddresses)
{
	serial p("so-0/0/9", 125, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	areq a{{10, 7, 0, 1}, 30, {10, 7, 0, 0}};
	a.fifthlen = 32;
	a.fifth = {10, 7, 0, 2};
	ifa *out = nullptr;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), 0);
	EXPECT_EQ(profiles_added, 1);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, a.get(), &out), 0);
	EXPECT_EQ(profiles_deleted, 1);
	// The master's own clearing flag keeps it from the PPP layer.
	a.flags = IFARQ_FLAG_MASTER_CLEARS;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), 0);
	EXPECT_EQ(profiles_added, 1);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, a.get(), &out), 0);
	// A failed add takes its profile back.
	a.flags = 0;
	areq first{{10, 7, 1, 1}, 24, {10, 7, 1, 0}};
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, first.get(), &out), 0);
	areq clash{{10, 7, 1, 2}, 24, {10, 7, 1, 0}};
	clash.fifthlen = 32;
	clash.fifth = {10, 7, 1, 9};
	EXPECT_EQ(in_sppp_ifarequest(p.fam, 1, clash.get(), &out), EADDRINUSE);
	EXPECT_EQ(profiles_added, 2);
	EXPECT_EQ(profiles_deleted, 2);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, first.get(), &out), 0);
}

TEST(InPpp, AnAddressIpcpNegotiatedIsTheFamilysFirst)
{
	serial p("so-0/0/10", 126, IFD_ENCAP_PPP);
	ASSERT_EQ(p.add(), 0);
	areq a{{10, 8, 0, 1}, 30, {10, 8, 0, 0}};
	ifa *out = nullptr;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 1, a.get(), &out), 0);
	ppp_units[&p.unit].addr_negotiated = true;
	// IPCP moved the address: the request's old address still names it.
	areq old{{10, 8, 9, 1}, 30, {10, 8, 9, 0}};
	ifa *got = nullptr;
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 4, old.get(), &got), 0);
	EXPECT_EQ(got, out);
	ASSERT_EQ(in_sppp_ifarequest(p.fam, 3, old.get(), &got), 0);
	EXPECT_EQ(p.fam->iff_addrs, nullptr);
}

} // namespace ppp_t

namespace ppp_ml_t {

using namespace wantest;

// A member's link-level address: type 108, the bundle key after the name.
bytes
member(uint8_t type = 108, size_t keylen = 17)
{
	bytes r = {uint8_t(12 + 4 + keylen), 18, 0, 0, 0, 0, 0, 0, type, 4, uint8_t(keylen), 0, 'l',
	    's', '-', '0'};
	bytes key(keylen, 0);
	std::memcpy(key.data(), "ls-0/0/0", 8);
	if (keylen >= 16)
		key[15] = 3;
	r.insert(r.end(), key.begin(), key.end());
	return r;
}

TEST(MlPpp, MemberFamiliesOfPppAndAtmLinks)
{
	cninit();
	struct row {
		const char *what;
		bool atm;
		bytes ll;
		uint32_t mtu;
		int error;
		uint32_t want_mtu;
	};
	const row rows[] = {
	    {"a PPP link", false, member(), 0, 0, 4470},
	    {"PPP over ATM", true, member(), 0, 0, 4468},
	    {"a requested MTU", false, member(), 1500, 0, 1500},
	    {"MTU 63", false, member(), 63, EINVAL, 0},
	    {"no address", false, {}, 0, EINVAL, 0},
	    {"another link type", false, member(37), 0, EINVAL, 0},
	    {"an address of 16 bytes", false, head(member(), 16), 0, EINVAL, 0},
	};
	uint16_t table = 140;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		wan_port p("so-0/0/11", table++, 4474, IFD_ENCAP_PPP);
		install_layers();
		bytes ll = r.ll;
		if (r.what == std::string("an address of 16 bytes"))
			ll[0] = 16;
		iff_config_req rq = p.request(r.mtu, 0xffffffffull);
		rq.lladdr = ll.empty() ? nullptr : ll.data();
		rq.lladdr_len = uint16_t(ll.size());
		int64_t fams = live(M_IFFAMILY);
		host_console_clear();
		auto fn = r.atm ? ml_atm_iffconfig : ml_sppp_iffconfig;
		EXPECT_EQ(fn(&p.unit, nullptr, 1, &rq, &p.fam, nullptr), r.error);
		if (r.error != 0) {
			EXPECT_EQ(p.fam, nullptr);
			EXPECT_EQ(live(M_IFFAMILY), fams);
			if (!ll.empty() && r.mtu == 0)
				EXPECT_NE(std::strstr(host_console_text(), "sdl address length"), nullptr);
			continue;
		}
		EXPECT_EQ(p.fam->iff_af, 43);
		EXPECT_EQ(p.fam->iff_proc, &ml_sppp_procs);
		EXPECT_EQ(p.fam->iff_mtu, r.want_mtu);
		EXPECT_EQ(p.fam->iff_flags & 0xffffffffull, 0xffffffffull);	// as given
		auto *copy = static_cast<const uint8_t *>(reinterpret_cast<in_iff *>(p.fam)->ii_media);
		EXPECT_EQ(bytes(copy, copy + ll[0]), ll);
		EXPECT_EQ(fn(&p.unit, p.fam, 3, nullptr, nullptr, nullptr), 0);
		p.fam = nullptr;
		EXPECT_EQ(live(M_IFFAMILY), fams);
	}
}

TEST(MlPpp, UnitsPppDoesNotRunTakeNoMembers)
{
	cninit();
	wan_port p("so-0/0/12", 150, 4474, IFD_ENCAP_PPP);
	install_layers();
	ppp_units[&p.unit].state = UPPP_STATE_NOT_RUN;
	bytes ll = member();
	iff_config_req rq = p.request();
	rq.lladdr = ll.data();
	rq.lladdr_len = uint16_t(ll.size());
	host_console_clear();
	EXPECT_EQ(ml_sppp_iffconfig(&p.unit, nullptr, 1, &rq, &p.fam, nullptr), EINVAL);
	EXPECT_NE(std::strstr(host_console_text(), "so-0/0/12: invalid family for this encapsulation"),
	    nullptr);
	EXPECT_EQ(ml_sppp_iffconfig(&p.unit, nullptr, 9, &rq, &p.fam, nullptr), EINVAL);
}

} // namespace ppp_ml_t
