// Aggregate unit statistics: engines' "Ae get info" replies summed into
// the accumulation block (bundle and member records), members found by
// their unit index, and the LACP part aggregated Ethernet adds.

#include <cstring>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include "net/agg/if_lacp.h"
#include "netl2/if_agg_ae_stat.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "sys/endian.h"

namespace {

using namespace kernel;

// A reply as an engine writes it: network order throughout.
struct reply {
	// The vector starts zero-filled, so a record that member() does not write reads as index 0
	// with a valid word of 0.
	std::vector<uint8_t> b = std::vector<uint8_t>(IF_MSG_AGG_GET_INFO_REPLY_LEN);
	// Writes 56 bytes at at: six 64-bit counters, then two 32-bit ones, holding base up to base +
	// 7. Neighbouring fields differ by one, so two swapped fields show up in expect_counters().
	void counters(uint32_t at, uint64_t base)
	{
		for (int i = 0; i < 6; i++)
			be64_put(&b[at + 8 * i], base + i);
		// The cast keeps the low 32 bits: a base of 0x100000000 stores 6 here and 7 in the next
		// word.
		be32_put(&b[at + 48], uint32_t(base + 6));
		be32_put(&b[at + 52], uint32_t(base + 7));
	}
	reply(uint32_t a, uint32_t bw, uint64_t base)
	{
		be32_put(&b[0], a);
		be32_put(&b[4], bw);
		counters(8, base);
	}
	// Fills one 64-byte record: index, valid word, then 56 bytes of counters. Record 0 starts at
	// 64, right behind the two leading words and the bundle's counters (8 + 56), and record 3 at
	// 256.
	void member(uint32_t rec, uint32_t index, uint32_t valid, uint64_t base)
	{
		uint32_t at = 64 + rec * 64;
		be32_put(&b[at], index);
		be32_put(&b[at + 4], valid);
		counters(at + 8, base);
	}
};

// Member units 501 and 502 in slots 0 and 1 (slot 1 taken by 502 even
// when the reply lists it first).
int
slot_of(void *, uint32_t index)
{
	// A negative slot tells the accumulation that the unit has no place in the bundle.
	return index == 501 ? 0 : index == 502 ? 1 : -1;
}

// The sum of n replies written with counters() from bases adding up to
// base.
void
expect_counters(const agg_counters &c, uint64_t base, uint64_t n = 1)
{
	// Field k of one reply holds its base + k, so n replies add up to the summed base + k * n.
	// With bases 20 and 30, in_bytes is 21 + 31 = 52, which is 50 + 1 * 2.
	EXPECT_EQ(c.in_packets, base);
	EXPECT_EQ(c.in_bytes, base + 1 * n);
	EXPECT_EQ(c.third, base + 2 * n);
	EXPECT_EQ(c.out_packets, base + 3 * n);
	EXPECT_EQ(c.out_bytes, base + 4 * n);
	EXPECT_EQ(c.sixth, base + 5 * n);
	// The sum is cut to 32 bits before comparing: for 1000 + 0x100000000 and two replies, 1012 is
	// expected here.
	EXPECT_EQ(c.seventh, uint32_t(base + 6 * n));
	EXPECT_EQ(c.eighth, uint32_t(base + 7 * n));
}

TEST(AggStat, TwoEnginesSumAndTheLastWordsStay)
{
	auto blk = std::make_unique<agg_statblk>();
	memset(blk.get(), 0, sizeof(*blk));
	// The second base is 2^32, so the 64-bit fields must carry the high half while the two 32-bit
	// fields lose it.
	reply r1(0x11, 0x22, 1000), r2(0x33, 0x44, 0x100000000ull);
	r1.member(0, 502, 1, 10);
	r1.member(1, 501, 7, 20);
	r2.member(0, 501, 1, 30);
	// A unit that left the bundle, and one past the bundle's slots.
	r2.member(1, 999, 1, 5000);
	// Unit 502 does have a slot, but record 3 lies beyond the 2 records passed below, so its 7000
	// must not reach slot 1.
	r2.member(3, 502, 1, 7000);
	ASSERT_EQ(agg_stat_accumulate(blk.get(), r1.b.data(), uint32_t(r1.b.size()), 2, slot_of, nullptr), 0);
	ASSERT_EQ(agg_stat_accumulate(blk.get(), r2.b.data(), uint32_t(r2.b.size()), 2, slot_of, nullptr), 0);
	// The two words are replaced by each reply and not summed; adding them would give 0x66 here.
	EXPECT_EQ(blk->bundle.word_a, 0x44u);	// the reply's word at 4
	EXPECT_EQ(blk->bundle.word_b, 0x33u);
	// The 32-bit counters wrap as the engines' do.
	expect_counters(blk->bundle.c, 1000 + 0x100000000ull, 2);
	EXPECT_EQ(blk->member[0].ifl_index, 501u);
	EXPECT_EQ(blk->member[0].valid, 1u);	// the last reply's valid word
	// Slot 0 gets 20 from record 1 of the first reply and 30 from record 0 of the second: the unit
	// index picks the slot, not the record's position.
	expect_counters(blk->member[0].c, 50, 2);
	EXPECT_EQ(blk->member[1].ifl_index, 502u);
	expect_counters(blk->member[1].c, 10);
	// Unit 999 has no slot, so its counters must not turn up in a higher record.
	for (uint32_t s = 2; s < AGG_STAT_SLOTS; s++)
		EXPECT_EQ(blk->member[s].valid, 0u) << s;
}

TEST(AggStat, ShortRepliesAndUnusedRecordsChangeNothing)
{
	auto blk = std::make_unique<agg_statblk>();
	memset(blk.get(), 0, sizeof(*blk));
	reply r(1, 2, 3);
	r.member(0, 501, 0, 40);	// not valid
	// A byte copy of the whole block lets the check below catch a write to any field, not just to
	// the counters.
	const auto before = std::vector<uint8_t>(reinterpret_cast<uint8_t *>(blk.get()),
	    reinterpret_cast<uint8_t *>(blk.get()) + sizeof(*blk));
	// One byte short is enough for error 22, and the block must come out unchanged, so the length
	// is checked before anything is added.
	EXPECT_EQ(agg_stat_accumulate(blk.get(), r.b.data(), IF_MSG_AGG_GET_INFO_REPLY_LEN - 1, 2,
	    slot_of, nullptr), 22);
	EXPECT_EQ(memcmp(before.data(), blk.get(), sizeof(*blk)), 0);
	// At full length the same reply is accepted, yet the record with valid word 0 leaves its slot
	// empty although unit 501 maps to slot 0.
	ASSERT_EQ(agg_stat_accumulate(blk.get(), r.b.data(), uint32_t(r.b.size()), 2, slot_of, nullptr), 0);
	EXPECT_EQ(blk->member[0].valid, 0u);
	EXPECT_EQ(blk->member[0].c.in_packets, 0u);
}

TEST(AggStat, RequestAndReplyCarryTheId)
{
	uint8_t q[IF_MSG_AGG_GET_INFO_LEN];
	// The 0xee filling shows that the builder itself writes the two zero bytes behind the id.
	memset(q, 0xee, sizeof(q));
	agg_stat_request(q, 0x01020304, 0xa1b2);
	const uint8_t want[8] = {1, 2, 3, 4, 0xa1, 0xb2, 0, 0};
	EXPECT_EQ(memcmp(q, want, 8), 0);
	reply r(0, 0, 0);
	// The id follows sixteen records: 64 + 16 * 64 = 1088. It is stored high byte first, so c3 04
	// reads as 0xc304 whatever the host's byte order.
	r.b[1088] = 0xc3;
	r.b[1089] = 0x04;
	EXPECT_EQ(agg_stat_reply_id(r.b.data()), 0xc304);
}

TEST(AggStat, ClearCopiesAndALeavingSlotIsForgotten)
{
	auto a = std::make_unique<agg_stat_area>();
	memset(a.get(), 0, sizeof(*a));
	a->published.bundle.c.in_packets = 9;
	a->published.member[3].valid = 1;
	a->published.member[3].c.out_bytes = 77;
	// One call counts the packet for slot 3 and for the bundle's total, which is why local_out
	// still holds 1 after the slot is cleared.
	agg_stat_count_output(a.get(), 3, 60);
	agg_stat_clear(a.get());
	// The clear leaves the published counts as they are and copies them into the baseline.
	EXPECT_EQ(memcmp(&a->published, &a->baseline, sizeof(agg_statblk)), 0);
	agg_stat_clear_slot(a.get(), 3);
	EXPECT_EQ(a->published.member[3].valid, 0u);
	EXPECT_EQ(a->baseline.member[3].c.out_bytes, 0u);
	EXPECT_EQ(a->slot_out[3].packets, 0u);
	EXPECT_EQ(a->local_out.packets, 1u);	// the bundle's total stays
	EXPECT_EQ(a->published.bundle.c.in_packets, 9u);
	agg_stat_clear_slot(a.get(), AGG_STAT_SLOTS);	// out of range: nothing
}

TEST(AggStat, PublishingAddsWhatTheRoutingEngineSent)
{
	auto a = std::make_unique<agg_stat_area>();
	memset(a.get(), 0, sizeof(*a));
	agg_stat_count_output(a.get(), 0, 100);
	agg_stat_count_output(a.get(), 1, 64);
	agg_stat_count_output(a.get(), 1, 64);
	agg_stat_count_output(a.get(), AGG_STAT_SLOTS, 1000);	// no such slot
	a->accum.bundle.c.out_packets = 10;
	a->accum.member[1].valid = 1;
	a->accum.member[1].c.out_bytes = 5;
	// Slot 0 was described by no engine: its record stays empty.
	agg_stat_publish(a.get(), 2);
	// Three packets were sent through valid slots: 10 + 3 = 13, and 100 + 64 + 64 = 228 bytes. The
	// 1000 bytes for the slot out of range count nowhere, not even in the bundle.
	EXPECT_EQ(a->published.bundle.c.out_packets, 13u);
	EXPECT_EQ(a->published.bundle.c.out_bytes, 228u);
	EXPECT_EQ(a->published.member[1].c.out_packets, 2u);
	// The engines' 5 bytes plus two packets of 64 give 133.
	EXPECT_EQ(a->published.member[1].c.out_bytes, 133u);
	EXPECT_EQ(a->published.member[0].c.out_packets, 0u);
}

struct lacp_world {
	std::unique_ptr<aeifd_lacp> b{new aeifd_lacp{}};
	std::unique_ptr<agg_statblk> blk{new agg_statblk{}};
	lacp_world(uint16_t mode)
	{
		b->al_mode = mode;
		lacp_port &p = b->al_ports[1];
		// The eight packet counters are numbered in the order of lacp_pkts[], so element i must
		// read i + 1.
		p.lacpdu_rx = 1, p.marker_rx = 2, p.marker_response_rx = 3, p.unknown_rx = 4;
		p.illegal_rx = 5, p.lacpdu_tx = 6, p.marker_tx = 7, p.marker_response_tx = 8;
		p.lp_actor_sync_trans = 11, p.lp_partner_sync_trans = 12;
		p.lp_unselect_events = 13, p.lp_partner_mismatch = 14;
		p.lp_actor_port = 0x101, p.lp_actor_port_prio = 0x7f, p.lp_actor_oper_key = 0x22;
		p.lp_actor_oper_state = 0x3d;
		// Initialized by position: system address, system priority, key, port, port priority,
		// state. The tests compare all of these but the port priority.
		p.lp_partner_oper = {{2, 0xbb, 0, 0, 0, 2}, 0x8000, 0x33, 0x202, 0x80, 0x3f};
		p.lp_rcv_state = LACP_RCV_CURRENT, p.lp_periodic_state = LACP_SLOW_PERIODIC;
		p.lp_mux_state = LACP_MUX_COLLECTING_DISTRIBUTING;
		blk->member[1].valid = 1;
		blk->member[1].ifl_index = 502;
		blk->member[1].c.in_packets = 99;
		blk->member[2].valid = 0;	// left alone
		blk->member[2].sys_prio = 0x5555;
	}
};

TEST(AeStat, LacpOnTakesThePortsView)
{
	lacp_world w(LACP_MODE_ACTIVE);
	// The system variables are global to the process, so they are put back at the end. The checks
	// in between are EXPECT, which do not return early and skip the restore.
	const lacp_system_vars_rec saved = lacp_system_vars;
	lacp_system_vars.priority = 0x7fff;
	const uint8_t mac[6] = {2, 0xaa, 0, 0, 0, 1};
	memcpy(lacp_system_vars.mac, mac, 6);
	ae_stat_fill_lacp(w.blk.get(), w.b.get(), 16);
	const agg_member_stat &m = w.blk->member[1];
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(m.lacp_pkts[i], i + 1);
	EXPECT_EQ(m.lacp_events[0], 11u);
	EXPECT_EQ(m.lacp_events[3], 14u);
	EXPECT_EQ(m.lacp_mode, LACP_MODE_ACTIVE);
	EXPECT_EQ(m.sys_prio, 0x7fff);
	EXPECT_EQ(memcmp(m.sys, mac, 6), 0);
	EXPECT_EQ(m.actor_port, 0x101);
	EXPECT_EQ(m.actor_key, 0x22);
	// The partner's values come from the port record, while the local priority and address above
	// come from the global system variables.
	EXPECT_EQ(m.partner_sys_prio, 0x8000);
	EXPECT_EQ(m.partner_sys[1], 0xbb);
	EXPECT_EQ(m.partner_port, 0x202);
	EXPECT_EQ(m.partner_key, 0x33);
	EXPECT_EQ(m.actor_state, 0x3d);
	EXPECT_EQ(m.partner_state, 0x3f);
	EXPECT_EQ(m.periodic_state, LACP_SLOW_PERIODIC);
	EXPECT_EQ(m.mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	EXPECT_EQ(m.zero, 0);
	EXPECT_EQ(m.c.in_packets, 99u);		// the engines' counters stay
	EXPECT_EQ(w.blk->member[2].sys_prio, 0x5555);
	lacp_system_vars = saved;
}

TEST(AeStat, LacpOffReadsCurrentAndCollectingWithNoEvents)
{
	lacp_world w(LACP_MODE_OFF);
	ae_stat_fill_lacp(w.blk.get(), w.b.get(), 16);
	const agg_member_stat &m = w.blk->member[1];
	EXPECT_EQ(m.lacp_pkts[7], 8u);
	EXPECT_EQ(m.lacp_mode, LACP_MODE_OFF);
	for (uint32_t e : m.lacp_events)
		EXPECT_EQ(e, 0u);
	// Reading raw bytes checks the record's layout along with its values. The fixture gave the
	// port non-zero keys, ports and states, so zeros here mean they were not copied.
	const uint8_t *raw = reinterpret_cast<const uint8_t *>(&m);
	for (int off = 114; off < 142; off++)
		EXPECT_EQ(raw[off], 0) << off;
	const uint8_t states[5] = {0, 0, 5, 0, 3};
	EXPECT_EQ(memcmp(raw + 142, states, 5), 0);
}

} // namespace
