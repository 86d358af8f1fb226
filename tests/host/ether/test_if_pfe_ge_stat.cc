// Statistics of Ethernet ports: the engines' alarm messages move only the
// link alarm bit and report its changes (entries shorter than their record
// are refused); a statistics round stores "Ether get info" and answers
// with the port's TLV block; clears, the MAC questions and the counter
// correction of port type 50.

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "net/if_var.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/errno.h"
#include "machine/host_mbuf.h"
#include "ge_peer_fixture.h"
#include "../netwan/stat_tlvs.h"
#include "machine/host_sched.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "net/if_stp.h"
#include "netwan/if_pfe_sonet.h"

namespace gestat {

using namespace kernel;

// One call of the alarm report hook. The defaulted equality lets a test compare the whole list in
// order, so a missing, extra or swapped report shows up as a difference.
struct alarm_seen {
	uint8_t kind;
	uint32_t alarms, changed;
	bool operator==(const alarm_seen &) const = default;
};
// Global because the hook is a plain function with no context argument. It is emptied before the
// first delivery, so old reports cannot count.
std::vector<alarm_seen> seen;

void
record_alarm(ifd *, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	seen.push_back({kind, alarms, changed});
}

// An alarm message: the entry's kind bytes and words as the engine sent them.
std::vector<uint8_t>
alarm_msg(uint16_t subtype, uint32_t devindex, std::initializer_list<std::pair<uint8_t, uint32_t>>
    kinds, uint16_t len = IF_PFE_ALARM_ENTRY_LEN)
{
	// The buffer holds a full entry whatever len says. A message that claims 36 bytes therefore
	// tests the length in the header, and the bytes after it still exist.
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_PFE_ALARM_ENTRY_LEN, 0);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = subtype;
	h->length = len;
	uint8_t *e = m.data() + sizeof(ipc_msg_hdr);
	// The index and the words are copied in host order. Kinds stand in bytes 4 to 10, at most
	// seven of them, and their words from byte 12: the second pair has its kind at byte 5 and its
	// word at byte 16.
	memcpy(e, &devindex, 4);
	memset(e + 4, 0xff, 7);	// kinds not given match nothing
	int i = 0;
	for (auto [kind, word] : kinds) {
		e[4 + i] = kind;
		memcpy(e + 12 + 4 * i, &word, 4);
		i++;
	}
	return m;
}

TEST(GeStat, AlarmsMoveOnlyTheLinkBit)
{
	host_mbuf_boot();
	gepeer::port_request req;
	ifd *d = req.add("ge-0/3/3", 7, 0x51);
	ASSERT_NE(d, nullptr);
	static if_report_hooks hooks{};
	if (if_reports != nullptr)
		hooks = *if_reports;
	// Only this hook is replaced in the copied table, so the other hooks keep acting as before.
	hooks.ifd_alarm = record_alarm;
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;
	seen.clear();
	auto deliver = [&](std::vector<uint8_t> m) { return if_pfe_ge_ifdstat_ipc(d, m.data(), 0); };
	// The Ethernet word is the one of kind 5, wherever it stands.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{0, 0x1}, {5, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 1u);
	// The report names kind 3, not the message's kind 5, followed by the new alarm bits and the
	// bits that changed: {3, 1, 1} for 0 to 1, and {3, 0, 1} for the return to 0 further down.
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{3, 1, 1}}));
	// Asserting it again, or a word without bit 0, reports nothing.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{5, 0x1}})), 0);
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{5, 0x100}})), 0);
	EXPECT_EQ(seen.size(), 1u);
	// No Ethernet kind: no alarm bits.
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{0, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 1u);
	EXPECT_EQ(deliver(alarm_msg(17, d->ifd_index, {{5, 0x1}})), 0);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 0u);
	EXPECT_EQ(seen.back(), (alarm_seen{3, 0, 1}));
	// A message shorter than its entry is refused and changes nothing.
	EXPECT_EQ(deliver(alarm_msg(16, d->ifd_index, {{5, 0x1}}, 36)), EINVAL);
	EXPECT_EQ(ge_state_of(d)->gs_alarms, 0u);
	// A MAC question of a kind the port does not serve.
	uint8_t rec[512] = {};
	EXPECT_EQ(d->ifd_m.mac_stats(d, 4, nullptr, 7, rec), -1);
	// Restored before the port goes, so its removal reports through the table that was in place at
	// the start.
	if_reports = saved;
	EXPECT_EQ(req.remove(d), 0);
}

} // namespace gestat

// ----- the statistics round of a port: "Ether get info", the TLV block,
// clears, the MAC questions and the correction of port type 50


namespace kernel {
extern int vlx_product_type;
}

namespace gestat {

using bytes = std::vector<uint8_t>;

// An engine port with one online engine that answers what a test tells it.
struct engine_port {
	gepeer::port_request req;
	pfe_peer *p = nullptr;
	ifd *d = nullptr;

	engine_port(const char *name, uint16_t porttype)
	{
		// The peer must be in its listener slot before the port is added. The wires are cleared
		// last, which drops anything sent while the port was set up, so tests count only their own
		// questions. A lifetime of 40 ticks leaves room for replies that come after 3 or 5; tests
		// that expect no answer shorten it.
		host_mbuf_boot();
		pfestat_init();
		p = gepeer::online_peer();
		EXPECT_NE(p, nullptr);
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
		d = req.add(name, porttype, 0x52);
		EXPECT_NE(d, nullptr);
		if (d != nullptr)
			d->ifd_nqueues = 4;
		gepeer::wires.clear();
		pfestat_timo_lifetime = 40;
	}
	~engine_port()
	{
		// The port is removed while its peer still exists, and the listener slot is emptied before
		// the peer it points to is freed.
		if (d != nullptr)
			EXPECT_EQ(req.remove(d), 0);
		pfe_listeners[0] = nullptr;
		pfe_peer_free(p);
		pfestat_init();
	}
	// The request id of the last question of subtype st (id at byte 4).
	int asked(uint16_t st) const
	{
		// Searched newest first, so a repeated question yields the latest id. An id is an unsigned
		// 16-bit value, so -1 can only mean that no such question went out, and tests use >= 0 as
		// "was asked".
		for (auto w = gepeer::wires.rbegin(); w != gepeer::wires.rend(); ++w)
			if (w->subtype == st)
				return gepeer::be16(&w->payload[4]);
		return -1;
	}
	int deliver(uint16_t st, bytes payload)
	{
		bytes m(sizeof(ipc_msg_hdr) + payload.size());
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = st;
		// The length counts the payload without the header and follows its real size, so a test
		// makes a short reply just by resizing the payload.
		h->length = uint16_t(payload.size());
		h->marker = IPC_MSG_MARKER;
		memcpy(m.data() + sizeof(ipc_msg_hdr), payload.data(), payload.size());
		return if_pfe_ge_ifdstat_ipc(d, m.data(), 0);
	}
};

void
put_be(bytes &b, size_t at, uint64_t v, int width)
{
	// Most significant byte first: with width 4 the first byte is v >> 24. Bits above the width
	// are dropped, and the caller's buffer must reach at + width.
	for (int i = 0; i < width; i++)
		b[at + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
}

// Where the engine's get-info reply carries each MAC counter slot, as the
// reply's layout gives it: {offset, slot}; the split slots come as a low
// and a high half.
struct slot_at {
	uint16_t at;
	uint8_t slot;
};
std::vector<slot_at>
u64_slots()
{
	std::vector<slot_at> v;
	// Slots 0 to 49 lie in a row from byte 24, so slot 3 is at 48 and slot 49 at 416. From 424 on
	// the order is no longer that of the slot numbers, hence the explicit pairs.
	for (uint8_t s = 0; s < 50; s++)
		v.push_back({uint16_t(24 + 8 * s), s});
	for (slot_at x : {slot_at{424, 53}, {432, 54}, {440, 50}, {448, 51}, {472, 56}, {488, 57}})
		v.push_back(x);
	return v;
}
// The offset is that of the low half, and the high half follows four bytes later: slot 55 is at
// 504 and 508, slot 52 at 516 and 520. The word at 512 between them is a separate field.
constexpr slot_at split_slots[] = {{504, 55}, {516, 52}};

// The slot number goes into both halves, so a value in the wrong slot, a swapped pair of halves or
// a cut to 32 bits is noticed. Slot 3 with base 1000 gives 0x3000003eb.
uint64_t slot_value(uint8_t slot, uint64_t base) { return base + 0x100000000ull * slot + slot; }

bytes
get_info_reply(uint32_t devindex, int id, uint64_t base)
{
	bytes b(IF_MSG_GE_GET_INFO_REPLY_LEN, 0);
	put_be(b, 0, devindex, 4);
	put_be(b, 8, base + 0xaaaa, 8);
	put_be(b, 16, base + 0xbbbb, 8);
	for (slot_at s : u64_slots())
		put_be(b, s.at, slot_value(s.slot, base), 8);
	for (slot_at s : split_slots) {
		const uint64_t v = slot_value(s.slot, base);
		put_be(b, s.at, uint32_t(v), 4);
		put_be(b, s.at + 4, uint32_t(v >> 32), 4);
	}
	// These three words, at 496, 500 and 512, come out side by side at bytes 4, 8 and 12 of the
	// state TLV.
	put_be(b, 496, 0x11, 4);
	put_be(b, 500, 0x22, 4);
	put_be(b, 512, 0x33, 4);
	// Optics: two lanes counted; lane 1's first word is 0x5151.
	put_be(b, 536 + 124, 2, 4);
	// The optics part starts at 536, with 20-byte lane records from its byte 132. Lane 1 thus
	// starts at 536 + 152 = 688. The word at 212, just past four lanes, is read back as
	// oi_head[0].
	put_be(b, 536 + 132 + 20, 0x5151, 4);
	put_be(b, 536 + 212, 0x2121, 4);
	// The reply echoes the request id, which is how it finds the waiting question. If nothing was
	// asked, the -1 becomes 0xffff.
	put_be(b, 756, uint16_t(id), 2);
	for (int i = 0; i < 12; i++)
		b[769 + size_t(i)] = uint8_t(0xc0 + i);
	return b;
}

using tlv = tlv_item;
std::vector<uint16_t>
types_of(const std::vector<tlv> &v)
{
	std::vector<uint16_t> t;
	for (const tlv &x : v)
		t.push_back(x.type);
	return t;
}
uint64_t
u64_in(const bytes &b, size_t at)
{
	// Copied rather than cast, because TLV fields can sit at offsets such as 28 that are not
	// multiples of eight. The value is read in host order, unlike the big-endian replies.
	uint64_t v;
	memcpy(&v, b.data() + at, 8);
	return v;
}
uint32_t
u32_in(const bytes &b, size_t at)
{
	uint32_t v;
	memcpy(&v, b.data() + at, 4);
	return v;
}

// The callouts take functions without captures, so the port and the counter base reach them
// through these globals. The port must stay alive until the callout has fired; each test clears
// the pointer at its end.
engine_port *answering;
uint64_t answer_base;

// The engine answers "Ether get info" a few ticks into the wait, and
// nothing else: the round times out with that reply kept. Its counters
// start at base.
void
answer_get_info_later(uint64_t base)
{
	answer_base = base;
	// Static because it fires after this function has returned, during the wait inside the
	// statistics call. It has to be armed before that call.
	static callout c;
	callout_init(&c, 0);
	// The reply is built when the callout fires, not here, because the request id exists only once
	// the round has asked its question.
	callout_reset(&c, 5, [](void *) {
		(void)answering->deliver(IF_MSG_GE_GET_INFO, get_info_reply(answering->d->ifd_index,
		    answering->asked(IF_MSG_GE_GET_INFO), answer_base));
	}, nullptr);
}

TEST(GeStatBlock, TheGetInfoReplyFillsTheCountersAndTheStateTheReaderGets)
{
	engine_port e("ge-0/0/5", 57);
	ASSERT_NE(e.d, nullptr);
	answering = &e;
	answer_get_info_later(1000);
	if_stats_desc desc{};
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_ALL, &desc), 0);
	// The round: chip and queue statistics, get info, device statistics.
	std::vector<uint16_t> asked;
	for (const auto &w : gepeer::wires)
		asked.push_back(w.subtype);
	EXPECT_EQ(asked, (std::vector<uint16_t>{IF_MSG_IFD_QUARN_STATS, 117, IF_MSG_GE_GET_INFO,
	    IF_MSG_IFD_STATS}));
	ASSERT_EQ(asked.size(), 4u);
	const auto &q = gepeer::wires[2].payload;
	ASSERT_EQ(q.size(), IF_MSG_GE_GET_INFO_LEN);
	EXPECT_EQ(gepeer::be32(q.data()), e.d->ifd_index);
	// Statistics part in A, information part in B, both in the TLV span.
	ASSERT_NE(desc.a, nullptr);
	EXPECT_EQ(desc.b, static_cast<const uint8_t *>(desc.a) + desc.a_len);
	EXPECT_EQ(desc.tlv, desc.a);
	EXPECT_EQ(desc.tlv_len, desc.a_len + desc.b_len);
	auto stats = tlvs_in(desc.a, desc.a_len), info = tlvs_in(desc.b, desc.b_len);
	EXPECT_EQ(types_of(stats), (std::vector<uint16_t>{35, 6, 36, 7}));
	EXPECT_EQ(types_of(info), (std::vector<uint16_t>{5, 34}));
	// 464 bytes are 58 slots of eight. The two loops cover them all: the first checks 0 to 51, 53,
	// 54, 56 and 57, the second checks 52 and 55, which had to be joined from halves.
	ASSERT_EQ(stats[0].value.size(), 464u);
	for (slot_at s : u64_slots())
		EXPECT_EQ(u64_in(stats[0].value, 8 * s.slot), slot_value(s.slot, 1000)) << int(s.slot);
	for (slot_at s : split_slots)
		EXPECT_EQ(u64_in(stats[0].value, 8 * s.slot), slot_value(s.slot, 1000)) << int(s.slot);
	EXPECT_EQ(u64_in(stats[2].value, 0), 0u) << "no clear yet";
	EXPECT_EQ(stats[1].value.size(), 336u);
	// No kernel address reaches the reader.
	for (size_t at : {88, 92, 96, 324, 332})
		EXPECT_EQ(u32_in(stats[1].value, at), 0u) << at;
	const bytes &st = info[1].value;
	// The 256 bytes are four words, the twelve bytes from reply offset 769, the two 64-bit values
	// from 8 and 16, and 212 bytes of optics from 44.
	ASSERT_EQ(st.size(), 256u);
	EXPECT_EQ(u32_in(st, 0), 0u) << "no alarm";
	EXPECT_EQ(u32_in(st, 4), 0x11u);
	EXPECT_EQ(u32_in(st, 8), 0x22u);
	EXPECT_EQ(u32_in(st, 12), 0x33u);
	EXPECT_EQ(st[16], 0xc0);
	EXPECT_EQ(st[27], 0xcb);
	EXPECT_EQ(u64_in(st, 28), 1000u + 0xaaaa);
	EXPECT_EQ(u64_in(st, 36), 1000u + 0xbbbb);
	const auto *optics = reinterpret_cast<const if_pfe_optics_info *>(st.data() + 44);
	EXPECT_EQ(optics->oi_lanes, 2u);
	EXPECT_EQ(optics->oi_lane[1].ol_w[0], 0x5151u);
	EXPECT_EQ(optics->oi_head[0], 0x2121u);
	const bytes &loc = info[0].value;
	EXPECT_EQ(loc, (bytes{0x00, 0x01, 0, 0, 0, 0})) << "FPC 0's bit";
	answering = nullptr;
}

TEST(GeStatBlock, AClearMakesTheBaselineTheCurrentCountersUntilTheNextReply)
{
	engine_port e("ge-1/0/5", 57);
	ASSERT_NE(e.d, nullptr);
	answering = &e;
	answer_get_info_later(1000);
	if_stats_desc desc{};
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_ALL, &desc), 0);
	// Operation 6 is the clear and needs no description to fill. It copies the current counters
	// (TLV 35) into the baseline (TLV 36), which was still zero.
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 6, nullptr, IFSTAT_KIND_ALL, nullptr), 0);
	// Counted after the clear, so a message the clear itself might send does not disturb the
	// comparison below.
	const size_t asked = gepeer::wires.size();
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_ALL, &desc), 0);
	EXPECT_EQ(gepeer::wires.size(), asked) << "counters this fresh are not asked again";
	auto stats = tlvs_in(desc.a, desc.a_len);
	ASSERT_EQ(types_of(stats), (std::vector<uint16_t>{35, 6, 36, 7}));
	EXPECT_EQ(stats[0].value, stats[2].value);
	// The next reply moves the current block only.
	ge_state_of(e.d)->gs_stat_time = 0;
	// With the time stamp at 0 the stored counters are too old to reuse, so the next read runs a
	// new round. Slot 3 of TLV 35 then follows base 5000 while TLV 36 keeps the value from base
	// 1000.
	answer_get_info_later(5000);
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_ALL, &desc), 0);
	stats = tlvs_in(desc.a, desc.a_len);
	EXPECT_EQ(u64_in(stats[0].value, 8 * 3), slot_value(3, 5000));
	EXPECT_EQ(u64_in(stats[2].value, 8 * 3), slot_value(3, 1000));
	answering = nullptr;
}

TEST(GeStatBlock, CachedCountersAnswerUnlessTheRequestAsksForFreshOnes)
{
	for (bool fresh : {false, true}) {
		SCOPED_TRACE(fresh);
		// A new port for each pass, so the counters cached by the first pass cannot answer the
		// second.
		engine_port e("ge-1/1/5", 57);
		ASSERT_NE(e.d, nullptr);
		// No engine answers here, so a round ends by its timeout. Even such a round counts as
		// recent: two reads cost one round without the flag and two with it.
		pfestat_timo_lifetime = 5;
		uint8_t type = 15, flags = fresh ? RTCB_REQ_FRESH_STATS : 0;
		net_request req = {nullptr, [](void *, int, int) { return 1; },
		    [](void *, void *, int) { return 1; }, false, &type, &flags, nullptr};
		if_stats_desc desc{};
		ifd *out = nullptr;
		for (int i = 0; i < 2; i++)
			ASSERT_EQ(ifd_getstats(&req, 4, e.d->ifd_index, 0, nullptr, IFSTAT_KIND_ALL, &desc,
			    &out), 0);
		EXPECT_EQ(out, e.d);
		int rounds = 0;
		for (const auto &w : gepeer::wires)
			rounds += w.subtype == IF_MSG_GE_GET_INFO;
		EXPECT_EQ(rounds, fresh ? 2 : 1);
	}
}

TEST(GeStatBlock, KindThreeIsTheGenericQueryOnlyWherePortsHaveNoEthernetBlock)
{
	struct row {
		uint16_t porttype;
		bool get_info;
	} rows[] = {{7, false}, {28, false}, {57, true}, {50, true}, {89, true}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.porttype);
		engine_port e("ge-0/1/1", r.porttype);
		ASSERT_NE(e.d, nullptr);
		pfestat_timo_lifetime = 5;
		if_stats_desc desc{};
		EXPECT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_BASE, &desc), 0);
		// The get-info question depends on the port type, while the device statistics question
		// below it goes out for every row. The kernel kind is refused with -1 on all of them.
		EXPECT_EQ(e.asked(IF_MSG_GE_GET_INFO) >= 0, r.get_info);
		EXPECT_GE(e.asked(IF_MSG_IFD_STATS), 0);
		EXPECT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_KERNEL, &desc), -1);
	}
}

TEST(GeStatBlock, QueueArraysGoInPairsOfOneCountOrTheBlockIsRefused)
{
	engine_port e("ge-0/2/1", 57);
	ASSERT_NE(e.d, nullptr);
	if_pfe_context *c = if_pfe_ctx(e.d);
	// Two queues now and three in the saved array: the counts differ, so the block is refused
	// until the saved array is replaced by one of two.
	c->pc_cur.pc_egress = if_pfe_queue_counters_alloc(M_TEMP, 2);
	c->pc_saved.pc_egress = if_pfe_queue_counters_alloc(M_TEMP, 3);
	c->pc_cur.pc_egress->qa_q[1].q[0] = 77;
	uint32_t slen = 0, ilen = 0;
	EXPECT_EQ(if_pfe_ge_stat_tlvs(e.d, &slen, &ilen), -1);
	free(c->pc_saved.pc_egress, M_TEMP);
	c->pc_saved.pc_egress = if_pfe_queue_counters_alloc(M_TEMP, 2);
	ASSERT_EQ(if_pfe_ge_stat_tlvs(e.d, &slen, &ilen), 0);
	auto stats = tlvs_in(c->pc_stat_tlv, slen);
	ASSERT_EQ(types_of(stats), (std::vector<uint16_t>{35, 6, 36, 7, 110, 111}));
	// Each array is an 8-byte head and 224 bytes per queue, 456 bytes for two. Queue 1 starts at 8
	// + 224 = 232, where its first counter, the 77 set above, must appear.
	EXPECT_EQ(stats[4].value.size(), 224u * 2 + 8);
	EXPECT_EQ(u64_in(stats[4].value, 8 + 224), 77u);
	// A block that outgrows the port's buffer is refused, not written past it.
	for (auto **a : {&c->pc_cur.pc_egress, &c->pc_saved.pc_egress}) {
		free(*a, M_TEMP);
		*a = if_pfe_queue_counters_alloc(M_TEMP, 40);
	}
	EXPECT_EQ(if_pfe_ge_stat_tlvs(e.d, &slen, &ilen), -1);
	// The test made these arrays itself, so it frees them and clears the pointers before the port
	// is removed.
	for (auto **a : {&c->pc_cur.pc_egress, &c->pc_saved.pc_egress}) {
		free(*a, M_TEMP);
		*a = nullptr;
	}
}

TEST(GeStatBlock, EachPortCarriesThePartsItHas)
{
	const int saved_product = vlx_product_type;
	struct row {
		const char *name;
		uint16_t porttype;
		bool stp, chassis;
		// Types in the order they are written. Port type 89 adds 12 and 13 to the statistics and
		// 11 to the information, an STP record adds 200 and 199, and chassis queues add 119 and
		// 120, though not on port type 57 even when the arrays exist.
		std::vector<uint16_t> stats, info;
	} rows[] = {
	    {"ge-2/1/1", 57, false, false, {35, 6, 36, 7}, {5, 34}},
	    {"xe-2/1/2", 89, false, true, {35, 6, 36, 7, 119, 120, 12, 13}, {5, 34, 11}},
	    {"ge-2/1/3", 57, false, true, {35, 6, 36, 7}, {5, 34}},	// no chassis queues there
	    {"ge-2/1/4", 50, true, true, {35, 6, 36, 7, 119, 120, 200, 199}, {5, 34}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		engine_port e(r.name, r.porttype);
		ASSERT_NE(e.d, nullptr);
		if_pfe_context *c = if_pfe_ctx(e.d);
		ge_state *st = ge_state_of(e.d);
		if (r.chassis) {
			c->pc_cur.pc_chassis = if_pfe_queue_counters_alloc(M_TEMP, 1);
			c->pc_saved.pc_chassis = if_pfe_queue_counters_alloc(M_TEMP, 1);
		}
		stp_forw_state *rec = nullptr;
		if (r.stp) {
			vlx_product_type = 21;	// a product with line cards keeps STP records
			ASSERT_EQ(stp_alloc_idx(r.name, 0, false, {}, 0, &rec), 0);
			// The product type is changed for the allocation alone; the TLVs are built under the
			// saved one.
			vlx_product_type = saved_product;
			rec->reported_counters[1] = 42;
			// The index ties the port to its record. The 42 in the record's counter 1 then shows
			// up at byte 8 of TLV 200.
			st->gs_stp_index = rec->index;
		}
		uint32_t slen = 0, ilen = 0;
		ASSERT_EQ(if_pfe_ge_stat_tlvs(e.d, &slen, &ilen), 0);
		auto stats = tlvs_in(c->pc_stat_tlv, slen);
		auto info = tlvs_in(static_cast<uint8_t *>(c->pc_stat_tlv) + slen, ilen);
		EXPECT_EQ(types_of(stats), r.stats);
		EXPECT_EQ(types_of(info), r.info);
		for (const tlv &t : stats) {
			// 1540 bytes are a 4-byte head and four link records of 384. The 1668 of TLV 11 below
			// are 4 + 4 × 204 + 4 × 212, the second group being optics.
			if (t.type == 12)
				EXPECT_EQ(t.value.size(), 1540u);
			if (t.type == 200)
				EXPECT_EQ(u64_in(t.value, 8), 42u);
			if (t.type == 119)
				EXPECT_EQ(t.value.size(), 224u + 8);
		}
		for (const tlv &t : info)
			if (t.type == 11)
				EXPECT_EQ(t.value.size(), 1668u);
		if (rec != nullptr) {
			// The port lets go of the record before it is deleted, and the index is copied while
			// the record can still be read.
			st->gs_stp_index = 0;
			auto index = rec->index;
			EXPECT_EQ(stp_delete_idx(index), 0);
			stp_remove_idx(index);
		}
		for (auto **a : {&c->pc_cur.pc_chassis, &c->pc_saved.pc_chassis})
			if (*a != nullptr) {
				free(*a, M_TEMP);
				*a = nullptr;
			}
	}
	vlx_product_type = saved_product;
}

// A WAN-PHY port's round also asks the SONET layer's questions; their
// replies fill the SONET state and counters the block carries.
bytes
sonet_info_reply(uint32_t devindex, int id, uint16_t links)
{
	bytes b(IF_MSG_SONET_INFO_LEN, 0);
	put_be(b, 0, devindex, 4);
	put_be(b, 4, uint16_t(id), 2);
	put_be(b, 8, links, 2);
	put_be(b, 10, IF_MSG_SONET_INFO_LEN, 2);
	// All four records are filled whatever links claims, each value offset by the link number so
	// that mixed-up records show. Link records are 488 bytes from 16, which puts their end at
	// 1968, where the 220-byte optics records begin.
	for (uint32_t l = 0; l < 4; l++) {
		const size_t at = 16 + 488 * l;
		put_be(b, at, 0x1111 + l, 8);		// B1
		put_be(b, at + 48, 0x4444 + l, 8);	// the first wide counter
		put_be(b, at + 80, 0x80 + l, 4);	// the first u32 counter
		b[at + 384] = uint8_t(0x5a + l);	// PLL
		b[at + 472] = uint8_t(0x33 + l);
		b[at + 481] = uint8_t(7 + l);		// pointer justification suppressed
		put_be(b, 1968 + 220 * l + 4, 0x77 + l, 4);	// optics word 1 (bias)
	}
	return b;
}

bytes
sonet_j1_reply(uint32_t devindex, int id, uint32_t kind, uint16_t links, const char *text)
{
	bytes b(IF_MSG_SONET_J1_LEN + 2, 0);
	put_be(b, 0, devindex, 4);
	put_be(b, 4, kind, 4);
	put_be(b, 8, uint16_t(id), 2);
	put_be(b, 12, links, 2);
	// The text follows the 14-byte head. Its terminator is not copied, but the buffer was zeroed,
	// so the trace is padded with NULs.
	memcpy(b.data() + 14, text, strlen(text));
	return b;
}

TEST(GeStatBlock, AWanPhyPortsRoundFillsItsSonetStateAndCounters)
{
	engine_port e("xe-1/2/0", 89);
	ASSERT_NE(e.d, nullptr);
	answering = &e;
	static callout c;
	callout_init(&c, 0);
	callout_reset(&c, 5, [](void *) {
		engine_port *a = answering;
		const uint32_t dev = a->d->ifd_index;
		// Six links claimed: the records hold four.
		EXPECT_EQ(a->deliver(IF_MSG_SONET_GET_INFO,
		    sonet_info_reply(dev, a->asked(IF_MSG_SONET_GET_INFO), 6)), 0);
		EXPECT_EQ(a->deliver(IF_MSG_SONET_GET_RX_J1MSG,
		    sonet_j1_reply(dev, a->asked(IF_MSG_SONET_GET_RX_J1MSG), 1, 2, "far-end")), 0);
		// This reply claims one link. Had it been taken, the link count checked below would be 1
		// instead of 4.
		bytes cut = sonet_info_reply(dev, a->asked(IF_MSG_SONET_GET_INFO), 1);
		cut.resize(IF_MSG_SONET_INFO_LEN - 4);
		EXPECT_EQ(a->deliver(IF_MSG_SONET_GET_INFO, cut), 0) << "a short reply is dropped";
	}, nullptr);
	if_pfestat_drops = {};
	if_stats_desc desc{};
	ASSERT_EQ(e.d->ifd_m.stat(e.d, 4, nullptr, IFSTAT_KIND_ALL, &desc), 0);
	EXPECT_EQ(if_pfestat_drops.bad_length, 1u);
	std::vector<uint16_t> asked;
	for (const auto &w : gepeer::wires)
		asked.push_back(w.subtype);
	EXPECT_EQ(asked, (std::vector<uint16_t>{IF_MSG_IFD_QUARN_STATS, 117, 138,
	    IF_MSG_SONET_GET_RX_J1MSG, IF_MSG_SONET_GET_INFO, IF_MSG_GE_GET_INFO, IF_MSG_IFD_STATS}));
	auto stats = tlvs_in(desc.a, desc.a_len), info = tlvs_in(desc.b, desc.b_len);
	const bytes *cur = nullptr, *state = nullptr;
	for (const tlv &t : stats)
		if (t.type == 12)
			cur = &t.value;
	for (const tlv &t : info)
		if (t.type == 11)
			state = &t.value;
	ASSERT_NE(cur, nullptr);
	ASSERT_NE(state, nullptr);
	// sonet_stats: the count, then 384-byte link records from 4.
	uint16_t n;
	memcpy(&n, cur->data(), 2);
	EXPECT_EQ(n, 4u);
	for (uint32_t l = 0; l < 4; l++) {
		const size_t at = 4 + 384 * l;
		EXPECT_EQ(u64_in(*cur, at), 0x1111u + l);
		// The single byte from reply offset 481 is widened to a word at 48, which pushes the
		// following fields back by four: the counter from 48 lands at 52 and the one from 80 at
		// 84.
		EXPECT_EQ(u32_in(*cur, at + 48), 7u + l);
		EXPECT_EQ(u64_in(*cur, at + 52), 0x4444u + l);
		EXPECT_EQ(u32_in(*cur, at + 84), 0x80u + l);
	}
	// sonet_info: the count, 204-byte link records from 4, optics from 820.
	memcpy(&n, state->data(), 2);
	EXPECT_EQ(n, 4u);
	for (uint32_t l = 0; l < 4; l++) {
		const size_t at = 4 + 204 * l;
		EXPECT_EQ((*state)[at + 8], 0x5a + l) << "PLL byte";
		EXPECT_EQ((*state)[at + 64], 0x33 + l);
		// The trace starts 135 bytes into the link record. Exactly seven bytes are compared, NULs
		// included, so links 2 and 3, which the reply did not name, must hold seven zeros.
		const char *trace = reinterpret_cast<const char *>(state->data() + at + 71 + 64);
		EXPECT_EQ(std::string(trace, 7), l < 2 ? "far-end" : std::string(7, '\0'))
		    << "the kind-1 trace of the links it names";
		const auto *o = reinterpret_cast<const if_pfe_optics_info *>(state->data() + 820 +
		    212 * l);
		EXPECT_EQ(o->oi_head[2], 0x77u + l) << "optics word 1";
	}
	answering = nullptr;
}

TEST(GeStatBlock, GetInfoRepliesThatRunShortOrNameNoQuestionChangeNothing)
{
	engine_port e("ge-0/3/1", 57);
	ASSERT_NE(e.d, nullptr);
	if_pfestat_drops = {};
	bytes r = get_info_reply(e.d->ifd_index, 0x155, 1000);
	EXPECT_EQ(e.deliver(IF_MSG_GE_GET_INFO, r), 0) << "no such request";
	EXPECT_EQ(if_pfestat_drops.no_request, 1u);
	// The id is still unknown, yet the result is now EINVAL and not 0: the length is checked
	// before the request is looked up.
	r.resize(IF_MSG_GE_GET_INFO_REPLY_LEN - 1);
	EXPECT_EQ(e.deliver(IF_MSG_GE_GET_INFO, r), EINVAL);
	EXPECT_EQ(if_pfestat_drops.bad_length, 1u);
	EXPECT_EQ(ge_state_of(e.d)->gs_mac_cur.mc_slot[3], 0u);
	EXPECT_EQ(ge_state_of(e.d)->gs_link_word[0], 0u);
}

bytes
macdb_page_reply(uint32_t devindex, int id, uint16_t count, uint16_t word)
{
	bytes b(IF_MSG_MACDB_LEN, 0);
	put_be(b, 0, devindex, 4);
	put_be(b, 4, uint16_t(id), 2);
	put_be(b, 8, count, 2);
	put_be(b, 10, word, 2);
	// Twelve 48-byte entries are filled from byte 16 whatever count says, so a smaller count must
	// limit what is read.
	for (uint32_t i = 0; i < 12; i++)
		put_be(b, 16 + 48 * i, 0x100 + i, 8);
	return b;
}

TEST(GeStatMac, TheDatabasePageEndsOnAShortPageWithoutTheMoreBit)
{
	struct row {
		uint16_t count, word;
		int result;
		// The entries handed over, separate from the result: five without bit 0x8000 give EINVAL
		// but still arrive, so a caller can use them. Thirteen exceed the twelve a page holds.
		uint16_t page_count;
	} rows[] = {
	    {12, 0x0000, 0, 12},
	    {5, 0x0000, EINVAL, 5},
	    {5, 0x8000, 0, 5},
	    {13, 0x0000, 0, 0},	// not taken: the question times out, the page stays
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.count);
		engine_port e("ge-0/0/7", 57);
		ASSERT_NE(e.d, nullptr);
		// Static so that the callback, which captures nothing, can reach them; they are set anew
		// for each row.
		static engine_port *ep;
		static const row *rp;
		ep = &e;
		rp = &r;
		static callout c;
		callout_init(&c, 0);
		callout_reset(&c, 3, [](void *) {
			(void)ep->deliver(IF_MSG_IFD_MACDB_STATS, macdb_page_reply(ep->d->ifd_index,
			    ep->asked(IF_MSG_IFD_MACDB_STATS), rp->count, rp->word));
		}, nullptr);
		if_macdb_page page{};
		EXPECT_EQ(e.d->ifd_m.mac_db(e.d, 4, nullptr, 0, &page), r.result);
		EXPECT_EQ(page.count, r.page_count);
		if (r.page_count != 0) {
			uint64_t v;
			memcpy(&v, page.part_a[r.page_count - 1], 8);
			EXPECT_EQ(v, 0x100u + r.page_count - 1);
			EXPECT_EQ(ge_state_of(e.d)->gs_macdb.count, r.page_count) << "the port keeps it";
		}
		// The pending question must be gone after an answer and after a timeout alike, or the port
		// would reply EBUSY to the next one.
		EXPECT_EQ(ge_state_of(e.d)->gs_mac_pending, nullptr);
	}
}

TEST(GeStatMac, AUnitsQuestionNamesItsChannelAndASecondOneWaits)
{
	engine_port e("ge-0/0/8", 57);
	ASSERT_NE(e.d, nullptr);
	ifl *l = nullptr;
	ifl_msg um = {};
	um.iflm_unit = 0;
	ASSERT_EQ(ifl_request(nullptr, 1, e.d, 0, &um, &l), 0);
	gepeer::wires.clear();
	pfestat_timo_lifetime = 5;
	uint8_t rec[IF_MACSTATS_REC_LEN] = {};
	// The 0xe000 bits are kept and the 0x123 below them is replaced by the port's own channel, or
	// by 0 if the channel is negative.
	const uint16_t word = 0xe123;
	memcpy(rec + 10, &word, 2);
	EXPECT_EQ(e.d->ifd_m.mac_stats(e.d, 4, l, 0, rec), 0) << "timed out, no data";
	const int own = if_pfe_ifd_ifc_channel(e.d);
	const uint16_t want = uint16_t(0xe000 | (own < 0 ? 0 : own));
	ASSERT_GE(e.asked(IF_MSG_IFD_MAC_STATS), 0);
	// The record follows an 8-byte head, so its word at 10 is at payload byte 18, now big-endian.
	EXPECT_EQ(gepeer::be16(&gepeer::wires.back().payload[8 + 10]), want);
	// One question at a time per port.
	pfestat_req *busy = nullptr;
	ASSERT_EQ(ifd_macstat_req_alloc(&busy, IFD_PFESTAT_REQ_MIN, e.d), 0);
	// A request placed here stands for a question still waiting. Both the statistics and the
	// database call look at this one field, so either blocks the other.
	ge_state_of(e.d)->gs_mac_pending = busy;
	EXPECT_EQ(e.d->ifd_m.mac_stats(e.d, 4, l, 0, rec), EBUSY);
	if_macdb_page page{};
	EXPECT_EQ(e.d->ifd_m.mac_db(e.d, 4, l, 0, &page), EBUSY);
	// Unhooked before it is destroyed, so the port does not keep a pointer to a freed request.
	ge_state_of(e.d)->gs_mac_pending = nullptr;
	pfestat_req_destroy(busy);
	EXPECT_EQ(ifl_request(nullptr, 3, e.d, 0, &um, nullptr), 0);
}

TEST(GeStatHge, PortType50RebuildsItsTrafficCountersFromItsQueues)
{
	engine_port e("ge-0/0/9", 50);
	ASSERT_NE(e.d, nullptr);
	if_pfe_context *c = if_pfe_ctx(e.d);
	ASSERT_NE(c->pc_misc, nullptr);
	// Fewer queues than the three allocated next: only the first two may be summed, so the first
	// total is 10 + 20 = 30 and not 60.
	e.d->ifd_nqueues = 2;
	c->pc_cur.pc_egress = if_pfe_queue_counters_alloc(M_TEMP, 3);
	for (uint32_t i = 0; i < 3; i++) {
		uint8_t *q = reinterpret_cast<uint8_t *>(&c->pc_cur.pc_egress->qa_q[i]);
		const uint64_t v32 = 10 * (i + 1), v40 = 100 * (i + 1), v56 = 1000 * (i + 1);
		const uint32_t v48 = 7 * (i + 1);
		memcpy(q + 32, &v32, 8);
		memcpy(q + 40, &v40, 8);
		memcpy(q + 48, &v48, 4);
		memcpy(q + 56, &v56, 8);
	}
	auto *blk = reinterpret_cast<uint8_t *>(&c->pc_cur);
	const uint64_t t132 = 0x132, t140 = 0x140, t156 = 0x156;
	const uint32_t t148 = 0x148;
	memcpy(blk + 132, &t132, 8);
	memcpy(blk + 140, &t140, 8);
	memcpy(blk + 148, &t148, 4);
	memcpy(blk + 156, &t156, 8);
	if_statblk reply{};
	// A marker in every counter of the reply shows which fields were rebuilt and which passed
	// through unchanged.
	for (uint64_t &v : reply.c)
		v = 0xdead;
	if_msg_ifd_stats_post_process(e.d, &reply);
	struct field {
		// The first four expected values are sums over the queues; the next four come from bytes
		// 132, 140, 148 and 156 of the current block.
		uint32_t at;
		int width;
		uint64_t want;
	} fields[] = {
	    {24, 8, 10 + 20}, {8, 8, 100 + 200}, {108, 4, 7 + 14}, {72, 8, 1000 + 2000},
	    {16, 8, 0x132}, {0, 8, 0x140}, {104, 4, 0x148}, {64, 8, 0x156},
	    {32, 8, 0xdead},	// not rebuilt
	};
	for (const field &f : fields) {
		// Zeroed first because a 4-byte field fills only the low half of v on a little-endian
		// host.
		uint64_t v = 0;
		memcpy(&v, e.d->ifd_counters + f.at, size_t(f.width));
		EXPECT_EQ(v, f.want) << "record offset " << f.at;
	}
	EXPECT_EQ(if_pfe_hge_misc_handler(e.d, 1), EINVAL);
	free(c->pc_cur.pc_egress, M_TEMP);
	c->pc_cur.pc_egress = nullptr;
}

} // namespace gestat
