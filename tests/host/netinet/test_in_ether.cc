// IPv4 over Ethernet: family configuration, the link header written into
// a resolved next hop and the frames that leave the port, checked against
// Ethernet II framing (destination, source, a type of 0x0600 or more).

#include "inet_fixture.h"
#include "irb_resolver_fixture.h"
#include "../net/ether_family_port.h"

#include <algorithm>
#include <iterator>

#include "machine/host_console.h"
#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_ether.h"
#include "netinet/in_var.h"
#include "sys/cons.h"

namespace {

using namespace kernel;
using namespace inettest;

auto &sent = nettest::port_frames;
auto &sent_flags = nettest::port_frame_flags;

const uint8_t our_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t peer_mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

using ether_port = nettest::ether_family_port<in_ether_iffconfig, AF_INET_RT, our_mac>;

// A next hop with room for ARP's rewrite block, which sits behind the
// whole ARP node, not just the tagged next hop.
struct arp_nh {
	alignas(8) uint8_t bytes[ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND] = {};
	rnh *nh() { return reinterpret_cast<rnh *>(bytes); }
	uint8_t *rw() { return arp_rewrite_of(nh()); }
};

mbuf *
ip_packet(const uint8_t dst[4], size_t payload = 8)
{
	ip_pkt p;
	std::memcpy(p.dst, dst, 4);
	p.payload.assign(payload, 0xab);
	return make_mbuf(p.bytes(), 0);
}

void
expect_frame(const std::vector<uint8_t> &f, const uint8_t *dst, uint16_t type, size_t payload)
{
	ASSERT_EQ(f.size(), 14 + payload);
	EXPECT_EQ(std::memcmp(f.data(), dst, 6), 0);
	EXPECT_EQ(std::memcmp(f.data() + 6, our_mac, 6), 0);
	uint16_t t = uint16_t(f[12] << 8 | f[13]);
	EXPECT_EQ(t, type);
	EXPECT_GE(t, 0x0600);	// a type, not an 802.3 length
	EXPECT_EQ(f[0] & 1, dst[0] & 1);
}

TEST(InEther, FamilyMtuRules)
{
	ether_port p("fe-0/0/1");
	EXPECT_EQ(p.add(10), 22);
	EXPECT_EQ(p.fam, nullptr);
	ASSERT_EQ(p.add(1400), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1400u);
	EXPECT_EQ(p.fam->iff_proc, &in_ether_linkprocs.base);
	EXPECT_EQ(in_ether_linkprocs.base.ifa_proc, arp_ifarequest);
	EXPECT_EQ(iff_find(&p.unit, AF_INET_RT), p.fam);
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	rq.mtu = 0;	// the device limit
	iff *out = nullptr;
	EXPECT_EQ(in_ether_iffconfig(&p.unit, p.fam, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1500u);
	rq.mtu = 9000;	// cut to the limit
	EXPECT_EQ(in_ether_iffconfig(&p.unit, p.fam, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1500u);
	rq.mtu = 63;
	EXPECT_EQ(in_ether_iffconfig(&p.unit, p.fam, 2, &rq, &out, nullptr), 22);
	// A numbered family adds no family information.
	EXPECT_EQ(in_ether_iffinfo(1, p.fam, nullptr), 0);
	EXPECT_EQ(in_ether_arpoffset(p.fam, nullptr), 14);
}

// A unit's family request reaches the binding through the device with its
// MTU; a change without one keeps the family's.
TEST(InEther, TheRequestsMtuReachesTheFamily)
{
	ether_port port("ine10");
	port.expect_request_mtu(1000, 1200);
}

// An ARP message received on a VLAN unit follows the unit's tags: the
// handler reads it past the link header the unit's frames carry.
TEST(InEther, ArpMessageFollowsTheUnitsTags)
{
	struct row {
		const char *what;
		bool record;
		uint8_t tags;
		uint16_t offset;
	};
	const row rows[] = {
	    {"untagged unit", false, 0, 14},
	    {"one tag", true, 1, 18},
	    {"two tags", true, 2, 22},
	};
	for (const row &r : rows) {
		ether_port p("fe-0/0/3");
		ASSERT_EQ(p.add(0), 0) << r.what;
		uint8_t rec[ETHER_VLAN_PART_OFF + sizeof(ether_vlan_part)] = {};
		rec[ETHER_VLAN_PART_OFF + offsetof(ether_vlan_part, ev_tags) + 1] = r.tags;
		p.unit.ifl_vlan_cfg = r.record ? rec : nullptr;
		EXPECT_EQ(in_ether_arpoffset(p.fam, nullptr), r.offset) << r.what;
		EXPECT_EQ(in_ether_arp_hdrlen(&p.unit), r.offset) << r.what;
		p.unit.ifl_vlan_cfg = nullptr;
	}
}

TEST(InEther, RewriteOfAResolvedNextHopAndUnicastOutput)
{
	ether_port p("fe-0/0/2");
	ASSERT_EQ(p.add(0), 0);
	arp_nh a;
	a.nh()->rnh_iff = p.fam;
	a.nh()->rnh_type = RNH_UNICAST;
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 1);
	const uint8_t want[14] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x02, 0x00, 0x5e, 0x10, 0x00,
	    0x01, 0x08, 0x00};
	EXPECT_EQ(a.rw()[0], 14);
	EXPECT_EQ(a.rw()[1], 0);
	EXPECT_EQ(std::memcmp(a.rw() + 2, want, 14), 0);
	// The same address again changes nothing; a new one only the destination.
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 0);
	const uint8_t moved[6] = {0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), moved, &p.dev), 1);
	EXPECT_EQ(std::memcmp(a.rw() + 2, moved, 6), 0);
	EXPECT_EQ(std::memcmp(a.rw() + 8, want + 6, 8), 0);
	ASSERT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 1);

	const uint8_t dst[4] = {10, 0, 0, 2};
	mbuf *m = ip_packet(dst);
	std::vector<uint8_t> ipbytes(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(ipbytes.size()), ipbytes.data());
	EXPECT_EQ(in_ether_output(a.nh(), m, 2), 0);
	ASSERT_EQ(sent.size(), 1u);
	expect_frame(sent[0], peer_mac, 0x0800, ipbytes.size());
	EXPECT_EQ(std::memcmp(sent[0].data() + 14, ipbytes.data(), ipbytes.size()), 0);

	// The replication record names the neighbour's address.
	uint8_t *rec = nullptr;
	EXPECT_EQ(in_ether_getrewrite(a.nh(), IFFP_GETREPLICATION, &rec), 18);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec[1], 18);
	EXPECT_EQ(rec[8], 6);
	EXPECT_EQ(rec[10], 6);
	EXPECT_EQ(std::memcmp(rec + 12, peer_mac, 6), 0);

	// A unit that is down drops and counts.
	p.unit.ifl_flags |= 0x2;
	EXPECT_EQ(in_ether_output(a.nh(), ip_packet(dst), 2), 50);
	p.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(in_ether_output(a.nh(), ip_packet(dst), 2), 55);
	EXPECT_EQ(sent.size(), 1u);
	p.unit.ifl_flags &= ~0x2u;
	p.dev.ifd_devflags &= uint16_t(~IFD_XMIT_BLOCKED);
}

// A neighbour that moves to a new link address is logged with its
// address when the next hop has one.
TEST(InEther, MovedNeighbourIsLogged)
{
	ether_port p("fe-0/0/5");
	ASSERT_EQ(p.add(0), 0);
	const uint8_t moved[6] = {0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};
	arp_nh a, named;
	uint8_t sin[16] = {16, 2, 0, 0, 10, 0, 0, 9};
	named.nh()->rnh_addr = sin;
	for (arp_nh *n : {&a, &named}) {
		n->nh()->rnh_iff = p.fam;
		ASSERT_EQ(in_ether_setrewrite(p.fam, n->nh(), peer_mac, &p.dev), 1);
	}
	cninit();
	host_console_clear();
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 0);
	EXPECT_EQ(std::strstr(host_console_text(), "KERN_ARP_ADDR_CHANGE"), nullptr);
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), moved, &p.dev), 1);
	EXPECT_NE(std::strstr(host_console_text(),
		      "KERN_ARP_ADDR_CHANGE: arp info overwritten from 52:54:00:12:34:56 to "
		      "52:54:00:aa:bb:cc\n"),
	    nullptr);
	EXPECT_EQ(in_ether_setrewrite(p.fam, named.nh(), moved, &p.dev), 1);
	EXPECT_NE(std::strstr(host_console_text(),
		      "KERN_ARP_ADDR_CHANGE: arp info overwritten for 10.0.0.9 from "
		      "52:54:00:12:34:56 to 52:54:00:aa:bb:cc\n"),
	    nullptr);
}

TEST(InEther, MulticastBroadcastAndArpFrames)
{
	ether_port p("fe-0/0/3");
	ASSERT_EQ(p.add(0), 0);
	const uint8_t group[4] = {224, 129, 2, 3};
	EXPECT_EQ(in_ether_moutput(p.fam, ip_packet(group), nullptr), 0);
	rnh bc = {};
	bc.rnh_type = RNH_BCAST;
	const uint8_t all[4] = {10, 0, 0, 255};
	EXPECT_EQ(in_ether_moutput(p.fam, ip_packet(all), &bc), 0);
	mbuf *arp = m_gethdr(M_DONTWAIT, MT_DATA);
	arp->len = 28;
	std::memset(arp->data, 0, 28);
	m_pkthdr(arp).len = 28;
	EXPECT_EQ(in_ether_arpoutput(p.fam, arp, 0, nullptr), 0);
	mbuf *uni = m_gethdr(M_DONTWAIT, MT_DATA);
	uni->len = 28;
	std::memset(uni->data, 0, 28);
	m_pkthdr(uni).len = 28;
	EXPECT_EQ(in_ether_arpoutput(p.fam, uni, 6, peer_mac), 0);
	ASSERT_EQ(sent.size(), 4u);
	const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	expect_frame(sent[0], mcast, 0x0800, 28);
	expect_frame(sent[1], bcast, 0x0800, 28);
	expect_frame(sent[2], bcast, 0x0806, 28);
	expect_frame(sent[3], peer_mac, 0x0806, 28);
	EXPECT_TRUE(sent_flags[0] & M_LINK_BMCAST);
	EXPECT_TRUE(sent_flags[2] & M_LINK_BMCAST);
	EXPECT_FALSE(sent_flags[3] & M_LINK_BMCAST);
}

// Every frame the binding sends on a VLAN unit carries the unit's one tag
// in its own header, TPID as the unit gives it: the outer pair of a
// single-tagged unit, the inner pair of a double-tagged one (the port
// adds the outer). Checked byte for byte on the rewrite, unicast output
// (whole and fragmented), multicast, broadcast and both ARP frames.
TEST(InEther, FramesOfAVlanUnitCarryItsTag)
{
	struct row {
		const char *what;
		bool record;
		uint16_t tags, outer_tpid, outer, inner_tpid, inner;
		std::vector<uint8_t> tag;	// the bytes between source and type
	};
	const row rows[] = {
	    {"untagged unit", false, 0, 0, 0, 0, 0, {}},
	    {"record without tags", true, 0, 0x8100, 0, 0x8100, 4095, {}},
	    {"one tag", true, 1, 0x88a8, 10, 0x8100, 4095, {0x88, 0xa8, 0x00, 0x0a}},
	    {"two tags", true, 2, 0x88a8, 20, 0x9100, 0x123, {0x91, 0x00, 0x01, 0x23}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ether_port p("fe-0/0/5");
		uint8_t rec[ETHER_VLAN_PART_OFF + sizeof(ether_vlan_part)] = {};
		auto put = [&](size_t off, uint16_t v) {
			rec[ETHER_VLAN_PART_OFF + off] = uint8_t(v >> 8);
			rec[ETHER_VLAN_PART_OFF + off + 1] = uint8_t(v);
		};
		put(offsetof(ether_vlan_part, ev_tags), r.tags);
		put(offsetof(ether_vlan_part, ev_outer_tpid), r.outer_tpid);
		put(offsetof(ether_vlan_part, ev_outer), r.outer);
		put(offsetof(ether_vlan_part, ev_inner_tpid), r.inner_tpid);
		put(offsetof(ether_vlan_part, ev_inner), r.inner);
		p.unit.ifl_vlan_cfg = r.record ? rec : nullptr;
		ASSERT_EQ(p.add(0), 0);
		auto header = [&](const uint8_t *dst, uint16_t type) {
			std::vector<uint8_t> h(dst, dst + 6);
			h.insert(h.end(), our_mac, our_mac + 6);
			h.insert(h.end(), r.tag.begin(), r.tag.end());
			h.push_back(uint8_t(type >> 8));
			h.push_back(uint8_t(type));
			return h;
		};
		auto starts_with = [](const std::vector<uint8_t> &f, const std::vector<uint8_t> &h) {
			return f.size() >= h.size() && std::equal(h.begin(), h.end(), f.begin());
		};

		arp_nh a;
		a.nh()->rnh_iff = p.fam;
		a.nh()->rnh_type = RNH_UNICAST;
		ASSERT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 1);
		const std::vector<uint8_t> uni = header(peer_mac, 0x0800);
		ASSERT_EQ(a.rw()[0], uni.size());
		EXPECT_TRUE(std::equal(uni.begin(), uni.end(), a.rw() + 2));
		// A new neighbour address changes the destination alone.
		const uint8_t moved[6] = {0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};
		ASSERT_EQ(in_ether_setrewrite(p.fam, a.nh(), moved, &p.dev), 1);
		const std::vector<uint8_t> moved_hdr = header(moved, 0x0800);
		ASSERT_EQ(a.rw()[0], moved_hdr.size());
		EXPECT_TRUE(std::equal(moved_hdr.begin(), moved_hdr.end(), a.rw() + 2));
		ASSERT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 1);

		const uint8_t dst[4] = {10, 0, 0, 2};
		mbuf *m = ip_packet(dst);
		std::vector<uint8_t> ip(size_t(m_pkthdr(m).len));
		m_copydata(m, 0, int(ip.size()), ip.data());
		ASSERT_EQ(in_ether_output(a.nh(), m, 2), 0);
		const uint8_t group[4] = {224, 129, 2, 3};
		ASSERT_EQ(in_ether_moutput(p.fam, ip_packet(group), nullptr), 0);
		rnh bc = {};
		bc.rnh_type = RNH_BCAST;
		const uint8_t all[4] = {10, 0, 0, 255};
		ASSERT_EQ(in_ether_moutput(p.fam, ip_packet(all), &bc), 0);
		for (const uint8_t *target : {static_cast<const uint8_t *>(nullptr), peer_mac}) {
			mbuf *arp = m_gethdr(M_DONTWAIT, MT_DATA);
			arp->len = 28;
			std::memset(arp->data, 0x5a, 28);
			m_pkthdr(arp).len = 28;
			ASSERT_EQ(in_ether_arpoutput(p.fam, arp, target ? 6 : 0, target), 0);
		}
		const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
		const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		const std::vector<uint8_t> want[] = {uni, header(mcast, 0x0800),
		    header(bcast, 0x0800), header(bcast, 0x0806), header(peer_mac, 0x0806)};
		ASSERT_EQ(sent.size(), std::size(want));
		for (size_t i = 0; i < sent.size(); i++) {
			EXPECT_TRUE(starts_with(sent[i], want[i])) << "frame " << i;
			EXPECT_EQ(sent[i].size(), want[i].size() + 28) << "frame " << i;
		}
		EXPECT_TRUE(std::equal(ip.begin(), ip.end(), sent[0].begin() + long(uni.size())));
		EXPECT_EQ(sent[3][uni.size()], 0x5a) << "the ARP message follows the tag";

		// A packet above the family MTU leaves in fragments, each headed alike.
		sent.clear();
		p.fam->iff_mtu = 576;
		ip_pkt big;
		std::memcpy(big.dst, dst, 4);
		big.payload.assign(1200, 0xcd);
		const std::vector<uint8_t> bytes = big.bytes();
		mbuf *bm = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		ASSERT_NE(bm, nullptr);
		std::memcpy(bm->data, bytes.data(), bytes.size());
		bm->len = int32_t(bytes.size());
		m_pkthdr(bm).len = bm->len;
		ASSERT_EQ(in_ether_output(a.nh(), bm, 2), 0);
		ASSERT_GE(sent.size(), 3u);
		for (const auto &f : sent) {
			EXPECT_TRUE(starts_with(f, uni));
			EXPECT_LE(f.size(), uni.size() + 576);
			EXPECT_EQ(f[uni.size()] >> 4, 4) << "an IPv4 header follows";
		}
		p.unit.ifl_vlan_cfg = nullptr;
	}
}

TEST(InEther, AddressRequestThroughTheFamilySlot)
{
	ether_port p("fe-0/0/4");
	ASSERT_EQ(p.add(0), 0);
	uint8_t local[4] = {10, 6, 0, 1}, net[4] = {10, 6, 0, 0};
	ifa_req rq = {};
	rq.a[0] = {32, local};
	rq.a[1] = {24, net};
	rq.word = 24;
	ifa *a = nullptr;
	ASSERT_EQ(p.fam->iff_proc->ifa_proc(p.fam, 1, &rq, &a), 0);
	ASSERT_NE(a, nullptr);
	rtb *t = rt_table_find(AF_INET_RT, 0);
	rt *sub = t->rtb_ops->rn_find(t, 24, net, 7, p.unit.ifl_index, 0, 0);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->rt_nh->rnh_type, RNH_RESOLVE);

	// The address ioctls read the unit's first record.
	struct {
		unsigned long cmd;
		int error;
		uint8_t addr[4];
	} ioctls[] = {
	    {SIOCGIFADDR_IN, 0, {10, 6, 0, 1}},
	    {SIOCGIFBRDADDR_IN, 0, {10, 6, 0, 255}},
	    {SIOCGIFNETMASK_IN, 0, {255, 255, 255, 0}},
	    {SIOCGIFDSTADDR_IN, 22, {}},	// not a point-to-point device
	    {0xc04c6924, 45, {}},
	};
	for (auto &c : ioctls) {
		SCOPED_TRACE(c.cmd);
		uint8_t req[76] = {};
		EXPECT_EQ(in_control(nullptr, c.cmd, req, &p.unit), c.error);
		if (c.error == 0) {
			EXPECT_EQ(req[60], 16);
			EXPECT_EQ(req[61], AF_INET_RT);
			EXPECT_EQ(std::memcmp(req + 64, c.addr, 4), 0);
		}
	}
	uint8_t req[76] = {};
	EXPECT_EQ(in_control(nullptr, SIOCGIFADDR_IN, req, nullptr), 6);
	EXPECT_EQ(p.fam->iff_proc->ifa_proc(p.fam, 3, &rq, nullptr), 0);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 24, net, 7, p.unit.ifl_index, 0, 0), nullptr);
}

// Frames of an IRB unit carry its bridge domain's two tags; a unicast
// packet names the layer-2 unit it leaves by (its neighbour's, when that
// unit serves this IRB unit) or is dropped, and an ARP answer leaves by the
// unit its question came in on, or is flooded when none is known.
struct irb_sent {
	std::vector<uint8_t> bytes;
	int32_t flags;
	uint32_t l2idx;
};
std::vector<irb_sent> irb_frames;

uint32_t
odrops(const ifd &d)
{
	uint32_t v;
	std::memcpy(&v, d.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	return v;
}

int
irb_capture(ifd *, mbuf *m)
{
	irb_sent s = {std::vector<uint8_t>(size_t(m_pkthdr(m).len)), m->flags,
	    m_pkthdr(m).rcv_ifl_index};
	m_copydata(m, 0, int(s.bytes.size()), s.bytes.data());
	irb_frames.push_back(std::move(s));
	m_freem(m);
	return 0;
}

mbuf *
arp_message(uint32_t heard_on)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->len = 28;
	std::memset(m->data, 0x5a, 28);
	m_pkthdr(m).len = 28;
	if (heard_on != 0) {
		m_tag *t = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof heard_on, M_DONTWAIT);
		EXPECT_NE(t, nullptr);
		std::memcpy(t + 1, &heard_on, sizeof heard_on);
		m_tag_prepend(m, t);
	}
	return m;
}

TEST(InEther, IrbFramesCarryTheBridgeTagsAndNameTheirLayer2Unit)
{
	ether_port p("irb");
	irbres::irb_scope scope(&p.dev, 2);
	p.dev.ifd_m.output = irb_capture;
	irb_frames.clear();
	ASSERT_EQ(p.add(0), 0);
	// A layer-2 unit of this IRB unit's domain, and one of another's.
	ifd l2dev = {}, otherdev = {};
	ifl l2 = {}, other = {};
	std::strcpy(l2dev.ifd_name, "ge-0/0/7");
	std::strcpy(otherdev.ifd_name, "ge-0/0/8");
	ASSERT_EQ(ifd_attach(&l2dev), 0);
	ASSERT_EQ(ifd_attach(&otherdev), 0);
	ASSERT_EQ(ifl_attach(&l2dev, &l2, 0), 0);
	ASSERT_EQ(ifl_attach(&otherdev, &other, 0), 0);
	l2.ifl_irb_iflidx = p.unit.ifl_index;
	other.ifl_irb_iflidx = p.unit.ifl_index + 1000;

	EXPECT_EQ(in_ether_arpoffset(p.fam, nullptr), 22);
	arp_nh a;
	a.nh()->rnh_iff = p.fam;
	a.nh()->rnh_type = RNH_UNICAST;
	ASSERT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 1);
	const auto uni = irbres::expected_header(peer_mac, our_mac, 2, 0x0800);
	ASSERT_EQ(a.rw()[0], uni.size());
	EXPECT_TRUE(std::equal(uni.begin(), uni.end(), a.rw() + 2));
	EXPECT_EQ(in_ether_setrewrite(p.fam, a.nh(), peer_mac, &p.dev), 0) << "nothing changed";

	const uint8_t dst[4] = {10, 0, 0, 2};
	const uint32_t drops = odrops(p.dev);
	struct row {
		const char *what;
		uint32_t nh_l2idx;
		bool sent;
	} rows[] = {
	    {"the neighbour's layer-2 unit", l2.ifl_index, true},
	    {"no layer-2 unit", 0, false},
	    {"a unit of another domain", other.ifl_index, false},
	    {"a unit that is gone", 99999, false},
	};
	uint32_t dropped = 0;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		irb_frames.clear();
		a.nh()->rnh_iflidx = r.nh_l2idx;
		EXPECT_EQ(in_ether_output(a.nh(), ip_packet(dst), 2), 0);
		ASSERT_EQ(irb_frames.size(), r.sent ? 1u : 0u);
		dropped += r.sent ? 0 : 1;
		EXPECT_EQ(odrops(p.dev), drops + dropped);
		if (!r.sent)
			continue;
		EXPECT_EQ(irb_frames[0].l2idx, l2.ifl_index);
		EXPECT_TRUE(std::equal(uni.begin(), uni.end(), irb_frames[0].bytes.begin()));
		EXPECT_FALSE(irb_frames[0].flags & M_LINK_BMCAST);
	}

	// ARP: answers by the unit heard on, else flooded; requests flooded.
	irb_frames.clear();
	ASSERT_EQ(in_ether_arpoutput(p.fam, arp_message(l2.ifl_index), 6, peer_mac), 0);
	ASSERT_EQ(in_ether_arpoutput(p.fam, arp_message(0), 6, peer_mac), 0);
	ASSERT_EQ(in_ether_arpoutput(p.fam, arp_message(other.ifl_index), 6, peer_mac), 0);
	ASSERT_EQ(in_ether_arpoutput(p.fam, arp_message(l2.ifl_index), 0, nullptr), 0);
	const uint8_t group[4] = {224, 129, 2, 3};
	ASSERT_EQ(in_ether_moutput(p.fam, ip_packet(group), nullptr), 0);
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
	const struct {
		std::vector<uint8_t> header;
		bool flooded;
	} want[] = {
	    {irbres::expected_header(peer_mac, our_mac, 2, 0x0806), false},
	    {irbres::expected_header(peer_mac, our_mac, 2, 0x0806), true},
	    {irbres::expected_header(peer_mac, our_mac, 2, 0x0806), true},
	    {irbres::expected_header(bcast, our_mac, 2, 0x0806), true},
	    {irbres::expected_header(mcast, our_mac, 2, 0x0800), true},
	};
	ASSERT_EQ(irb_frames.size(), std::size(want));
	for (size_t i = 0; i < std::size(want); i++) {
		SCOPED_TRACE(i);
		const auto &f = irb_frames[i];
		EXPECT_TRUE(f.bytes.size() >= want[i].header.size() &&
		    std::equal(want[i].header.begin(), want[i].header.end(), f.bytes.begin()));
		EXPECT_EQ((f.flags & M_LINK_BMCAST) != 0, want[i].flooded);
		if (!want[i].flooded)
			EXPECT_EQ(f.l2idx, l2.ifl_index);
	}
	ifl_detach(&l2);
	ifl_detach(&other);
	ifd_detach(&l2dev);
	ifd_detach(&otherdev);
}

} // namespace
