// The MPLS family on PPP and Cisco HDLC units: its MTU rule and refusals,
// the hold-down of user-space PPP until MPLSCP opens, the labelled next
// hops an IPv4 next-hop request with labels derives from the family's own
// next hop (shared per descriptor), and the link headers labelled output
// puts in front on each link.

#include "tag_fixture.h"

#include "../netinet/media/wan_fixture.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ppp.h"
#include "nettag/tag_sppp.h"
#include "sys/errno.h"

namespace tagtest {
namespace {

using namespace wantest;

struct mpls_serial : wan_port {
	iff *mpls = nullptr;
	mpls_serial(const char *name, uint16_t table, uint16_t encaps, uint32_t devmtu = 4474)
	    : wan_port(name, table, devmtu, encaps)
	{
		install_layers();
		ppp_units[&unit] = {};
	}
	~mpls_serial()
	{
		if (mpls != nullptr)
			EXPECT_EQ(tag_sppp_iffconfig(&unit, mpls, 3, &rq0, nullptr, nullptr), 0);
		if (fam != nullptr)
			EXPECT_EQ(in_sppp_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
	}
	iff_config_req rq0 = {};
	iff_config_req mpls_request(uint32_t mtu, uint64_t flags = 0) const
	{
		iff_config_req rq = request(mtu, flags);
		rq.af = AF_TAG_RT;
		rq.rtbindex = 0;
		return rq;
	}
	int add_mpls(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = mpls_request(mtu, flags);
		return tag_sppp_iffconfig(&unit, nullptr, 1, &rq, &mpls, nullptr);
	}
	int change_mpls(uint32_t mtu, uint64_t flags = 0, uint16_t word = 0)
	{
		iff_config_req rq = mpls_request(mtu, flags);
		rq.change = word;
		iff *out = nullptr;
		return tag_sppp_iffconfig(&unit, mpls, 2, &rq, &out, nullptr);
	}
	// Both families up: IPv4 with its family next hop, and MPLS.
	void both()
	{
		iff_config_req rq = request();
		ASSERT_EQ(in_sppp_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr), 0);
		fam->iff_flags &= ~IFFF_HARDDOWN;
		ASSERT_EQ(add_mpls(), 0);
	}
	int labelled_nh(const tagt &d, rnh **out)
	{
		return in_sppp_unnum_nexthop(fam, 0, RNH_UNICAST, 0, nullptr, &d, out);
	}
};

TEST(TagSppp, FamilyMtuAndHoldDown)
{
	struct row {
		const char *what;
		uint16_t encaps;
		uint32_t mtu;
		bool runnable, replica;
		int error;
		uint32_t want_mtu;
		bool held;
	} rows[] = {
	    {"PPP, no MTU: room for three labels below the link header", IFD_ENCAP_PPP, 0, false,
		false, 0, 4474 - 4 - 12, false},
	    {"an MTU asked for", IFD_ENCAP_PPP, 1600, false, false, 0, 1600, false},
	    {"capped at the device less the header", IFD_ENCAP_PPP, 9000, false, false, 0, 4470,
		false},
	    {"MTU 1 refused", IFD_ENCAP_PPP, 1, false, false, EINVAL, 0, false},
	    {"MTU 63 refused", IFD_ENCAP_CISCO_HDLC, 63, false, false, EINVAL, 0, false},
	    {"MTU 64 taken", IFD_ENCAP_CISCO_HDLC, 64, false, false, 0, 64, false},
	    {"user-space PPP holds it down", IFD_ENCAP_PPP, 0, true, false, 0, 4458, true},
	    {"not on a replica", IFD_ENCAP_PPP, 0, true, true, 0, 4458, false},
	    {"Cisco HDLC has no PPP to wait for", IFD_ENCAP_CISCO_HDLC, 0, true, false, 0, 4458,
		false},
	};
	const int64_t families = inettest::live(M_IFFAMILY);
	for (const row &r : rows) {
		mpls_serial p("so-1/0/0", 120, r.encaps);
		ppp_runnable = r.runnable;
		vlx_cap_p->is_state_replica = r.replica;
		EXPECT_EQ(p.add_mpls(r.mtu), r.error) << r.what;
		vlx_cap_p->is_state_replica = 0;
		if (r.error != 0) {
			EXPECT_EQ(p.mpls, nullptr) << r.what;
			EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), nullptr) << r.what;
			continue;
		}
		ASSERT_NE(p.mpls, nullptr) << r.what;
		EXPECT_EQ(p.mpls->iff_mtu, r.want_mtu) << r.what;
		EXPECT_EQ(p.mpls->iff_proc, &tag_pppprocs) << r.what;
		EXPECT_EQ((p.mpls->iff_flags & IFFF_HARDDOWN) != 0, r.held) << r.what;
		EXPECT_EQ(iff_by_index(p.unit.ifl_index, AF_TAG_RT), p.mpls) << r.what;
	}
	EXPECT_EQ(inettest::live(M_IFFAMILY), families);
}

TEST(TagSppp, ChangeTakesNegotiatedMtuAndMplscpState)
{
	mpls_serial p("so-1/0/1", 121, IFD_ENCAP_PPP);
	ppp_runnable = true;
	ASSERT_EQ(p.add_mpls(), 0);
	ASSERT_TRUE(p.mpls->iff_flags & IFFF_HARDDOWN);
	// MPLSCP opens: a PPP-state update lifts the hold, nothing else.
	wan_units[&p.unit].wu_ppp_cp = WAN_PPP_TAGCP_OPEN;
	EXPECT_EQ(p.change_mpls(0, 0, IFF_CFG_PPP_ONLY), 0);
	EXPECT_EQ(p.mpls->iff_flags & IFFF_HARDDOWN, 0u);
	EXPECT_EQ(p.mpls->iff_mtu, 4458u);
	// IPCP alone leaves an MPLS family held.
	wan_units[&p.unit].wu_ppp_cp = WAN_PPP_IPCP_OPEN;
	EXPECT_EQ(p.change_mpls(0, 0, IFF_CFG_PPP_ONLY), 0);
	EXPECT_TRUE(p.mpls->iff_flags & IFFF_HARDDOWN);
	// Without an MTU of its own the family takes the negotiated one,
	// capped at the device less the header.
	wan_units[&p.unit].wu_ppp_mtu = 1400;
	EXPECT_EQ(p.change_mpls(0), 0);
	EXPECT_EQ(p.mpls->iff_mtu, 1400u);
	wan_units[&p.unit].wu_ppp_mtu = 9000;
	EXPECT_EQ(p.change_mpls(0), 0);
	EXPECT_EQ(p.mpls->iff_mtu, 4470u);
	EXPECT_EQ(p.change_mpls(2000, IFFF_MTU_SET), 0);
	EXPECT_EQ(p.mpls->iff_mtu, 2000u);
	EXPECT_EQ(p.change_mpls(10), EINVAL);
	EXPECT_EQ(p.mpls->iff_mtu, 2000u);
}

TEST(TagSppp, LabelledNextHopsOfTheFamilyNextHop)
{
	mpls_serial p("so-1/0/2", 122, IFD_ENCAP_PPP);
	p.both();
	rnh *parent = nullptr;
	ASSERT_EQ(in_sppp_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &parent), 0);
	const uint32_t parent_refs = parent->rnh_refcnt;
	const tagt push = desc(TAGOP_PUSH, {500});
	rnh *a = nullptr, *b = nullptr, *c = nullptr;
	ASSERT_EQ(p.labelled_nh(push, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(a, parent);
	EXPECT_EQ(a->rnh_type, RNH_UNICAST);
	EXPECT_TRUE(rnh_has_valid_tag(a));
	EXPECT_EQ(tag_ipnhfind(a), parent) << "derived from the family's own next hop";
	EXPECT_EQ(a->rnh_addr, nullptr) << "no gateway on a point-to-point request";
	// The request holds the labelled next hop; the parent is held by it.
	EXPECT_EQ(parent->rnh_refcnt, parent_refs + 1);
	ASSERT_EQ(p.labelled_nh(push, &b), 0);
	EXPECT_EQ(b, a) << "one descriptor, one next hop";
	EXPECT_EQ(parent->rnh_refcnt, parent_refs + 1);
	ASSERT_EQ(p.labelled_nh(desc(TAGOP_PUSH, {501}), &c), 0);
	EXPECT_NE(c, a);
	EXPECT_EQ(parent->rnh_refcnt, parent_refs + 2);
	// Released with its last user, the labelled next hop lets its parent go.
	rnh_ref(c);
	tag_ppp_nhfree(c);
	EXPECT_EQ(parent->rnh_refcnt, parent_refs + 1);
	ASSERT_EQ(p.labelled_nh(desc(TAGOP_PUSH, {501}), &c), 0);
	EXPECT_EQ(entries_of(parent->rnh_index).size(), 2u);
	// An unusable descriptor makes nothing.
	rnh *bad = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(p.labelled_nh(desc(12), &bad), EINVAL);
	EXPECT_EQ(bad, nullptr);
	EXPECT_EQ(entries_of(parent->rnh_index).size(), 2u);
	// A labelled gateway resolved through the family's next hop carries
	// its gateway record; an address of another length is refused.
	const uint8_t gw[4] = {10, 9, 0, 2};
	rnh *g = nullptr;
	const tagt swap = desc(TAGOP_SWAP, {700});
	ASSERT_EQ(in_sppp_procs.nh_resolve(p.t, parent, 32, gw, &g, &swap), 0);
	ASSERT_NE(g, nullptr);
	ASSERT_NE(g->rnh_addr, nullptr);
	const auto *sin = static_cast<const uint8_t *>(g->rnh_addr);
	EXPECT_EQ(sin[0], 16);
	EXPECT_EQ(sin[1], AF_INET);
	EXPECT_EQ(0, std::memcmp(sin + 4, gw, 4));
	EXPECT_EQ(in_sppp_procs.nh_resolve(p.t, parent, 24, gw, &g, &swap), EINVAL);
	EXPECT_EQ(g, nullptr);
	// Through the MPLS family: its own permanent next hops first, a
	// unicast one through the unit's IPv4 family with the labels.
	rnh *r = nullptr;
	EXPECT_EQ(tag_pppnhR(p.mpls, 0, RNH_UNICAST, 0, nullptr, &push, &r), 0);
	EXPECT_EQ(r, a);
	// The IPv4 family goes: its next hop's labelled next hops with it.
	ASSERT_EQ(in_sppp_iffconfig(&p.unit, p.fam, 3, &p.rq0, nullptr, nullptr), 0);
	p.fam = nullptr;
	EXPECT_EQ(entries_of(parent->rnh_index).size(), 0u);
	EXPECT_EQ(tag_pppnhR(p.mpls, 0, RNH_UNICAST, 0, nullptr, &push, &r), EINVAL)
	    << "no IPv4 family left to derive from";
}

TEST(TagSppp, AReplicaTakesTheIndexItsMasterChose)
{
	mpls_serial p("so-1/0/5", 125, IFD_ENCAP_PPP);
	p.both();
	const tagt push = desc(TAGOP_PUSH, {4100});
	rnh *family = nullptr;
	ASSERT_EQ(in_sppp_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &family), 0);
	rnh_unref(family);
	// Indexes no next hop holds, as a master would have chosen them.
	const uint32_t first = family->rnh_index + 700, second = family->rnh_index + 701;
	auto request = [&](uint32_t index) {
		rnh *nh = nullptr;
		EXPECT_EQ(in_sppp_unnum_nexthop(p.fam, 0, RNH_UNICAST, index, nullptr, &push, &nh),
		    0);
		return nh;
	};
	vlx_cap_p->is_state_replica = 1;
	const uint32_t replaced = tag_rnh_tree_replace;
	rnh *a = request(first);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->rnh_index, first);
	EXPECT_EQ(tag_ipnhfind(a), family) << "the family's own next hop keeps its index";
	EXPECT_EQ(request(first), a);
	EXPECT_EQ(tag_rnh_tree_replace, replaced);
	// The master chose another index for the same labels: the old next
	// hop makes way, marked replaced, and a new one takes it.
	rnh_ref(a);
	rnh *b = request(second);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, a);
	EXPECT_EQ(b->rnh_index, second);
	EXPECT_EQ(tag_rnh_tree_replace, replaced + 1);
	EXPECT_TRUE(a->rnh_kflags & RNHKF_TAG_REPLACED);
	EXPECT_EQ(a->rnh_type, RNH_DISCARD) << "detached, still held";
	const auto entries = entries_of(tag_ipnhfind(b)->rnh_index);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0]->nh, b);
	rnh_unref(a);
	// A master shares whatever index it is asked for.
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(request(first), b);
	EXPECT_EQ(tag_rnh_tree_replace, replaced + 1);
}

TEST(TagSppp, LabelledOutputLinkHeaders)
{
	struct row {
		const char *what;
		uint16_t encaps;
		uint32_t marks;
		uint8_t op;
		bytes header;
	} rows[] = {
	    {"PPP", IFD_ENCAP_PPP, 0, TAGOP_PUSH, {0xff, 0x03, 0x02, 0x81}},
	    {"PPP, address and control compressed", IFD_ENCAP_PPP, UPPP_ACFC | UPPP_PFC,
		TAGOP_PUSH, {0x02, 0x81}},
	    {"PPP, protocol compressed only", IFD_ENCAP_PPP, UPPP_PFC, TAGOP_PUSH,
		{0xff, 0x03, 0x02, 0x81}},
	    {"PPP, sent as IP", IFD_ENCAP_PPP, UPPP_ACFC | UPPP_PFC, TAGOP_IP, {0x21}},
	    {"Cisco HDLC", IFD_ENCAP_CISCO_HDLC, 0, TAGOP_PUSH, {0x0f, 0x00, 0x88, 0x47}},
	    {"Cisco HDLC, sent as IP", IFD_ENCAP_CISCO_HDLC, 0, TAGOP_IP, {0x0f, 0x00, 0x08, 0x00}},
	};
	for (const row &r : rows) {
		mpls_serial p("so-1/0/3", 123, r.encaps);
		p.both();
		ppp_units[&p.unit].negotiated = r.marks;
		rnh *nh = nullptr;
		ASSERT_EQ(p.labelled_nh(desc(r.op, {4000}), &nh), 0) << r.what;
		const int64_t mbufs = inettest::mbufs_live();
		ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0) << r.what;
		ASSERT_EQ(sent.size(), 1u) << r.what;
		const bytes &f = sent[0].b;
		ASSERT_GE(f.size(), r.header.size() + 20) << r.what;
		EXPECT_EQ(head(f, r.header.size()), r.header) << r.what;
		const size_t labels = r.op == TAGOP_PUSH ? 4 : 0;
		EXPECT_EQ(f.size(), r.header.size() + labels + 28) << r.what;
		if (labels != 0) {
			const uint32_t entry = be32_get(f.data() + r.header.size());
			EXPECT_EQ(entry >> 12, 4000u) << r.what;
			EXPECT_TRUE(entry & 0x100) << r.what << ": bottom of stack";
		}
		EXPECT_EQ(f[r.header.size() + labels] >> 4, 4) << r.what << ": the IPv4 packet";
		EXPECT_EQ(inettest::mbufs_live(), mbufs) << r.what;
	}
}

TEST(TagSppp, HeldDownFamilyRefusesOutput)
{
	mpls_serial p("so-1/0/4", 124, IFD_ENCAP_PPP);
	p.both();
	rnh *nh = nullptr;
	ASSERT_EQ(p.labelled_nh(desc(TAGOP_PUSH, {4001}), &nh), 0);
	p.mpls->iff_flags |= IFFF_HARDDOWN;
	const uint32_t drops = p.odrops();
	const int64_t mbufs = inettest::mbufs_live();
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), ENETDOWN);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(p.odrops(), drops + 1);
	EXPECT_EQ(inettest::mbufs_live(), mbufs);
}

} // namespace
} // namespace tagtest
