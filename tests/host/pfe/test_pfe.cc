// Peer records and PFE IPC messages: the registry and tables, building
// within the limits, batching into transmission units with the 20 ms
// flusher on a fake clock, segmentation for routing-engine peers, the
// send rules, and the walk of received units.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

using unit = std::vector<uint8_t>;
// Holds the sent units in send order, each with the peer it went to. They are flat copies, so the
// tests can index bytes after the mbufs are gone.
std::vector<std::pair<pfe_peer *, unit>> units;

int
capture_unit(pfe_peer *peer, mbuf *m)
{
	// The chain is flattened before it is freed: this hook owns the mbuf it is handed, and a unit
	// may span several buffers, so the length comes from the packet header.
	unit u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	units.push_back({peer, u});
	return 0;
}

using pfetest::rd16;
using pfetest::rd32;

peertype_attr re_attr = {0x10, 4};
peertype_t re_type = {&re_attr, "RE", 17400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
peertype_attr pfpc_attr = {0x1c, 16};
peertype_t pfpc_type = {&pfpc_attr, "PFPC", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};

int re_init(pfe_peer *p) { p->pfe_peertype = &re_type; return 0; }
int pfpc_init(pfe_peer *p) { p->pfe_peertype = &pfpc_type; return 0; }

struct PfeTest : ::testing::Test {
	std::vector<pfe_peer *> made;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {});
	}

	void SetUp() override
	{
		units.clear();
		pfe_unit_send = capture_unit;
		pfe_listener_init();
		pfe_peer_init();
		ASSERT_EQ(peertype_register(7, re_init, &re_attr), 7);
		ASSERT_EQ(peertype_register(11, pfpc_init, &pfpc_attr), 11);
	}

	void TearDown() override
	{
		// The listener table is set up again only after the peers are freed, so the next test does
		// not start with entries pointing at them.
		for (pfe_peer *p : made)
			pfe_peer_free(p);
		pfe_listener_init();
		units.clear();
	}

	// An Online peer at listener index i.
	pfe_peer *peer(uint32_t pclass, uint32_t type, uint32_t index, int i)
	{
		pfe_peer *p = pfetest::online_peer(pclass, type, index, i);
		// A fatal ASSERT cannot be used here, because it returns no value and this method must
		// return a pointer.
		EXPECT_NE(p, nullptr);
		made.push_back(p);
		return p;
	}

	// Only the requested size is filled, so bytes added by rounding the length up keep whatever
	// the builder put there. A refused build is passed on as null.
	void *msg(pfe_peer *p, uint16_t type, uint16_t subtype, uint32_t size, uint8_t fill = 0x77)
	{
		void *m = peer_build_ipc(p, type, subtype, size);
		if (m != nullptr)
			memset(m, fill, size);
		return m;
	}
};

TEST_F(PfeTest, RegistryAndLookups)
{
	EXPECT_EQ(peertype_register(24, pfpc_init, &pfpc_attr), -1);
	// The registry is indexed by type minus one, so refused type 24 would have landed in entry 23.
	EXPECT_EQ(peertype_info[23].init, nullptr) << "the registry is unchanged";
	EXPECT_EQ(pfe_type_max_index(5), 0u) << "an unregistered type";
	EXPECT_EQ(pfe_type_max_index(11), 16u);
	EXPECT_EQ(peertype_is_capab(7, PEERTYPE_CAPAB_RESYNC), PEERTYPE_CAPAB_RESYNC);
	EXPECT_EQ(pfe_peer_lookup(11, 0), nullptr) << "no peer of the type attached yet";
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 3, 2);
	// The table has 16 entries to match the maximum index registered for type 11. It lives on this
	// stack frame, so the global pointer to it has to be cleared before the test returns.
	pfe_peer *slots[16] = {};
	pfe_peers[11] = slots;
	slots[3] = p;
	EXPECT_EQ(pfe_peer_lookup(11, 3), p);
	EXPECT_EQ(pfe_peer_lookup(11, 16), nullptr) << "index at the maximum";
	EXPECT_EQ(peer_index(p), 2u);
	// Type 11 index 3 already sits at listener 2 and gets that entry back. Index 4 is not attached
	// yet and gets entry 0.
	EXPECT_EQ(pfe_listener_alloc(11, 3, 0, true), &pfe_listeners[2]);
	EXPECT_EQ(pfe_listener_alloc(11, 4, 0, true), &pfe_listeners[0]);
	EXPECT_EQ(pfe_listener_alloc(21, 0, 0x10000011, false), &pfe_listeners[16]);
	p->pfe_slot = 3;
	EXPECT_EQ(peer_type_slot_to_peer(11, 3), p);
	EXPECT_EQ(std::string(pfe_peer_close_reason_string(8)), "connection already exists");
	EXPECT_EQ(std::string(pfe_peer_close_reason_string(99)), "unknown");
	pfe_peers[11] = nullptr;
}

TEST_F(PfeTest, BuildLimitsAndNames)
{
	void *m = peer_build_ipc(nullptr, 9, 1, 16368);
	ASSERT_NE(m, nullptr);
	// A message that is built but never sent still belongs to the caller, who must free it.
	peer_free_ipc(m);
	EXPECT_EQ(peer_build_ipc(nullptr, 9, 1, 16369), nullptr);
	m = peer_build_ipc(nullptr, 9, 1, 5);
	ASSERT_NE(m, nullptr);
	// The header's length is the body rounded up to a multiple of four, without the 8 header
	// bytes: 5 becomes 8.
	EXPECT_EQ(peer_ipc_hdr(m)->length, 8);
	EXPECT_EQ(peer_ipc_hdr(m)->marker, 0xA1);
	peer_free_ipc(m);
	EXPECT_TRUE(pfe_ipc_sz_ok_to_send(16364));
	EXPECT_FALSE(pfe_ipc_sz_ok_to_send(16365));
	EXPECT_EQ(std::string(pfe_ipc_get_type_string(6)), "NHDB");
	EXPECT_EQ(std::string(pfe_ipc_get_type_string(9)), "Undefined");
	EXPECT_EQ(std::string(pfe_ipc_get_type_string(40)), "Undefined");
	EXPECT_EQ(std::string(pfe_ipc_get_error_string(7)), "Doesn't Exist");
	EXPECT_EQ(std::string(pfe_ipc_get_error_string(10)), "Undefined");
}

TEST_F(PfeTest, SmallMessagesShareAUnitFlushedByTheTimer)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	// Read before the first send, because the callout stores an absolute expiry tick and only the
	// difference shows the delay.
	int start = ticks;
	ASSERT_EQ(peer_send(p, msg(p, 9, 1, 5)), 0);
	ASSERT_EQ(peer_send(p, msg(p, 9, 2, 600)), 0);
	EXPECT_TRUE(units.empty()) << "nothing leaves before the flusher";
	EXPECT_TRUE(callout_pending(&p->pfe_flush_timo));
	EXPECT_EQ(p->pfe_flush_timo.c_time - start, hz / 50) << "armed for 20 ms";
	peer_flusher(p);	// the callout fires
	ASSERT_EQ(units.size(), 1u);
	const unit &u = units[0].second;
	EXPECT_EQ(rd16(u.data()), IPC_MSG_TYPE_HEADER);
	EXPECT_EQ(rd16(u.data() + 4), u.size() - 8) << "envelope length is the contents";
	// Envelope 8, then header 8 with the 5-byte body rounded to 8, then header 8 with 600: 632
	// bytes in all, so the envelope's own length says 624.
	EXPECT_EQ(u.size(), 8u + 16 + 8 + 600);
	EXPECT_EQ(rd16(u.data() + 8), 9);
	EXPECT_EQ(rd16(u.data() + 8 + 2), 1);
	EXPECT_EQ(rd16(u.data() + 8 + 4), 8);
	EXPECT_EQ(p->pfe_ipc_stats[9][2].tx, 1u);
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_TIMED_FLUSHES], 1u);
	peer_flusher(p);
	EXPECT_EQ(units.size(), 1u) << "an empty unit is never sent";
}

TEST_F(PfeTest, ThirdMessageForcesTheFirstTwoOut)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	// Each message takes 608 bytes with its header. Two fit behind the envelope, 1224 bytes in
	// all; the third does not, so it pushes them out and waits alone in a new unit until the
	// explicit flush.
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(peer_send(p, msg(p, 9, 1, 600)), 0);
	ASSERT_EQ(units.size(), 1u);
	EXPECT_EQ(units[0].second.size(), 8u + 2 * 608);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(units.size(), 2u);
	EXPECT_EQ(units[1].second.size(), 8u + 608);
	EXPECT_FALSE(callout_pending(&p->pfe_flush_timo)) << "an explicit flush cancels the timer";
}

TEST_F(PfeTest, LargeMessageTakesAWholeClusterAndChains)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	ASSERT_EQ(peer_send(p, msg(p, 9, 1, 2000)), 0);
	EXPECT_EQ(p->pfe_batch_limit - p->pfe_batch_hdr, MCLBYTES);
	// This message cannot join the 2000-byte one in its cluster, so that one leaves first as unit
	// 0. The different fill byte lets the last check show that the tail of the long message
	// arrived intact.
	ASSERT_EQ(peer_send(p, msg(p, 9, 1, 9000, 0x11)), 0);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(units.size(), 2u);
	EXPECT_EQ(units[1].second.size(), 8u + 8 + 9000);
	EXPECT_EQ(units[1].second.back(), 0x11);
}

TEST_F(PfeTest, RoutingEngineMessageIsSegmented)
{
	pfe_peer *re = peer(PFE_PEER_CLASS_RE, 7, 0, 1);
	void *m = msg(re, 20, 3, 40000);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(peer_send(re, m), 0);
	ASSERT_EQ(peer_flush(re), 0);
	ASSERT_EQ(units.size(), 3u);
	// 40000 splits into 17376 + 17376 + 5248, and each offset is the sum of the lengths before it.
	// A full fragment with its 8-byte header and 16-byte shim makes 17400, the size given in
	// re_type.
	const uint32_t frag_len[] = {17376, 17376, 5248};
	const uint32_t frag_off[] = {0, 17376, 34752};
	const uint16_t more[] = {1, 1, 0};
	for (int i = 0; i < 3; i++) {
		const uint8_t *u = units[i].second.data();
		EXPECT_EQ(rd16(u + 4), units[i].second.size() - 8) << i;
		// After the 8-byte envelope comes the message header, then the shim: the more flag at 2,
		// the whole message's length at 4, this fragment's length at 8 and its offset at 12. The
		// header's length counts the shim too, so the first fragment says 17392.
		const uint8_t *h = u + 8, *shim = h + 8;
		EXPECT_EQ(rd16(h), 20);
		EXPECT_EQ(rd16(h + 4), frag_len[i] + 16) << i;
		EXPECT_EQ(rd16(shim), 1);
		EXPECT_EQ(rd16(shim + 2), more[i]) << i;
		EXPECT_EQ(rd32(shim + 4), 40000u);
		EXPECT_EQ(rd32(shim + 8), frag_len[i]) << i;
		EXPECT_EQ(rd32(shim + 12), frag_off[i]) << i;
		EXPECT_EQ(units[i].second.size(), 8u + 24 + frag_len[i]) << i;
	}
}

TEST_F(PfeTest, LastFragmentOfExactlyOneChunkSaysNoMore)
{
	// After the first fragment exactly one fragment's worth remains: it
	// is the last, so it must not announce more.
	pfe_peer *re = peer(PFE_PEER_CLASS_RE, 7, 0, 1);
	ASSERT_EQ(peer_send(re, msg(re, 20, 3, 2 * 17376)), 0);
	ASSERT_EQ(peer_flush(re), 0);
	ASSERT_EQ(units.size(), 2u);
	EXPECT_EQ(rd16(units[0].second.data() + 8 + 8 + 2), 1);
	EXPECT_EQ(rd16(units[1].second.data() + 8 + 8 + 2), 0);
	EXPECT_EQ(rd32(units[1].second.data() + 8 + 8 + 8), 17376u);
}

TEST_F(PfeTest, RoundUpBytesAreZeroOnTheWire)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	void *m = peer_build_ipc(p, 9, 1, 5);
	ASSERT_NE(m, nullptr);
	memset(m, 0xff, 5);
	ASSERT_EQ(peer_send(p, m), 0);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(units.size(), 1u);
	const unit &u = units[0].second;
	// The body starts at byte 16, so bytes 16 to 20 carry the 0xff fill and 21 to 23 are padding.
	// Unless the padding is cleared, old buffer contents would go out with the message.
	ASSERT_EQ(u.size(), 8u + 8 + 8);
	EXPECT_EQ(u[16 + 4], 0xff);
	EXPECT_EQ(u[16 + 5], 0);
	EXPECT_EQ(u[16 + 7], 0);
}

TEST_F(PfeTest, SendToAMaskSkipsInactivePeersAndFramesForTheRe)
{
	pfe_peer *a = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	pfe_peer *b = peer(PFE_PEER_CLASS_PFE, 11, 1, 3);
	pfe_peer *re = peer(PFE_PEER_CLASS_RE, 7, 0, 40);
	// This peer is named in the mask below but is not Online, so it must get no unit, and its
	// being skipped must not turn the result into an error.
	b->pfe_mgmt_state = PFE_STATE_OPENING;
	void *m = peer_build_ipc_stats_msg(10, 7, 6, 255, nullptr);
	ASSERT_NE(m, nullptr);
	memset(m, 0x42, 6);
	// The first word covers listeners 0 to 31 and the second those from 32 on, so listener 40 is
	// bit 8 of the second word.
	ASSERT_EQ(peer_send_multi((1u << 0) | (1u << 3), 1u << (40 - 32), m), 0);
	EXPECT_EQ(peer_flush_multi(~0u, ~0u), 0);
	ASSERT_EQ(units.size(), 2u);
	EXPECT_EQ(units[0].first, a);
	EXPECT_EQ(units[0].second.size(), 8u + 8 + 8);
	EXPECT_EQ(units[1].first, re);
	const uint8_t *h = units[1].second.data() + 8;
	// The 6-byte body is rounded to 8. The routing engine's copy also carries the 16-byte shim, so
	// its header says 24 while the shim's total stays 8.
	EXPECT_EQ(rd16(h + 4), 8 + 16);
	EXPECT_EQ(rd32(h + 8 + 4), 8u);
	m = peer_build_ipc_stats_msg(10, 7, 6, 255, nullptr);
	// The send consumes the message even when it has no receiver, so the test must not free it
	// again.
	EXPECT_EQ(peer_send_multi(0, 0, m), 0) << "an empty mask frees and succeeds";
}

TEST_F(PfeTest, SendRulesTable)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	p->pfe_slot = 5;
	struct row {
		const char *name;
		uint32_t type;
		uint8_t rule;
		uint16_t slot;
		uint8_t slot_valid, class_mask;
		bool want;
	};
	// The peer is in slot 5 and its class answers to mask bit 1. Rule 3 looks the slot up in the
	// peer's slot mask, where only slot 4 is set, and not at the peer's own slot.
	const row rows[] = {
	    {"rule 4 always", 9, 4, 255, 0, 0, true},
	    {"type 32 never", 32, 4, 255, 0, 0, false},
	    {"type 1 never", 1, 4, 255, 0, 0, false},
	    {"rule 0 never", 9, 0, 5, 1, 1, false},
	    {"rule 1 own slot", 9, 1, 5, 0, 1, true},
	    {"rule 1 other slot", 9, 1, 6, 1, 1, false},
	    {"rule 1 class clear", 9, 1, 5, 1, 2, false},
	    {"rule 2 unbound", 9, 2, 9, 0, 0, true},
	    {"rule 2 other slot", 9, 2, 9, 1, 1, false},
	    {"rule 3 slot in mask", 9, 3, 4, 1, 1, true},
	    {"rule 3 slot 40", 9, 3, 40, 1, 1, false},
	    {"rule 3 unbound", 9, 3, 40, 0, 0, true},
	    {"ifm rule", 3, 4, 255, 0, 0, true},
	};
	for (const row &r : rows) {
		// Rules are cleared for each row, since one left by an earlier row could let a later
		// message through.
		pfe_peer_msg_type_rcv_clear(&p->pfe_rcv_info_eff);
		p->pfe_rcv_info_eff.rcv_slot_mask = 1u << 4;
		// Type 3 messages take their rule from a separate table indexed by subtype alone; the
		// other types use one table per type.
		if (r.type == 3)
			p->pfe_rcv_info_eff.rcv_if_stypes[30] = r.rule;
		else
			p->pfe_rcv_info_eff.rcv_ipc_stypes[r.type].stype_mode[1] = r.rule;
		uint32_t st = r.type == 3 ? 30 : 1;
		EXPECT_EQ(peer_need_send(p, r.type, st, r.slot, r.slot_valid, r.class_mask), r.want)
		    << r.name;
	}
	// Rule 2 with a peer of no slot matches any slot.
	p->pfe_slot = 255;
	p->pfe_rcv_info_eff.rcv_ipc_stypes[9].stype_mode[1] = 2;
	EXPECT_TRUE(peer_need_send(p, 9, 1, 12, 1, 1));
	uint64_t mask = 0;
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(9, 1, 255, 1, &mask, nullptr), 0);
	// Bit 0 stands for the peer's listener index, not for its slot.
	EXPECT_EQ(mask, 1u);
	p->pfe_mgmt_state = PFE_STATE_RESYNC;
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(9, 1, 255, 1, &mask, nullptr), 0);
	EXPECT_EQ(mask, 0u) << "resynced peers only";
}

TEST_F(PfeTest, HardwareFirewallNeedsSubtypesZeroToSeventeen)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	// Subtype 18 lies just past the range that counts, so setting it alone must not report a
	// firewall; 17 is the last one inside.
	p->pfe_rcv_info.rcv_ipc_stypes[11].stype_mode[18] = 4;
	pfe_peer_msg_type_rcv_update();
	EXPECT_FALSE(pfe_hw_has_firewall());
	p->pfe_rcv_info.rcv_ipc_stypes[11].stype_mode[17] = 4;
	pfe_peer_msg_type_rcv_update();
	EXPECT_TRUE(pfe_hw_has_firewall());
}

TEST_F(PfeTest, ReceiveInfoIsConvertedFromNetworkOrder)
{
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 4);
	// The record starts with an 8-byte interest mask and a 4-byte slot mask, both big-endian, so
	// their low bytes are 7 and 11. From 12 on there are 41 rule bytes per type: type 9, subtype 1
	// is at 12 + 369 + 1 = 382.
	uint8_t wire[sizeof(pfe_peer_rcv_info)] = {};
	wire[7] = 0x41;	// ifs_mask bit 0 and 6
	wire[11] = 0x10;
	wire[12 + 9 * 41 + 1] = 4;
	ASSERT_EQ(pfe_msg_peer_receive_info(wire, sizeof(wire), 4), 0);
	EXPECT_EQ(p->pfe_rcv_info_eff.rcv_ifstate_mask, 0x41u);
	EXPECT_EQ(p->pfe_rcv_info.rcv_slot_mask, 0x10u);
	EXPECT_EQ(p->pfe_rcv_info_eff.rcv_ipc_stypes[9].stype_mode[1], 4);
	EXPECT_EQ(pfe_msg_peer_receive_info(wire, sizeof(wire), 5), EINVAL);
	EXPECT_EQ(pfe_msg_peer_receive_info(wire, 100, 4), EINVAL) << "a short record";
}

int seen;
// Returning 0 lets the walk continue, so the count shows how many messages were handed over before
// an error.
int count_msg(void *, const ipc_msg_hdr *, const uint8_t *, uint32_t) { return ++seen, 0; }

TEST_F(PfeTest, UnitWalkChecksEveryLength)
{
	// Builds a unit of zero-filled messages, all of subtype 1, with big-endian lengths. A nonzero
	// env_delta makes the envelope's length disagree with the bytes that follow.
	auto make = [](std::vector<std::pair<uint16_t, uint16_t>> msgs, int env_delta = 0) {
		unit u(8);
		for (auto [type, len] : msgs) {
			uint8_t h[8] = {uint8_t(type >> 8), uint8_t(type), 0, 1, uint8_t(len >> 8),
				uint8_t(len), 0xA1, 0};
			u.insert(u.end(), h, h + 8);
			u.insert(u.end(), len, 0);
		}
		uint16_t body = uint16_t(u.size() - 8 + env_delta);
		u[1] = 1;
		u[4] = uint8_t(body >> 8);
		u[5] = uint8_t(body);
		return u;
	};
	struct row {
		const char *name;
		unit u;
		int error, msgs;
	};
	unit past = make({{9, 4}});
	past[8 + 5] = 200;	// the message claims more than the unit holds
	unit cut = make({{9, 4}, {6, 0}});
	cut.resize(cut.size() - 3);	// a header cut short
	// The envelope is lowered along with the buffer, from 20 to 17, so the two agree and the fault
	// is found in the walk itself: after the first 12-byte message only 5 bytes are left for a
	// header. That message has already been counted, hence the 1 in its row.
	cut[5] -= 3;
	const row rows[] = {
	    {"two messages", make({{9, 4}, {6, 12}}), 0, 2},
	    {"empty unit", make({}), 0, 0},
	    {"envelope past the buffer", make({{9, 4}}, 40), EINVAL, 0},
	    {"message past the unit", past, EINVAL, 0},
	    {"header cut short", cut, EINVAL, 1},
	};
	for (const row &r : rows) {
		seen = 0;
		EXPECT_EQ(pfe_ipc_unit_walk(r.u.data(), uint32_t(r.u.size()), count_msg, nullptr),
		    r.error)
		    << r.name;
		EXPECT_EQ(seen, r.msgs) << r.name;
	}
	unit tiny(3, 0);
	EXPECT_EQ(pfe_ipc_unit_walk(tiny.data(), 3, count_msg, nullptr), EINVAL);
	// Dispatch: an unknown type is refused and counted, nothing breaks.
	pfe_peer *p = peer(PFE_PEER_CLASS_PFE, 11, 0, 0);
	// The unknown type comes first, so a result of 0 shows that refusing it does not fail the
	// whole unit.
	unit two = make({{29, 4}, {9, 4}});
	EXPECT_EQ(pfe_ipc_dispatch_unit(p, two.data(), uint32_t(two.size())), 0);
	EXPECT_EQ(p->pfe_ipc_stats[29][1].rx, 1u);
}

} // namespace
} // namespace kernel
