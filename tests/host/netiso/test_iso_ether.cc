// ISO over Ethernet: the family's MTU, LLC framing to the neighbour or to
// the ISO group, the sender's link address of a received frame, and the
// SNPA next hops per neighbour MAC.

#include "iso_fixture.h"
#include "../net/ether_family_port.h"
#include "../netinet6/media/mpls6_fixture.h"
#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_hdr.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_fambind.h"
#include "netiso/esis.h"
#include "netinet/in_lt.h"
#include "netiso/iso_ether.h"

#include <algorithm>
#include <vector>
#include "nettag/tag_member.h"
#include "sys/endian.h"

using namespace isotest;

namespace {

auto &frames = nettest::port_frames;

const uint8_t our_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
const uint8_t peer_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};

using iso_port = nettest::ether_family_port<iso_ether_iffconfig, AF_ISO_RT, our_mac>;

iso_link_address
to_mac(const uint8_t *mac, uint32_t index)
{
	iso_link_address a = {};
	a.sdl_len = 18;
	a.sdl_family = ISO_AF_LINKOUT;
	a.sdl_index = index;
	a.sdl_type = 6;
	a.sdl_alen = 6;
	memcpy(a.sdl_data, mac, 6);
	return a;
}

} // namespace

TEST(IsoEther, FamilyMtu)
{
	struct row {
		uint32_t mtu;
		int error;
		uint32_t want;
	} rows[] = {{63, EINVAL, 0}, {64, 0, 64}, {0, 0, 1497}, {1497, 0, 1497}, {1498, 0, 1497}};
	for (const row &w : rows) {
		SCOPED_TRACE(w.mtu);
		iso_port port("isoe0");
		EXPECT_EQ(port.add(w.mtu), w.error);
		if (w.error == 0)
			EXPECT_EQ(port.fam->iff_mtu, w.want);
	}
}

// A unit's family request reaches the binding through the device with its
// MTU: a CLNP family asked for 1000 bytes has 1000, a change moves it, and a
// change without one keeps it.
TEST(IsoEther, TheRequestsMtuReachesTheFamily)
{
	iso_port port("isoe10");
	port.expect_request_mtu(1000, 1200);
}

TEST(IsoEther, FramesCarryTheLengthAndTheLlcHeader)
{
	iso_port port("isoe1");
	ASSERT_EQ(port.add(0), 0);
	iso_link_address to = to_mac(peer_mac, port.unit.ifl_index);
	bytes pdu_bytes(100, 0x83);
	ASSERT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), 0);
	ASSERT_EQ(frames.size(), 1u);
	const bytes &f = frames[0];
	EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(peer_mac, peer_mac + 6));
	EXPECT_EQ(bytes(f.begin() + 6, f.begin() + 12), bytes(our_mac, our_mac + 6));
	EXPECT_EQ(be16_get(&f[12]), 103);
	EXPECT_EQ(bytes(f.begin() + 14, f.begin() + 17), (bytes{0xfe, 0xfe, 0x03}));
	EXPECT_EQ(bytes(f.begin() + 17, f.end()), pdu_bytes);
	// Without a link address: the all-end-systems group.
	frames.clear();
	ASSERT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), nullptr), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(bytes(frames[0].begin(), frames[0].begin() + 6),
	    (bytes{0x09, 0x00, 0x2b, 0x00, 0x00, 0x04}));
	// An intermediate system's: the all-intermediate-systems group.
	frames.clear();
	const int was = iso_systype;
	iso_systype = 0x2;
	ASSERT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), nullptr), 0);
	iso_systype = was;
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(bytes(frames[0].begin(), frames[0].begin() + 6),
	    (bytes{0x09, 0x00, 0x2b, 0x00, 0x00, 0x05}));
	// Both groups are 20-byte output link addresses.
	for (const iso_link_address *g : {&all_es_sdl, &all_is_sdl}) {
		const auto *b = reinterpret_cast<const uint8_t *>(g);
		EXPECT_EQ(bytes(b, b + 14), (bytes{20, ISO_AF_LINKOUT, 0, 0, 0, 0, 0, 0, 6, 0, 6,
		    0, 0x09, 0x00}));
	}
	// A link address of another length is refused.
	to.sdl_alen = 4;
	EXPECT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), EDESTADDRREQ);
}

TEST(IsoEther, LongPdusLeaveInSegmentsEachWithItsOwnLength)
{
	iso_port port("isoe2");
	ASSERT_EQ(port.add(0), 0);
	pdu p;
	p.data = bytes(3000, 0x5a);
	bytes whole = p.build();
	iso_link_address to = to_mac(peer_mac, port.unit.ifl_index);
	ASSERT_EQ(iso_ether_output(&port.unit, chain_of(whole, 0, 200), &to), 0);
	ASSERT_EQ(frames.size(), 3u);
	for (const bytes &f : frames) {
		EXPECT_LE(f.size(), 1514u);
		EXPECT_EQ(be16_get(&f[12]), f.size() - 14);
		EXPECT_EQ(f[17], 0x81);
		EXPECT_TRUE(fletcher_ok(&f[17], f[18]));
	}
}

// The header length on the wire counts every tag the unit's frames
// carry; the header the host writes holds one tag at most (the inner
// pair of a double-tagged unit), and the 802.3 length follows it.
TEST(IsoEther, HeaderLengthFollowsTheUnitsTags)
{
	struct row {
		const char *what;
		bool record;
		uint16_t tags;
		int wire, written;
		bytes tag;
	} rows[] = {
	    {"no VLAN record", false, 0, 14, 14, {}},
	    {"a record of no tags", true, 0, 14, 14, {}},
	    {"one tag", true, 1, 18, 18, {0x88, 0xa8, 0x00, 0x0a}},
	    {"two tags", true, 2, 22, 18, {0x91, 0x00, 0x01, 0x23}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		iso_port port("isoe9");
		uint8_t rec[ETHER_VLAN_PART_OFF + sizeof(ether_vlan_part)] = {};
		auto *v = reinterpret_cast<ether_vlan_part *>(rec + ETHER_VLAN_PART_OFF);
		be16_put(v->ev_tags, r.tags);
		be16_put(v->ev_outer_tpid, 0x88a8);
		be16_put(v->ev_outer, 10);
		be16_put(v->ev_inner_tpid, 0x9100);
		be16_put(v->ev_inner, 0x123);
		port.unit.ifl_vlan_cfg = r.record ? rec : nullptr;
		EXPECT_EQ(iso_ether_l2len(&port.unit), r.wire);
		EXPECT_EQ(ether_unit_wire_hdrlen(&port.unit), r.wire);
		EXPECT_EQ(ether_unit_hdrlen(&port.unit), r.written);
		ASSERT_EQ(port.add(0), 0);
		frames.clear();
		iso_link_address to = to_mac(peer_mac, port.unit.ifl_index);
		bytes pdu_bytes(40, 0x83);
		ASSERT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), 0);
		ASSERT_EQ(frames.size(), 1u);
		const bytes &f = frames[0];
		ASSERT_EQ(f.size(), size_t(r.written) + 3 + pdu_bytes.size());
		EXPECT_EQ(bytes(f.begin() + 12, f.begin() + 12 + r.tag.size()), r.tag);
		EXPECT_EQ(be16_get(&f[r.written - 2]), 43);
		EXPECT_EQ(bytes(f.begin() + r.written, f.begin() + r.written + 3),
		    (bytes{0xfe, 0xfe, 0x03}));
		port.unit.ifl_vlan_cfg = nullptr;
	}
	EXPECT_EQ(iso_ether_l2len(nullptr), 14);
}

TEST(IsoEther, SenderOfAReceivedFrame)
{
	iso_port port("isoe3");
	ASSERT_EQ(port.add(0), 0);
	bytes frame(peer_mac, peer_mac + 6);
	frame.insert(frame.begin(), our_mac, our_mac + 6);
	frame.insert(frame.end(), {0, 30, 0xfe, 0xfe, 0x03});
	frame.resize(14 + 30, 0x83);
	mbuf *m = chain_of(frame, port.unit.ifl_index);
	m_pkthdr(m).proto_word1 = 14;
	iso_link_address sdl;
	EXPECT_EQ(iso_ether_sdl(port.fam, m, &sdl), 17);
	EXPECT_EQ(sdl.sdl_family, ISO_AF_LINK);
	EXPECT_EQ(sdl.sdl_len, ISO_LINKADDR_SIZE);
	EXPECT_EQ(sdl.sdl_index, port.unit.ifl_index);
	EXPECT_EQ(sdl.sdl_alen, 6);
	EXPECT_EQ(bytes(sdl.sdl_data, sdl.sdl_data + 6), bytes(peer_mac, peer_mac + 6));
	m_pkthdr(m).proto_word1 = 50;	// a header past the frame
	EXPECT_LT(iso_ether_sdl(port.fam, m, &sdl), 0);
	m_freem(m);
}

TEST(IsoEther, OneSnpaNextHopPerUnitAndNeighbour)
{
	iso_port a("isoe4"), b("isoe5");
	ASSERT_EQ(a.add(0), 0);
	ASSERT_EQ(b.add(0), 0);
	iso_link_address to = to_mac(peer_mac, a.unit.ifl_index);
	rnh *n1 = nullptr, *n2 = nullptr, *n3 = nullptr;
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to), nullptr,
	    &n1), 0);
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to), nullptr,
	    &n2), 0);
	EXPECT_EQ(n1, n2);
	ASSERT_EQ(iso_ether_nhrequest(b.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to), nullptr,
	    &n3), 0);
	EXPECT_NE(n1, n3);
	// Its packets leave framed for the neighbour.
	ASSERT_EQ(n1->rnh_output(n1, chain_of(bytes(40, 0x81), 0), CLNP_LOCAL), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(bytes(frames[0].begin(), frames[0].begin() + 6), bytes(peer_mac, peer_mac + 6));
	iso_link_address bad = to;
	bad.sdl_family = ISO_AF_LINK;
	rnh *n4 = nullptr;
	EXPECT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&bad), nullptr,
	    &n4), EINVAL);
	EXPECT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_LOCAL, 0, reinterpret_cast<uint8_t *>(&to), nullptr,
	    &n4), EINVAL);
	rnh_detach(n1);
	rnh_detach(n3);
	rnh *again = nullptr;
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to), nullptr,
	    &again), 0);
	EXPECT_NE(again, nullptr);	// a new one: the old node went with its next hop
}

// The tree keeps each unit's neighbours together: the walker of a family
// sees its own next hops only, and a family's detach leaves the other's.
TEST(IsoEther, WalkerAndDetachStayInsideTheFamily)
{
	iso_port a("isoe7"), b("isoe8");
	ASSERT_EQ(a.add(0), 0);
	ASSERT_EQ(b.add(0), 0);
	static std::vector<rnh *> seen;
	auto walk = [](const iff *f) {
		seen.clear();
		iso_ether_iff_nh_walker(f, [](rnh *nh) { seen.push_back(nh); });
		return seen;
	};
	std::vector<rnh *> of_a;
	for (uint8_t last : {0x10, 0x02, 0xf0}) {
		uint8_t mac[6] = {0x02, 0, 0, 0, 0, last};
		iso_link_address to = to_mac(mac, a.unit.ifl_index);
		rnh *nh = nullptr;
		ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0,
			      reinterpret_cast<uint8_t *>(&to), nullptr, &nh), 0);
		of_a.push_back(nh);
	}
	iso_link_address to_b = to_mac(peer_mac, b.unit.ifl_index);
	rnh *nb = nullptr;
	ASSERT_EQ(iso_ether_nhrequest(b.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to_b),
		      nullptr, &nb), 0);
	std::vector<rnh *> got = walk(a.fam);
	std::sort(got.begin(), got.end());
	std::sort(of_a.begin(), of_a.end());
	EXPECT_EQ(got, of_a);
	EXPECT_EQ(walk(b.fam), std::vector<rnh *>{nb});
	iff_config_req rq = {};
	ASSERT_EQ(iso_ether_iffconfig(&a.unit, a.fam, 3, &rq, nullptr, nullptr), 0);
	a.fam = nullptr;
	rnh *again = nullptr;
	ASSERT_EQ(iso_ether_nhrequest(b.fam, 0, RNH_UNICAST, 0, reinterpret_cast<uint8_t *>(&to_b),
		      nullptr, &again), 0);
	EXPECT_EQ(again, nb) << "the other family's neighbour stays in the tree";
	EXPECT_EQ(walk(b.fam), std::vector<rnh *>{nb});
	rnh_detach(nb);
}

// A request with label data answers with a labelled next hop of the
// neighbour's SNPA next hop, carrying the neighbour's link address; the
// family's delete takes the labelled ones with it.
TEST(IsoEther, LabelledNextHopsOfTheNeighboursNextHop)
{
	iso_port a("isoe6");
	ASSERT_EQ(a.add(0), 0);
	iso_link_address to = to_mac(peer_mac, a.unit.ifl_index);
	const auto *gw = reinterpret_cast<const uint8_t *>(&to);
	const tagt pop = media6test::lbl(TAGOP_POP), push = media6test::lbl(TAGOP_PUSH, 5000);
	media6test::with_mpls m(&a.unit);
	m.family();
	rnh *nh = nullptr, *again = nullptr, *plain = nullptr;
	// A refused label leaves no neighbour behind: the plain request
	// after it makes the next hop anew, unheld.
	EXPECT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, gw, &push, &nh), EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, gw, nullptr, &plain), 0);
	EXPECT_EQ(plain->rnh_refcnt, 0u);
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, gw, &pop, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_NE(nh, plain);
	EXPECT_TRUE(rnh_has_valid_tag(nh));
	EXPECT_EQ(tag_ipnhfind(nh), plain);
	EXPECT_EQ(plain->rnh_refcnt, 1u) << "the labelled next hop holds its parent";
	EXPECT_EQ(nh->rnh_output, &discard_output);
	ASSERT_NE(nh->rnh_addr, nullptr);
	EXPECT_EQ(bytes(static_cast<const uint8_t *>(nh->rnh_addr),
	    static_cast<const uint8_t *>(nh->rnh_addr) + 18), bytes(gw, gw + 18));
	ASSERT_EQ(iso_ether_nhrequest(a.fam, 0, RNH_UNICAST, 0, gw, &pop, &again), 0);
	EXPECT_EQ(again, nh) << "one labelled next hop per descriptor";
	const uint32_t parent = plain->rnh_index;
	iff_config_req rq = {};
	ASSERT_EQ(iso_ether_iffconfig(&a.unit, a.fam, 3, &rq, nullptr, nullptr), 0);
	a.fam = nullptr;
	EXPECT_EQ(rnh_lookup(parent), nullptr) << "parent and labelled next hop gone together";
}

TEST(IsoEther, IsisPduSentToAMacLeavesWithLlc)
{
	iso_port port("isoe6");
	ASSERT_EQ(port.add(0), 0);
	iso_link_address to = to_mac(peer_mac, port.unit.ifl_index);
	ASSERT_EQ(esis_isis_output(&to, chain_of(bytes(27, 0x83), 0)), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0][14], 0xfe);
	struct row {
		uint8_t family;
		uint32_t index;
		int want;
	} rows[] = {{ISO_AF_LINK, port.unit.ifl_index, EINVAL}, {ISO_AF_LINKOUT, 0, EDESTADDRREQ},
	    {ISO_AF_LINKOUT, 999999, ENOPROTOOPT}};
	for (const row &w : rows) {
		iso_link_address x = to;
		x.sdl_family = w.family;
		x.sdl_index = w.index;
		EXPECT_EQ(esis_isis_output(&x, chain_of(bytes(27, 0x83), 0)), w.want);
	}
	port.unit.ifl_flags |= 0x1;
	EXPECT_EQ(esis_isis_output(&to, chain_of(bytes(27, 0x83), 0)), EHOSTDOWN);
	port.unit.ifl_flags &= ~0x1u;
}

TEST(IsoEther, TheIsoQueueNamesTheSenderAndDispatchesEsisPdus)
{
	iso_port port("isoe7");
	ASSERT_EQ(port.add(0), 0);
	// An ES-IS hello of version 2 after the 802.3 header and LLC: counted
	// and, with no ES-IS socket, freed.
	bytes frame(our_mac, our_mac + 6);
	frame.insert(frame.end(), peer_mac, peer_mac + 6);
	const bytes esh = {0x82, 9, 2, 0, 2, 0, 30, 0, 0, 4, 0x49, 0x00, 0x01, 0x11};
	frame.push_back(0);
	frame.push_back(uint8_t(esh.size() + 3));
	frame.insert(frame.end(), {0xfe, 0xfe, 0x03});
	frame.insert(frame.end(), esh.begin(), esh.end());
	struct row {
		uint32_t hdrlen;
		uint32_t esis_stat::*counter;
	} rows[] = {{14, &esis_stat::es_badvers}, {200, &esis_stat::es_sdlrefused}};
	for (const row &w : rows) {
		mbuf *m = chain_of(frame, port.unit.ifl_index);
		m_pkthdr(m).proto_word1 = w.hdrlen;
		uint32_t taken = esis_stat.es_taken, before = esis_stat.*w.counter;
		esisintr(m);
		EXPECT_EQ(esis_stat.es_taken, taken + 1);
		EXPECT_EQ(esis_stat.*w.counter, before + 1) << w.hdrlen;
	}
	// A frame for a unit without an ISO family.
	mbuf *m = chain_of(frame, 0x7ffffff0);
	uint32_t nofam = esis_stat.es_nofamily;
	esisintr(m);
	EXPECT_EQ(esis_stat.es_nofamily, nofam + 1);
}

// A logical-tunnel unit with Ethernet framing: its frames leave behind the
// tunnel's prefix from the lt module, from the unit's own address when its
// encapsulation has one and from no address otherwise; its engine rewrite
// is that framing without the LLC bytes; its interface changes go to the
// module. Without a prefix from the module nothing leaves.
namespace {

using iso_lt_port = nettest::ether_family_port<iso_lt_ether_iffconfig, AF_ISO_RT, our_mac>;

const uint8_t lt_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x35};
const bytes lt_prefix = {0x4c, 0x54, 0x00, 0x2a};
int lt_changes;
int lt_prefix_result;	// 0: the prefix's own length

const in_lt_module_ops lt_standin = {
    [](ifl *, const uint8_t *hdr, int len, uint8_t *buf) {
	    memcpy(buf, lt_prefix.data(), lt_prefix.size());
	    memcpy(buf + lt_prefix.size(), hdr, size_t(len));
	    return lt_prefix_result != 0 ? lt_prefix_result : int(lt_prefix.size()) + len;
    },
    nullptr,
    [](ifl *) { return lt_mac; },
    [](iff *, uint32_t, uint32_t) {
	    lt_changes++;
	    return 0;
    },
    nullptr,
};

} // namespace

TEST(IsoEther, LogicalTunnelFramesCarryThePrefixAndTheUnitsAddress)
{
	const bytes none(6, 0);
	struct row {
		uint8_t encaps;
		bytes source;
	} rows[] = {{14, bytes(lt_mac, lt_mac + 6)}, {57, bytes(lt_mac, lt_mac + 6)}, {0, none}};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.encaps));
		iso_lt_port port("isolt0");
		port.unit.ifl_linkkind = 35;
		port.unit.ifl_encaps = r.encaps;
		ASSERT_EQ(port.add(0), 0);
		EXPECT_EQ(port.fam->iff_proc, &iso_lt_ether_linkprocs.base);
		iso_link_address to = to_mac(peer_mac, port.unit.ifl_index);
		const bytes pdu_bytes(100, 0x83);
		in_lt_module = nullptr;
		EXPECT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), ENETDOWN);
		EXPECT_TRUE(frames.empty());
		in_lt_module = &lt_standin;
		ASSERT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), 0);
		ASSERT_EQ(frames.size(), 1u);
		bytes want = lt_prefix;
		want.insert(want.end(), peer_mac, peer_mac + 6);
		want.insert(want.end(), r.source.begin(), r.source.end());
		want.insert(want.end(), {0, 103, 0xfe, 0xfe, 0x03});
		want.insert(want.end(), pdu_bytes.begin(), pdu_bytes.end());
		EXPECT_EQ(frames[0], want);

		// The engines' rewrite: the framing up to the LLC, length 0.
		rnh *nh = nullptr;
		ASSERT_EQ(iso_ether_nhrequest(port.fam, 0, RNH_UNICAST, 0,
		    reinterpret_cast<uint8_t *>(&to), nullptr, &nh), 0);
		const uint8_t *rw = nullptr;
		const int n = iso_ether_getrewrite(nh, 2, &rw);
		ASSERT_EQ(n, 18);
		bytes head(want.begin(), want.begin() + 18);
		head[16] = head[17] = 0;
		EXPECT_EQ(bytes(rw, rw + n), head);

		// A prefix the module cannot give, or longer than a rewrite can
		// name: nothing leaves.
		for (int bad : {-1, 1, 400}) {
			lt_prefix_result = bad;
			EXPECT_EQ(iso_ether_output(&port.unit, chain_of(pdu_bytes, 0), &to), ENETDOWN)
			    << bad;
			EXPECT_EQ(iso_ether_getrewrite(nh, 0, &rw), 0) << bad;
		}
		lt_prefix_result = 0;
		EXPECT_EQ(frames.size(), 1u);

		lt_changes = 0;
		EXPECT_EQ(port.fam->iff_proc->ifchange(port.fam, 0x4, 0), 0);
		EXPECT_EQ(lt_changes, 1);
		in_lt_module = nullptr;
		rnh_detach(nh);
	}
}
