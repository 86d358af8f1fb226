// Labelled next hops of ATM and frame-relay units: the rewrite each
// derives from its parent's (the circuit header and an LLC/SNAP header
// for MPLS; the frame-relay address and an RFC 2427 SNAP header, or the
// MPLS Ethertype), and labelled output over ATM behind it.

#include "tag_fixture.h"

#include "../netinet/media/wan_fixture.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "nettag/tag_output.h"
#include "nettag/tag_rw_nh.h"
#include "nettag/tag_sppp.h"
#include "sys/errno.h"

namespace tagtest {
namespace {

using namespace wantest;

TEST(TagRwNh, RewritesFromTheParents)
{
	const bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x88, 0x47};
	const bytes fr_snap = {0x80, 0x00, 0x00, 0x00, 0x88, 0x47};
	struct row {
		const char *what;
		tag_rw_medium md;
		uint8_t op;
		bytes parent, want;
	} rows[] = {
	    {"ATM: the circuit word, then SNAP for MPLS", TAG_RW_ATM, TAGOP_PUSH,
		{0x00, 0x10, 0x02, 0x00, 0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00},
		cat({{0x00, 0x10, 0x02, 0x00}, snap})},
	    {"ATM, second generation: two words", TAG_RW_ATM_WIDE, TAGOP_SWAP,
		{1, 2, 3, 4, 5, 6, 7, 8, 0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00},
		cat({{1, 2, 3, 4, 5, 6, 7, 8}, snap})},
	    {"ATM, plain IP keeps the parent's", TAG_RW_ATM, TAGOP_IP,
		{0x00, 0x10, 0x02, 0x00, 0xfe, 0xfe, 0x03, 0xcc},
		{0x00, 0x10, 0x02, 0x00, 0xfe, 0xfe, 0x03, 0xcc}},
	    {"ATM, a parent shorter than its circuit header", TAG_RW_ATM_WIDE, TAGOP_PUSH,
		{1, 2, 3, 4}, {}},
	    {"frame relay: the NLPID cleared, SNAP behind", TAG_RW_FR, TAGOP_PUSH,
		{0x18, 0x41, 0x03, 0xcc}, cat({{0x18, 0x41, 0x03, 0x00}, fr_snap})},
	    {"frame relay: a pad goes with the NLPID", TAG_RW_FR, TAGOP_PUSH,
		{0x18, 0x40, 0x41, 0x03, 0x00, 0xcc}, cat({{0x18, 0x40, 0x41, 0x03}, fr_snap})},
	    {"frame relay, Ethertype-style", TAG_RW_FR_ETHERTYPE, TAGOP_PUSH,
		{0x18, 0x41, 0x08, 0x00}, {0x18, 0x41, 0x88, 0x47}},
	    {"frame relay, a parent of 5 bytes", TAG_RW_FR, TAGOP_PUSH,
		{0x18, 0x41, 0x03, 0x00, 0xcc}, {}},
	    {"no rewrite medium", TAG_RW_NONE, TAGOP_PUSH, {1, 2, 3, 4}, {}},
	};
	for (const row &r : rows) {
		uint8_t out[TAG_RW_MAX];
		const int n = tag_rw_build(r.md, r.op, r.parent.data(), int(r.parent.size()), out);
		if (r.want.empty()) {
			EXPECT_EQ(n, -1) << r.what;
			continue;
		}
		ASSERT_EQ(n, int(r.want.size())) << r.what;
		EXPECT_EQ(bytes(out, out + n), r.want) << r.what;
	}
}

struct mpls_atm : wan_port {
	iff *mpls = nullptr;
	iff_config_req rq0 = {};
	mpls_atm(const char *name, uint16_t table, bool corra = false)
	    : wan_port(name, table, 4482, 8, ATM_ENCAP_SNAP)
	{
		install_layers();
		atm_units[&unit] = {corra, false, true, {0x00100200, 0x00000064}, 4482, nullptr};
		iff_config_req rq = request();
		EXPECT_EQ(in_atm_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr), 0);
		rq.af = AF_TAG_RT;
		rq.rtbindex = 0;
		EXPECT_EQ(tag_atm_iffconfig(&unit, nullptr, 1, &rq, &mpls, nullptr), 0);
	}
	~mpls_atm()
	{
		if (mpls != nullptr)
			EXPECT_EQ(tag_atm_iffconfig(&unit, mpls, 3, &rq0, nullptr, nullptr), 0);
		if (fam != nullptr)
			EXPECT_EQ(in_atm_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
	}
};

TEST(TagRwNh, AtmLabelledOutputCarriesItsRewrite)
{
	mpls_atm p("at-3/0/0", 140);
	rnh *a = nullptr, *b = nullptr, *pop = nullptr;
	const tagt push = desc(TAGOP_PUSH, {6000});
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, &push, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_TRUE(rnh_has_valid_tag(a));
	rnh *parent = tag_ipnhfind(a);
	ASSERT_NE(parent, nullptr);
	EXPECT_EQ(parent->rnh_iff, p.fam) << "derived from the family's own next hop";
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, &push, &b), 0);
	EXPECT_EQ(b, a);
	// The MPLS family's request reaches the same one through IPv4.
	rnh *r = nullptr;
	ASSERT_EQ(tag_atmprocs.nh_request(p.mpls, 0, RNH_UNICAST, 0, nullptr, &push, &r), 0);
	EXPECT_EQ(r, a);
	// A labelled gateway resolves through the parent with its record.
	const uint8_t gw[4] = {10, 9, 0, 2};
	const tagt swap = desc(TAGOP_SWAP, {6001});
	ASSERT_EQ(in_atm_procs.nh_resolve(p.t, parent, 32, gw, &r, &swap), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(r, a);
	EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t *>(r->rnh_addr) + 4, gw, 4));
	const bytes circuit = {0x00, 0x10, 0x02, 0x00};
	const bytes mpls_snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x88, 0x47};
	atm_stats.clear();
	ASSERT_EQ(a->rnh_output(a, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 12), cat({circuit, mpls_snap}));
	EXPECT_EQ(sent[0].b.size(), 12u + 4u + 28u);
	// The frame counts on its circuit, found by the header word it carries.
	ASSERT_EQ(atm_stats.size(), 1u);
	EXPECT_EQ(atm_stats[0].key, 0x00100200u);
	EXPECT_EQ(atm_stats[0].bytes, uint32_t(sent[0].b.size()));
	EXPECT_EQ(atm_stats[0].packets, 1u);
	EXPECT_EQ(be32_get(sent[0].b.data() + 12) >> 12, 6000u);
	EXPECT_GE(sent[0].leading, atm_max_linkhdr_len);
	// A last pop leaves with the parent's IPv4 encapsulation.
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, &(const tagt &)desc(TAGOP_POP),
	    &pop), 0);
	sent.clear();
	std::vector<uint8_t> labelled = {0x00, 0x00, 0x31, 0x40};	// label 3, bottom, TTL 64
	const bytes inner = inettest::ip_pkt().bytes();
	labelled.insert(labelled.end(), inner.begin(), inner.end());
	ASSERT_EQ(pop->rnh_output(pop, inettest::make_mbuf(labelled, p.unit.ifl_index),
	    TAG_OUT_RECEIVED), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 12), cat({circuit,
	    {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}}));
	EXPECT_EQ(sent[0].b.size(), 12u + inner.size());
	// A down unit refuses, the packet freed.
	p.unit.ifl_flags |= 0x1;
	const int64_t mbufs = inettest::mbufs_live();
	atm_stats.clear();
	EXPECT_EQ(a->rnh_output(a, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), ENETDOWN);
	EXPECT_EQ(inettest::mbufs_live(), mbufs);
	EXPECT_TRUE(atm_stats.empty()) << "nothing sent, nothing counted";
	p.unit.ifl_flags &= ~0x1u;
}

// A parent's re-resolution makes its labelled next hops plain labelled
// output again; on ATM they still leave with their own circuit rewrite,
// and so does a raw send with its own entries.
TEST(TagRwNh, ReResolvedAndRawOutputKeepTheCircuitRewrite)
{
	mpls_atm p("at-3/0/1", 141);
	rnh *a = nullptr;
	const tagt push = desc(TAGOP_PUSH, {6010});
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, &push, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_TRUE(tag_rw_nh_is(a));
	rnh *parent = tag_ipnhfind(a);
	ASSERT_NE(parent, nullptr);
	EXPECT_FALSE(tag_rw_nh_is(parent));
	tag_rnh_resolve(parent->rnh_index);
	EXPECT_EQ(a->rnh_output, &tag_output);
	const bytes atm_mpls = {0x00, 0x10, 0x02, 0x00, 0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00,
	    0x88, 0x47};
	ASSERT_EQ(a->rnh_output(a, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 12), atm_mpls);
	EXPECT_EQ(be32_get(sent[0].b.data() + 12) >> 12, 6010u);
	// Raw: two entries given, the second ends on top, the next hop's own
	// label not used.
	tag_raw_desc raw = {};
	raw.op = TAGOP_PUSH2;
	raw.count = 2;
	be32_put(raw.entries, 7001u << 12 | 0x100 | 64);
	be32_put(raw.entries + 4, 7002u << 12 | 64);
	sent.clear();
	ASSERT_EQ(tag_raw_output(a, &raw, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 12), atm_mpls);
	ASSERT_GE(sent[0].b.size(), 20u);
	EXPECT_EQ(be32_get(sent[0].b.data() + 12) >> 12, 7002u);
	EXPECT_EQ(be32_get(sent[0].b.data() + 16) >> 12, 7001u);
	// A raw pop is refused and the packet freed.
	raw.op = TAGOP_POP;
	sent.clear();
	const int64_t mbufs = inettest::mbufs_live();
	EXPECT_EQ(tag_raw_output(a, &raw, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(inettest::mbufs_live(), mbufs);
}

// On a second-generation card the circuit is not in the first header word:
// labelled frames count on the circuit their parent's IPv4 frames count on.
TEST(TagRwNh, SecondGenerationCountsOnTheParentsCircuit)
{
	mpls_atm p("at-3/0/2", 142, true);
	rnh *a = nullptr;
	const tagt push = desc(TAGOP_PUSH, {6020});
	ASSERT_EQ(in_atm_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, &push, &a), 0);
	ASSERT_NE(a, nullptr);
	rnh *parent = tag_ipnhfind(a);
	ASSERT_NE(parent, nullptr);
	atm_stats.clear();
	ASSERT_EQ(in_atm_output(parent, ip_to({10, 9, 0, 2}), 0), 0);
	ASSERT_EQ(a->rnh_output(a, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(head(sent[1].b, 16), cat({head(sent[0].b, 8),
	    {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x88, 0x47}}));
	ASSERT_EQ(atm_stats.size(), 2u);
	EXPECT_EQ(atm_stats[1].key, atm_stats[0].key);
	EXPECT_EQ(atm_stats[1].key, in_atm_nh_key(parent));
	EXPECT_EQ(atm_stats[1].bytes, uint32_t(sent[1].b.size()));
}

// Frame relay: the labelled next hop of a parent whose IPv4 rewrite is
// address, 03, cc leaves with the RFC 2427 SNAP header for MPLS (the
// Ethertype-style unit with the MPLS type in place of IPv4's), and the unit
// counts three bytes beyond each frame.
TEST(TagRwNh, FrameRelayLabelledOutputAndCount)
{
	struct row {
		const char *what;
		uint8_t unit_encaps;
		bytes parent, want;
	} rows[] = {
	    {"RFC 2427", 0, {0x18, 0x41, 0x03, 0xcc},
		{0x18, 0x41, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x88, 0x47}},
	    {"Ethertype-style", 70, {0x18, 0x41, 0x08, 0x00}, {0x18, 0x41, 0x88, 0x47}},
	};
	static bytes parent_rw;
	static const iff_procs fake_inet = {.getrewrite = [](rnh *, int, void *out) {
		*static_cast<const uint8_t **>(out) = parent_rw.data();
		return int(parent_rw.size());
	}};
	for (const row &r : rows) {
		wan_port p("so-2/0/0", 150, 4474, 5, r.unit_encaps);
		install_layers();
		if_traffic counters = {};
		p.unit.ifl_counters = &counters;
		parent_rw = r.parent;
		iff inet = {};
		inet.iff_af = AF_INET_RT;
		inet.iff_mtu = 4470;
		inet.iff_proc = &fake_inet;
		ASSERT_EQ(iff_attach(&p.unit, &inet), 0);
		{
			mpls_family mpls(&p.unit, 4450);
			labels_on on;
			rnh *parent = rnh_alloc(sizeof(rnh));
			ASSERT_NE(parent, nullptr);
			parent->rnh_type = RNH_UNICAST;
			parent->rnh_iff = &inet;
			parent->rnh_flags = RNHF_REFCOUNTED;
			const tagt push = desc(TAGOP_PUSH, {6100});
			rnh *nh = nullptr;
			ASSERT_EQ(tag_frame_nhalloc(parent, reinterpret_cast<const uint8_t *>(&push),
			    nullptr, 0, &nh), 0) << r.what;
			ASSERT_NE(nh, nullptr) << r.what;
			rnh_ref(nh);
			ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), TAG_OUT_LOCAL), 0) << r.what;
			ASSERT_EQ(sent.size(), 1u) << r.what;
			EXPECT_EQ(head(sent[0].b, r.want.size()), r.want) << r.what;
			EXPECT_EQ(be32_get(sent[0].b.data() + r.want.size()) >> 12, 6100u) << r.what;
			EXPECT_EQ(counters.iftr_obytes, sent[0].b.size() + 3) << r.what;
			EXPECT_EQ(counters.iftr_opackets, 1u) << r.what;
			EXPECT_TRUE(atm_stats.empty()) << r.what;
			rnh_unref(nh);
		}
		iff_detach(&inet);
		p.unit.ifl_counters = nullptr;
	}
}

} // namespace
} // namespace tagtest
