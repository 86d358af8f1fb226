// The MPLS family on PPPoE session units: the session's header for PPP
// protocol 0x0281 kept in the family and rebuilt on a session change, the
// labelled next hop an IPv4 request with labels derives from the family's
// own, and labelled frames behind the session header with their own
// length (IPv4's header for a last pop).

#include "tag_fixture.h"

#include "../netinet/media/wan_fixture.h"
#include "net/if_stats.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_pppoe.h"
#include "nettag/tag_pppoe.h"
#include "sys/errno.h"

namespace tagtest {
namespace {

using namespace wantest;

const bytes peer = {0x00, 0x90, 0x1a, 0x42, 0x00, 0x01};

in_pppoe_unit
session(uint16_t id)
{
	in_pppoe_unit u = {};
	u.configured = true;
	u.session = true;
	u.session_id = id;
	std::memcpy(u.peer, peer.data(), 6);
	u.devmtu = 1514;
	return u;
}

bytes
session_header(uint16_t id, uint16_t len, uint16_t proto)
{
	return cat({peer, {0x88, 0x64, 0x11, 0x00, uint8_t(id >> 8), uint8_t(id), uint8_t(len >> 8),
	    uint8_t(len), uint8_t(proto >> 8), uint8_t(proto)}});
}

struct mpls_pppoe : wan_port {
	iff *mpls = nullptr;
	iff_config_req rq0 = {};
	explicit mpls_pppoe(uint16_t table) : wan_port("pp0", table, 1514)
	{
		install_layers();
		pppoe_units[&unit] = session(0x2345);
		ppp_units[&unit] = {};
	}
	~mpls_pppoe()
	{
		if (mpls != nullptr)
			EXPECT_EQ(tag_pppoe_iffconfig(&unit, mpls, 3, &rq0, nullptr, nullptr), 0);
		if (fam != nullptr)
			EXPECT_EQ(in_pppoe_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
	}
	int add_mpls(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = request(mtu, flags);
		rq.af = AF_TAG_RT;
		rq.rtbindex = 0;
		return tag_pppoe_iffconfig(&unit, nullptr, 1, &rq, &mpls, nullptr);
	}
};

TEST(TagPppoe, FamilyHeaderMtuAndRefusals)
{
	mpls_pppoe p(150);
	// The session's check refuses an explicit MTU above 1492 that the
	// carrier would take.
	pppoe_units[&p.unit].devmtu = 4000;
	EXPECT_EQ(p.add_mpls(1600, IFFF_MTU_SET), E2BIG);
	EXPECT_EQ(p.mpls, nullptr);
	pppoe_units[&p.unit].devmtu = 1514;
	ASSERT_EQ(p.add_mpls(), 0);
	EXPECT_EQ(p.mpls->iff_mtu, 1492u);
	EXPECT_TRUE(p.mpls->iff_flags & IFFF_HARDDOWN) << "until MPLSCP opens";
	// A unicast next hop of the family reads the family's header.
	rnh probe = {};
	probe.rnh_type = RNH_UNICAST;
	probe.rnh_iff = p.mpls;
	const uint8_t *rw = nullptr;
	ASSERT_EQ(tag_pppoe_getrewrite(&probe, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x2345, 0, 0x0281));
	EXPECT_EQ(tag_pppoe_getrewrite(&probe, 1, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	// The session changes: only change bit 0x2 rebuilds the header.
	pppoe_units[&p.unit].session_id = 0x0777;
	ASSERT_EQ(tag_pppoe_ifchange(p.mpls, 0, 0x1), 0);
	ASSERT_EQ(tag_pppoe_getrewrite(&probe, 2, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x2345, 0, 0x0281));
	ASSERT_EQ(tag_pppoe_ifchange(p.mpls, 0, 0x2), 0);
	ASSERT_EQ(tag_pppoe_getrewrite(&probe, 2, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x0777, 0, 0x0281));
	// A unit the PPPoE layer does not know has no family of ours.
	pppoe_units.erase(&p.unit);
	iff *f = nullptr;
	iff_config_req rq = p.request();
	rq.af = AF_TAG_RT;
	EXPECT_EQ(tag_pppoe_iffconfig(&p.unit, nullptr, 1, &rq, &f, nullptr), ENODEV);
	pppoe_units[&p.unit] = session(0x0777);
}

TEST(TagPppoe, LabelledFramesBehindTheSessionHeader)
{
	mpls_pppoe p(151);
	iff_config_req rq = p.request();
	ASSERT_EQ(in_pppoe_iffconfig(&p.unit, nullptr, 1, &rq, &p.fam, nullptr), 0);
	ASSERT_EQ(p.add_mpls(), 0);
	rnh *own = nullptr, *nh = nullptr, *pop = nullptr;
	const tagt push = desc(TAGOP_PUSH, {6200});
	ASSERT_EQ(in_pppoe_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &own), 0);
	ASSERT_EQ(in_pppoe_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, &push, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_NE(nh, own) << "a labelled request gets the labelled next hop";
	EXPECT_EQ(tag_ipnhfind(nh), own);
	// The member's allocation shares the labelled next hop of its parent
	// and descriptor, and takes only unicast parents.
	const auto *tag = reinterpret_cast<const uint8_t *>(&push);
	rnh *again = nullptr;
	ASSERT_EQ(tag_pppoe_nhalloc(own, tag, nullptr, 0, &again), 0);
	EXPECT_EQ(again, nh);
	const uint8_t type = own->rnh_type;
	own->rnh_type = RNH_REJECT;
	again = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(tag_pppoe_nhalloc(own, tag, nullptr, 0, &again), EINVAL);
	EXPECT_EQ(again, nullptr);
	own->rnh_type = type;
	// Held down until MPLSCP opens.
	const int64_t mbufs = inettest::mbufs_live();
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), ENETDOWN);
	EXPECT_EQ(inettest::mbufs_live(), mbufs);
	EXPECT_TRUE(sent.empty());
	p.mpls->iff_flags &= ~IFFF_HARDDOWN;
	p.fam->iff_flags &= ~IFFF_HARDDOWN;
	ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}, 100), TAG_OUT_LOCAL), 0);
	ASSERT_EQ(sent.size(), 1u);
	// The payload length counts the PPP protocol, the label and the packet.
	EXPECT_EQ(head(sent[0].b, 16), session_header(0x2345, 2 + 4 + 120, 0x0281));
	ASSERT_EQ(sent[0].b.size(), 16u + 4u + 120u);
	EXPECT_EQ(be32_get(sent[0].b.data() + 16) >> 12, 6200u);
	// A last pop leaves with IPv4's header.
	ASSERT_EQ(in_pppoe_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr,
	    &(const tagt &)desc(TAGOP_POP), &pop), 0);
	std::vector<uint8_t> labelled = {0x00, 0x00, 0x31, 0x40};	// label 3, bottom, TTL 64
	const bytes inner = inettest::ip_pkt().bytes();
	labelled.insert(labelled.end(), inner.begin(), inner.end());
	sent.clear();
	ASSERT_EQ(pop->rnh_output(pop, inettest::make_mbuf(labelled, p.unit.ifl_index),
	    TAG_OUT_RECEIVED), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 16), session_header(0x2345, uint16_t(2 + inner.size()), 0x0021));
	rnh_unref(own);
}

} // namespace
} // namespace tagtest
