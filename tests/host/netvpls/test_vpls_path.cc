// The VPLS packet path: what each received frame does to the counters,
// the learnt addresses and the units it goes out of; the tagging of frames
// sent out of a unit; the run budget of the input queue; the forwarding
// through a VE's interface next hop.

#include <set>
#include <vector>

#include "learn_fixture.h"
#include "../netinet/irb_resolver_fixture.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/rnh/rt_irb_mnh.h"
#include "net/if_stats.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netvpls/vpls_bridge.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_stat.h"
#include "net/rts_log_limit.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "netinet/in_rtb.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace kernel;
using namespace vplstest;

// One record per frame a device's output was given. ifl_index is the lookup_ifl_index the packet
// header carried at that moment, so a test can tell which unit a copy was meant for even though
// all its devices share capture.
struct sent_frame {
	uint32_t ifl_index;
	std::vector<uint8_t> bytes;
};
std::vector<sent_frame> sent;
int output_result;

// Stands in for a device's output and owns the mbuf it is given: the bytes and the unit index are
// copied out before m_freem, after which m must not be touched. It frees the frame whatever it
// returns, so a test that sets output_result to EIO still ends with no frame left over, and a
// sender that freed the frame again on error would upset the mbuf count checked in TearDown.
int
capture(ifd *, mbuf *m)
{
	sent_frame f = {m_pkthdr(m).lookup_ifl_index, std::vector<uint8_t>(size_t(m_pkthdr(m).len))};
	m_copydata(m, 0, m_pkthdr(m).len, f.bytes.data());
	sent.push_back(f);
	m_freem(m);
	return output_result;
}

uint32_t
odrops(const ifd &d)
{
	// The counter is copied out of the counter block by its offset, which asks nothing of the
	// block's alignment. It keeps running for the life of the device, so the tests compare it with
	// a value read just before.
	uint32_t v;
	std::memcpy(&v, d.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	return v;
}

// A learning unit that joined its instance, facing a customer unless the
// test makes it a core unit, and sends through capture.
struct path_unit : learning_unit {
	uint8_t vlan_cfg[ETHER_VLAN_CFG_MINLEN] = {};
	// The output function and the customer-facing mark are in place before the unit enters the
	// instance's list, so a flood never meets a half-prepared unit. The list call with 1 here is
	// matched by the one with 3 in the destructor, whose body runs before learning_unit's
	// destructor: the unit has left the list before its base part is torn down.
	path_unit(const char *name, uint16_t table) : learning_unit(name, table)
	{
		dev.ifd_m.output = capture;
		aux()->viff_ce_facing = 1;
		vpls_iff_aux_rtb_list_update(aux(), 1);
	}
	~path_unit() { vpls_iff_aux_rtb_list_update(aux(), 3); }
	// A VLAN record: tags (0, 1 or 2) and the outer id.
	void set_vlan(uint16_t tags, uint16_t vid)
	{
		// The record lives in the path_unit itself and ifl_vlan_cfg points at it, so the pointer
		// stays good for as long as the unit and calling this again rewrites the record in place.
		// The first byte holds the record's length; both 16-bit fields are written big-endian. A
		// unit on which this is not called keeps whatever its base class gave it.
		vlan_cfg[0] = sizeof(vlan_cfg);
		auto *v = reinterpret_cast<ether_vlan_part *>(vlan_cfg + ETHER_VLAN_PART_OFF);
		be16_put(v->ev_outer, vid);
		be16_put(v->ev_tags, tags);
		unit.ifl_vlan_cfg = vlan_cfg;
	}
};

const uint8_t MAC_A[6] = {0x02, 0, 0, 0, 0xaa, 1};
const uint8_t MAC_KNOWN[6] = {0x02, 0, 0, 0, 0xbb, 2};
const uint8_t MAC_UNKNOWN[6] = {0x02, 0, 0, 0, 0xcc, 3};
const uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t GROUP[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
const uint8_t ZERO[6] = {};

// Lays out both addresses, then the types with a tag control field between each two, then filler
// up to len. With {0x8100, 0x0806} bytes 12 to 17 are 81 00 00 64 08 06, and the filler starts at
// offset 18. Each filler byte holds its own offset, so bytes lost or shifted on the way show up in
// a comparison. A len smaller than the headers cuts them off.
std::vector<uint8_t>
eth(const uint8_t *dst, const uint8_t *src, std::vector<uint16_t> types, size_t len = 64)
{
	std::vector<uint8_t> b(dst, dst + 6);
	b.insert(b.end(), src, src + 6);
	for (size_t i = 0; i < types.size(); i++) {
		b.push_back(uint8_t(types[i] >> 8));
		b.push_back(uint8_t(types[i]));
		if (i + 1 < types.size()) {
			b.push_back(0x00);	// tag control: VLAN 100 + i
			b.push_back(uint8_t(100 + i));
		}
	}
	while (b.size() < len)
		b.push_back(uint8_t(b.size()));
	b.resize(len);
	return b;
}

mac
key_of(const uint8_t *m)
{
	// The route key has eight bytes with the Ethernet address in the last six; the first two stay
	// as mac(0) left them. The reverse step, src.b + 2, is how tests below turn a key into a
	// frame's source address.
	mac k(0);
	std::memcpy(k.b + 2, m, 6);
	return k;
}

// The instance is declared before the units because they are built with its index, and members are
// destroyed in reverse order, so the units leave while the instance still exists. Each test gets
// its own instance and units, while sent, the input queue and the counters are global and have to
// be reset or compared by difference.
class VplsPath : public ::testing::Test {
protected:
	instance inst;
	path_unit a{"vplsp-a", inst.index()}, b{"vplsp-b", inst.index()}, c{"vplsp-c", inst.index()};
	uint64_t mbufs = 0;

	static void SetUpTestSuite()
	{
		// A derived fixture inherits this function and the framework calls it again for that
		// suite, so the static flag keeps the queue from being set up a second time.
		static bool done;
		if (!done)
			ifq_init(&vpls_intrq, "vpls_inq", 200000, 200, 0);
		done = true;
	}
	void SetUp() override
	{
		sent.clear();
		output_result = 0;
		vlx_product_type = 0;
		// The mbuf count is taken before the test makes any frame and compared in TearDown. Both a
		// lost frame and one freed twice move it, so every test of this fixture also checks who
		// owns the frames, without saying so.
		mbufs = mbstat.m_mbufs;
		// MAC_KNOWN starts out on b in every test here, which makes it the known destination: a
		// frame to it from another unit should go to b and not be flooded.
		ASSERT_EQ(learn(b, key_of(MAC_KNOWN)), 0);
	}
	void TearDown() override
	{
		vlx_product_type = 0;
		// Frames still waiting in the input queue are released before the count is compared,
		// otherwise a test that stopped early would be reported as a leak.
		while (mbuf *m = ifq_dequeue(&vpls_intrq))
			m_freem(m);
		netratelimit = 0;
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << "a frame leaked or was freed twice";
	}
	// A set hides a unit that was sent the same frame twice, so a test that cares about duplicates
	// has to look at sent.size() as well.
	std::set<uint32_t> out_units() const
	{
		std::set<uint32_t> s;
		for (const sent_frame &f : sent)
			s.insert(f.ifl_index);
		return s;
	}
};

TEST_F(VplsPath, EachFrameCountsLearnsAndGoesWhereItsDestinationIs)
{
	enum { NONE = -1, A = 0, B = 1, C = 2 };
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int rcv;	// unit index, NONE: a unit of no instance
		std::set<int> out;
		uint64_t vpls_stat_rec::*counter;	// raised by one, or null
		// Learning and delivery are judged apart. A frame filtered because its destination sits on
		// the receiving unit raises vs_bridge_drop and still teaches its source, while a punt type
		// raises the same counter and teaches nothing.
		bool learns;	// the source is learnt on the receiving unit
	};
	// The stranger has no protocol families at all, so a frame received on it finds no VPLS family
	// and is expected to end at vs_no_iff, before any learning.
	vpls_unit stranger("vplsp-stranger", 0);
	stranger.unit.ifl_families = nullptr;
	const row rows[] = {
	    {"unicast to a learnt MAC goes to its unit alone", eth(MAC_KNOWN, MAC_A, {0x0806}), A,
		{B}, nullptr, true},
	    {"unknown unicast floods to all others", eth(MAC_UNKNOWN, MAC_A, {0x0806}), A, {B, C},
		nullptr, true},
	    {"broadcast floods to all others", eth(BCAST, MAC_A, {0x0806}), A, {B, C}, nullptr, true},
	    {"group destination floods", eth(GROUP, MAC_A, {0x88b5}), C, {A, B}, nullptr, true},
	    {"unicast to a MAC learnt on the receiving unit is filtered",
		eth(MAC_KNOWN, MAC_A, {0x0806}), B, {}, &vpls_stat_rec::vs_bridge_drop, true},
	    {"short frame", eth(MAC_KNOWN, MAC_A, {0x0806}, 17), A, {}, &vpls_stat_rec::vs_short,
		false},
	    {"empty frame", {}, A, {}, &vpls_stat_rec::vs_short, false},
	    {"group source MAC", eth(MAC_KNOWN, GROUP, {0x0806}), A, {},
		&vpls_stat_rec::vs_bad_smac, false},
	    {"broadcast source MAC", eth(BCAST, BCAST, {0x0806}), A, {},
		&vpls_stat_rec::vs_bad_smac, false},
	    {"all-zero source MAC", eth(MAC_KNOWN, ZERO, {0x0806}), A, {},
		&vpls_stat_rec::vs_bad_smac, false},
	    {"punt type", eth(MAC_KNOWN, MAC_A, {0x8850}), A, {}, &vpls_stat_rec::vs_bridge_drop,
		false},
	    {"unit without VPLS family", eth(MAC_KNOWN, MAC_A, {0x0806}), NONE, {},
		&vpls_stat_rec::vs_no_iff, false},
	    {"IPv4 without an IPv4 table of the instance is bridged",
		eth(MAC_KNOWN, MAC_A, {ETHERTYPE_IP}), A, {B}, &vpls_stat_rec::vs_l3_no_inet, true},
	    {"IPv4 in two tags, no IPv4 table: bridged",
		eth(MAC_UNKNOWN, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_VLAN, ETHERTYPE_IP}), A, {B, C},
		&vpls_stat_rec::vs_l3_no_inet, true},
	    {"IPv6 is never intercepted", eth(MAC_KNOWN, MAC_A, {ETHERTYPE_IPV6}), A, {B}, nullptr,
		true},
	    {"tagged frame to a learnt MAC", eth(MAC_KNOWN, MAC_A, {ETHERTYPE_VLAN, 0x0806}), A,
		{B}, nullptr, true},
	};
	path_unit *units[] = {&a, &b, &c};
	// Every row starts from the same table: all learnt addresses are removed from the three units
	// and MAC_KNOWN is put back on b. Without this MAC_A would remain from an earlier row, and the
	// rows that expect nothing learnt would fail.
	for (const row &r : rows) {
		sent.clear();
		for (path_unit *u : units)
			ASSERT_EQ(vpls_delete_iff_learnt_routes(&u->fam, -1, false), 0);
		ASSERT_EQ(learn(b, key_of(MAC_KNOWN)), 0);
		const vpls_stat_rec before = vpls_stat;
		const uint32_t rcv = r.rcv == NONE ? stranger.index() : units[r.rcv]->index();
		// The empty row gets a bare packet header with no data. The other rows are split at byte
		// 7, inside the source address (bytes 6 to 11), so the input path has to cope with an
		// Ethernet header that is not contiguous.
		mbuf *m = r.frame.empty() ? m_gethdr(M_DONTWAIT, MT_DATA)
					  : inettest::make_mbuf(r.frame, rcv, 7);
		m_pkthdr(m).rcv_ifl_index = rcv;
		vpls_frame_input(m);

		std::set<uint32_t> want;
		for (int u : r.out)
			want.insert(units[u]->index());
		EXPECT_EQ(out_units(), want) << r.what;
		EXPECT_EQ(sent.size(), r.out.size()) << r.what << ": one copy per unit";
		// The units are untagged: a tagged frame loses its outer tag.
		std::vector<uint8_t> want_bytes = r.frame;
		// The expected copy drops bytes 12 to 15, so a tagged frame of 64 bytes goes out as 60,
		// and one with two tags keeps its inner tag. The size test comes first because the empty
		// row has no byte 12 to read.
		if (want_bytes.size() >= 18 && be16_get(&want_bytes[12]) == ETHERTYPE_VLAN)
			want_bytes.erase(want_bytes.begin() + 12, want_bytes.begin() + 16);
		for (const sent_frame &f : sent)
			EXPECT_EQ(f.bytes, want_bytes) << r.what << ": sent as untagged units take it";
		EXPECT_EQ(vpls_stat.vs_queued, before.vs_queued + 1) << r.what;
		// All the listed counters are checked for each row, not just the expected one, so a frame
		// counted twice under different causes is caught. A null r.counter equals none of the
		// fields, which demands that they all stand still.
		for (auto field : {&vpls_stat_rec::vs_short, &vpls_stat_rec::vs_bad_smac,
			 &vpls_stat_rec::vs_bridge_drop, &vpls_stat_rec::vs_no_iff,
			 &vpls_stat_rec::vs_l3_no_inet, &vpls_stat_rec::vs_mcast_snooped})
			EXPECT_EQ(vpls_stat.*field, before.*field + (field == r.counter ? 1 : 0))
			    << r.what;
		rt *src = inst.route(key_of(MAC_A).b);
		if (r.learns && r.rcv != NONE) {
			ASSERT_NE(src, nullptr) << r.what;
			EXPECT_EQ(src->rt_ifindex, units[r.rcv]->index()) << r.what;
		} else {
			EXPECT_EQ(src, nullptr) << r.what << ": nothing learnt";
		}
		rt *known = inst.route(key_of(MAC_KNOWN).b);
		ASSERT_NE(known, nullptr) << r.what;
		EXPECT_EQ(known->rt_ifindex, b.index()) << r.what << ": the known MAC stays on its unit";
	}
}

// An IRB unit that keeps what its device's input is given.
struct irb_taken {
	uint32_t rcv_ifl;
	uint32_t l2_ifl;	// from the packet tag, 0 without
	std::vector<uint8_t> bytes;
};
std::vector<irb_taken> irb_took;
int
irb_keep(ifd *, mbuf *m)
{
	// The receiving index and the bytes are taken before m_freem. A tag's data starts right behind
	// its m_tag header, hence tag + 1, and l2_ifl keeps its initial 0 when no such tag is
	// attached.
	irb_taken t = {m_pkthdr(m).rcv_ifl_index, 0, std::vector<uint8_t>(size_t(m_pkthdr(m).len))};
	if (m_tag *tag = m_tag_find(m, ETHER_TAG_IRB_L2IFL, nullptr))
		std::memcpy(&t.l2_ifl, tag + 1, 4);
	m_copydata(m, 0, m_pkthdr(m).len, t.bytes.data());
	irb_took.push_back(t);
	m_freem(m);
	return 0;
}
const uint8_t IRB_MAC[6] = {0x02, 0, 0, 0, 0x1b, 1};
// The device points at the eth member and both structures are linked into the kernel's tables, so
// a fake_irb must stay where it was built. The device is attached before its unit, and the
// destructor undoes this in the opposite order.
struct fake_irb {
	ifd dev = {};
	ifl unit = {};
	ether_ifd eth = {};
	fake_irb()
	{
		std::strcpy(dev.ifd_name, "irb");
		dev.ifd_type = IFD_TYPE_IRB;
		std::memcpy(eth.ed_lladdr.sdl_data, IRB_MAC, 6);
		dev.ifd_ether = &eth;
		dev.ifd_m.input = irb_keep;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}
	~fake_irb()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

TEST_F(VplsPath, FramesForTheIrbUnitReachItUntaggedNamingTheirUnit)
{
	enum { A = 0, B = 1, C = 2 };
	fake_irb irb;
	// This index is what ties the IRB unit to the instance; while it is 0 the last step of the
	// test expects no copy for an IRB unit, not even of a broadcast ARP.
	inst.t->vrtb_irb_iflidx = irb.unit.ifl_index;
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		bool to_irb;
		std::set<int> out;
	} rows[] = {
	    {"tagged IPv4 to the IRB address: the IRB unit alone",
		eth(IRB_MAC, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_IP}), true, {}},
	    {"untagged ARP to the IRB address", eth(IRB_MAC, MAC_A, {ETHERTYPE_ARP}), true, {}},
	    {"tagged broadcast ARP: a copy, and flooded",
		eth(BCAST, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_ARP}), true, {B, C}},
	    {"untagged broadcast ARP", eth(BCAST, MAC_A, {ETHERTYPE_ARP}), true, {B, C}},
	    {"ARP to another station", eth(MAC_KNOWN, MAC_A, {ETHERTYPE_ARP}), false, {B}},
	    {"another broadcast", eth(BCAST, MAC_A, {0x88b5}), false, {B, C}},
	    {"two tags to the IRB address are bridged",
		eth(IRB_MAC, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_VLAN, ETHERTYPE_IP}), false, {B, C}},
	};
	path_unit *units[] = {&a, &b, &c};
	for (const row &r : rows) {
		sent.clear();
		irb_took.clear();
		vpls_frame_input(inettest::make_mbuf(r.frame, a.index(), 7));
		std::set<uint32_t> want;
		for (int u : r.out)
			want.insert(units[u]->index());
		EXPECT_EQ(out_units(), want) << r.what;
		ASSERT_EQ(irb_took.size(), r.to_irb ? 1u : 0u) << r.what;
		if (!r.to_irb)
			continue;
		std::vector<uint8_t> untagged = r.frame;
		if (be16_get(&untagged[12]) == ETHERTYPE_VLAN)
			untagged.erase(untagged.begin() + 12, untagged.begin() + 16);
		EXPECT_EQ(irb_took[0].bytes, untagged) << r.what;
		// The copy given to the IRB unit claims that unit as its receiver, and the unit the frame
		// really came in on survives only in the packet tag. Both are checked, as code behind the
		// IRB unit has no other trace of a here.
		EXPECT_EQ(irb_took[0].rcv_ifl, irb.unit.ifl_index) << r.what;
		EXPECT_EQ(irb_took[0].l2_ifl, a.index()) << r.what;
		for (const sent_frame &f : sent)
			EXPECT_EQ(f.bytes, untagged) << r.what << ": the flood is the frame as it came";
	}
	// Without an IRB unit a broadcast ARP request is only flooded.
	inst.t->vrtb_irb_iflidx = 0;
	irb_took.clear();
	vpls_frame_input(inettest::make_mbuf(eth(BCAST, MAC_A, {ETHERTYPE_ARP}), a.index(), 7));
	EXPECT_TRUE(irb_took.empty());
}

// In a bridge domain with a VLAN tag the IRB unit takes its frames behind
// that tag, whatever tag (or none) they came in with; the flood is not
// touched by it.
TEST_F(VplsPath, FramesForTheIrbUnitComeBehindItsBridgeDomainsTag)
{
	fake_irb irb;
	// The scope is declared after irb and so is destroyed first, while the device it was given
	// still exists.
	irbres::irb_scope scope(&irb.dev, 1);
	inst.t->vrtb_irb_iflidx = irb.unit.ifl_index;
	// The fixture's bridge domain: outer TPID 0x88a8, tag 100.
	const uint8_t tag[4] = {0x88, 0xa8, 0x00, 100};
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		size_t flooded;
	} rows[] = {
	    {"untagged IPv4 to the IRB address", eth(IRB_MAC, MAC_A, {ETHERTYPE_IP}), 0},
	    {"IPv4 to the IRB address with another tag",
		eth(IRB_MAC, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_IP}), 0},
	    {"tagged broadcast ARP", eth(BCAST, MAC_A, {ETHERTYPE_VLAN, ETHERTYPE_ARP}), 2},
	};
	for (const row &r : rows) {
		sent.clear();
		irb_took.clear();
		vpls_frame_input(inettest::make_mbuf(r.frame, a.index(), 7));
		ASSERT_EQ(irb_took.size(), 1u) << r.what;
		std::vector<uint8_t> untagged = r.frame;
		if (be16_get(&untagged[12]) == ETHERTYPE_VLAN)
			untagged.erase(untagged.begin() + 12, untagged.begin() + 16);
		// Any tag the frame came with is removed before the domain's own goes in at offset 12. An
		// untagged frame of 64 bytes reaches the IRB unit as 68, while a tagged one is 64 bytes
		// again with 88 a8 00 64 where its old tag was.
		std::vector<uint8_t> want = untagged;
		want.insert(want.begin() + 12, tag, tag + 4);
		EXPECT_EQ(irb_took[0].bytes, want) << r.what;
		EXPECT_EQ(irb_took[0].l2_ifl, a.index()) << r.what;
		ASSERT_EQ(sent.size(), r.flooded) << r.what;
		// The other units are untagged.
		for (const sent_frame &f : sent)
			EXPECT_EQ(f.bytes, untagged) << r.what << ": the flood is the frame as it came";
	}
	// The instance outlives irb, which is local to this test, so the index is cleared before irb's
	// destructor detaches the unit it names.
	inst.t->vrtb_irb_iflidx = 0;
}

TEST_F(VplsPath, ASourceThatMovesTakesItsRouteAlongAndFramesFollowIt)
{
	// The first frame puts MAC_UNKNOWN on a and the second, received on c, moves it. The old
	// unit's count has to fall to 0 as the new one rises to 1, otherwise moving addresses would
	// slowly use up a unit's learning limit. The last frame then goes to c alone, where before it
	// would have been flooded.
	vpls_frame_input(inettest::make_mbuf(eth(BCAST, MAC_UNKNOWN, {0x0806}), a.index()));
	vpls_frame_input(inettest::make_mbuf(eth(BCAST, MAC_UNKNOWN, {0x0806}), c.index()));
	rt *r = inst.route(key_of(MAC_UNKNOWN).b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_ifindex, c.index());
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(c.learnt(), 1u);
	sent.clear();
	vpls_frame_input(inettest::make_mbuf(eth(MAC_UNKNOWN, MAC_A, {0x0806}), b.index()));
	EXPECT_EQ(out_units(), std::set<uint32_t>{c.index()});
}

// Split horizon: with a and b core units of a full mesh, a frame from one
// goes to the customer-facing unit c only, flooded or to a known address;
// c's frames go to both.
TEST_F(VplsPath, FramesFromTheCoreGoToCustomerUnitsOnly)
{
	// Clearing the customer mark makes a and b core units. All rows use MAC_A as source, so it is
	// learnt on a by the first three and moves to c with the fourth.
	a.aux()->viff_ce_facing = 0;
	b.aux()->viff_ce_facing = 0;
	struct row {
		const char *what;
		const uint8_t *dst;
		path_unit *rcv;
		std::set<uint32_t> out;
	} rows[] = {
	    {"broadcast from the core", BCAST, &a, {c.index()}},
	    {"unknown unicast from the core", MAC_UNKNOWN, &a, {c.index()}},
	    {"unicast from the core to an address behind the core", MAC_KNOWN, &a, {}},
	    {"broadcast from a customer", BCAST, &c, {a.index(), b.index()}},
	    {"unicast from a customer to the core", MAC_KNOWN, &c, {b.index()}},
	};
	for (const row &w : rows) {
		sent.clear();
		vpls_frame_input(inettest::make_mbuf(eth(w.dst, MAC_A, {0x0806}), w.rcv->index()));
		EXPECT_EQ(out_units(), w.out) << w.what;
	}
}

TEST_F(VplsPath, TheUnitLimitStopsLearningButNotBridging)
{
	// Four new sources against a limit of 2: the first two are learnt and the others refused, yet
	// all four frames reach b, because the destination is known and a refusal does not stop the
	// frame.
	a.aux()->viff_max_learn = 2;
	for (uint32_t i = 0; i < 4; i++) {
		mac src(0x100 + i);
		vpls_frame_input(inettest::make_mbuf(eth(MAC_KNOWN, src.b + 2, {0x0806}), a.index()));
	}
	EXPECT_EQ(a.learnt(), 2u);
	EXPECT_EQ(sent.size(), 4u);
}

size_t
count_of(const char *text, const char *what)
{
	// The search resumes one character after the start of each match, so overlapping matches count
	// too: "aa" is found twice in "aaa".
	size_t n = 0;
	for (const char *p = text; (p = std::strstr(p, what)) != nullptr; p++)
		n++;
	return n;
}

// Runs the burst in each of two seconds and checks that the line was
// logged at the rate the log allows, a new second's worth each second.
template <typename Burst>
void
logged_at_the_limited_rate(const char *line, Burst burst)
{
	cninit();
	ASSERT_GT(rts_badmsg_log_pps, 0);
	const int saved = ticks;
	// The clock is moved 100 seconds ahead so that lines logged by earlier tests cannot have used
	// up part of the first second's allowance. Within a burst ticks stands still; it then advances
	// by hz for the next second. A burst has to cause more notices than rts_badmsg_log_pps, since
	// the count must equal that number, and ticks is restored because it is shared with other
	// tests.
	ticks = saved + 100 * hz;
	for (int second = 0; second < 2; second++) {
		SCOPED_TRACE(second);
		host_console_clear();
		burst();
		EXPECT_EQ(count_of(host_console_text(), line), size_t(rts_badmsg_log_pps))
		    << host_console_text();
		ticks = ticks + hz;
	}
	ticks = saved;
}

// A host sending to unknown destinations as fast as it likes gets its
// frames flooded, every one, but the notice about them only at the
// limited rate.
TEST_F(VplsPath, FramesToUnknownDestinationsAreNoticedAtTheLimitedRate)
{
	logged_at_the_limited_rate("vplsp-a: no dest route entry found", [&] {
		sent.clear();
		for (int i = 0; i < 50; i++)
			vpls_frame_input(
			    inettest::make_mbuf(eth(MAC_UNKNOWN, MAC_A, {0x0806}), a.index()));
		EXPECT_EQ(sent.size(), 100u) << "each frame flooded to both other units";
	});
}

// A host behind a full unit sends from new addresses as fast as it likes:
// each is refused and its frame still bridged, the refusal logged only at
// the limited rate.
TEST_F(VplsPath, LearningRefusalsAreLoggedAtTheLimitedRate)
{
	a.aux()->viff_max_learn = 1;
	ASSERT_EQ(learn(a, key_of(MAC_A)), 0);
	// The counter sits outside the burst and is captured by reference, so the second burst goes on
	// with fresh addresses: 0x200 to 0x231 in the first second, 0x232 to 0x263 in the next. MAC_A
	// fills the limit of 1 beforehand, so all of them are refused.
	uint32_t next = 0x200;
	logged_at_the_limited_rate("vpls_learn_l2addr returned", [&] {
		sent.clear();
		for (int i = 0; i < 50; i++) {
			mac src(next++);
			vpls_frame_input(
			    inettest::make_mbuf(eth(MAC_KNOWN, src.b + 2, {0x0806}), a.index()));
		}
		EXPECT_EQ(sent.size(), 50u);
		EXPECT_EQ(a.learnt(), 1u);
	});
}

TEST_F(VplsPath, HardwareLearningAndBridgingLeaveOnlyTheIntercept)
{
	vlx_product_type = 21;
	// This confirms that the product type set above really selects hardware bridging. Without it
	// the two checks below could fail for the wrong reason, as software bridging would flood this
	// frame to b and c and learn MAC_A.
	ASSERT_TRUE(if_pfe_platform_supports_hw_bridging());
	vpls_frame_input(inettest::make_mbuf(eth(MAC_UNKNOWN, MAC_A, {0x0806}), a.index()));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(inst.route(key_of(MAC_A).b), nullptr);
}

TEST_F(VplsPath, UnitsGetFramesTaggedAsTheyExpect)
{
	b.set_vlan(1, 0x123);
	c.set_vlan(2, 0x200);
	const std::vector<uint8_t> untagged = eth(MAC_UNKNOWN, MAC_A, {0x0806});
	const std::vector<uint8_t> tagged = eth(MAC_UNKNOWN, MAC_A, {ETHERTYPE_VLAN, 0x0806});
	struct row {
		const char *what;
		path_unit *to;
		std::vector<uint8_t> in;
		std::vector<uint8_t> out;
	};
	// The inserted tag is 81 00 01 23 at offset 12: b's outer id 0x123 with the upper four bits
	// zero, which makes 68 bytes out of 64. The opposite case removes bytes 12 to 15 and leaves
	// 60.
	std::vector<uint8_t> with_tag(untagged.begin(), untagged.begin() + 12);
	for (uint8_t x : {0x81, 0x00, 0x01, 0x23})
		with_tag.push_back(x);
	with_tag.insert(with_tag.end(), untagged.begin() + 12, untagged.end());
	std::vector<uint8_t> without_tag(tagged.begin(), tagged.begin() + 12);
	without_tag.insert(without_tag.end(), tagged.begin() + 16, tagged.end());
	const row rows[] = {
	    {"single-tagged unit, untagged frame: tag inserted", &b, untagged, with_tag},
	    {"single-tagged unit, tagged frame: as it is", &b, tagged, tagged},
	    {"untagged unit, tagged frame: tag removed", &a, tagged, without_tag},
	    {"untagged unit, untagged frame: as it is", &a, untagged, untagged},
	    {"double-tagged unit: as it is", &c, untagged, untagged},
	};
	for (const row &r : rows) {
		// The splits put the break between mbufs nowhere special, inside the destination address
		// (5) and in the middle of the type field (13), as both inserting and removing a tag work
		// around offset 12.
		for (int split : {0, 5, 13}) {
			sent.clear();
			mbuf *m = inettest::make_mbuf(r.in, a.index(), split);
			ASSERT_EQ(bridge_ifl_send(&r.to->unit, m), 0) << r.what;
			ASSERT_EQ(sent.size(), 1u) << r.what;
			EXPECT_EQ(sent[0].ifl_index, r.to->index()) << r.what;
			EXPECT_EQ(sent[0].bytes, r.out) << r.what << " split " << split;
		}
	}
	// A frame shared with another holder is copied, not rewritten.
	mbuf *m = inettest::make_mbuf(tagged, a.index());
	// Only the shared copy is handed over and consumed. Removing its tag in place would move the
	// addresses over bytes that m may still refer to, so m is read back whole and must be
	// unchanged; the test then frees m itself.
	mbuf *shared = m_copypacket(m, M_DONTWAIT);
	ASSERT_NE(shared, nullptr);
	sent.clear();
	ASSERT_EQ(bridge_ifl_send(&a.unit, shared), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].bytes, without_tag);
	std::vector<uint8_t> still(tagged.size());
	m_copydata(m, 0, int(still.size()), still.data());
	EXPECT_EQ(still, tagged);
	m_freem(m);
}

TEST_F(VplsPath, DownBlockedOrFailingDevicesDropAndCount)
{
	const std::vector<uint8_t> f = eth(MAC_UNKNOWN, MAC_A, {0x0806});
	// Each obstacle is set alone and cleared before the next, so each refusal has one cause. A
	// refused send still consumes its frame: the test frees none of them and relies on the mbuf
	// count in TearDown.
	b.dev.ifd_ifflags |= 0x1;
	uint32_t drops = odrops(b.dev);
	EXPECT_EQ(bridge_ifl_send(&b.unit, inettest::make_mbuf(f, a.index())), ENETDOWN);
	EXPECT_EQ(odrops(b.dev), drops + 1);
	b.dev.ifd_ifflags &= ~0x1u;
	b.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(bridge_ifl_send(&b.unit, inettest::make_mbuf(f, a.index())), ENETDOWN);
	EXPECT_EQ(odrops(b.dev), drops + 2);
	b.dev.ifd_devflags &= ~IFD_XMIT_BLOCKED;
	EXPECT_TRUE(sent.empty());
	// A tagged frame too short to lose its tag.
	a.set_vlan(0, 0);
	drops = odrops(a.dev);
	EXPECT_EQ(bridge_ifl_send(&a.unit, inettest::make_mbuf(
	    eth(MAC_UNKNOWN, MAC_A, {ETHERTYPE_VLAN}, 16), a.index())), ENOBUFS);
	EXPECT_EQ(odrops(a.dev), drops + 1);
	// From here the device itself fails. capture has already freed the frame when it returns EIO,
	// and bridge_ifl_send passes that result up. A null frame is accepted as nothing to send and
	// gives 0.
	output_result = EIO;
	EXPECT_EQ(bridge_ifl_send(&b.unit, inettest::make_mbuf(f, a.index())), EIO);
	EXPECT_EQ(bridge_ifl_send(&b.unit, nullptr), 0);
}

TEST_F(VplsPath, ARunTakesOneFrameMoreThanItsBudgetAndHandsTheRestOn)
{
	const int budget = vpls_max_intr_pkts;
	for (int i = 0; i < budget + 10; i++)
		ASSERT_EQ(vpls_recv_input(inettest::make_mbuf(eth(MAC_KNOWN, MAC_A, {0x0806}),
		    a.index())), 0);
	EXPECT_EQ(vpls_intrq.ifq_count, budget + 10);
	// Cleared first so that the bit seen afterwards was set by this run. With budget + 10 frames
	// queued the first run sends budget + 1 and leaves 9, and the bit for NETISR_VPLS shows the
	// rest was handed on; the second run empties the queue. Each frame goes to b alone, so
	// sent.size() counts the frames handled.
	netratelimit = 0;
	vpls_intr(nullptr);
	EXPECT_EQ(sent.size(), size_t(budget + 1));
	EXPECT_EQ(vpls_intrq.ifq_count, 9);
	EXPECT_NE(netratelimit & (1u << NETISR_VPLS), 0u);
	vpls_intr(nullptr);
	EXPECT_EQ(sent.size(), size_t(budget + 10));
	EXPECT_EQ(vpls_intrq.ifq_count, 0);
}

// ----- forwarding through a VE's interface next hop

struct captured_pkt {
	int flags;
	uint32_t tag_value;
	bool tagged;
};
std::vector<captured_pkt> ve_out;
int
ve_output(rnh *, mbuf *m, int flags)
{
	// Returning the number of packets seen so far gives every call a different result, which lets
	// the caller show that it reports the last one: 3 for a chain of three.
	m_tag *t = m_tag_find(m, VPLS_INGRESS_TAG, nullptr);
	captured_pkt p = {flags, 0, t != nullptr && t->len == 4};
	if (p.tagged)
		std::memcpy(&p.tag_value, t + 1, 4);
	ve_out.push_back(p);
	m_freem(m);
	return int(ve_out.size());
}

TEST_F(VplsPath, VeForwardTagsEveryPacketOfTheChain)
{
	mbuf *chain = nullptr;
	for (int i = 0; i < 3; i++) {
		mbuf *m = inettest::make_mbuf(eth(MAC_KNOWN, MAC_A, {0x0800}), 0);
		// Packets are put in front of the chain through nextpkt, so each one is a separate packet,
		// not a further buffer of the same one. The forwarding takes over the whole chain, also
		// when it fails.
		m->nextpkt = chain;
		chain = m;
	}
	// No interface next hop: the chain is released.
	EXPECT_EQ(vpls_iff_ve_interface_fwd(a.index(), chain, 0, 7), ENOENT);
	EXPECT_EQ(mbstat.m_mbufs, mbufs);

	rnh *nh = rnh_alloc(sizeof(rnh));
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = ve_output;
	// This reference belongs to the test. It keeps nh valid after the unit has let go of it at the
	// end, until the matching rnh_unref.
	rnh_ref(nh);
	ASSERT_EQ(vpls_iff_set_interface_nh(a.index(), nh, 0), 0);
	chain = nullptr;
	for (int i = 0; i < 3; i++) {
		mbuf *m = inettest::make_mbuf(eth(MAC_KNOWN, MAC_A, {0x0800}), 0);
		m->nextpkt = chain;
		chain = m;
	}
	ve_out.clear();
	EXPECT_EQ(vpls_iff_ve_interface_fwd(a.index(), chain, 5, 0xabcd), 3) << "the last result";
	ASSERT_EQ(ve_out.size(), 3u);
	for (const captured_pkt &p : ve_out) {
		EXPECT_TRUE(p.tagged);
		EXPECT_EQ(p.tag_value, 0xabcdu);
		EXPECT_EQ(p.flags, 5);
	}
	ASSERT_EQ(vpls_iff_set_interface_nh(a.index(), nullptr, 0), 0);
	rnh_unref(nh);
}

// ----- frames for addresses behind a VE

// A port toward the core: a unit of no instance, its IPv4 family the one
// the pseudowire's label-pushing next hop sends in.
struct core_port {
	ifd dev = {};
	ifl unit = {};
	iff inet = {};
	// The port uses capture as well, so a frame wrongly sent out of it would appear in sent under
	// this unit's index. The destructor takes the inet member off the unit before detaching, as
	// the family is part of this object and not the unit's own.
	explicit core_port(const char *name)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		dev.ifd_m.output = capture;
		inet.iff_ifl = &unit;
		inet.iff_af = 2;
		unit.ifl_families = &inet;
	}
	~core_port()
	{
		unit.ifl_families = nullptr;
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

constexpr uint16_t ENCAPS_VPN_LOOP = 31;
const uint8_t MAC_FAR[6] = {0x02, 0, 0, 0, 0xdd, 4};

// The VE joins the same instance as a, b and c, so it is a fourth member of every flood. Its
// copies never reach capture, and to_engine() is how the tests see them.
class VplsVePath : public VplsPath {
protected:
	core_port core{"vplsp-core"};
	path_unit ve{"vplsp-vt", inst.index()};
	rnh *push = rnh_alloc(sizeof(rnh));

	void SetUp() override
	{
		VplsPath::SetUp();
		// A vt unit: no output of its own, its device never up here.
		ve.dev.ifd_encaps = ENCAPS_VPN_LOOP;
		// With no output function, a frame sent through the VE's own device could not be delivered
		// at all. The flag on that device must not stop frames either: the tests expect them to
		// reach the engine path with it set.
		ve.dev.ifd_m.output = nullptr;
		ve.dev.ifd_ifflags |= 0x1;
		push->rnh_type = RNH_UNICAST;
		push->rnh_iff = &core.inet;
		push->rnh_af = 2;
		push->rnh_flags = RNHF_REFCOUNTED;
		rnh_ref(push);
		ASSERT_EQ(vpls_iff_set_interface_nh(ve.index(), push, 0), 0);
		// The vt family hands out its interface next hop to the learning.
		rnh_ref(push);
		// Has to be in place before the learning below, which takes the route's next hop from it;
		// the check that rt_nh is push confirms this.
		ve.fam.iff_ext = push;
		ASSERT_EQ(learn(ve, key_of(MAC_FAR)), 0);
		rt *r = inst.route(key_of(MAC_FAR).b);
		ASSERT_NE(r, nullptr);
		ASSERT_EQ(r->rt_nh, push);
		ASSERT_EQ(r->rt_ifindex, ve.index());
		sent.clear();
	}
	void TearDown() override
	{
		// The learnt routes go first because they name push as their next hop, then the unit lets
		// go of it, and the fixture's own reference is dropped last. The base TearDown follows, so
		// its mbuf count covers this clean-up too.
		EXPECT_EQ(vpls_delete_iff_learnt_routes(&ve.fam, -1, false), 0);
		EXPECT_EQ(vpls_iff_set_interface_nh(ve.index(), nullptr, 0), 0);
		rnh_unref(push);
		VplsPath::TearDown();
	}
	uint64_t to_engine() const { return if_pfe_ttp_stats[TTPS_NO_ENGINE]; }
};

TEST_F(VplsVePath, AFrameForAnAddressBehindAVeGoesToTheEngineNeverToTheCorePort)
{
	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		std::set<uint32_t> out;
	};
	const row rows[] = {
	    {"unicast behind the VE", eth(MAC_FAR, MAC_A, {0x88b5}), {}},
	    {"tagged unicast behind the VE", eth(MAC_FAR, MAC_A, {ETHERTYPE_VLAN, 0x88b5}), {}},
	    {"a flood reaches the VE the same way", eth(BCAST, MAC_A, {0x0806}),
		{b.index(), c.index()}},
	};
	for (const row &r : rows) {
		sent.clear();
		const uint64_t engine = to_engine();
		// The route's next hop leads to the core port's family. Code that simply followed it would
		// send out of that port, which would show as an extra unit in out_units() or, with the
		// port unable to send, as a drop counted on it.
		const uint32_t core_drops = odrops(core.dev);
		vpls_frame_input(inettest::make_mbuf(r.frame, a.index()));
		EXPECT_EQ(out_units(), r.out) << r.what << ": never by the core port";
		// The engine path: a layer-3 packet of the engine's VPLS protocol
		// (the host has no engine, which that path counts).
		EXPECT_EQ(to_engine(), engine + 1) << r.what;
		EXPECT_EQ(odrops(core.dev), core_drops) << r.what;
	}
}

TEST_F(VplsVePath, WithoutItsPseudowireAVeDropsAndCountsTheFrame)
{
	// Three losses are charged in three places: a known address behind a VE without its next hop
	// to the bridge, a flooded copy to the VE's device, and a frame for a core port that is down
	// to that port. The engine count must stand still through all of them.
	const uint64_t engine = to_engine(), bridge_drops = vpls_stat.vs_bridge_drop;
	const uint32_t ve_drops = odrops(ve.dev);
	ASSERT_EQ(vpls_iff_set_interface_nh(ve.index(), nullptr, 0), 0);
	// The route still names the pushing next hop, whose unit is not the
	// instance's: the frame is dropped, not sent out of that unit.
	vpls_frame_input(inettest::make_mbuf(eth(MAC_FAR, MAC_A, {0x88b5}), a.index()));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(vpls_stat.vs_bridge_drop, bridge_drops + 1);
	// A flood: the VE has no way to its far end.
	vpls_frame_input(inettest::make_mbuf(eth(BCAST, MAC_A, {0x0806}), a.index()));
	EXPECT_EQ(out_units(), (std::set<uint32_t>{b.index(), c.index()}));
	EXPECT_EQ(odrops(ve.dev), ve_drops + 1);
	EXPECT_EQ(to_engine(), engine);
	// A core port that is down takes nothing either.
	ASSERT_EQ(vpls_iff_set_interface_nh(ve.index(), push, 0), 0);
	// The interface next hop is back, so the flag on the core port is now the sole obstacle. It
	// needs no reset, as the port belongs to this test's fixture.
	core.dev.ifd_ifflags |= 0x1;
	sent.clear();
	const uint32_t core_drops = odrops(core.dev);
	vpls_frame_input(inettest::make_mbuf(eth(MAC_FAR, MAC_A, {0x88b5}), a.index()));
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(odrops(core.dev), core_drops + 1);
	EXPECT_EQ(to_engine(), engine);
}

TEST_F(VplsVePath, TheEnginePacketNamesTheVeAndTheVplsProtocol)
{
	mbuf *m = vpls_ve_engine_packet(&ve.unit, inettest::make_mbuf(eth(MAC_FAR, MAC_A,
	    {0x88b5}), a.index()));
	ASSERT_NE(m, nullptr);
	// The flag, the lookup index and the protocol tag are all the frame has to tell the engine
	// path what it is, so each is checked. The index names the VE and not a, the unit the frame
	// came from.
	EXPECT_NE(m->flags & M_PFE_L3OUT, 0);
	EXPECT_EQ(m_pkthdr(m).lookup_ifl_index, ve.index());
	m_tag *t = m_tag_find(m, MTAG_PFE_PROTO, nullptr);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->len, 1);
	EXPECT_EQ(*reinterpret_cast<const uint8_t *>(t + 1), 27) << "the engines' AF 50";
	m_freem(m);
	EXPECT_TRUE(vpls_ifl_is_ve(&ve.unit));
	EXPECT_FALSE(vpls_ifl_is_ve(&a.unit));
	EXPECT_FALSE(vpls_ifl_is_ve(nullptr));
}

} // namespace

// ----- the L3 intercept

namespace {

struct routed_pkt {
	std::vector<uint8_t> bytes;
	int flags;
	vpls_l2_info_tag info;
	bool tagged;
};
std::vector<routed_pkt> routed;
int
resolve_output(rnh *, mbuf *m, int flags)
{
	routed_pkt p = {std::vector<uint8_t>(size_t(m_pkthdr(m).len)), flags, {}, false};
	m_copydata(m, 0, m_pkthdr(m).len, p.bytes.data());
	// A tag of any length other than 18 counts as missing, so a change in its size fails the check
	// on tagged instead of filling info with the wrong bytes.
	if (m_tag *t = m_tag_find(m, VPLS_L2_INFO_TAG, nullptr); t != nullptr && t->len == 18) {
		std::memcpy(&p.info, t + 1, sizeof(p.info));
		p.tagged = true;
	}
	routed.push_back(p);
	m_freem(m);
	return 0;
}

std::vector<uint8_t>
ip_frame(std::vector<uint16_t> types, bool bad_sum = false)
{
	inettest::ip_pkt ip;
	ip.bad_sum = bad_sum;
	// A length of 10 + 4 per type is exactly the header, 14, 18 or 22 bytes for one, two or three
	// types, so eth adds no filler and the IP packet follows the last type directly.
	std::vector<uint8_t> b = eth(MAC_KNOWN, MAC_A, types, 10 + 4 * types.size());
	const std::vector<uint8_t> p = ip.bytes();
	b.insert(b.end(), p.begin(), p.end());
	return b;
}

TEST(VplsIntercept, IPv4ToAResolveNextHopIsRoutedWithItsLayer2Information)
{
	added_instance inst("vplsp-l3");
	const uint16_t ti = inst.index();
	rtb *inet = inettest::make_ipv4_table(ti, "vplsp-l3");
	ASSERT_NE(inet, nullptr);
	ifl *local = iflocal_find(ti);
	ASSERT_NE(local, nullptr);
	iff local_inet = {};
	// The local unit may already have an IPv4 family, and then it is used as it is. Otherwise one
	// on this function's stack is linked in and entered in the interface table, and both links
	// have to be undone before the function returns.
	const bool own_family = iff_find(local, AF_INET_RT) == nullptr;
	if (own_family) {
		local_inet.iff_af = AF_INET_RT;
		local_inet.iff_ifl = local;
		local_inet.iff_proc = &ipnull_procs;
		local_inet.iff_rtbindex = ti;
		local_inet.iff_next = local->ifl_families;
		local->ifl_families = &local_inet;
		ASSERT_EQ(itable32_insert(iftable[AF_INET_RT], &local_inet, local->ifl_index), 0);
	}
	rnh *resolve = rnh_alloc2(sizeof(rnh), 0, 0);
	resolve->rnh_type = RNH_RESOLVE;
	resolve->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	resolve->rnh_output = resolve_output;
	rnh_attach(resolve);
	const uint8_t net[4] = {10, 7, 0, 0};
	rt *r = rt_add(inet, 16, net, 0, RT_DAEMON, 0, 0, resolve, nullptr);
	ASSERT_NE(r, nullptr);
	vpls_unit u("vplsp-l3u", ti);
	const uint64_t mbufs = mbstat.m_mbufs;

	struct row {
		const char *what;
		std::vector<uint8_t> frame;
		int hdr;		// 0: not intercepted
		int double_tagged;
		std::vector<uint8_t> l2;	// tag control fields, then the source MAC
	};
	std::vector<uint8_t> mac_a(MAC_A, MAC_A + 6);
	// Builds the expected layer-2 bytes: the tag control fields, then the source address. An
	// untagged frame still has one field, of zeros, so it gives 8 bytes like a single-tagged one,
	// and two tags (100 and 101) give 10.
	auto l2 = [&](std::vector<uint8_t> tci) {
		tci.insert(tci.end(), mac_a.begin(), mac_a.end());
		return tci;
	};
	const row rows[] = {
	    {"untagged", ip_frame({ETHERTYPE_IP}), 14, 0, l2({0, 0})},
	    {"one tag", ip_frame({ETHERTYPE_VLAN, ETHERTYPE_IP}), 18, 0, l2({0, 100})},
	    {"two tags", ip_frame({ETHERTYPE_VLAN, ETHERTYPE_VLAN, ETHERTYPE_IP}), 22, 1,
		l2({0, 100, 0, 101})},
	    {"a bad header checksum is only bridged", ip_frame({ETHERTYPE_IP}, true), 0, 0, {}},
	    {"IPv6 is never intercepted", ip_frame({ETHERTYPE_IPV6}), 0, 0, {}},
	};
	for (const row &c : rows) {
		routed.clear();
		mbuf *m = inettest::make_mbuf(c.frame, u.index(), 25);	// the header contiguous
		const vpls_stat_rec before = vpls_stat;
		const uint16_t type = be16_get(&c.frame[c.frame.size() - 22]);
		const int taken = vpls_l3_intercept(c.hdr != 0 ? ETHERTYPE_IP : type, m, c.double_tagged);
		// The return value decides who owns the frame. After 0 it is still the caller's, to bridge
		// or, as here, to free; after 1 the intercept has consumed it.
		if (c.hdr == 0) {
			EXPECT_EQ(taken, 0) << c.what;
			EXPECT_TRUE(routed.empty()) << c.what;
			m_freem(m);
			continue;
		}
		EXPECT_EQ(taken, 1) << c.what << " no table " << vpls_stat.vs_no_rtb - before.vs_no_rtb
		    << " no inet " << vpls_stat.vs_l3_no_inet - before.vs_l3_no_inet << " no local "
		    << vpls_stat.vs_l3_no_local - before.vs_l3_no_local << " untaken "
		    << vpls_stat.vs_intercept_untaken - before.vs_intercept_untaken;
		// Leaves the row before routed[0] would be read from an empty vector, and frees a frame
		// that was not taken so that one failure does not also upset the mbuf count at the end.
		if (routed.size() != 1u) {
			ADD_FAILURE() << c.what << ": not routed";
			if (taken == 0)
				m_freem(m);
			continue;
		}
		const routed_pkt &p = routed[0];
		EXPECT_EQ(p.flags, 1) << c.what << ": as received";
		EXPECT_EQ(p.bytes, std::vector<uint8_t>(c.frame.begin() + c.hdr, c.frame.end()))
		    << c.what << ": the layer-2 header stripped";
		ASSERT_TRUE(p.tagged) << c.what;
		EXPECT_EQ(p.info.rcv_ifl_index, u.index()) << c.what;
		EXPECT_EQ(p.info.l2_len, c.l2.size()) << c.what;
		EXPECT_EQ(p.info.one, 1) << c.what;
		EXPECT_EQ(std::vector<uint8_t>(p.info.l2, p.info.l2 + c.l2.size()), c.l2) << c.what;
	}
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	// Clean-up runs from the user to the used: the route before its table, and the stack family
	// out of the local unit and the interface table before it goes out of scope.
	rt_delete(inet, r);
	if (own_family) {
		local->ifl_families = local_inet.iff_next;
		itable32_remove(iftable[AF_INET_RT], local->ifl_index);
	}
	inettest::drain_all();
	EXPECT_EQ(nettest::drop_table(inet), 0);
}

} // namespace
