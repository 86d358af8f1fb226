// The receive side of the interface layer: framed streams from the
// engines (good, overrunning, truncated, oversized), the dispatch of every
// registered IF-management subtype and of unknown ones, media state
// reaching the devices, and unit and device statistics summed over the
// engines' replies whatever their order, with late, repeated, unasked and
// unknown replies dropped.

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "net/if_stats.h"
#include "net/if_stp.h"
#include "net/rts_log_limit.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/if_fr_dlci.h"
#include "netpfe/if/if_pfe_chan.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_query.h"
#include "ifjournal/ifs_pic_event.h"
#include "machine/host_console.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
MALLOC_DECLARE(M_IFSTAT);

namespace {

using bytes = std::vector<uint8_t>;

void put16(bytes &b, uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
void put32(bytes &b, uint32_t v) { put16(b, uint16_t(v >> 16)); put16(b, uint16_t(v)); }
void put64(bytes &b, uint64_t v) { put32(b, uint32_t(v >> 32)); put32(b, uint32_t(v)); }
uint16_t rd16(const uint8_t *p) { return be16_get(p); }
uint32_t rd32(const uint8_t *p) { return uint32_t(rd16(p)) << 16 | rd16(p + 2); }

bytes
ipc(uint16_t type, uint16_t subtype, const bytes &payload, uint8_t error = 0)
{
	bytes b;
	put16(b, type);
	put16(b, subtype);
	put16(b, uint16_t(payload.size()));
	b.push_back(IPC_MSG_MARKER);
	b.push_back(error);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

bytes
stream(const std::vector<bytes> &msgs, int extra_len = 0)
{
	bytes body;
	for (const bytes &m : msgs)
		body.insert(body.end(), m.begin(), m.end());
	bytes b;
	put16(b, IPC_MSG_TYPE_HEADER);
	put16(b, 0);
	put16(b, uint16_t(int(body.size()) + extra_len));
	put16(b, 0);
	b.insert(b.end(), body.begin(), body.end());
	return b;
}

// A chain of small mbufs, so that headers and payloads straddle them.
mbuf *
chain(const bytes &b, size_t piece = 37)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	mbuf *last = m;
	for (size_t off = 0; off < b.size(); off += piece) {
		size_t n = std::min(piece, b.size() - off);
		if (off != 0) {
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			last->next = x;
			last = x;
		}
		memcpy(last->data, b.data() + off, n);
		last->len = int(n);
	}
	m_pkthdr(m).len = int(b.size());
	return m;
}

bytes key(uint32_t k, size_t total = 4)
{
	bytes b;
	put32(b, k);
	b.resize(std::max(total, size_t(4)), 0);
	return b;
}

alignas(8) uint8_t fake_so[sizeof(socket)];
peertype_attr pfpc_attr = {0x1c, 16};
peertype_t pfpc_type = {&pfpc_attr, "PFPC", 16376, 0, 1, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
int pfpc_init(pfe_peer *p) { p->pfe_peertype = &pfpc_type; return 0; }

std::vector<uint16_t> seen;	// subtypes of type 10 handed to the family
int
type10(pfe_peer *, const ipc_msg_hdr *h, const uint8_t *, uint32_t)
{
	seen.push_back(h->subtype);
	return h->subtype == 77 ? EOPNOTSUPP : 0;
}

struct IfPfeRxTest : ::testing::Test {
	pfe_peer *peers[3] = {};
	ifd dev{}, other{};
	ifl unit{};

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			malloc_init(M_PFESTAT);
			malloc_init(M_IFSTAT);
			ifinit(nullptr);
		});
	}

	void SetUp() override
	{
		pfe_unit_send = [](pfe_peer *, mbuf *m) { m_freem(m); return 0; };
		pfe_listener_init();
		pfe_peer_init();
		pfestat_init();
		ASSERT_EQ(peertype_register(11, pfpc_init, &pfpc_attr), 11);
		for (int i = 0; i < 3; i++) {
			pfe_peer *p = pfe_peer_alloc(i == 2 ? PFE_PEER_CLASS_PIC : PFE_PEER_CLASS_PFE, 11,
			    uint32_t(i));
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(peertype_init(p), 0);
			p->pfe_so = reinterpret_cast<socket *>(fake_so);
			p->pfe_mgmt_state = PFE_STATE_ONLINE;
			p->pfe_slot = uint32_t(i);
			// The PIC peer takes no IF-management messages: it is never
			// asked for statistics.
			for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
				r = i == 2 ? 0 : 4;
			pfe_listeners[i] = p;
			p->pfe_listener_slot = &pfe_listeners[i];
			peers[i] = p;
		}
		if_pfe_msg_init();
		pfe_ipc_handler_register(10, type10);
		seen.clear();
		if_pfe_rx_stats = {};
		if_pfestat_drops = {};
		strcpy(dev.ifd_name, "ge-0/0/1");
		dev.ifd_fpc = 0;
		ASSERT_EQ(ifd_attach(&dev), 0);
		strcpy(other.ifd_name, "ge-1/0/1");
		other.ifd_fpc = 1;
		ASSERT_EQ(ifd_attach(&other), 0);
		unit.ifl_unit = 0;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		pfestat_timo_lifetime = 1000;
	}

	void TearDown() override
	{
		ifl_detach(&unit);
		if (unit.ifl_counters != nullptr)
			free(unit.ifl_counters, M_IFSTAT);
		ifd_detach(&other);
		ifd_detach(&dev);
		pfe_ipc_handler_register(10, nullptr);
		for (pfe_peer *p : peers)
			pfe_peer_free(p);
		pfe_listener_init();
		pfestat_init();
	}

	int deliver(const bytes &b, uint32_t li = 0, size_t piece = 37)
	{
		return if_pfe_msg_handler(chain(b, piece), li);
	}
	bool down(const ifd &d) const
	{
		return (d.ifd_ifflags & IFD_HARD_DOWN) && (d.ifd_hwstate & IFD_HW_MEDIA_DOWN);
	}
};

TEST_F(IfPfeRxTest, FramedStreams)
{
	bytes a = ipc(10, 1, bytes(8, 1)), b = ipc(10, 2, bytes(12, 2));
	bytes big = ipc(10, 3, bytes(IF_PFE_MSG_MAX + 1, 3));
	bytes most = ipc(10, 4, bytes(IF_PFE_MSG_MAX, 4));
	bytes overrun = ipc(10, 5, bytes(8, 5));
	overrun[5] = 200;	// claims more than the stream holds
	bytes not_outer = stream({a});
	not_outer[1] = 2;
	struct row {
		const char *name;
		bytes s;
		int want;
		std::vector<uint16_t> handled;
	} rows[] = {
		{"two messages", stream({a, b}), 0, {1, 2}},
		{"the largest message", stream({most, a}), 0, {4, 1}},
		{"oversized ends the stream", stream({a, big, b}), E2BIG, {1}},
		{"inner length past the stream", stream({a, overrun, b}), EINVAL, {1}},
		{"outer length past the chain", stream({a, b}, 40), EINVAL, {1, 2}},
		{"half a header", stream({a, bytes(4, 0)}), EINVAL, {1}},
		{"outer type not a header", not_outer, 0, {}},
		{"no outer header", bytes(5, 1), EINVAL, {}},
		{"unknown type ends the stream", stream({a, ipc(29, 1, bytes(4)), b}), EINVAL, {1}},
		{"unknown subtype is dropped", stream({ipc(10, 77, bytes(4)), b}), 0, {77, 2}},
	};
	for (const row &r : rows) {
		seen.clear();
		EXPECT_EQ(deliver(r.s), r.want) << r.name;
		EXPECT_EQ(seen, r.handled) << r.name;
	}
	EXPECT_EQ(if_pfe_rx_stats.unknown_types, 1u);
	EXPECT_EQ(if_pfe_rx_stats.unknown_subtypes, 1u);
	EXPECT_EQ(peers[0]->pfe_ipc_stats[10][2].rx, 3u);
	// A PIC may not send type 11: skipped, the rest goes on.
	seen.clear();
	EXPECT_EQ(deliver(stream({ipc(11, 1, bytes(4)), a}), 2), 0);
	EXPECT_EQ(seen, (std::vector<uint16_t>{1}));
	EXPECT_EQ(peers[2]->pfe_ipc_stats[11][1].rx, 0u);
	// A stream from a listener without a peer is dropped whole.
	EXPECT_EQ(deliver(stream({a}), 9), EINVAL);
}

TEST_F(IfPfeRxTest, EveryRegisteredSubtypeIsDispatchedAndUnknownOnesDropped)
{
	uint32_t registered = 0;
	for (uint32_t st = 0; st < IF_PFE_MSG_SLOTS; st++) {
		const if_pfe_msg_entry *e = if_pfe_msg_block[st];
		if (e == nullptr)
			continue;
		registered++;
		EXPECT_EQ(e->pm_subtype, st);
		EXPECT_STRNE(if_pfe_msg_name(st), "Unknown");
		// Keyed subtypes need their object; with it none may fail the
		// stream save the media drivers' (absent here: 22) and short
		// statistics replies.
		uint32_t k = e->pm_keykind == 1 ? dev.ifd_index : unit.ifl_index;
		bytes pl = key(e->pm_keykind == 0 ? 0 : k, 16);
		int r = deliver(stream({ipc(3, uint16_t(st), pl)}));
		EXPECT_TRUE(r == 0 || r == EINVAL) << st;
		if (e->pm_keykind != 0) {
			EXPECT_EQ(deliver(stream({ipc(3, uint16_t(st), key(0xfff0))})), EINVAL)
			    << st << ": no such object";
			EXPECT_EQ(deliver(stream({ipc(3, uint16_t(st), bytes(2, 0))})), EINVAL)
			    << st << ": no room for the key";
		}
		dev.ifd_ifflags = 0;
		dev.ifd_hwstate = 0;
	}
	EXPECT_EQ(registered, 57u);
	uint32_t unknown = if_pfe_rx_stats.unknown_subtypes;
	for (uint16_t st : {uint16_t(1), uint16_t(176), uint16_t(0xffff)})
		EXPECT_EQ(deliver(stream({ipc(3, st, key(dev.ifd_index))})), 0) << st;
	EXPECT_EQ(if_pfe_rx_stats.unknown_subtypes, unknown + 3);
	// An error reply is logged under the subtype's name and dropped.
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index), 7)})), 0);
	EXPECT_FALSE(down(dev));
	EXPECT_EQ(if_pfe_rx_stats.error_replies, 1u);
	EXPECT_STREQ(if_pfe_msg_name(IF_MSG_IFD_MDOWN), "IFD mdown");
	EXPECT_STREQ(if_pfe_msg_name(1), "Unknown");
}

// The slot rule holds for an engine of any type, not only for the types
// with ports: a port-less peer in slot 1 may not speak for a port of
// slot 0, singly or in bulk. Only the backup routing engine, relaying for
// its engines inside the upgrade window, speaks for others.
TEST_F(IfPfeRxTest, MediaStateFromAnyTypeIsCheckedAgainstTheSendersSlot)
{
	static peertype_attr portless = {0x12, 2};
	ASSERT_EQ(peertype_register(10, pfpc_init, &portless), 10);
	peers[1]->pfe_type = 10;
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_FALSE(down(dev));
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_DATA_IFLS_DOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_FALSE(dev.ifd_ifflags & IFD_DATA_IFLS_DOWN);
	bytes bulk;
	put32(bulk, 1);
	put32(bulk, dev.ifd_index);
	put32(bulk, 2);
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_BULK_MUP_DOWN, bulk)}), 1), 0);
	EXPECT_FALSE(down(dev));
	EXPECT_EQ(if_pfe_rx_stats.dropped_not_local, 3u);
	// Its own slot's port it may report on.
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(other.ifd_index))}), 1), 0);
	EXPECT_TRUE(down(other));

	slave_peer = peers[1];
	sysctl_issu_state = 5;
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_TRUE(down(dev)) << "relayed by the backup inside the window";
	sysctl_issu_state = 0;
	slave_peer = nullptr;

	// A line-card chassis (two of them, eight slots each) speaks for the
	// slots behind it only.
	dev.ifd_ifflags = 0;
	dev.ifd_hwstate = 0;
	static peertype_attr lcc = {0x12, 2};
	ASSERT_EQ(peertype_register(12, pfpc_init, &lcc), 12);
	pfe_router_lcc_slots = 2;
	peers[1]->pfe_type = 12;
	peers[1]->pfe_index = 1;
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_FALSE(down(dev)) << "slot 0 is behind chassis 0";
	peers[1]->pfe_index = 0;
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_TRUE(down(dev));
	pfe_router_lcc_slots = 1;
	peers[1]->pfe_index = 1;
	(void)peertype_unregister(12);
	peers[1]->pfe_type = 11;
	(void)peertype_unregister(10);
}

TEST_F(IfPfeRxTest, MediaStateReachesTheDeviceFromItsOwnEngineOnly)
{
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))})), 0);
	EXPECT_TRUE(down(dev));
	EXPECT_NE(dev.ifd_chtime.tv_sec + dev.ifd_chtime.tv_usec, 0);
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MUP, key(dev.ifd_index))})), 0);
	EXPECT_FALSE(dev.ifd_ifflags & IFF_DOWN_BITS);
	EXPECT_FALSE(dev.ifd_hwstate & IFD_HW_MEDIA_DOWN);
	// The engine in slot 1 may not speak for a port of slot 0.
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))}), 1), 0);
	EXPECT_FALSE(down(dev));
	EXPECT_EQ(if_pfe_rx_stats.dropped_not_local, 1u);
	// The bulk form follows the same rule, entry by entry.
	bytes bulk;
	put32(bulk, 2);
	put32(bulk, dev.ifd_index);
	put32(bulk, 2);
	put32(bulk, other.ifd_index);
	put32(bulk, 2);
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_BULK_MUP_DOWN, bulk)}), 1), 0);
	EXPECT_FALSE(down(dev));
	EXPECT_TRUE(down(other));
	// A parent of encapsulation 38 that is hard down keeps the device down.
	ifd parent{};
	strcpy(parent.ifd_name, "xt-1/0/0");
	parent.ifd_fpc = 1;
	ASSERT_EQ(ifd_attach(&parent), 0);
	parent.ifd_encaps = IFD_ENCAPS_PARENT_TRACKED;
	parent.ifd_ifflags = IFD_HARD_DOWN;
	other.ifd_controller = &parent;
	other.ifd_hwstate |= IFD_HW_PARENT_DOWN;
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_MUP, key(other.ifd_index))}), 1), 0);
	EXPECT_TRUE(down(other));
	EXPECT_FALSE(other.ifd_hwstate & IFD_HW_PARENT_DOWN);
	other.ifd_controller = nullptr;
	ifd_detach(&parent);
	// Negotiated speeds: the entries the payload holds, unknown ones skipped.
	bytes neg;
	put32(neg, 3);
	put32(neg, 0);
	put32(neg, 0xfff0);
	put64(neg, 1);
	put32(neg, dev.ifd_index);
	put64(neg, 10000000000ull);
	EXPECT_EQ(deliver(stream({ipc(3, IF_MSG_IFD_BULK_NEG_MEDIA, neg)})), 0);
	EXPECT_EQ(dev.ifd_speed, 10000000000ull);
}

// Unit statistics: the reply of one engine.
bytes
ifl_reply(uint32_t index, uint16_t id, uint64_t base)
{
	bytes b;
	put32(b, index);
	put32(b, 0);
	for (int i = 0; i < 8; i++)
		put64(b, base + uint64_t(i));	// offsets 8..71
	put32(b, uint32_t(base));		// 72
	put32(b, 1);				// 76
	put64(b, base * 10);			// 80
	put64(b, base * 100);			// 88
	put16(b, id);
	put16(b, 0);
	return b;
}

struct sent_req {
	uint16_t subtype;
	uint32_t index;
	uint16_t id;
	pfe_peer *to;
};
std::vector<sent_req> questions;

int
capture_questions(pfe_peer *p, mbuf *m)
{
	bytes u(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	for (size_t off = 8; off + 16 <= u.size(); off += 8 + rd16(&u[off + 4])) {
		// The id sits at 4, except in family (8) and circuit (40) questions.
		uint16_t st = rd16(&u[off + 2]);
		size_t at = st == 139 ? 8 : st == 82 ? 40 : 4;
		uint16_t id = off + 8 + at + 2 <= u.size() ? rd16(&u[off + 8 + at]) : 0;
		questions.push_back({st, rd32(&u[off + 8]), id, p});
	}
	return 0;
}

TEST_F(IfPfeRxTest, UnitStatisticsAreTheSumOfTheEnginesRepliesInAnyOrder)
{
	pfe_unit_send = capture_questions;
	// Engines 0 and 1 are asked, the PIC peer not.
	const int orders[][4] = {{0, 1}, {1, 0}};
	for (const auto &order : orders) {
		questions.clear();
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, &unit),
		    0);
		ASSERT_EQ(if_msg_ifl_stats(&unit, 0, req), 0);
		ASSERT_EQ(questions.size(), 2u);
		for (const sent_req &q : questions) {
			EXPECT_EQ(q.subtype, IF_MSG_IFL_STATS);
			EXPECT_EQ(q.index, unit.ifl_index);
			EXPECT_EQ(q.id, req->id);
		}
		uint16_t id = req->id;
		uint16_t stale = uint16_t(id ^ (1u << PFESTAT_GEN_SHIFT));
		// Noise first: an unknown id, a PIC peer never asked.
		EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, stale, 1000))})), 0);
		EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, id, 1000))}), 2), 0);
		// The first engine answers twice; only its first answer counts.
		int first = order[0], second = order[1];
		EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, id, 10 * (first + 1))),
		    ipc(3, 25, ifl_reply(unit.ifl_index, id, 500))}), uint32_t(first)), 0);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
		EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, id,
		    10 * (second + 1)))}), uint32_t(second)), 0);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
		EXPECT_EQ(ifl_pfestat_req_wait(&unit, "test", req), 0);
		ASSERT_NE(unit.ifl_counters, nullptr);
		const auto *c = static_cast<const if_statblk *>(unit.ifl_counters);
		// Engines answered with bases 10 and 20: c0 = reply offset 16
		// (base + 1) of each, c2 = offset 8 (base + 0).
		EXPECT_EQ(c->c[0], 11u + 21u);
		EXPECT_EQ(c->c[2], 10u + 20u);
		EXPECT_EQ(c->c[9], 1000u + 2000u);
		EXPECT_EQ(c->d[0], 30u);
		EXPECT_EQ(c->flags, 0x85u);
		EXPECT_EQ(if_pfestat_drops.no_request, 1u);
		EXPECT_EQ(if_pfestat_drops.unexpected, 2u);
		EXPECT_EQ(unit.ifl_pfestat_req, nullptr);
		if_pfestat_drops = {};
	}
	// A reply after the request is gone changes nothing.
	auto before = *static_cast<const if_statblk *>(unit.ifl_counters);
	EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, questions[0].id, 7))})), 0);
	EXPECT_EQ(memcmp(&before, unit.ifl_counters, sizeof(before)), 0);
	// A reply too short for its counters is refused.
	bytes shortr = ifl_reply(unit.ifl_index, 1, 1);
	shortr.resize(96);
	EXPECT_EQ(deliver(stream({ipc(3, 25, shortr)})), EINVAL);
}

TEST_F(IfPfeRxTest, ALateEngineIsWaitedForAndOneThatNeverAnswersTimesOut)
{
	pfe_unit_send = capture_questions;
	questions.clear();
	pfestat_timo_lifetime = 40;
	static IfPfeRxTest *self;
	self = this;
	// Engine 0 answers some ticks into the wait; engine 1 never does.
	static callout late;
	callout_init(&late, 0);
	callout_reset(&late, 10, [](void *) {
		(void)self->deliver(stream({ipc(3, 25, ifl_reply(self->unit.ifl_index,
		    questions[0].id, 10))}), 0);
	}, nullptr);
	int t0 = ticks;
	EXPECT_EQ(if_pfe_ifl_stats_get(&unit), 0);
	EXPECT_GE(ticks - t0, 40);
	ASSERT_EQ(questions.size(), 2u);
	const auto *c = static_cast<const if_statblk *>(unit.ifl_counters);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->c[0], 11u) << "what arrived";
	EXPECT_EQ(unit.ifl_pfestat_req, nullptr);
	// The latecomer's reply now finds no request.
	EXPECT_EQ(deliver(stream({ipc(3, 25, ifl_reply(unit.ifl_index, questions[1].id, 20))}),
	    1), 0);
	EXPECT_EQ(c->c[0], 11u);
	// No engine holding the object: nothing to wait for, nothing changes.
	for (pfe_peer *p : peers)
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
			r = 0;
	questions.clear();
	t0 = ticks;
	EXPECT_EQ(if_pfe_ifl_stats_get(&unit), 0);
	EXPECT_TRUE(questions.empty());
	EXPECT_EQ(c->c[0], 11u);
}

TEST_F(IfPfeRxTest, TheStatisticsMethodAnswersAUnitGetWithTheEnginesSum)
{
	pfe_unit_send = capture_questions;
	questions.clear();
	static IfPfeRxTest *self;
	self = this;
	// Both engines answer while the reader waits.
	static callout answers;
	callout_init(&answers, 0);
	callout_reset(&answers, 5, [](void *) {
		for (const sent_req &q : questions)
			(void)self->deliver(stream({ipc(3, 25, ifl_reply(q.index, q.id,
			    q.to == self->peers[0] ? 100 : 200))}), peer_index(q.to));
	}, nullptr);
	if_stats_desc desc = {};
	EXPECT_EQ(if_pfe_ifd_stat(&dev, 4, &unit, IFSTAT_KIND_ALL, &desc), 0);
	ASSERT_EQ(questions.size(), 2u);
	ASSERT_EQ(desc.counters, unit.ifl_counters);
	EXPECT_EQ(static_cast<const if_statblk *>(desc.counters)->c[2], 300u);
	// Clears and the kernel's own counters are not the engines'.
	EXPECT_EQ(if_pfe_ifd_stat(&dev, 6, &unit, IFSTAT_KIND_ALL, &desc), -1);
	EXPECT_EQ(if_pfe_ifd_stat(&dev, 4, &unit, IFSTAT_KIND_KERNEL, &desc), -1);
	EXPECT_EQ(questions.size(), 2u);
}

// Device statistics: media counters from an engine type that keeps them.
bytes
ifd_reply(uint32_t index, uint16_t id, uint64_t v)
{
	bytes b;
	put32(b, index);
	b.resize(128, 0);
	while (b.size() < 192)
		put64(b, v);
	put32(b, uint32_t(v));
	put32(b, uint32_t(v));
	while (b.size() < 296)
		put64(b, v);
	put16(b, id);
	put16(b, 0);
	return b;
}

TEST_F(IfPfeRxTest, DeviceStatisticsSumMediaCountersOfTheEngines)
{
	pfe_unit_send = capture_questions;
	questions.clear();
	pfpc_type.stats_flags = 3;
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, 16, 0, nullptr, &dev), EINVAL) << "too small";
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
	ASSERT_EQ(if_msg_ifd_stats(&dev, req), 0);
	ASSERT_EQ(questions.size(), 2u);
	EXPECT_EQ(questions[0].subtype, IF_MSG_IFD_STATS);
	for (int i : {1, 0})
		EXPECT_EQ(deliver(stream({ipc(3, 5, ifd_reply(dev.ifd_index, req->id,
		    uint64_t(100 * (i + 1))))}), uint32_t(i)), 0);
	EXPECT_EQ(ifd_pfestat_req_wait(&dev, "test", req), 0);
	// The counters sit unaligned in the device record: read a copy.
	if_statblk c;
	memcpy(&c, dev.ifd_counters, sizeof(c));
	EXPECT_EQ(c.c[2], 300u);
	EXPECT_EQ(c.c[11], 300u);
	EXPECT_EQ(c.d[1], 300u);
	EXPECT_EQ(c.flags & 0x83, 0x83u);
	pfpc_type.stats_flags = 1;
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Family and circuit statistics: the replies of two engines in every
// order, with noise around them, give the sum once; a reply of the other
// kind, for another object or for a circuit that is gone is dropped.

bytes
iff_reply(uint32_t index, uint16_t id, uint64_t base, bool extra)
{
	bytes b;
	put32(b, index);
	put32(b, 0);
	put16(b, id);
	put16(b, 0);
	put32(b, 0);
	for (int i = 0; i < 8; i++)
		put64(b, base + uint64_t(i));	// offsets 16..79
	put32(b, extra ? 0x2 : 0);		// 80
	return b;
}

bytes
ifvc_reply(uint32_t index, uint32_t key, uint16_t id, uint64_t base)
{
	bytes b;
	put32(b, index);
	put32(b, key);
	for (int i = 0; i < 4; i++)
		put64(b, base + uint64_t(i));	// offsets 8..39
	put16(b, id);
	put16(b, 0);
	return b;
}

struct StatKindsTest : IfPfeRxTest {
	iff fam{};
	ifvc vc{};

	void SetUp() override
	{
		IfPfeRxTest::SetUp();
		fam.iff_af = AF_VPLS;
		fam.iff_gen = 7;
		iff_add(&unit, &fam);
		ifvc_add(&unit, &vc, 0x120034);
		pfe_unit_send = capture_questions;
		questions.clear();
	}
	void TearDown() override
	{
		ifvc_remove(&vc);
		for (void *&b : vc.ifvc_stats)
			if (b != nullptr) {
				free(b, M_IFSTAT);
				b = nullptr;
			}
		iff_remove(&fam);
		if (fam.iff_pfe_counters != nullptr)
			free(fam.iff_pfe_counters, M_IFSTAT);
		IfPfeRxTest::TearDown();
	}
};

TEST_F(StatKindsTest, FamilyAndCircuitRepliesAreSummedOnceInEveryOrder)
{
	// (first engine, second engine, which of them marks its extra
	// counters valid: -1 none).
	const struct { int first, second, extra; } orders[] = {
		{0, 1, -1}, {1, 0, -1}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1}, {1, 0, 1},
	};
	for (const auto &o : orders) {
		SCOPED_TRACE(testing::Message() << o.first << o.second << o.extra);
		questions.clear();
		if_pfestat_drops = {};
		pfestat_req *freq = nullptr, *vreq = nullptr;
		ASSERT_EQ(iff_pfestat_req_alloc(&freq, sizeof(iff_pfestat_req_t), 0, nullptr, &fam),
		    0);
		ASSERT_EQ(ifvc_pfestat_req_alloc(&vreq, sizeof(ifvc_pfestat_req_t), &vc, 0x120034),
		    0);
		ASSERT_EQ(if_msg_iff_stats(&fam, 0, freq), 0);
		ASSERT_EQ(if_msg_ifvc_stats(&unit, &vc, vreq), 0);
		// Both go to the engines whose rules take them: 0 and 1, never
		// the PIC.
		ASSERT_EQ(questions.size(), 4u);
		for (const sent_req &q : questions) {
			EXPECT_NE(q.to, peers[2]);
			EXPECT_EQ(q.index, unit.ifl_index);
		}
		pfestat_req *pending = nullptr;
		EXPECT_EQ(iff_pfestat_req_pending(&fam, &pending), 1);
		EXPECT_EQ(pending, freq);
		EXPECT_EQ(ifvc_pfestat_req_pending(&vc, &pending), 1);
		EXPECT_EQ(pending, vreq);
		uint32_t ui = unit.ifl_index;
		auto fr = [&](int e, uint64_t base) {
			return deliver(stream({ipc(3, 139, iff_reply(ui, freq->id, base, e == o.extra))}),
			    uint32_t(e));
		};
		auto vr = [&](int e, uint32_t key, uint16_t id, uint64_t base) {
			return deliver(stream({ipc(3, 82, ifvc_reply(ui, key, id, base))}), uint32_t(e));
		};
		// Noise: the family id on a circuit reply and the reverse, the
		// PIC never asked, a circuit that does not exist.
		EXPECT_EQ(vr(0, 0x120034, freq->id, 9000), 0);
		EXPECT_EQ(deliver(stream({ipc(3, 139, iff_reply(ui, vreq->id, 9000, true))}), 0), 0);
		EXPECT_EQ(vr(2, 0x120034, vreq->id, 9000), 0);
		EXPECT_EQ(vr(0, 0x999, vreq->id, 9000), EINVAL);
		EXPECT_EQ(if_pfestat_drops.unexpected, 3u);
		// Replies, the first engine's twice.
		int f = o.first, s = o.second;
		uint64_t fb = 100 * uint64_t(f + 1), sb = 100 * uint64_t(s + 1);
		EXPECT_EQ(fr(f, fb), 0);
		EXPECT_EQ(vr(f, 0x120034, vreq->id, fb), 0);
		EXPECT_EQ(fr(f, 5000), 0);
		EXPECT_EQ(vr(f, 0x120034, vreq->id, 5000), 0);
		EXPECT_EQ(pfestat_req_state(freq), PFESTAT_STATE_WAITING);
		EXPECT_EQ(pfestat_req_state(vreq), PFESTAT_STATE_WAITING);
		EXPECT_EQ(vr(s, 0x120034, vreq->id, sb), 0);
		EXPECT_EQ(fr(s, sb), 0);
		EXPECT_EQ(if_pfestat_drops.unexpected, 5u);
		EXPECT_EQ(iff_pfestat_req_wait(&fam, "test", freq), 0);
		EXPECT_EQ(ifvc_pfestat_req_wait(&unit, &vc, "test", vreq), 0);
		EXPECT_EQ(iff_pfestat_req_pending(&fam, &pending), 0);
		// Family: c2..c5 from 32..56 of both; c0, c1, c6, c7 only from
		// the engine that marked them valid.
		ASSERT_NE(fam.iff_pfe_counters, nullptr);
		const auto *fc = static_cast<const iff_statblk *>(fam.iff_pfe_counters);
		EXPECT_EQ(fc->c[2], fb + 2 + sb + 2);
		EXPECT_EQ(fc->c[5], fb + 5 + sb + 5);
		uint64_t eb = o.extra < 0 ? 0 : 100 * uint64_t(o.extra + 1);
		EXPECT_EQ(fc->c[0], o.extra < 0 ? 0 : eb + 0);
		EXPECT_EQ(fc->c[7], o.extra < 0 ? 0 : eb + 7);
		EXPECT_EQ(fc->flags, o.extra < 0 ? 1u : 3u);
		// Circuit: c0 = 16, c1 = 32, c2 = 8, c3 = 24 of both.
		ASSERT_NE(vc.ifvc_stats[2], nullptr);
		const auto *vcc = static_cast<const ifvc_statblk *>(vc.ifvc_stats[2]);
		EXPECT_EQ(vcc->c[0], fb + 1 + sb + 1);
		EXPECT_EQ(vcc->c[1], fb + 3 + sb + 3);
		EXPECT_EQ(vcc->c[2], fb + sb);
		EXPECT_EQ(vcc->c[3], fb + 2 + sb + 2);
		EXPECT_EQ(vcc->flags, 5u);
	}
	// Only VPLS families are asked.
	fam.iff_af = 2;
	pfestat_req *req = nullptr;
	ASSERT_EQ(iff_pfestat_req_alloc(&req, sizeof(iff_pfestat_req_t), 0, nullptr, &fam), 0);
	EXPECT_EQ(if_msg_iff_stats(&fam, 0, req), -1);
	iff_pfestat_req_free(req);
	fam.iff_af = AF_VPLS;
	// Records below the kind's size are refused.
	EXPECT_EQ(iff_pfestat_req_alloc(&req, 40, 0, nullptr, &fam), EINVAL);
	EXPECT_EQ(ifvc_pfestat_req_alloc(&req, 40, &vc, 1), EINVAL);
}

// On a frame-relay device whose channel table has entries the engines
// name a circuit by its channel: the reply is matched through the
// frame-relay layer's channel lookup, and the circuit's number alone no
// longer finds it.
ifvc *the_vc;
constexpr uint32_t THE_CHANNEL = 9;
const fr_dlci_ops fr_by_channel = {
    nullptr, nullptr, nullptr,
    [](ifl *, uint32_t value, int type) { return type == 1 && value == THE_CHANNEL ? the_vc : nullptr; },
    [](const ifvc *) { return THE_CHANNEL; },
};

TEST_F(StatKindsTest, AFrameRelayCircuitIsFoundByItsChannel)
{
	dev.ifd_encaps = IFML_FRAMERELAY;
	dev.ifd_type = 13;
	dev.ifd_hwstate |= IFD_HW_PRESENT;
	ASSERT_EQ(if_pfe_context_alloc(&dev, nullptr, 0), 0);
	ASSERT_EQ(if_pfe_alloc_ifc(&dev, IFC_ALLOC_MAP, nullptr), 0);
	the_vc = &vc;
	const fr_dlci_ops *was = fr_dlci_service;
	fr_dlci_service = &fr_by_channel;
	const uint32_t ui = unit.ifl_index;
	struct {
		const char *what;
		uint16_t nchans;
		uint32_t key;
		int want;
	} rows[] = {
		{"by channel with a table", 1, THE_CHANNEL, 0},
		{"by number with a table", 1, 0x120034, EINVAL},
		{"by number with an empty table", 0, 0x120034, 0},
		{"by channel with an empty table", 0, THE_CHANNEL, EINVAL},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		if_pfe_ifc_of(&dev)->ifc_nchans = r.nchans;
		EXPECT_EQ(if_pfe_ifc_has_chans(&dev), r.nchans != 0);
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifvc_pfestat_req_alloc(&req, sizeof(ifvc_pfestat_req_t), &vc, r.key), 0);
		questions.clear();
		ASSERT_EQ(if_msg_ifvc_stats(&unit, &vc, req), 0);
		ASSERT_EQ(questions.size(), 2u) << "both engines asked";
		EXPECT_EQ(deliver(stream({ipc(3, 82, ifvc_reply(ui, r.key, req->id, 10))}), 0), r.want);
		EXPECT_EQ(deliver(stream({ipc(3, 82, ifvc_reply(ui, r.key, req->id, 10))}), 1), r.want);
		if (r.want == 0) {
			EXPECT_EQ(ifvc_pfestat_req_wait(&unit, &vc, "test", req), 0);
			ASSERT_NE(vc.ifvc_stats[2], nullptr);
			EXPECT_EQ(static_cast<const ifvc_statblk *>(vc.ifvc_stats[2])->c[2], 20u);
		} else {
			EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
			ifvc_pfestat_req_free(req);
		}
	}
	fr_dlci_service = was;
	if_pfe_ifc_of(&dev)->ifc_nchans = 0;
	(void)if_pfe_free_ifc(&dev);
	if_pfe_context_free(&dev);
	dev.ifd_encaps = 0;
	dev.ifd_type = 0;
	dev.ifd_hwstate = 0;
}

TEST_F(StatKindsTest, ACircuitReplacedDuringTheWaitGivesNoSuchObject)
{
	pfestat_timo_lifetime = 20;
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifvc_pfestat_req_alloc(&req, sizeof(ifvc_pfestat_req_t), &vc, 0x120034), 0);
	ASSERT_EQ(if_msg_ifvc_stats(&unit, &vc, req), 0);
	ifvc_remove(&vc);
	ifvc other{};
	ifvc_add(&unit, &other, 0x120034);
	// A reply now names the new circuit: not the one asked about.
	EXPECT_EQ(deliver(stream({ipc(3, 82, ifvc_reply(unit.ifl_index, 0x120034, req->id, 1))}),
	    0), 0);
	EXPECT_EQ(if_pfestat_drops.unexpected, 1u);
	EXPECT_EQ(ifvc_pfestat_req_wait(&unit, &vc, "test", req), ENOENT);
	EXPECT_EQ(other.ifvc_stats[2] == nullptr ||
	    static_cast<const ifvc_statblk *>(other.ifvc_stats[2])->c[0] == 0, true);
	ifvc_remove(&other);
	for (void *b : other.ifvc_stats)
		if (b != nullptr)
			free(b, M_IFSTAT);
	for (void *&b : vc.ifvc_stats)
		if (b != nullptr) {
			free(b, M_IFSTAT);
			b = nullptr;
		}
	ifvc_add(&unit, &vc, 0x120034);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Chip and queue statistics of a device with 16 queues and remaining
// queues: the engines answer the egress queues in pieces, in every
// interleaving; a piece repeated, out of turn or past the queue count is
// never summed, and the request completes only with every last piece.

bytes
qrec(uint64_t v)
{
	bytes b(192, 0);
	auto set64 = [&](size_t off, uint64_t x) {
		for (int i = 0; i < 8; i++)
			b[off + size_t(i)] = uint8_t(x >> (56 - 8 * i));
	};
	set64(80, v);		// q0
	set64(0, 2 * v);	// q3
	b[19] = uint8_t(v);	// u32 at 16: q2
	set64(184, 3 * v);	// q19
	return b;
}

bytes
q_reply(uint32_t dev, uint16_t id, uint32_t qflags, uint16_t first, uint16_t count, uint64_t v)
{
	bytes b;
	put32(b, dev);
	put32(b, 0);
	put32(b, qflags);
	put16(b, id);
	put16(b, 0);
	put32(b, 0xffff);
	put16(b, first);
	put16(b, count);
	put32(b, 0);
	put32(b, 0);
	bytes total = qrec(v * 1000);
	b.insert(b.end(), total.begin(), total.end());
	for (uint16_t k = 0; k < count; k++) {
		bytes r = qrec(v);
		b.insert(b.end(), r.begin(), r.end());
	}
	return b;
}

bytes
quarn_reply(uint32_t dev, uint16_t id, uint32_t v)
{
	bytes b;
	put32(b, dev);
	for (int i = 0; i < 13; i++)
		put32(b, v + uint32_t(i));	// 4..55
	for (int i = 0; i < 7; i++)
		put64(b, 10 * uint64_t(v));	// 56..111
	put32(b, v);
	put16(b, id);
	put16(b, 0);
	return b;
}

const if_pfe_driver plain_driver = {};

struct QueueStatsTest : IfPfeRxTest {
	void SetUp() override
	{
		IfPfeRxTest::SetUp();
		dev.ifd_nqueues = 16;
		dev.ifd_qflags = 0x40;
		dev.ifd_hwstate |= IFD_HW_PRESENT;
		ASSERT_EQ(if_pfe_context_alloc(&dev, &plain_driver, sizeof(if_pfe_context)), 0);
		ASSERT_EQ(ifd_q_stats_alloc(&dev), 0);
		pfe_unit_send = capture_questions;
		questions.clear();
	}
	void TearDown() override
	{
		if_pfe_context_free(&dev);
		IfPfeRxTest::TearDown();
	}
};

TEST_F(QueueStatsTest, PiecesOfEveryEngineAreSummedOnceInEveryInterleaving)
{
	// Steps: engine, subtype, qflags, first, count, what the kernel says,
	// whether the piece is summed.
	struct step { int eng; uint16_t st; uint32_t qflags; uint16_t first, count; int ret;
		bool summed; };
	// A message holds at most 15 queue records, so 16 queues always come
	// in two pieces at least.
	const std::vector<std::vector<step>> orders = {
		{{0, 117, 0, 0, 10, 0, true}, {1, 117, 0, 0, 12, 0, true},
		 {0, 117, 0, 10, 6, 0, true}, {1, 117, 0, 12, 4, 0, true}},
		{{1, 117, 0, 0, 12, 0, true}, {1, 117, 0, 12, 4, 0, true},
		 {0, 117, 0, 0, 10, 0, true}, {0, 117, 0, 0, 10, 0, false},	// repeated piece
		 {0, 117, 0, 10, 6, 0, true}},
		{{0, 117, 0, 10, 6, 0, false},			// out of turn
		 {0, 117, 0, 0, 10, 0, true}, {0, 117, 0, 10, 11, EINVAL, false},	// past 16
		 {1, 117, 0, 0, 12, 0, true}, {0, 117, 0, 10, 6, 0, true},
		 {0, 117, 0, 10, 6, 0, false},			// after its last
		 {1, 117, 0, 12, 4, 0, true}},
	};
	for (size_t o = 0; o < orders.size(); o++) {
		SCOPED_TRACE(o);
		questions.clear();
		if_pfestat_drops = {};
		if_pfe_context *c = if_pfe_ctx(&dev);
		memset(c->pc_cur.pc_egress->qa_q, 0, 224 * 16);
		memset(c->pc_cur.pc_t, 0, sizeof(c->pc_cur.pc_t));
		c->pc_cur.pc_total = {};
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
		ASSERT_EQ(if_msg_ifd_quarn_stats(&dev, req), 0);
		// Chip, egress and remaining questions to engines 0 and 1.
		ASSERT_EQ(questions.size(), 6u);
		uint16_t id = req->id;
		uint32_t di = dev.ifd_index;
		for (int e : {0, 1}) {
			EXPECT_EQ(deliver(stream({ipc(3, 53, quarn_reply(di, id, 100 * uint32_t(e + 1)))}),
			    uint32_t(e)), 0);
			for (uint16_t first : {0, 8})
				EXPECT_EQ(deliver(stream({ipc(3, 117, q_reply(di, id, 0x100, first, 8, 7))}),
				    uint32_t(e)), 0);
		}
		uint32_t summed[2] = {};
		uint32_t drops = 0;
		for (const step &s : orders[o]) {
			EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
			uint64_t v = uint64_t(s.eng + 1);
			EXPECT_EQ(deliver(stream({ipc(3, s.st, q_reply(di, id, s.qflags, s.first, s.count,
			    v))}), uint32_t(s.eng)), s.ret);
			if (s.summed)
				summed[s.eng] += s.count;
			else if (s.ret == 0)
				drops++;
		}
		EXPECT_EQ(if_pfestat_drops.unexpected, drops);
		EXPECT_EQ(summed[0], 16u);
		EXPECT_EQ(summed[1], 16u);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
		EXPECT_EQ(ifd_pfestat_req_wait(&dev, "test", req), 0);
		// Published: every egress queue has engine 1's 1 and engine 2's 2.
		const if_pfe_qarray *eg = c->pc_cur.pc_egress;
		for (int qn = 0; qn < 16; qn++) {
			EXPECT_EQ(eg->qa_q[qn].q[0], 3u) << qn;
			EXPECT_EQ(eg->qa_q[qn].q[2], 3u) << qn;
			EXPECT_EQ(eg->qa_q[qn].q[3], 6u) << qn;
			EXPECT_EQ(eg->qa_q[qn].q[19], 9u) << qn;
		}
		// The device total comes with each engine's first egress piece.
		EXPECT_EQ(c->pc_cur.pc_total.q[0], 3000u);
		EXPECT_EQ(c->pc_cur.pc_remaining->qa_q[15].q[0], 14u);
		// Chip counters: t1 from u32 12 (v + 2), t9 from u64 72.
		EXPECT_EQ(c->pc_cur.pc_t[1], 102u + 202u);
		EXPECT_EQ(c->pc_cur.pc_t[9], 3000u);
	}
}

// A device configured with no queues (as the services cards' devices
// are) still has its chip counters asked for and published; chassis
// queues it has none to ask for.
struct NoQueueStatsTest : IfPfeRxTest {
	void SetUp() override
	{
		IfPfeRxTest::SetUp();
		dev.ifd_nqueues = 0;
		dev.ifd_hwstate |= IFD_HW_PRESENT;
		ASSERT_EQ(if_pfe_context_alloc(&dev, &plain_driver, sizeof(if_pfe_context)), 0);
		pfe_unit_send = capture_questions;
		questions.clear();
	}
	void TearDown() override
	{
		if_pfe_context_free(&dev);
		IfPfeRxTest::TearDown();
	}
};

TEST_F(NoQueueStatsTest, ChipCountersComeWithoutQueues)
{
	if_pfe_context *c = if_pfe_ctx(&dev);
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
	EXPECT_EQ(if_msg_ifd_chassis_q_stats(&dev, req), EINVAL);
	ASSERT_EQ(if_msg_ifd_quarn_stats(&dev, req), 0);
	ASSERT_NE(c->pc_tmp, nullptr);
	EXPECT_EQ(c->pc_tmp->pc_egress, nullptr) << "no queue arrays for no queues";
	EXPECT_EQ(c->pc_tmp->pc_chassis, nullptr);
	const uint16_t id = req->id;
	const uint32_t di = dev.ifd_index;
	for (int e : {0, 1}) {
		EXPECT_EQ(deliver(stream({ipc(3, 53, quarn_reply(di, id, 100 * uint32_t(e + 1)))}),
		    uint32_t(e)), 0);
		EXPECT_EQ(deliver(stream({ipc(3, 117, q_reply(di, id, 0, 0, 0, 1))}), uint32_t(e)), 0);
	}
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(ifd_pfestat_req_wait(&dev, "test", req), 0);
	// Published as with queues: t1 from u32 12 (v + 2), t9 from u64 72.
	EXPECT_EQ(c->pc_cur.pc_t[1], 102u + 202u);
	EXPECT_EQ(c->pc_cur.pc_t[9], 3000u);
	EXPECT_EQ(c->pc_cur.pc_egress, nullptr);
}

TEST_F(QueueStatsTest, TheSumOfCounterArraysTakesOnlyTheCommonCountersUnlessAll)
{
	if_pfe_qarray *a = if_pfe_queue_counters_alloc(M_IFSTAT, 2);
	if_pfe_qarray *sum = if_pfe_queue_counters_alloc(M_IFSTAT, 2);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(sum, nullptr);
	for (int i = 0; i < 2; i++)
		for (uint64_t &x : a->qa_q[i].q)
			x = 5;
	EXPECT_EQ(if_add_pfe_q_counters_sum(sum, a, nullptr, 0), 2u);
	EXPECT_EQ(sum->qa_q[1].q[0], 5u);
	EXPECT_EQ(sum->qa_q[1].q[2], 0u) << "q2 only with all";
	EXPECT_EQ(if_add_pfe_q_counters_sum(sum, a, a, 1), 2u);
	EXPECT_EQ(sum->qa_q[1].q[0], 15u);
	EXPECT_EQ(sum->qa_q[1].q[2], 10u);
	free(a, M_IFSTAT);
	free(sum, M_IFSTAT);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A request relayed to the other chassis carries the routing-socket
// message being served, whole: a message in many buffers is pulled up
// first, one that cannot be is refused with 40 and nothing is sent.

std::vector<std::pair<uint16_t, bytes>> relayed;

int
capture_payloads(pfe_peer *, mbuf *m)
{
	bytes u(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	for (size_t off = 8; off + 8 <= u.size(); off += 8 + rd16(&u[off + 4]))
		relayed.push_back({rd16(&u[off + 2]),
		    bytes(u.begin() + long(off) + 8, u.begin() + long(off) + 8 + rd16(&u[off + 4]))});
	return 0;
}

TEST_F(IfPfeRxTest, ARelayedRequestCarriesItsMessageInOneBufferOrIsRefused)
{
	pfe_unit_send = capture_payloads;
	// (message length, piece size, device or unit form, result)
	const struct { size_t len; size_t piece; bool unit; int ret; } cases[] = {
		{80, 37, false, 0}, {80, 80, false, 0}, {120, 7, true, 0},
		{3000, 200, false, EMSGSIZE}, {40, 40, true, EMSGSIZE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.len << " " << c.piece << " " << c.unit);
		relayed.clear();
		bytes msg(c.len);
		for (size_t i = 0; i < c.len; i++)
			msg[i] = uint8_t(i * 7 + 1);
		msg[6] = 6;	// a clear
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
		mbuf *m = chain(msg, c.piece);
		int e = c.unit ? if_msg_ifl_lcc_stats(&unit, req, &m) :
		    if_msg_ifd_lcc_stats(&dev, req, &m);
		EXPECT_EQ(e, c.ret);
		if (c.ret != 0) {
			EXPECT_TRUE(relayed.empty());
			if (m != nullptr)
				m_freem(m);
			ifd_pfestat_req_free(req);
			continue;
		}
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->len, int(c.len)) << "one buffer";
		m_freem(m);
		ASSERT_EQ(relayed.size(), 2u) << "engines 0 and 1";
		size_t at = c.unit ? 52 : 46;
		for (const auto &[st, pl] : relayed) {
			EXPECT_EQ(st, c.unit ? 137 : 136);
			ASSERT_GE(pl.size(), c.len);
			uint16_t id, mark;
			memcpy(&id, &pl[at], 2);
			memcpy(&mark, &pl[at + 2], 2);
			EXPECT_EQ(id, req->id);
			EXPECT_EQ(mark, 3);
			EXPECT_EQ(pl[6], 4) << "a clear is passed on as a get";
			bytes rest(pl.begin() + long(at) + 4, pl.begin() + long(c.len));
			EXPECT_TRUE(std::equal(rest.begin(), rest.end(), msg.begin() + long(at) + 4));
		}
		// The closes of both engines are due.
		EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 0));
		EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 1));
		ifd_pfestat_req_free(req);
	}
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
	mbuf *none = nullptr;
	EXPECT_EQ(if_msg_ifd_lcc_stats(&dev, req, &none), EINVAL);
	ifd_pfestat_req_free(req);
}

// A media module's round passes on the routing-socket request it serves:
// its message goes out as above; the kernel's own asking, or a request
// without a message, passes nothing on.
TEST_F(IfPfeRxTest, TheServedRequestsMessageIsWhatARoundRelays)
{
	pfe_unit_send = capture_payloads;
	bytes msg(80);
	for (size_t i = 0; i < msg.size(); i++)
		msg[i] = uint8_t(i + 3);
	uint8_t type = 0, flags = 0;
	void *addi = nullptr;
	// (served, with a message, its piece size, result, engines told); a
	// message in pieces stays the socket's and is refused.
	struct {
		bool serving, with_msg;
		size_t piece;
		int ret;
		size_t relayed;
	} const cases[] = {{true, true, 80, 0, 2}, {true, true, 37, EMSGSIZE, 0},
	    {true, false, 80, 0, 0}, {false, false, 80, 0, 0}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.serving << c.with_msg << c.piece);
		relayed.clear();
		mbuf *m = c.with_msg ? chain(msg, c.piece) : nullptr;
		mbuf *const came = m;
		net_request nr = {nullptr, [](void *, int, int) { return 1; },
		    [](void *, void *, int) { return 1; }, false, &type, &flags, &addi, &m};
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &dev), 0);
		{
			net_serving_scope serving(c.serving ? &nr : nullptr);
			EXPECT_EQ(if_msg_ifd_lcc_stats(&dev, req), c.ret);
		}
		EXPECT_EQ(m, came) << "the message is left where it was";
		ASSERT_EQ(relayed.size(), c.relayed);
		for (const auto &[st, pl] : relayed) {
			EXPECT_EQ(st, 136);
			ASSERT_GE(pl.size(), msg.size());
			uint16_t id;
			memcpy(&id, &pl[46], 2);
			EXPECT_EQ(id, req->id);
			EXPECT_TRUE(std::equal(msg.begin(), msg.begin() + 46, pl.begin()));
		}
		EXPECT_EQ(pfestat_req_expects(req, 20, 7, 0, 0), c.relayed != 0);
		if (m != nullptr)
			m_freem(m);
		ifd_pfestat_req_free(req);
	}
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// The generic methods: their refusals, and a circuit's get answered with
// the engines' sum, or after the lifetime with what arrived.
TEST_F(StatKindsTest, TheGenericMethodsRefuseWhatTheyDoNotServeAndAnswerWithTheSum)
{
	if_stats_desc desc = {};
	EXPECT_EQ(ifd_get_traffic_stats(nullptr, 4, &desc, &dev), EOPNOTSUPP);
	EXPECT_EQ(ifd_get_traffic_stats(nullptr, 3, &desc, nullptr), ENOENT);
	// A device that is not engine-backed is answered from its block
	// without a question.
	EXPECT_EQ(ifd_get_traffic_stats(nullptr, 3, &desc, &dev), 0);
	EXPECT_EQ(desc.counters, dev.ifd_counters);
	EXPECT_TRUE(questions.empty());
	// A unit of a device scheduling per unit needs its queue statistics.
	dev.ifd_linkflags = 0x0010;
	EXPECT_EQ(if_pfe_iflstat(&dev, 4, &unit, nullptr, &desc), -1);
	dev.ifd_linkflags = 0;
	EXPECT_TRUE(questions.empty());

	// A circuit: engine 0 answers at once, engine 1 in the first round
	// only.
	pfestat_timo_lifetime = 30;
	static StatKindsTest *self;
	self = this;
	for (int round = 0; round < 2; round++) {
		questions.clear();
		static int r;
		r = round;
		static callout answers;
		callout_init(&answers, 0);
		callout_reset(&answers, 3, [](void *) {
			for (const sent_req &q : questions) {
				if (q.subtype != IF_MSG_IFVC_STATS || (r == 1 && q.to == self->peers[1]))
					continue;
				(void)self->deliver(stream({ipc(3, 82, ifvc_reply(q.index, 0x120034,
				    q.id,
				    q.to == self->peers[0] ? 10 : 20))}), peer_index(q.to));
			}
		}, nullptr);
		int t0 = ticks;
		EXPECT_EQ(if_pfe_vcstats(&unit, 4, &vc, nullptr, 0x120034), 0);
		const auto *c = static_cast<const ifvc_statblk *>(vc.ifvc_stats[2]);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->c[2], round == 0 ? 30u : 10u) << "round " << round;
		if (round == 1)
			EXPECT_GE(ticks - t0, 30) << "waited for the lifetime";
	}
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

std::vector<std::vector<int>> stp_calls;	// {kind, index, a, b}

// Hands one message, as ipc() builds it, to its family's handler as the
// receive path does once the header is read.
int
handle_one(pfe_peer *peer, const bytes &msg)
{
	auto *h = reinterpret_cast<ipc_msg_hdr *>(if_pfe_msg);
	h->type = rd16(&msg[0]);
	h->subtype = rd16(&msg[2]);
	h->length = rd16(&msg[4]);
	h->marker = msg[6];
	h->error = msg[7];
	memcpy(h + 1, msg.data() + 8, h->length);
	pfe_ipc_handler_t fn = pfe_ipc_handler_get(h->type);
	if (fn == nullptr) {
		ADD_FAILURE() << "no handler for type " << h->type;
		return -1;
	}
	return fn(peer, h, reinterpret_cast<const uint8_t *>(h + 1), h->length);
}

} // namespace

TEST_F(IfPfeRxTest, OtherFamiliesAreCheckedLoggedAndDroppedWithoutTheirService)
{
	cninit();
	if_pfe_family_stats = {};
	struct row {
		const char *what;
		bytes msg;
		int result;
		uint16_t dropped_type;	// 0: nothing counted as dropped
		const char *log;	// a line the family writes, or null
	};
	bytes l2tp_ok, l2tp_ver, l2tp_len;
	for (bytes *b : {&l2tp_ok, &l2tp_ver, &l2tp_len}) {
		put16(*b, b == &l2tp_ver ? 0x0002 : 0x0001);
		put16(*b, b == &l2tp_len ? 9 : 4);
		put32(*b, 0xdeadbeef);
	}
	const row rows[] = {
	    // An answer no question of this kernel waits for.
	    {"firewall statistics", ipc(11, 5, key(1, 40)), ENOENT, 0, nullptr},
	    {"firewall of a subtype it does not serve", ipc(11, 2, key(1)), EOPNOTSUPP, 0, nullptr},
	    {"firewall failure", ipc(11, 1, key(1), 6), 0, 0,
		"DFW_PFE: add/change for filter  failed due to lack of memory space."},
	    {"firewall error of another kind", ipc(11, 2, key(1), 5), 0, 0,
		"DFW_PFE: msg type 11 subtype 2 opcode 161 failed (err 5)"},
	    // A fair-queue answer shorter than its 400 bytes.
	    {"class of service", ipc(15, 11, key(1, 32)), EINVAL, 0, nullptr},
	    {"class of service, unexpected", ipc(15, 40, key(1)), 0, 0,
		"rt_pfe_cos_msg_handler: Unexpected message 40"},
	    {"class of service failure", ipc(15, 1, key(1), 5), 0, 0, "RT_COS: COS IPC op 1"},
	    {"monitoring report shorter than a state reply", ipc(19, 8, key(1, 44)), EINVAL, 0,
		nullptr},
	    {"monitoring, other subtype", ipc(19, 2, key(1)), EOPNOTSUPP, 0, nullptr},
	    {"PIC control failure", ipc(21, 9, key(1), 3), EINVAL, 0, "PIC returns err 3"},
	    {"PIC IPsec event", ipc(21, 19, key(1, 16)), 0, 21, "no services-PIC IPsec service"},
	    {"PIC acknowledgement is not taken here", ipc(21, 13, key(1, 12)), EOPNOTSUPP, 0, nullptr},
	    {"L2TP event", ipc(24, 5, l2tp_ok), 0, 24, "no L2TP service"},
	    {"L2TP of another version", ipc(24, 5, l2tp_ver), EINVAL, 0,
		"Version mismatch in the for async message fron KELVAD expected: 0:1, received 0:2"},
	    {"L2TP of a wrong length", ipc(24, 5, l2tp_len), EINVAL, 0,
		"Invalid length in the async message from l2tp KELVAD"},
	    {"L2TP of another subtype", ipc(24, 4, l2tp_ok), EOPNOTSUPP, 0, nullptr},
	    {"collector report", ipc(25, 17, key(1, 192)), 0, 25, "no flow-collector service"},
	    {"collector, other subtype", ipc(25, 3, key(1)), EOPNOTSUPP, 0, nullptr},
	    {"generic configuration reply", ipc(27, 4, key(9)), 0, 0, nullptr},
	    {"generic configuration statistics cut short", ipc(27, 17, key(9, 64)), EINVAL, 0,
		nullptr},
	    {"aggregator", ipc(28, 7, key(1, 800)), 0, 28, "no flow-aggregator service"},
	    {"aggregator, other subtype", ipc(28, 6, key(1)), EOPNOTSUPP, 0, nullptr},
	    {"opaque", ipc(30, 1, key(1, 20)), 0, 30, "no asynchronous opaque service"},
	    {"STP failure", ipc(31, 2, key(1), 4), 0, 0, "STP: STP IPC op 2 (EpochClear) failed"},
	    {"STP, unexpected", ipc(31, 9, key(1)), 0, 0, "stp_pfe_msg_handler: Unexpected message 9"},
	    {"STP epoch clear", ipc(31, 2, key(0x00070102)), 0, 31, "no spanning-tree service"},
	};
	for (const row &r : rows) {
		host_console_clear();
		if_pfe_family_stats = {};
		if_pfe_family_drop_limit = {};
		EXPECT_EQ(handle_one(peers[0], r.msg), r.result) << r.what;
		for (uint16_t t = 0; t < IPC_NTYPES; t++)
			EXPECT_EQ(if_pfe_family_stats.dropped[t], t == r.dropped_type && t != 0 ? 1u : 0u)
			    << r.what << ": type " << t;
		if (r.log != nullptr)
			EXPECT_NE(strstr(host_console_text(), r.log), nullptr)
			    << r.what << ": " << host_console_text();
	}
}

struct pic_event_seen {
	uint8_t type;
	uint16_t subtype;
	bytes data;
	bool operator==(const pic_event_seen &) const = default;
};
std::vector<pic_event_seen> pic_events;

void
pic_event_fake(uint8_t type, uint16_t subtype, const uint8_t *data, uint32_t len)
{
	pic_events.push_back({type, subtype, bytes(data, data + len)});
}

// What a card sends up reaches the routing socket as it came: the IPsec
// payload, the L2TP event without its version and length, the opaque
// payload with its subtype; refused messages and query replies nobody
// waits for reach no one.
TEST_F(IfPfeRxTest, PicEventsReachTheRoutingSocketUnchanged)
{
	rts_pic_event_report = pic_event_fake;
	bytes event = {1, 2, 3, 4, 5};
	auto l2tp = [&](uint16_t version, uint16_t dlen, const bytes &data) {
		bytes b;
		put16(b, version);
		put16(b, dlen);
		b.insert(b.end(), data.begin(), data.end());
		return b;
	};
	struct row {
		const char *what;
		bytes msg;
		int result;
		std::vector<pic_event_seen> seen;
	};
	const row rows[] = {
	    {"IPsec", ipc(21, 19, key(0x0a0b0c0d, 16)), 0, {{54, 19, key(0x0a0b0c0d, 16)}}},
	    {"IPsec, empty", ipc(21, 19, {}), 0, {{54, 19, {}}}},
	    {"L2TP", ipc(24, 5, l2tp(0x0001, 5, event)), 0, {{57, 5, event}}},
	    {"L2TP, empty", ipc(24, 5, l2tp(0x0001, 0, {})), 0, {{57, 5, {}}}},
	    {"L2TP cut short", ipc(24, 5, {0, 1}), EINVAL, {}},
	    {"L2TP longer than it says", ipc(24, 5, l2tp(0x0001, 4, event)), EINVAL, {}},
	    {"L2TP of version 0:2", ipc(24, 5, l2tp(0x0002, 5, event)), EINVAL, {}},
	    {"opaque", ipc(30, 4, key(7, 20)), 0, {{79, 4, key(7, 20)}}},
	    // Answers to queries no one waits for are dropped, not reported.
	    {"opaque reply nobody waits for", ipc(30, 5, key(7, 20)), 0, {}},
	    {"opaque reply of the other kind", ipc(30, 8, key(7, 20)), 0, {}},
	};
	for (const row &r : rows) {
		pic_events.clear();
		if_pfe_family_stats = {};
		EXPECT_EQ(handle_one(peers[2], r.msg), r.result) << r.what;
		EXPECT_EQ(pic_events, r.seen) << r.what;
		for (uint32_t t = 0; t < IPC_NTYPES; t++)
			EXPECT_EQ(if_pfe_family_stats.dropped[t], 0u) << r.what << ": type " << t;
	}
	rts_pic_event_report = nullptr;
}

// The three messages, built over a dirty buffer: header, fixed part,
// the payload and its zeroed padding, nothing written past the length.
TEST(PicEventMessages, LayoutsLengthsAndPadding)
{
	struct row {
		uint8_t type, version;
		uint32_t fixlen, len;
	} rows[] = {
	    {54, 89, 28, 0}, {54, 89, 28, 5}, {54, 89, 28, 8}, {57, 90, 28, 1}, {57, 90, 28, 4},
	    {79, 88, 32, 0}, {79, 88, 32, 3}, {79, 88, 32, 65535},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "type " << int(r.type) << " length " << r.len);
		bytes data(r.len);
		for (uint32_t i = 0; i < r.len; i++)
			data[i] = uint8_t(i * 7 + 1);
		uint32_t want = r.fixlen + ((r.len + 3) & ~3u);
		bytes buf(want + 8, 0xAA);
		uint32_t mlen, put;
		if (r.type == 54) {
			mlen = rts_kelvad_ipsecmlen(1, r.len);
			put = rts_kelvad_ipsecmput(1, 9, data.data(), r.len, buf.data());
		} else if (r.type == 57) {
			mlen = rts_l2tp_async_mlen(1, r.len);
			put = rts_l2tp_async_mput(1, 9, data.data(), r.len, buf.data());
		} else {
			mlen = rts_async_opaque_mlen(1, r.len);
			put = rts_async_opaque_mput(1, 9, 0x1234, data.data(), r.len, buf.data());
		}
		ASSERT_EQ(mlen, want);
		ASSERT_EQ(put, want);
		uint32_t msglen, seq;
		uint16_t fixlen;
		memcpy(&msglen, &buf[8], 4);
		memcpy(&seq, &buf[12], 4);
		memcpy(&fixlen, &buf[20], 2);
		EXPECT_EQ(buf[4], r.version);
		EXPECT_EQ(buf[5], r.type);
		EXPECT_EQ(buf[6], 1);
		EXPECT_EQ(buf[7], 0) << "flags";
		EXPECT_EQ(msglen, want);
		EXPECT_EQ(seq, 9u);
		EXPECT_EQ(fixlen, r.fixlen);
		EXPECT_EQ(buf[22], 0);
		if (r.type == 79) {
			uint32_t flags, plen;
			memcpy(&flags, &buf[24], 4);
			memcpy(&plen, &buf[28], 4);
			EXPECT_EQ(buf[23], 0x34) << "the subtype's low byte";
			EXPECT_EQ(flags, 0u);
			EXPECT_EQ(plen, r.len);
		} else {
			uint16_t plen;
			memcpy(&plen, &buf[24], 2);
			EXPECT_EQ(plen, r.len);
			EXPECT_EQ(buf[26], 0);
			EXPECT_EQ(buf[27], 0);
		}
		EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin() + r.fixlen));
		for (uint32_t i = r.fixlen + r.len; i < want; i++)
			EXPECT_EQ(buf[i], 0) << "padding byte " << i;
		for (uint32_t i = want; i < buf.size(); i++)
			EXPECT_EQ(buf[i], 0xAA) << "byte " << i << " past the message";
	}
}

size_t
console_lines()
{
	size_t n = 0;
	for (const char *c = host_console_text(); *c != 0; c++)
		n += *c == '\n';
	return n;
}

// An engine's spanning-tree messages write no line unless STP debugging
// is on (a full state batch wrote more than the log ring holds), and the
// lines of messages dropped for want of a service are throttled while
// every one is counted.
TEST_F(IfPfeRxTest, EngineMessagesDoNotFloodTheLog)
{
	cninit();
	constexpr uint32_t entries = 400;
	bytes batch;
	put16(batch, uint16_t(entries));
	for (uint32_t i = 0; i < entries; i++) {
		put16(batch, uint16_t(i + 1));
		put16(batch, 0x000d);
		for (uint8_t b : {1, 2, 3, 0})
			batch.push_back(b);
	}
	bytes clear;
	put16(clear, 3); clear.push_back(4); clear.push_back(5);
	auto run = [&](const bytes &msg) { return handle_one(peers[0], msg); };
	if_pfe_stp_hooks = {
	    [](rts_ifstate_client *, uint16_t, uint8_t, uint8_t) {},
	    [](rts_ifstate_client *, uint16_t, uint8_t) {},
	    [](rts_ifstate_client *, uint16_t, uint8_t) {},
	};
	const int saved_debug = stp_kernel_debug;
	struct row {
		const char *what;
		int debug;
		bytes msg;
		size_t lines;
	};
	const row rows[] = {
	    {"a full state batch", 0, ipc(31, 6, batch), 0},
	    {"an epoch clear", 0, ipc(31, 2, clear), 0},
	    {"a latest clear", 0, ipc(31, 4, clear), 0},
	    {"a block completion", 0, ipc(31, 5, clear), 0},
	    {"a full state batch, debugging", 1, ipc(31, 6, batch), entries + 1},
	    {"an epoch clear, debugging", 1, ipc(31, 2, clear), 1},
	};
	for (const row &r : rows) {
		stp_kernel_debug = r.debug;
		host_console_clear();
		EXPECT_EQ(run(r.msg), 0) << r.what;
		EXPECT_EQ(console_lines(), r.lines) << r.what << ": " << host_console_text();
	}
	stp_kernel_debug = saved_debug;
	if_pfe_stp_hooks = {};

	// Without the service: a batch is one line, and a flood of dropped
	// messages of any family is counted in full behind a throttled line.
	if_pfe_family_drop_limit = {};
	host_console_clear();
	EXPECT_EQ(run(ipc(31, 6, batch)), 0);
	EXPECT_EQ(console_lines(), 1u) << host_console_text();
	if_pfe_family_stats = {};
	if_pfe_family_drop_limit = {};
	host_console_clear();
	for (int i = 0; i < 200; i++) {
		EXPECT_EQ(run(ipc(30, 1, key(1, 20))), 0);
		EXPECT_EQ(run(ipc(31, 2, clear)), 0);
	}
	EXPECT_EQ(if_pfe_family_stats.dropped[30], 200u);
	EXPECT_EQ(if_pfe_family_stats.dropped[31], 200u);
	EXPECT_LE(console_lines(), size_t(rts_badmsg_log_pps)) << "the routing socket's rate";
	EXPECT_GE(console_lines(), 1u);
}

// Spanning-tree messages naming no peer, and state batches whose length
// is not their count's, are refused every one behind a limited line: an
// engine repeating one wrote a line each.
TEST_F(IfPfeRxTest, RefusedSpanningTreeMessagesAreLoggedAtTheLimitedRate)
{
	cninit();
	bytes clear;
	put16(clear, 3); clear.push_back(4); clear.push_back(5);
	bytes one;
	put16(one, 1);
	for (int i = 0; i < 8; i++)
		one.push_back(0);
	bytes wrong;
	put16(wrong, 2);	// two entries announced, one carried
	for (int i = 0; i < 8; i++)
		wrong.push_back(0);
	struct row {
		const char *what;
		bool with_peer;
		bytes msg;
		const char *line;
	} rows[] = {
	    {"an epoch clear of no peer", false, ipc(31, 2, clear), "no peer with index"},
	    {"a block completion of no peer", false, ipc(31, 5, clear), "no peer with index"},
	    {"a state batch of no peer", false, ipc(31, 6, one), "no peer with index"},
	    {"a state batch of the wrong length", true, ipc(31, 6, wrong), "expect 18 got 10"},
	};
	ASSERT_GT(rts_badmsg_log_pps, 0);
	const int saved = ticks;
	int now = 200000;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		now += 10 * hz;
		ticks = now;
		host_console_clear();
		for (int i = 0; i < 200; i++)
			EXPECT_EQ(handle_one(r.with_peer ? peers[0] : nullptr, r.msg), 0);
		const std::string text = host_console_text();
		EXPECT_NE(text.find(r.line), std::string::npos) << text;
		EXPECT_LE(console_lines(), size_t(rts_badmsg_log_pps)) << text;
		EXPECT_GE(console_lines(), 1u);
		ticks = now + hz;	// the next second
		host_console_clear();
		EXPECT_EQ(handle_one(r.with_peer ? peers[0] : nullptr, r.msg), 0);
		EXPECT_EQ(console_lines(), 1u) << host_console_text();
	}
	ticks = saved;
}

// What a card or an engine sends as often as it likes (error replies,
// malformed L2TP events, types a card may not send, unknown types,
// malformed streams, answers to no question) is counted every time
// behind a line at the routing socket's rate: each wrote a line apiece.
TEST_F(IfPfeRxTest, RefusedPeerMessagesAreCountedAndLoggedAtTheLimitedRate)
{
	cninit();
	const uint32_t engine = 0, card = 2;
	bytes opaque_head(12, 0);	// request id 0: no question has it
	struct row {
		const char *what;
		uint32_t from;
		bytes msg;
		const uint32_t *counter;
		const char *line;
	} rows[] = {
	    {"a card's error reply", card, stream({ipc(21, 1, {}, 3)}),
		&if_pfe_pic_drops.error_replies, "PIC returns err 3"},
	    {"an L2TP event of version 0:2", card, stream({ipc(24, 5, {0, 2, 0, 0})}),
		&if_pfe_pic_drops.l2tp_bad_version, "Version mismatch"},
	    {"an L2TP event longer than it says", card, stream({ipc(24, 5, {0, 1, 0, 4})}),
		&if_pfe_pic_drops.l2tp_bad_length, "Invalid length in the async message"},
	    {"a type no card may send", card, stream({ipc(9, 1, {})}),
		&if_pfe_rx_stats.pic_refused_types, "Received msg type 9 from PIC"},
	    {"an unknown type", engine, stream({ipc(63, 1, {})}), &if_pfe_rx_stats.unknown_types,
		"recvd unknown message 63"},
	    {"a stream longer than its messages", engine, stream({ipc(10, 1, {})}, 8),
		&if_pfe_rx_stats.bad_streams, "malformed stream"},
	    {"an opaque answer to no question", engine, stream({ipc(30, 5, opaque_head)}),
		&pfe_query_drops.stray_replies, "Could not get req"},
	};
	ASSERT_GT(rts_badmsg_log_pps, 0);
	const int saved = ticks;
	int now = 300000;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		now += 10 * hz;
		ticks = now;
		const uint32_t before = *r.counter;
		host_console_clear();
		for (int i = 0; i < 200; i++)
			(void)deliver(r.msg, r.from);
		const std::string text = host_console_text();
		EXPECT_EQ(*r.counter - before, 200u) << "every one counted";
		EXPECT_NE(text.find(r.line), std::string::npos) << text;
		EXPECT_LE(console_lines(), size_t(rts_badmsg_log_pps)) << text;
	}
	ticks = saved;
}

TEST_F(IfPfeRxTest, EnginesSpanningTreeReportsReachItsCode)
{
	stp_calls.clear();
	if_pfe_stp_hooks = {
	    [](rts_ifstate_client *, uint16_t i, uint8_t a, uint8_t b) { stp_calls.push_back({1, i, a, b}); },
	    [](rts_ifstate_client *, uint16_t i, uint8_t e) { stp_calls.push_back({4, i, e, 0}); },
	    [](rts_ifstate_client *, uint16_t i, uint8_t s) { stp_calls.push_back({8, i, s, 0}); },
	};
	bytes state;
	put16(state, 2);
	for (auto [index, flags, from, to, seq] :
	     std::vector<std::tuple<uint16_t, uint16_t, uint8_t, uint8_t, uint8_t>>{
		 {5, 0x000d, 1, 2, 3}, {6, 0x0004, 0, 9, 0}}) {
		put16(state, index);
		put16(state, flags);
		state.push_back(from);
		state.push_back(to);
		state.push_back(seq);
		state.push_back(0);
	}
	bytes short_state = state;
	short_state.pop_back();
	bytes clear, latest, block;
	put16(clear, 3); clear.push_back(4); clear.push_back(5);
	put16(latest, 3); latest.push_back(0); latest.push_back(7);
	put16(block, 3); block.push_back(9); block.push_back(0);
	// One stream: each report in turn, a bad PFE state among them, and a
	// media report after them all that is still applied.
	dev.ifd_ifflags = 0;
	EXPECT_EQ(deliver(stream({ipc(31, 2, clear), ipc(31, 4, latest), ipc(31, 5, block),
	    ipc(31, 6, short_state), ipc(31, 6, state), ipc(3, IF_MSG_IFD_MDOWN, key(dev.ifd_index))})),
	    0);
	EXPECT_EQ(stp_calls, (std::vector<std::vector<int>>{{1, 3, 4, 5}, {4, 3, 7, 0}, {8, 3, 9, 0},
	    {1, 5, 1, 2}, {4, 5, 2, 0}, {8, 5, 3, 0}, {4, 6, 9, 0}}));
	EXPECT_TRUE(down(dev)) << "the stream went on after the other families";
	if_pfe_stp_hooks = {};
}

} // namespace kernel

// ----- MAC statistics and the learned-address database

namespace kernel {
namespace {

const if_pfe_driver mac_drv = {nullptr, nullptr, nullptr};

struct MacStatsTest : IfPfeRxTest {
	pfestat_req *slot = nullptr;	// the media module's pending MAC request

	void SetUp() override
	{
		IfPfeRxTest::SetUp();
		ASSERT_EQ(if_pfe_context_alloc(&dev, &mac_drv, sizeof(if_pfe_context)), 0);
		dev.ifd_hwstate |= IFD_HW_PRESENT;
		relayed.clear();
		pfe_unit_send = capture_payloads;
	}
	void TearDown() override
	{
		if_pfe_context_free(&dev);
		IfPfeRxTest::TearDown();
	}
	int reply(uint16_t subtype, const bytes &payload, uint32_t li)
	{
		bytes b = ipc(3, subtype, payload);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(b.data());
		h->type = 3;
		h->subtype = subtype;
		h->length = uint16_t(payload.size());
		return if_pfe_msg_ifd_mac_reply(&dev, h, li);
	}
};

// The fields of the MAC statistics record by width, as the engines send
// them (big-endian) and as the reader gets them (host order).
struct mac_field {
	uint16_t at;
	uint8_t width;
};
constexpr mac_field mac_fields[] = {
	{0, 8}, {10, 2}, {12, 4}, {16, 8}, {40, 8}, {48, 4}, {52, 4}, {56, 8}, {64, 8}, {72, 4},
	{76, 4}, {80, 8}, {184, 8}, {192, 4}, {196, 4}, {200, 8}, {208, 8}, {216, 4}, {220, 4},
	{224, 8}, {296, 8},
};

uint64_t
mac_value(uint16_t at, uint64_t base)
{
	return base + at;
}

bytes
mac_reply(uint32_t dev, uint16_t id, uint64_t base)
{
	bytes b(IF_MSG_MACSTATS_LEN, 0);
	auto put = [&](size_t at, uint64_t v, int width) {
		for (int i = 0; i < width; i++)
			b[at + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
	};
	put(0, dev, 4);
	put(4, id, 2);
	for (const mac_field &f : mac_fields)
		put(8 + f.at, mac_value(f.at, base), f.width);
	b[8 + 8] = 0xee;	// reserved bytes stay as sent
	return b;
}

uint64_t
host_field(const uint8_t *rec, const mac_field &f)
{
	uint64_t v = 0;
	memcpy(&v, rec + f.at, f.width);
	return v;
}

TEST_F(MacStatsTest, TheQuestionCarriesTheSelectorAndTheLastReplyIsKeptInEveryOrder)
{
	for (auto order : {std::pair{0u, 1u}, std::pair{1u, 0u}}) {
		relayed.clear();
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_macstat_req_alloc(&req, 67, &dev), EINVAL) << "below the device kind";
		ASSERT_EQ(ifd_macstat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
		uint8_t rec[IF_MACSTATS_REC_LEN] = {};
		uint64_t sel = 0x0102030405060708ull;
		uint16_t chan = 0x0abc;
		memcpy(rec, &sel, 8);
		memcpy(rec + 10, &chan, 2);
		rec[100] = 0x55;	// not the question's
		ASSERT_EQ(if_msg_get_ifdmacstats(&dev, rec, req), 0);
		ASSERT_EQ(relayed.size(), 2u) << "both engines of the slot, not the PIC";
		for (const auto &[st, pl] : relayed) {
			EXPECT_EQ(st, IF_MSG_IFD_MAC_STATS);
			ASSERT_EQ(pl.size(), IF_MSG_MACSTATS_LEN);
			bytes want(IF_MSG_MACSTATS_LEN, 0);
			bytes head = {0, 0, 0, uint8_t(dev.ifd_index), uint8_t(req->id >> 8),
				uint8_t(req->id), 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x0a, 0xbc};
			std::copy(head.begin(), head.end(), want.begin());
			EXPECT_EQ(pl, want);
		}
		uint16_t id = req->id;
		// Noise: a stale id, the PIC never asked, a short reply, another
		// device's reply.
		EXPECT_EQ(reply(126, mac_reply(dev.ifd_index, uint16_t(id ^ 0x400), 1), 0), 0);
		EXPECT_EQ(reply(126, mac_reply(dev.ifd_index, id, 1), 2), 0);
		bytes shortr = mac_reply(dev.ifd_index, id, 1);
		shortr.resize(IF_MSG_MACSTATS_LEN - 1);
		EXPECT_EQ(reply(126, shortr, 0), EINVAL);
		EXPECT_EQ(if_pfestat_drops.no_request, 1u);
		EXPECT_EQ(if_pfestat_drops.unexpected, 1u);
		EXPECT_EQ(if_pfestat_drops.bad_length, 1u);
		// An oversized reply is read up to its record.
		bytes big = mac_reply(dev.ifd_index, id, 1000 * (order.first + 1));
		big.resize(400, 0x77);
		EXPECT_EQ(reply(126, big, order.first), 0);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
		EXPECT_EQ(reply(126, mac_reply(dev.ifd_index, id, 500), order.first), 0)
		    << "a repeated answer is dropped";
		EXPECT_EQ(reply(126, mac_reply(dev.ifd_index, id, 1000 * (order.second + 1)),
		    order.second), 0);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
		const auto *rq = reinterpret_cast<const ifd_macstat_req_t *>(req);
		for (const mac_field &f : mac_fields)
			EXPECT_EQ(host_field(rq->rec, f), mac_value(f.at, 1000 * (order.second + 1)))
			    << "field at " << f.at;
		EXPECT_EQ(rq->rec[8], 0xee);
		pfestat_req_ref(req);
		EXPECT_EQ(ifd_macstat_req_wait(&dev, "test", req, &slot), 0);
		EXPECT_EQ(slot, nullptr);
		pfestat_req_unref(req);
		if_pfestat_drops = {};
	}
}

bytes
macdb_reply(uint32_t dev, uint16_t id, uint16_t count, uint16_t word)
{
	bytes b(IF_MSG_MACDB_LEN, 0);
	auto put = [&](size_t at, uint64_t v, int width) {
		for (int i = 0; i < width; i++)
			b[at + size_t(i)] = uint8_t(v >> (8 * (width - 1 - i)));
	};
	put(0, dev, 4);
	put(4, id, 2);
	put(8, count, 2);
	put(10, word, 2);
	for (uint32_t e = 0; e < 12; e++)
		for (size_t part : {size_t(16), size_t(592)}) {
			size_t at = part + 48 * e;
			for (int k = 0; k < 5; k++)
				put(at + 8 * size_t(k), 0x1000 * (e + 1) + uint64_t(k) + part, 8);
			put(at + 40, 0xa0 + e, 4);
			put(at + 44, 0xb0 + e, 2);
		}
	return b;
}

TEST_F(MacStatsTest, TheDatabasePageTakesTheEntriesTheReplyCountsAndRefusesTooMany)
{
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_macstat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
	if_macdb_page page = {};
	page.word = 0x4123;
	ASSERT_EQ(if_msg_get_ifdmacdb(&dev, &page, req), 0);
	ASSERT_EQ(relayed.size(), 2u);
	for (const auto &[st, pl] : relayed) {
		EXPECT_EQ(st, IF_MSG_IFD_MACDB_STATS);
		ASSERT_EQ(pl.size(), IF_MSG_MACDB_LEN);
		EXPECT_EQ(rd32(&pl[0]), dev.ifd_index);
		EXPECT_EQ(rd16(&pl[4]), req->id);
		EXPECT_EQ(rd16(&pl[10]), 0x4123);
		EXPECT_TRUE(std::all_of(pl.begin() + 12, pl.end(), [](uint8_t v) { return v == 0; }));
	}
	uint16_t id = req->id;
	EXPECT_EQ(reply(125, macdb_reply(dev.ifd_index, id, 13, 0), 0), EINVAL)
	    << "more than a page holds";
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	EXPECT_EQ(reply(125, macdb_reply(dev.ifd_index, id, 2, 0x8007), 1), 0);
	EXPECT_EQ(reply(125, macdb_reply(dev.ifd_index, id, 3, 0x0009), 0), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	const auto &pg = reinterpret_cast<const ifd_macstat_req_t *>(req)->page;
	EXPECT_EQ(pg.count, 3);
	EXPECT_EQ(pg.word, 0x0009);
	EXPECT_EQ(pg.ifd_index, dev.ifd_index);
	for (uint32_t e = 0; e < 3; e++) {
		uint64_t v;
		uint32_t w;
		uint16_t h;
		memcpy(&v, pg.part_a[e] + 32, 8);
		memcpy(&w, pg.part_b[e] + 40, 4);
		memcpy(&h, pg.part_b[e] + 44, 2);
		EXPECT_EQ(v, 0x1000 * (e + 1) + 4 + 16);
		EXPECT_EQ(w, 0xa0 + e);
		EXPECT_EQ(h, 0xb0 + e);
	}
	pfestat_req_destroy(req);
}

TEST_F(MacStatsTest, ClearsNameTheDeviceOrTheUnitAndWaitForNothing)
{
	struct row {
		bool db;
		int whole;
		uint32_t index;
		uint16_t len;
	};
	const row rows[] = {
		{true, 1, dev.ifd_index, IF_MSG_CLEAR_MACDB_LEN},
		{true, 0, unit.ifl_index, IF_MSG_CLEAR_MACDB_LEN},
		{false, 1, dev.ifd_index, IF_MSG_CLEAR_MACSTATS_LEN},
		{false, 0, unit.ifl_index, IF_MSG_CLEAR_MACSTATS_LEN},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.db << " " << r.whole);
		relayed.clear();
		const uint32_t words[3] = {0x55667788, 0x11223344, 0x9c};
		EXPECT_EQ(r.db ? if_pfe_ifd_clear_macdb(&dev, &unit, words, r.whole) :
		    if_pfe_ifd_clear_macstats(&dev, &unit, r.whole), 0);
		ASSERT_EQ(relayed.size(), 2u);
		const bytes &pl = relayed[0].second;
		EXPECT_EQ(relayed[0].first, r.db ? 170 : 171);
		ASSERT_EQ(pl.size(), r.len);
		EXPECT_EQ(rd32(&pl[0]), r.index);
		if (r.db) {
			EXPECT_EQ(pl[8], 0x9c);
			EXPECT_EQ(pl[9], r.whole);
			EXPECT_EQ(rd32(&pl[16]), 0x11223344u);
			EXPECT_EQ(rd32(&pl[20]), 0x55667788u);
		} else {
			EXPECT_EQ(pl[8], r.whole);
		}
	}
	relayed.clear();
	EXPECT_EQ(if_msg_clear_ifdmacstats(&dev, nullptr, 0, nullptr), EINVAL) << "no unit";
	EXPECT_TRUE(relayed.empty());
	// A clear records no reply to wait for.
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_macstat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
	ASSERT_EQ(if_msg_clear_ifdmacdb(&dev, &unit, 1, 2, 0, req), 0);
	EXPECT_FALSE(pfestat_req_expects(req, 3, 170, 0, 0));
	EXPECT_EQ(ifd_macstat_req_wait(&dev, "test", req, &slot), 0) << "completes at once";
}

TEST_F(MacStatsTest, TheMethodRefusesASecondReaderAndAnswersWithWhatArrived)
{
	uint8_t rec[IF_MACSTATS_REC_LEN] = {};
	EXPECT_EQ(if_pfe_ifd_macstats(&dev, 4, &unit, 1, rec, &slot), -1) << "kernel counters";
	EXPECT_EQ(if_pfe_ifd_macstats(&dev, 4, nullptr, 0, rec, &slot), -1) << "no unit";
	EXPECT_TRUE(relayed.empty());
	pfestat_req *busy = nullptr;
	ASSERT_EQ(ifd_macstat_req_alloc(&busy, IFD_PFESTAT_REQ_MIN, &dev), 0);
	slot = busy;
	EXPECT_EQ(if_pfe_ifd_macstats(&dev, 4, &unit, 0, rec, &slot), EBUSY);
	slot = nullptr;
	pfestat_req_destroy(busy);
	// Engine 1 answers some ticks into the wait, engine 0 never.
	pfestat_timo_lifetime = 40;
	static MacStatsTest *self;
	self = this;
	static callout late;
	callout_init(&late, 0);
	callout_reset(&late, 10, [](void *) {
		uint16_t id = rd16(&relayed[0].second[4]);
		(void)self->reply(126, mac_reply(self->dev.ifd_index, id, 7000), 1);
	}, nullptr);
	int t0 = ticks;
	EXPECT_EQ(if_pfe_ifd_macstats(&dev, 4, &unit, 2, rec, &slot), 0);
	EXPECT_GE(ticks - t0, 40);
	EXPECT_EQ(slot, nullptr);
	for (const mac_field &f : mac_fields)
		EXPECT_EQ(host_field(rec, f), mac_value(f.at, 7000)) << "field at " << f.at;
}

TEST_F(MacStatsTest, MacQuestionsRelayedToTheOtherChassisKeepAClear)
{
	struct row {
		bool db;
		uint8_t op;
		bool close_expected;
	};
	const row rows[] = {{true, 4, true}, {true, 6, false}, {false, 4, true}, {false, 6, false}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.db << " op " << int(r.op));
		relayed.clear();
		bytes msg(r.db ? 68 : 352, 0x11);
		msg[6] = r.op;
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_macstat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
		mbuf *m = chain(msg, 50);
		ASSERT_EQ(r.db ? if_msg_macdb_lcc_stats(&dev, req, &m) :
		    if_msg_macstats_lcc_stats(&dev, req, &m), 0);
		m_freem(m);
		ASSERT_EQ(relayed.size(), 2u);
		const auto &[st, pl] = relayed[0];
		EXPECT_EQ(st, r.db ? 143 : 144);
		size_t at = r.db ? 46 : 348;
		uint16_t id;
		memcpy(&id, &pl[at], 2);
		EXPECT_EQ(id, req->id);
		if (r.db) {
			uint32_t mark;
			memcpy(&mark, &pl[at + 2], 4);
			EXPECT_EQ(mark, 3u);
		} else {
			uint16_t mark;
			memcpy(&mark, &pl[at + 2], 2);
			EXPECT_EQ(mark, 3u);
		}
		EXPECT_EQ(pl[6], r.op) << "the operation is passed on as it is";
		EXPECT_EQ(pfestat_req_expects(req, 20, 7, 0, 0), r.close_expected);
		ifd_macstat_req_free(req, &dev);
	}
}

// A path request keeps no pending pointer and knows a replaced device.
TEST_F(MacStatsTest, APathRequestWaitKnowsAReplacedDevice)
{
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifvp_pfestat_req_alloc(&req, 60, &dev), EINVAL);
	ASSERT_EQ(ifvp_pfestat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
	EXPECT_EQ(ifvp_pfestat_req_wait(&dev, "test", req), 0) << "nothing expected";
	ASSERT_EQ(ifvp_pfestat_req_alloc(&req, IFD_PFESTAT_REQ_MIN, &dev), 0);
	dev.ifd_gen++;
	EXPECT_EQ(ifvp_pfestat_req_wait(&dev, "test", req), ENOENT);
	EXPECT_EQ(dev.ifd_pfestat_req, nullptr);
}

} // namespace
} // namespace kernel

// ----- the layer-2 policer reply and the statistics buffer check

namespace kernel {
namespace {

bytes
l2pol_reply(uint32_t unit, uint16_t id, uint64_t base)
{
	bytes b;
	put32(b, unit);
	put32(b, 0);
	for (int i = 0; i < 10; i++)
		put64(b, base + uint64_t(i));
	put16(b, id);
	put16(b, 0);
	return b;
}

TEST_F(IfPfeRxTest, PolicerRepliesFillTheUnitsRecordAndCompleteTheirRequest)
{
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, &unit), 0);
	ASSERT_EQ(pfestat_req_expect(req, 3, 169, unit.ifl_index, 0x3), 0);
	uint16_t id = req->id;
	bytes shortr = l2pol_reply(unit.ifl_index, id, 1);
	shortr.resize(IF_MSG_IFL_L2POL_REPLY_LEN - 1);
	EXPECT_EQ(deliver(stream({ipc(3, 169, shortr)})), EINVAL);
	EXPECT_EQ(unit.ifl_polstats, nullptr);
	EXPECT_EQ(deliver(stream({ipc(3, 169, l2pol_reply(unit.ifl_index, id, 100))}), 1), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	EXPECT_EQ(deliver(stream({ipc(3, 169, l2pol_reply(unit.ifl_index, id, 900))}), 2), 0)
	    << "the PIC was not asked";
	EXPECT_EQ(deliver(stream({ipc(3, 169, l2pol_reply(unit.ifl_index, id, 200))}), 0), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	ASSERT_NE(unit.ifl_polstats, nullptr);
	uint64_t c[11] = {};
	memcpy(c, unit.ifl_polstats, IFSTAT_POLICER_LEN);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(c[i], 200u + uint64_t(i)) << "counter " << i;
	EXPECT_EQ(c[10], 0u);
	EXPECT_EQ(if_pfestat_drops.unexpected, 1u);
	EXPECT_EQ(ifl_pfestat_req_wait(&unit, "test", req), 0);
	free(unit.ifl_polstats, M_IFLPOLSTAT);
	unit.ifl_polstats = nullptr;
}

TEST(IfPfeTlvCheck, AStatisticsBlockLongerThanTheBufferStopsTheSystem)
{
	if_pfe_context c = {};
	const struct {
		uint32_t room, length;
		bool stops;
	} rows[] = {{100, 100, false}, {100, 0, false}, {0, 5000, false}, {100, 101, true}};
	for (const auto &r : rows) {
		c.pc_stat_tlv_len = r.room;
		host_reset_panic();
		bool stopped = false;
		std::string msg;
		try {
			if_pfe_check_tlv_buffer_overflow("if_pfe_test", &c, r.length);
		} catch (const host_panic &p) {
			stopped = true;
			msg = p.message;
		}
		EXPECT_EQ(stopped, r.stops) << r.room << " " << r.length;
		if (r.stops)
			EXPECT_NE(msg.find("if_pfe_test - Stats length[101] > tlv_stat buffer[100]"),
			    std::string::npos) << msg;
	}
	host_reset_panic();
}

} // namespace
} // namespace kernel

// ----- queue statistics of an aggregate, asked of its members

namespace kernel {
namespace {

bytes
member_q_reply(uint32_t agg, uint16_t id, uint32_t member, uint16_t first, uint16_t count,
    uint64_t v)
{
	bytes b = q_reply(agg, id, 0, first, count, v);
	b[16] = uint8_t(member >> 24);
	b[17] = uint8_t(member >> 16);
	b[18] = uint8_t(member >> 8);
	b[19] = uint8_t(member);
	return b;
}

TEST_F(QueueStatsTest, AnAggregateAsksTheMembersOfItsFirstSlotsAndSumsTheirQueues)
{
	ifd agg{};
	strcpy(agg.ifd_name, "ae0");
	agg.ifd_type = 29;
	agg.ifd_nqueues = 16;
	agg.ifd_hwstate |= IFD_HW_PRESENT;
	ASSERT_EQ(ifd_attach(&agg), 0);
	ASSERT_EQ(if_pfe_context_alloc(&agg, &plain_driver, sizeof(if_pfe_context)), 0);
	ASSERT_EQ(ifd_q_stats_alloc(&agg), 0);
	ae_bundle bundle{};
	agg.ifd_ae = &bundle;
	pfestat_req *req = nullptr;
	// No members: only the chip question.
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &agg), 0);
	ASSERT_EQ(if_msg_ifd_quarn_stats(&agg, req), 0);
	EXPECT_EQ(questions.size(), 2u);
	ifd_pfestat_req_free(req);
	// A member in slot 2 is asked; one in slot 9 is past the eight links.
	bundle.ae_children[2].acr_child = &dev;
	bundle.ae_children[9].acr_child = &other;
	questions.clear();
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, &agg), 0);
	ASSERT_EQ(if_msg_ifd_quarn_stats(&agg, req), 0);
	std::vector<sent_req> qs;
	for (const sent_req &q : questions)
		if (q.subtype != 53)
			qs.push_back(q);
	ASSERT_EQ(qs.size(), 2u) << "117 for the one member, to engines 0 and 1";
	for (const sent_req &q : qs) {
		EXPECT_EQ(q.subtype, 117);
		EXPECT_EQ(q.index, agg.ifd_index);
	}
	uint16_t id = req->id;
	uint32_t ai = agg.ifd_index, mi = dev.ifd_index;
	for (uint32_t e : {0u, 1u})
		EXPECT_EQ(deliver(stream({ipc(3, 53, quarn_reply(ai, id, 5))}), e), 0);
	// Engine 0 in two pieces, engine 1 in one (its first piece repeated).
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 0, 10, 1))}), 0), 0);
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 0, 10, 2))}), 1), 0);
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 0, 10, 2))}), 1), 0);
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, other.ifd_index, 0, 6,
	    9))}), 0), 0) << "a member not asked";
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 10, 7, 1))}), 0), EINVAL)
	    << "past the member's 16 queues";
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 10, 6, 1))}), 0), 0);
	EXPECT_EQ(deliver(stream({ipc(3, 117, member_q_reply(ai, id, mi, 10, 6, 2))}), 1), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(ifd_pfestat_req_wait(&agg, "test", req), 0);
	const if_pfe_qarray *eg = if_pfe_ctx(&agg)->pc_cur.pc_egress;
	ASSERT_NE(eg, nullptr);
	for (int qn = 0; qn < 16; qn++)
		EXPECT_EQ(eg->qa_q[qn].q[0], 3u) << qn;
	EXPECT_EQ(if_msg_agg_ifd_queue_stats(&dev, req, nullptr), EINVAL) << "not an aggregate";
	agg.ifd_ae = nullptr;
	if_pfe_context_free(&agg);
	ifd_detach(&agg);
}

} // namespace
} // namespace kernel

// ----- optics and link information

namespace kernel {
namespace {

TEST(IfPfeOptics, TheLinkBlockIsCopiedWordByWordWithAtMostFourLanes)
{
	uint8_t reply[IF_PFE_OPTICS_REPLY_LEN];
	auto put = [&](uint32_t at, uint32_t v) { memcpy(reply + at, &v, 4); };
	for (uint32_t at = 0; at < sizeof(reply); at += 4)
		put(at, 0x10000 + at);
	// (reply's lane count, lanes copied)
	const std::pair<uint32_t, uint32_t> rows[] = {{0, 0}, {2, 2}, {4, 4}, {9, 4}};
	for (auto [count, copied] : rows) {
		put(124, count);
		if_pfe_optics_info info;
		memset(&info, 0xaa, sizeof(info));
		ASSERT_EQ(if_pfe_optics_link_info_ipc(reply, &info), 0);
		EXPECT_EQ(info.oi_w0, 0x0000);		// low half of 0x10000
		EXPECT_EQ(info.oi_w120, 0x0078);
		const uint32_t head[] = {212, 216, 4, 8, 12, 20, 16};
		for (int i = 0; i < 7; i++)
			EXPECT_EQ(info.oi_head[i], 0x10000 + head[i]) << i;
		EXPECT_EQ(info.oi_w24[0], 0x10000u + 24);
		EXPECT_EQ(info.oi_w24[11], 0x10000u + 68);
		EXPECT_EQ(info.oi_w88[3], 0x10000u + 100);
		EXPECT_EQ(info.oi_w72[0], 0x10000u + 72);
		EXPECT_EQ(info.oi_w104[3], 0x10000u + 116);
		EXPECT_EQ(info.oi_lanes, count);
		for (uint32_t l = 0; l < IF_PFE_OPTICS_LANES; l++)
			for (uint32_t w = 0; w < 5; w++)
				EXPECT_EQ(info.oi_lane[l].ol_w[w],
				    l < copied ? 0x10000 + 132 + 20 * l + 4 * w : 0xaaaaaaaau)
				    << count << " lane " << l << " word " << w;
	}
	if_pfe_optics_info info;
	EXPECT_EQ(if_pfe_optics_link_info_ipc(nullptr, &info), EINVAL);
	EXPECT_EQ(if_pfe_optics_link_info_ipc(reply, nullptr), EINVAL);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A circuit's request goes to the other chassis only when its device is
// not in this one.
TEST_F(IfPfeRxTest, ACircuitRequestIsRelayedOnlyForADeviceElsewhere)
{
	pfe_unit_send = capture_payloads;
	ifvc vc{};
	vc.ifvc_ifl = &unit;
	bytes msg(120, 0x21);
	msg[6] = 6;	// a clear
	for (bool here : {true, false}) {
		SCOPED_TRACE(here);
		relayed.clear();
		if (!here)
			ASSERT_EQ(if_pfe_context_alloc(&dev, &mac_drv, sizeof(if_pfe_context)), 0);
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifvc_pfestat_req_alloc(&req, sizeof(ifvc_pfestat_req_t), &vc, 7), 0);
		mbuf *m = chain(msg, 30);
		EXPECT_EQ(if_msg_ifvc_lcc_stats(&unit, &vc, req, &m), 0);
		m_freem(m);
		if (here) {
			EXPECT_TRUE(relayed.empty());
		} else {
			ASSERT_EQ(relayed.size(), 2u);
			const auto &[st, pl] = relayed[1];
			EXPECT_EQ(st, 140);
			uint16_t id, mark;
			memcpy(&id, &pl[96], 2);
			memcpy(&mark, &pl[98], 2);
			EXPECT_EQ(id, req->id);
			EXPECT_EQ(mark, 3);
			EXPECT_EQ(pl[6], 4) << "a clear is passed on as a get";
			EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 1));
		}
		ifvc_pfestat_req_free(req);
	}
	if_pfe_context_free(&dev);
}


// What the media driver of an alarm test sees of each message.
std::vector<std::tuple<uint16_t, uint32_t, bytes>> alarms_seen;
int
alarm_driver_ipc(ifd *, void *reply, int)
{
	auto *h = static_cast<const ipc_msg_hdr *>(reply);
	const auto *p = reinterpret_cast<const uint8_t *>(h + 1);
	uint32_t index;
	memcpy(&index, p, 4);
	alarms_seen.emplace_back(h->subtype, index, bytes(p + 4, p + IF_PFE_ALARM_ENTRY_LEN));
	return 0;
}
const if_pfe_driver alarm_drv = {nullptr, alarm_driver_ipc, nullptr};

// A single alarm message comes in the engine's byte order: its driver
// reads the device index and the seven words in host order, the kinds as
// sent, whichever the subtype; an entry cut short reaches no driver.
TEST_F(IfPfeRxTest, AnAlarmEntryReachesTheDriverInHostOrder)
{
	ASSERT_EQ(if_pfe_context_alloc(&dev, &alarm_drv, sizeof(if_pfe_context)), 0);
	alarms_seen.clear();
	struct row {
		uint16_t subtype;
		size_t len;
		int result;
	} rows[] = {
		{IF_MSG_IFD_ALARM_ASSERT, 40, 0},
		{IF_MSG_IFD_ALARM_CLEAR, 40, 0},
		{IF_MSG_IFD_ALARM_ASSERT, 44, 0},	// a longer one: the entry is read
		{IF_MSG_IFD_ALARM_ASSERT, 39, EINVAL},
		{IF_MSG_IFD_ALARM_CLEAR, 12, EINVAL},
	};
	size_t served = 0;
	for (const row &r : rows) {
		SCOPED_TRACE(r.len);
		bytes pl;
		put32(pl, dev.ifd_index);
		for (uint8_t k : {0, 4, 6, 9, 1, 2, 3})
			pl.push_back(k);
		pl.push_back(0);
		for (uint32_t i = 0; i < 7; i++)
			put32(pl, 0x01020300u + i);
		pl.resize(r.len, 0xee);
		const uint32_t shorts = if_pfe_rx_stats.short_payloads;
		EXPECT_EQ(deliver(stream({ipc(3, r.subtype, pl)})), r.result);
		if (r.result != 0) {
			EXPECT_EQ(alarms_seen.size(), served);
			EXPECT_EQ(if_pfe_rx_stats.short_payloads, shorts + 1);
			continue;
		}
		ASSERT_EQ(alarms_seen.size(), ++served);
		const auto &[st, index, entry] = alarms_seen.back();
		EXPECT_EQ(st, r.subtype);
		EXPECT_EQ(index, dev.ifd_index);
		EXPECT_EQ(bytes(entry.begin(), entry.begin() + 8), (bytes{0, 4, 6, 9, 1, 2, 3, 0}));
		for (uint32_t i = 0; i < 7; i++) {
			uint32_t w;
			memcpy(&w, entry.data() + 8 + 4 * i, 4);
			EXPECT_EQ(w, 0x01020300u + i) << "word " << i;
		}
	}
	if_pfe_context_free(&dev);
}

} // namespace
} // namespace kernel
