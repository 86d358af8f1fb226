// The way back of ICMP errors about labelled packets: by the label route
// of the extension's top entry, a plain route in the outgoing unit's IPv4
// table or the label route itself; and the error sent into the LSP under
// the received stack.

#include "tag_fixture.h"
#include "../netinet/icmp_fixture.h"

#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "nettag/tag_icmp.h"
#include "nettag/tag_lookup.h"
#include "nettag/tag_output.h"
#include "sys/mbuf.h"

namespace tagtest {
namespace {

struct sent_t {
	int flags = -1;
	std::vector<uint8_t> bytes;
	int count = 0;
};
sent_t sent;

// Stands in for a next hop's output routine: it notes the packet and flags, then frees the packet,
// which an output routine owns.
int
record(rnh *, mbuf *m, int flags)
{
	sent.flags = flags;
	sent.bytes = inettest::packet_bytes(m);
	sent.count++;
	m_freem(m);
	return 0;
}

// A unit whose IPv4 family looks routes up in a table of its own, which
// knows 10.5.0.0/16; label routes in the default MPLS table.
struct world {
	// The members are built in this order, and the gateway's next hop takes its family from the
	// unit, so the unit must stay ahead of it.
	tag_unit u{"ge-9/2/0"};
	rtb *inet = inettest::make_ipv4_table(61, "icmp-back");
	rtb *mpls = rt_table_find(AF_TAG_RT, 0);
	rnh *gw = make_parent(u);
	std::vector<rt *> labels;
	rt *back = nullptr;
	world()
	{
		u.inet.iff_rtbindex = 61;
		const uint8_t net[4] = {10, 5, 0, 0};
		back = rt_add(inet, 16, net, 0, RT_DAEMON, 0, 0, gw, nullptr);
		EXPECT_NE(back, nullptr);
	}
	~world()
	{
		// The gateway's next hop goes with its table.
		uint32_t gw_index = gw->rnh_index;
		for (rt *r : labels)
			rt_delete(mpls, r);
		rt_delete(inet, back);
		(void)nettest::drop_table(inet);
		tag_rnh_detach(gw_index);
		// The setting is global, so it is put back to off for the tests that follow.
		tag_icmp_label_switch = 0;
	}
	rt *label(uint32_t l, rnh *nh, uint16_t flags = 0)
	{
		uint8_t key[8];
		tag_encodekey(key, u.unit.ifl_index, l);
		// The key is 52 bits long: 32 for the unit's index and 20 for the label. The same label on
		// another unit is therefore another route.
		rt *r = rt_add(mpls, 52, key, 0, RT_DAEMON, 0, flags, nh, nullptr);
		EXPECT_NE(r, nullptr);
		labels.push_back(r);
		return r;
	}
};

// An extension of one or two entries, top first, as the error carries it.
std::vector<uint8_t>
ext_of(std::vector<uint32_t> labels)
{
	// Version 2 with the checksum left zero, then the object's header. Its length is 4 + 4 * n: 8
	// for one label, 12 for two.
	std::vector<uint8_t> e = {0x20, 0, 0, 0, 0, uint8_t(4 + 4 * labels.size()), 1, 1};
	for (size_t i = 0; i < labels.size(); i++) {
		uint32_t w = labels[i] << 12 | (i + 1 == labels.size() ? 0x100 : 0) | 1;
		for (int s = 24; s >= 0; s -= 8)
			e.push_back(uint8_t(w >> s));
	}
	return e;
}

TEST(TagIcmpRoute, TheTopLabelsOperationChoosesTheWayBack)
{
	world w;
	enum way { none, by_ip, by_lsp };
	struct row {
		const char *what;
		uint8_t op;
		bool bottom, vrf;
		int label_switch;
		const uint8_t *dst;
		way want;
	};
	static const uint8_t known[4] = {10, 5, 1, 1}, unknown[4] = {192, 0, 2, 1};
	// A pop of the bottom label, or a route marked as a VRF's, goes back by IP. A pop whose IP
	// lookup misses falls back to the label route, but only with the setting on. Swaps, and pops
	// with more labels below, also need the setting. A push and an inner pop of the bottom label
	// find no way back even with it on.
	const row rows[] = {
		{"swap", TAGOP_SWAP, true, false, 0, known, none},
		{"swap, along the LSP", TAGOP_SWAP, true, false, 1, known, by_lsp},
		{"swap and push, along the LSP", TAGOP_SWAP_PUSH2, false, false, 1, known, by_lsp},
		{"last pop", TAGOP_POP, true, false, 0, known, by_ip},
		{"last pop, no route back", TAGOP_POP, true, false, 0, unknown, none},
		{"last pop, no route back, along the LSP", TAGOP_POP, true, false, 1, unknown, by_lsp},
		{"pop above more labels", TAGOP_POP, false, false, 1, known, by_lsp},
		{"inner pop of the bottom", TAGOP_POP_INNER, true, false, 1, known, none},
		{"inner pop", TAGOP_POP_INNER, false, false, 1, known, by_lsp},
		{"push", TAGOP_PUSH, true, false, 1, known, none},
		{"VRF", TAGOP_SWAP, true, true, 0, known, by_ip},
	};
	uint32_t l = 40000;
	for (const row &r : rows) {
		tag_icmp_label_switch = r.label_switch;
		tagt d = desc(r.op, {777, 778, 779});
		rnh *nh = labelled(w.gw, d);
		// A new label for each row: earlier routes stay in the table until the world is torn down,
		// and must not match again.
		rt *lr = w.label(++l, nh, r.vrf ? RTF_TABLE_GW : 0);
		std::vector<uint8_t> e = r.bottom ? ext_of({l}) : ext_of({l, 16000});
		// The results start out as values that are wrong for a miss, so the zero and null answers
		// below must have been written by the call.
		uint32_t ifl = 99;
		rt *ipr = lr, *labr = lr;
		tag_icmp_route(1, r.dst, w.u.unit.ifl_index, e.data(), uint16_t(e.size()), &ifl, &ipr,
		    &labr);
		EXPECT_EQ(ipr, r.want == by_ip ? w.back : nullptr) << r.what;
		EXPECT_EQ(labr, r.want == by_lsp ? lr : nullptr) << r.what;
		EXPECT_EQ(ifl, r.want == none ? 0u : w.u.unit.ifl_index) << r.what;
	}
}

TEST(TagIcmpRoute, NoLabelRouteOrNoEntryFindsNothing)
{
	world w;
	tag_icmp_label_switch = 1;
	w.label(40100, labelled(w.gw, desc(TAGOP_SWAP, {5})));
	const uint8_t dst[4] = {10, 5, 1, 1};
	struct row {
		const char *what;
		std::vector<uint8_t> ext;
	} rows[] = {
		{"another label", ext_of({40101})},
		{"headers without an entry", {0x20, 0, 0, 0, 0, 4, 1, 1}},
	};
	for (const row &r : rows) {
		// Set to non-empty values for the same reason: a lookup that finds nothing must clear all
		// three results rather than leave them alone.
		uint32_t ifl = 7;
		rt *ipr = w.back, *labr = w.back;
		tag_icmp_route(1, dst, w.u.unit.ifl_index, r.ext.data(), uint16_t(r.ext.size()), &ifl,
		    &ipr, &labr);
		EXPECT_EQ(ipr, nullptr) << r.what;
		EXPECT_EQ(labr, nullptr) << r.what;
		EXPECT_EQ(ifl, 0u) << r.what;
	}
	uint32_t ifl = 7;
	rt *ipr = w.back, *labr = w.back;
	// No extension at all, as a null pointer with length 0, must be taken as a miss and not be
	// read.
	tag_icmp_route(1, dst, w.u.unit.ifl_index, nullptr, 0, &ifl, &ipr, &labr);
	EXPECT_EQ(labr, nullptr);
}

TEST(TagIcmpRoute, TheErrorLeavesUnderTheStackWithItsOwnTtl)
{
	rnh *nh = rnh_alloc(sizeof(rnh));
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_output = record;
	rt route = {};
	route.rt_nh = nh;
	inettest::ip_pkt err;
	err.ttl = 255;
	err.proto = 1;
	const std::vector<uint8_t> pkt = err.bytes();
	std::vector<uint8_t> e = ext_of({40200, 16001});
	sent = {};
	EXPECT_EQ(tag_icmp_send(inettest::make_mbuf(pkt, 0, 0), &route, e.data(),
	    uint16_t(e.size())), 0);
	ASSERT_EQ(sent.count, 1);
	EXPECT_EQ(sent.flags, TAG_OUT_LOCAL);
	std::vector<uint8_t> want(e.begin() + 8, e.end());
	// Bytes 3 and 7 are the TTLs of the two entries. They arrive as 1 and must leave as 255, the
	// TTL of the error's own IPv4 header, or the error would expire at the next router.
	want[3] = want[7] = 255;
	want.insert(want.end(), pkt.begin(), pkt.end());
	EXPECT_EQ(sent.bytes, want);
	EXPECT_EQ(nh->rnh_packets, 1u);
	// The next hop's byte counter includes the pushed stack: 8 bytes more than the IPv4 packet.
	EXPECT_EQ(nh->rnh_bytes, want.size());
	// Nothing to push: the error is dropped.
	std::vector<uint8_t> bare(e.begin(), e.begin() + 8);
	sent = {};
	// The call still returns 0, so only the count of packets sent tells that the error was
	// dropped.
	EXPECT_EQ(tag_icmp_send(inettest::make_mbuf(pkt, 0, 0), &route, bare.data(),
	    uint16_t(bare.size())), 0);
	EXPECT_EQ(sent.count, 0);
	rnh_free(nh);
}

// What icmp_error makes of it: along the LSP the error leaves through the
// label route's next hop under the stack, its IPv4 header summed; without
// the setting it goes back by IP to the neighbour.
TEST(TagIcmpRoute, AnErrorOfTheIpv4LayerTakesTheLspBack)
{
	icmptest::icmp_link L;
	iff mpls = {};
	mpls.iff_af = AF_TAG_RT;
	mpls.iff_ifl = &L.unit.unit;
	// The family must be in the table before labelled() is called, since labelled next hops are
	// made only for units that carry MPLS.
	ASSERT_EQ(itable32_insert(iftable[AF_TAG_RT], &mpls, L.ifl()), 0);
	rnh *parent = L.plain_nh(RNH_UNICAST);
	rnh *swap = labelled(parent, desc(TAGOP_SWAP, {900}));
	ASSERT_NE(swap, nullptr);
	// Replaces the output routine of the swap only. Errors that take the label route land in sent,
	// while those going back by IP are counted by the link as unicast_out.
	swap->rnh_output = record;
	uint8_t key[8];
	tag_encodekey(key, L.ifl(), 45000);
	rtb *mt = rt_table_find(AF_TAG_RT, 0);
	rt *lr = rt_add(mt, 52, key, 0, RT_DAEMON, 0, 0, swap, nullptr);
	ASSERT_NE(lr, nullptr);
	const uint8_t entry[4] = {0x0a, 0xfc, 0x81, 0x01};	// 45000, bottom, TTL 1
	uint8_t ext[TAG_ICMP_EXT_MAX];
	int extlen = tag_icmp_ext_build(entry, 1, ext, true);
	for (int along : {1, 0}) {
		SCOPED_TRACE(along);
		tag_icmp_label_switch = along;
		sent = {};
		int before = L.unicast_out;
		icmp_error(L.rx(icmptest::from_peer()), ICMP_TIMXCEED, 0, 0, 0, ext, uint16_t(extlen));
		// Exactly one of the two ways is used: with the setting on 1 and 0 packets, with it off 0
		// and 1.
		EXPECT_EQ(sent.count, along);
		EXPECT_EQ(L.unicast_out - before, 1 - along);
		if (!along)
			break;
		// More than the 4-byte entry, the 20-byte IPv4 header and the 8-byte ICMP header, so the
		// offsets read below exist and some of the offending packet is quoted.
		ASSERT_GT(sent.bytes.size(), 4u + 28u);
		EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin(), sent.bytes.begin() + 3),
		    std::vector<uint8_t>(entry, entry + 3));
		EXPECT_EQ(sent.bytes[3], 255) << "the entry takes the error's TTL";
		const uint8_t *ip = sent.bytes.data() + 4;
		EXPECT_TRUE(icmptest::sum_ok(ip, 20));
		EXPECT_EQ(ip[20], ICMP_TIMXCEED);
		EXPECT_EQ(std::memcmp(ip + 16, icmptest::peer_ip.data(), 4), 0);
		EXPECT_EQ(sent.flags, TAG_OUT_LOCAL);
	}
	tag_icmp_label_switch = 0;
	// Undone from the user down: the route, the labelled next hop it used, what is left on the
	// parent, and last the family, a local variable the table must not keep pointing at.
	rt_delete(mt, lr);
	tag_nhfree1(swap);
	tag_rnh_detach(parent->rnh_index);
	itable32_remove(iftable[AF_TAG_RT], L.ifl());
}

} // namespace
} // namespace tagtest
