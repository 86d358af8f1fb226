// The monitoring relay: configuration messages to the engine that hosts
// an instance's unit (and nothing while unresolved), the delete from a
// deleted record's identity, the engines' state replies matched to their
// queries, unsolicited reports, and the query slots' bounds.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/ifs_monitor_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/families/pfe_monitor.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_wire.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
MALLOC_DECLARE(M_MONITORING);
MALLOC_DECLARE(M_MONITOR_QUERY);

namespace {

using namespace pfetest;

// What the routing socket would be told.
std::vector<std::vector<uint8_t>> delivered;
std::vector<uint32_t> reported;
const rts_monitor_ops fake_hooks = {
	nullptr, nullptr, nullptr, nullptr,
	[](int, const mon_state_reply *r) { reported.push_back(r->query); },
	[](socket *, mbuf *m) {
		std::vector<uint8_t> b(m_pkthdr(m).len);
		m_copydata(m, 0, int(b.size()), b.data());
		m_freem(m);
		delivered.push_back(b);
	},
};

// A resolved instance on FPC 0, hung on a record as the routing socket
// would make it.
struct instance {
	mon_node node{};
	rts_monitor_ifstate rec{};
	instance()
	{
		strcpy(node.key.name, "ms-0/0/0");
		node.key.unit = 2;
		node.key.monitor_type = 1;
		node.key.instance_key = 0x0a0b0c0d;
		node.ifd_index = 9;
		node.ifl_index = 77;
		node.resolved = 1;
		node.p.count = 1;
		node.p.dplen[0] = 32;
		node.p.dport[0] = 2055;
		node.p.dst[0][0] = 10;
		node.p.active_timeout = 60;
		node.p.sample_rate = 1000;
		strcpy(node.p.text, "flows");
		node.ifs = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &node.ifs;
	}
};

struct PfeMonitorTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			for (malloc_type *t : {M_IFSTATE, M_MONITORING, M_MONITOR_QUERY})
				malloc_init(t);
		});
	}

	void SetUp() override
	{
		delivered.clear();
		reported.clear();
		pfe_monitor_init();
		rts_monitor_hooks = &fake_hooks;
		ASSERT_TRUE(fresh_engines());
		p = online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		for (int st = 0; st < 14; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_MONITOR].stype_mode[st] = 4;
	}

	void TearDown() override
	{
		pfe_monitor_flush();
		rts_monitor_hooks = nullptr;
		pfe_peer_free(p);
		pfe_listener_init();
	}

	std::vector<wire_msg> flushed()
	{
		return flushed_from(p);
	}

	int reply(uint16_t subtype, uint16_t slot, uint16_t seq, uint32_t flags, uint8_t error = 0)
	{
		uint8_t payload[MON_STATE_REPLY_LEN] = {};
		payload[3] = 0x42;
		payload[7] = 9;
		payload[11] = uint8_t(flags);
		payload[12] = uint8_t(slot >> 8);
		payload[13] = uint8_t(slot);
		payload[14] = uint8_t(seq >> 8);
		payload[15] = uint8_t(seq);
		ipc_msg_hdr h = {IPC_MSG_TYPE_MONITOR, subtype, MON_STATE_REPLY_LEN, 0, error};
		return mon_pfe_msg_handler(p, &h, payload, sizeof payload);
	}

	// A query waiting in a slot, as a state request leaves it, sent to the
	// fixture's engine unless another mask is given.
	uint32_t pending_query(uint16_t seq, uint32_t flags, uint64_t sendmask = 0)
	{
		uint32_t index;
		mon_query *q;
		EXPECT_EQ(mon_query_alloc(&index, &q), 0);
		q->so = reinterpret_cast<socket *>(fake_socket);
		q->request = static_cast<uint8_t *>(malloc(44, M_MONITOR_QUERY, M_WAITOK | M_ZERO));
		q->request[6] = 4;
		q->request[12] = uint8_t(seq);
		q->request_len = 44;
		q->seq = seq;
		q->flags = flags;
		q->sendmask = sendmask != 0 ? sendmask : 1ull << pfe_peer_listener_index(p);
		q->sent = ticks;
		return index;
	}
};

TEST_F(PfeMonitorTest, TheHostingEngineGetsTheConfigurationBigEndian)
{
	instance in;
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_ADD, &in.rec.ifs, &in.node.ifs), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, IPC_MSG_TYPE_MONITOR);
	EXPECT_EQ(w[0].subtype, IPC_MON_ADD);
	ASSERT_EQ(w[0].length, IPC_MON_CFG_LEN);
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd32(q), 9u);
	EXPECT_EQ(rd32(q + 4), 77u);
	EXPECT_EQ(rd32(q + 16), 0x0a0b0c0du);
	EXPECT_STREQ(reinterpret_cast<const char *>(q + 20), "flows");
	EXPECT_EQ(rd16(q + 76), 60);
	EXPECT_EQ(q[85], 1) << "monitor type";
	EXPECT_EQ(rd32(q + 100), 1000u);
	EXPECT_EQ(rd32(q + 108), 1u);
	EXPECT_EQ(q[112], 10);
	EXPECT_EQ(rd16(q + 240), 32);
	EXPECT_EQ(rd16(q + 256), 2055);

	// The unit went away: the engine is told to delete; with no indexes
	// at all, nothing is said.
	in.node.resolved = 0;
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_CHG, &in.rec.ifs, &in.node.ifs), 1);
	in.node.ifd_index = MON_IFD_UNRESOLVED;
	in.node.ifl_index = MON_IFL_UNRESOLVED;
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_CHG, &in.rec.ifs, &in.node.ifs), 1);
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_ADD, &in.rec.ifs, &in.node.ifs), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IPC_MON_DELETE);
}

TEST_F(PfeMonitorTest, TheDeleteIsBuiltFromTheRecordsIdentity)
{
	instance in;
	mon_del_ident id;
	mon_del_ident_fill(&id, &in.node);
	in.rec.del = &id;
	in.rec.ifs.rts_ifs_ptr = nullptr;	// the instance is gone
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_DEL, &in.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IPC_MON_DELETE);
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 77u);
	EXPECT_EQ(rd32(w[0].payload.data() + 16), 0x0a0b0c0du);
	// An engine that does not take monitoring is told nothing.
	for (int st = 0; st < 14; st++)
		p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_MONITOR].stype_mode[st] = 0;
	EXPECT_EQ(monitor_pfe_update(p, IFS_OP_DEL, &in.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());
}

TEST_F(PfeMonitorTest, StateRepliesReachTheirQueryOnly)
{
	const uint32_t slot = pending_query(5, 0x1);
	struct row {
		const char *what;
		uint16_t subtype, slot, seq;
		uint32_t flags;
		int want;
	} rows[] = {
		{"another sequence", IPC_MON_REPLY, uint16_t(slot), 6, 0x1, ENOENT},
		{"the clear slot", IPC_MON_REPLY, MON_QUERY_CLEAR_SLOT, 5, 0x1, ENOENT},
		{"other blocks", IPC_MON_REPLY, uint16_t(slot), 5, 0x3, ENOENT},
		{"an unknown subtype", 7, uint16_t(slot), 5, 0x1, EOPNOTSUPP},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(reply(c.subtype, c.slot, c.seq, c.flags), c.want);
	}
	// A query sent to another peer only: this engine's reply with the
	// right slot and sequence is dropped, and the query still waits.
	const uint64_t other = 1ull << ((pfe_peer_listener_index(p) + 1) % PFE_LISTENERS);
	const uint32_t elsewhere = pending_query(7, 0x1, other);
	EXPECT_EQ(reply(IPC_MON_REPLY, uint16_t(elsewhere), 7, 0x1), ENOENT);
	EXPECT_NE(mon_query_lookup(elsewhere, 7), nullptr);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(reply(IPC_MON_REPLY, uint16_t(slot), 5, 0x1), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].size(), 44u + 24);
	EXPECT_EQ(delivered[0][5], RTS_MON_STATE_TYPE);
	EXPECT_EQ(delivered[0][12], 5) << "the request's sequence";
	EXPECT_EQ(mon_query_lookup(slot, 5), nullptr) << "an answered query frees its slot";
	EXPECT_EQ(reply(IPC_MON_REPLY, uint16_t(slot), 5, 0x1), ENOENT) << "answered once";
	// A failed engine message is logged and taken; an unsolicited
	// report goes to the listeners.
	EXPECT_EQ(reply(IPC_MON_QUERY, 0, 0, 0, 3), 0);
	EXPECT_EQ(reply(IPC_MON_REPORT, 0, 0, 0x1), 0);
	EXPECT_EQ(reported, (std::vector<uint32_t>{0x42}));
}

TEST_F(PfeMonitorTest, ThirtyTwoQueriesAtMostUntilTheOldestAges)
{
	for (int i = 0; i < int(MON_QUERY_SLOTS); i++)
		(void)pending_query(uint16_t(i), 1);
	uint32_t index;
	mon_query *q;
	EXPECT_EQ(mon_query_alloc(&index, &q), ENOMEM);
	ticks += MON_QUERY_TICKS + 1;
	EXPECT_EQ(mon_query_alloc(&index, &q), 0) << "one older than its wait is reclaimed";
	mon_query_free(q);
}

} // namespace

} // namespace kernel
