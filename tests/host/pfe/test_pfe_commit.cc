// Commit proposals and markers on a fresh ifstate queue: a pair attached
// to an engine, the acknowledgement request its proxy sends, what the
// engine's acknowledgement releases and moves, re-proposals, and the
// pseudo peers of a replicating backup routing engine.

#include "../ifstate/ifstate_fixture.h"
#include <cstring>
#include <vector>
#include "machine/host_mbuf.h"
#include "netpfe/pfe_commit.h"
#include "netpfe/pfe_commit_relay.h"
#include "netpfe/rt_re_stats.h"
#include "netpfe/pfe_ctrl.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_peer_life.h"
#include "netpfe/pfe_proxy.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "netpfe/pfe_commit_request.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"

namespace kernel {
MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
}

namespace ifstest {
namespace {

uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct sent_msg {
	uint16_t type, subtype;
	std::vector<uint8_t> payload;
};
std::vector<sent_msg> wire;

int
capture(pfe_peer *, mbuf *m)
{
	std::vector<uint8_t> u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	for (size_t off = 8; off + 8 <= u.size();) {
		uint16_t len = uint16_t(u[off + 4] << 8 | u[off + 5]);
		wire.push_back({uint16_t(u[off] << 8 | u[off + 1]), uint16_t(u[off + 2] << 8 | u[off + 3]),
		    std::vector<uint8_t>(u.begin() + off + 8, u.begin() + off + 8 + len)});
		off += 8 + len;
	}
	return 0;
}

peertype_attr attr = {0x1c, 16};
peertype_t type_desc = {&attr, "PFE", 16376, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
int type_init(pfe_peer *p) { p->pfe_peertype = &type_desc; return 0; }
int no_spawn(pfe_peer *) { return 0; }
alignas(8) uint8_t fake_socket[sizeof(socket)];
pfe_peer *by_index[16];	// the type's table of peers by index

std::vector<uint8_t>
ack_payload(uint32_t cookie, uint32_t flags, uint32_t seq)
{
	std::vector<uint8_t> v;
	for (uint32_t w : {cookie, flags, seq})
		for (int s = 24; s >= 0; s -= 8)
			v.push_back(uint8_t(w >> s));
	return v;
}

class CommitTest : public IfstateTest {
protected:
	pfe_peer *p = nullptr;
	pfe_unit_send_t saved_send = nullptr;

	void SetUp() override
	{
		IfstateTest::SetUp();
		static bool once;
		if (!once) {
			once = true;
			host_mbuf_boot();
			malloc_init(M_PFEIPC);
			malloc_init(M_PFEPEER);
		}
		rts_commit_ifstate_init(nullptr);
		pfe_listener_init();
		pfe_peer_init();
		ASSERT_EQ(peertype_register(11, type_init, &attr), 11);
		p = make_peer(0);
		saved_send = pfe_unit_send;
		pfe_unit_send = capture;
		wire.clear();
		pfe_platform_ack_required = 1;
	}

	pfe_peer *make_peer(uint32_t index)
	{
		pfe_peer *q = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, index);
		EXPECT_NE(q, nullptr);
		EXPECT_EQ(peertype_init(q), 0);
		q->pfe_type = 11;
		q->pfe_index = index;
		q->pfe_so = reinterpret_cast<socket *>(fake_socket);
		q->pfe_mgmt_state = PFE_STATE_ONLINE;
		q->pfe_ack_capable = 1;
		pfe_listeners[index] = q;
		q->pfe_listener_slot = &pfe_listeners[index];
		pfe_peers[11] = by_index;
		by_index[index] = q;
		q->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[PFE_MSG_PEER_ACK] = 4;
		uint64_t interests = ALL_TYPES | (1ull << IFS_TYPE_COMMIT) |
		    (1ull << IFS_TYPE_COMMIT_PROPOSAL);
		EXPECT_EQ(rts_ifstate_client_open(&q->pfe_ifs_client, IFSTATE_CLIENT_PFE, interests, 0,
			      0, 0, "peer"), 0);
		return q;
	}

	void drop_peer(pfe_peer *q)
	{
		if (q->pfe_commit_proposal_ifstate != nullptr)
			rts_commit_proposal_detach(q);
		rts_ifstate_client_close(q->pfe_ifs_client);
		callout_drain(&q->pfe_periodic_ack_timo);
		peer_batch_free(q);
		pfe_listeners[peer_index(q)] = nullptr;
		by_index[peer_index(q)] = nullptr;
		pfe_peer_free(q);
	}

	void TearDown() override
	{
		if (p != nullptr)
			drop_peer(p);
		pfe_unit_send = saved_send;
		pfe_proxy_hooks = pfe_proxy_default_ops;
		pfe_platform_ack_required = 0;
		vlx_cap_p->is_state_replica = 0;
		pfe_peers[11] = nullptr;
		pfe_listener_init();
		IfstateTest::TearDown();
	}

	// The records from the head, by type (ids for the fixture's objects).
	std::vector<std::string> queue()
	{
		std::vector<std::string> v;
		for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next) {
			int t = r->ifs_ident.type;
			v.push_back(t == IFS_TYPE_COMMIT ? "CM" : t == IFS_TYPE_COMMIT_PROPOSAL ? "CP" :
			    "t" + std::to_string(of(r)->id));
		}
		return v;
	}

	int ack(pfe_peer *q, uint32_t cookie, uint32_t seq)
	{
		std::vector<uint8_t> pl = ack_payload(cookie, 0, seq);
		ipc_msg_hdr h = {IPC_MSG_TYPE_PFEMAN, PFE_MSG_PEER_ACK, 12, 0, 0};
		return rts_pfe_ack_handler(q, &h, pl.data(), uint32_t(pl.size()));
	}
};

using V = std::vector<std::string>;

TEST_F(CommitTest, AcknowledgementMovesTheMarkerAndReleasesWhatItPassed)
{
	obj *t1 = make(T_TABLE);
	obj *t2 = make(T_TABLE);
	for (obj *o : {t1, t2})
		rts_ifstate_set_ack_expected(&o->ifs, p->pfe_ifs_client, 0);
	rts_commit_proposal_attach(p, 0x00010002);
	EXPECT_EQ(queue(), (V{"CM", "t1", "t2", "CP"})) << "a fresh peer has acknowledged nothing";
	EXPECT_TRUE(p->pfe_ifs_client->flags & IFCL_FLAG_ACK) << "the client now acknowledges";
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010002u);

	// The proxy reaching the proposal asks for the acknowledgement.
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	EXPECT_EQ(commit_proposal_pfe_update(p, IFS_OP_ADD, cp, cp->rts_ifs_ptr), 1);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].type, IPC_MSG_TYPE_PFEMAN);
	EXPECT_EQ(wire[0].subtype, PFE_MSG_PEER_ACK);
	ASSERT_EQ(wire[0].payload.size(), 12u);
	const uint32_t cookie = rd32(wire[0].payload.data());
	EXPECT_EQ(cookie, uint32_t(uintptr_t(cp)));
	EXPECT_EQ(rd32(wire[0].payload.data() + 8), 0x00010002u);

	// A stale cookie changes nothing.
	EXPECT_EQ(ack(p, cookie + 4, 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"CM", "t1", "t2", "CP"}));
	EXPECT_EQ(t1->ackmask & rts_ifs_bit(p->pfe_ifs_client), rts_ifs_bit(p->pfe_ifs_client));

	// A mismatched number is counted, and the marker still moves.
	EXPECT_EQ(ack(p, cookie, 0x00010005), 0);
	EXPECT_EQ(p->pfe_periodic_ack_count, 1u);
	EXPECT_EQ(t1->ackmask, 0u) << "released for this peer";
	EXPECT_EQ(t2->ackmask, 0u);
	EXPECT_EQ(queue(), (V{"t1", "t2", "CM"})) << "the proposal leaves the queue";
	EXPECT_EQ(pfe_peer_get_cm_seqno(p), 0x00010002u);
	EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo)) << "re-proposal armed";
	EXPECT_EQ(ack(p, cookie, 0x00010002), 0) << "a second ack of it is dropped";
	EXPECT_EQ(p->pfe_periodic_ack_count, 1u);

	// A re-proposal goes to the tail with the next number of its epoch.
	obj *t3 = make(T_TABLE);
	rts_commit_proposal_reinsert(p, 0);
	EXPECT_EQ(queue(), (V{"t1", "t2", "CM", "t3", "CP"}));
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u);
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_CP_REPROPOSED, RTS_CP_REPROPOSED);
	rts_commit_proposal_reinsert(p, 0);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u) << "still queued: no new number";
	// A reconnect renumbers it in the same epoch.
	rts_commit_proposal_update_reconnect_seqno(p);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010004u);
	(void)t3;
}

TEST_F(CommitTest, OnlyThePeersOwnProposalIsSentAndDeletesPass)
{
	pfe_peer *q = make_peer(1);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_commit_proposal_attach(q, 0x00020002);
	rts_ifstate *qcp = q->pfe_commit_proposal_ifstate;
	EXPECT_EQ(commit_proposal_pfe_update(p, IFS_OP_ADD, qcp, qcp->rts_ifs_ptr), 1);
	EXPECT_EQ(commit_proposal_pfe_update(p, IFS_OP_DEL, p->pfe_commit_proposal_ifstate,
		      nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(wire.empty());
	EXPECT_EQ(ack(p, uint32_t(uintptr_t(qcp)), 0x00020002), 0) << "q's cookie, from p";
	EXPECT_EQ(pfe_peer_get_cm_seqno(p), 0x00010002u);
	EXPECT_TRUE(rts_ifstate_is_queued(qcp));
	rts_commit_proposal_detach(q);
	EXPECT_EQ(q->pfe_commit_proposal_ifstate, nullptr);
	EXPECT_EQ(q->pfe_commit_ifstate, nullptr);
	EXPECT_FALSE(q->pfe_ifs_client->flags & IFCL_FLAG_ACK);
	drop_peer(q);
}

// With a backup routing engine, an acknowledged proposal waits in the
// queue until the backup's proxy has passed it.
TEST_F(CommitTest, WithABackupTheProposalWaitsForTheBackupsProxy)
{
	pfe_peer *re = make_peer(1);
	re->pfe_type = 7;
	slave_peer = re;
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	EXPECT_EQ(ack(p, uint32_t(uintptr_t(cp)), 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"CP", "CM"})) << "the marker moved, the proposal stays";
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_CP_ACKED, RTS_CP_ACKED);
	EXPECT_FALSE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(ack(p, uint32_t(uintptr_t(cp)), 0x00010002), 0) << "acknowledged already";
	EXPECT_EQ(pfe_peer_get_cm_seqno(p), 0x00010002u);
	// The backup's proxy forwarding the acknowledgement lets it go and
	// arms the re-proposal.
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), cp);
	rts_forward_periodic_ack_to_slave(re, cp);
	EXPECT_EQ(queue(), (V{"CM"}));
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_CP_ACKED, 0);
	EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), nullptr);
	// A proposal not yet acknowledged is no acknowledgement work.
	rts_commit_proposal_reinsert(p, 0);
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), nullptr);
	rts_forward_periodic_ack_to_slave(re, cp);
	EXPECT_EQ(queue(), (V{"CM", "CP"}));
	wire.clear();
	// A reconnect renumbers a re-proposed one and marks it for the backup.
	rts_commit_proposal_update_reconnect_seqno(p);
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_CP_RENUMBERED, RTS_CP_RENUMBERED);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010004u);

	// The backup's acknowledgements: only from the backup, in its mode.
	re->pfe_compressed_ack = 1;
	rts_slave_ack_proposal_attach(re, 0x00050002);
	rts_ifstate *scp = re->pfe_slave_ack_proposal_ifstate;
	auto slave_ack = [](pfe_peer *q, uint32_t cookie, uint32_t flags) {
		uint8_t pl[8];
		memcpy(pl, &cookie, 4);
		memcpy(pl + 4, &flags, 4);
		return rts_slave_ack_handler(q, pl, 8);
	};
	EXPECT_EQ(slave_ack(p, uint32_t(uintptr_t(scp)), 1), EINVAL) << "not the backup";
	EXPECT_EQ(slave_ack(re, uint32_t(uintptr_t(scp)), 0), 0) << "the other mode";
	EXPECT_TRUE(rts_ifstate_is_queued(scp));
	EXPECT_EQ(slave_ack(re, uint32_t(uintptr_t(scp)), 1), 0);
	EXPECT_FALSE(rts_ifstate_is_queued(scp)) << "its marker moved past it";
	EXPECT_EQ(rts_commit_of(re->pfe_slave_ack_commit_ifstate)->seqno, 0x00050002u);

	// When the backup goes, its pair goes, and so do the pairs that
	// existed for it alone.
	rts_cleanup_slave();
	EXPECT_EQ(slave_peer, nullptr);
	EXPECT_EQ(re->pfe_slave_ack_proposal_ifstate, nullptr);
	EXPECT_EQ(p->pfe_commit_proposal_ifstate, nullptr);
	drop_peer(re);
}

// What the backup hears: every proposal its proxy reaches as a
// commit-proposal message (20/2) with the owner's identity, and each
// engine acknowledgement as a change that advances the marker. Played into
// a replicating backup's request handler, the messages leave its pseudo
// peer's pair where the master's is.
TEST_F(CommitTest, CommitPointsAreRelayedToTheBackup)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_peer(1);
	re->pfe_type = 7;
	re->pfe_class = PFE_PEER_CLASS_RE;
	re->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_RE].stype_mode[RE_MSG_COMMIT_PROPOSAL] = 4;
	slave_peer = re;
	p->pfe_slot = 3;
	p->pfe_tnpaddr = 0x13;
	p->pfe_boot_time = 1234;
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	std::vector<rts_commit_msg> relayed;
	auto take = [&] {
		ASSERT_EQ(peer_flush(re), 0);
		for (const sent_msg &w : wire) {
			ASSERT_EQ(w.type, IPC_MSG_TYPE_RE);
			ASSERT_EQ(w.subtype, RE_MSG_COMMIT_PROPOSAL);
			// A routing engine's messages start with their frame shim.
			ASSERT_EQ(w.payload.size(), sizeof(ipc_re_shim) + sizeof(rts_commit_msg));
			rts_commit_msg m;
			memcpy(&m, w.payload.data() + sizeof(ipc_re_shim), sizeof(m));
			relayed.push_back(m);
		}
		wire.clear();
	};

	// The engine is asked only once the backup has the proposal.
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(cp));
	EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(&t1->ifs)) << "other records do not wait";
	EXPECT_EQ(commit_proposal_re_update(re, IFS_OP_ADD, cp, cp->rts_ifs_ptr), 1);
	take();
	ASSERT_EQ(relayed.size(), 1u);
	const rts_commit_msg &a = relayed[0];
	EXPECT_EQ(a.hdr.rtm_type, 49);
	EXPECT_EQ(a.hdr.rtm_version, 89);
	EXPECT_EQ(a.hdr.rtm_op, RTS_COMMIT_OP_ATTACH);
	EXPECT_EQ(a.cookie, uint32_t(uintptr_t(cp)));
	EXPECT_EQ(a.peer_type, 11u);
	EXPECT_EQ(a.peer_index, 0u);
	EXPECT_EQ(a.slot, 3u);
	EXPECT_EQ(a.tnp_addr, 0x13u);
	EXPECT_EQ(a.start_time, 1234u);
	EXPECT_EQ(a.family, 38u) << "no socket address";
	EXPECT_EQ(a.seqno, 0x00010002u);
	EXPECT_EQ(a.flags, RTS_COMMIT_PEER_PROPOSAL);
	EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(cp));

	// The engine acknowledges; the backup hears the marker advance.
	EXPECT_EQ(ack(p, uint32_t(uintptr_t(cp)), 0x00010002), 0);
	ASSERT_EQ(pfe_proxy_hooks.periodic_ack_work(re), cp);
	pfe_proxy_hooks.forward_periodic_ack(re, cp);
	take();
	ASSERT_EQ(relayed.size(), 2u);
	EXPECT_EQ(relayed[1].hdr.rtm_op, RTS_COMMIT_OP_CHANGE);
	EXPECT_EQ(relayed[1].flags, RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PEER_PROPOSAL);
	EXPECT_EQ(queue(), (V{"t1", "CM"}));

	// The re-proposal is new to the backup again, and goes as an enqueue
	// with the next number.
	obj *t2 = make(T_TABLE);
	rts_commit_proposal_reinsert(p, 0);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(cp));
	EXPECT_EQ(commit_proposal_re_update(re, IFS_OP_CHG, cp, cp->rts_ifs_ptr), 1);
	take();
	ASSERT_EQ(relayed.size(), 3u);
	EXPECT_EQ(relayed[2].hdr.rtm_op, RTS_COMMIT_OP_CHANGE);
	EXPECT_EQ(relayed[2].flags, RTS_COMMIT_PROPOSAL_ENQUEUE | RTS_COMMIT_PEER_PROPOSAL);
	EXPECT_EQ(relayed[2].seqno, 0x00010003u);
	std::vector<std::string> master = queue();
	EXPECT_EQ(master, (V{"t1", "CM", "t2", "CP"}));

	// The pair's delete goes in its delete form; another engine's
	// proposal is not this peer's business.
	EXPECT_EQ(commit_proposal_re_update(p, IFS_OP_CHG, cp, cp->rts_ifs_ptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u) << "the owner itself is asked to acknowledge";
	EXPECT_EQ(wire[0].subtype, PFE_MSG_PEER_ACK);
	wire.clear();

	// The backup's side: the same records, played into a replicating
	// backup's handler, give its pseudo peer the master's pair.
	slave_peer = nullptr;
	drop_peer(re);
	re = nullptr;
	drop_peer(p);
	p = nullptr;
	EXPECT_TRUE(del(t1));
	EXPECT_TRUE(del(t2));
	ASSERT_EQ(rts_ifstate_head, nullptr);
	std::vector<obj *> fresh;
	static vlx_kernel_caps caps;
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	vlx_cap_p = &caps;
	fresh.push_back(make(T_TABLE));
	ASSERT_EQ(rts_commit_proposal_request(relayed[0].hdr.rtm_op, &relayed[0],
		      sizeof(rts_commit_msg)), 0);
	p = pfe_peer_lookup(11, 0);
	ASSERT_NE(p, nullptr) << "the pseudo peer";
	EXPECT_EQ(p->pfe_slot, 3u);
	EXPECT_EQ(queue(), (V{"CM", "t" + std::to_string(fresh[0]->id), "CP"}));
	for (size_t i = 1; i < relayed.size(); i++) {
		if (i == 2)
			fresh.push_back(make(T_TABLE));
		EXPECT_EQ(rts_commit_proposal_request(relayed[i].hdr.rtm_op, &relayed[i],
			      sizeof(rts_commit_msg)), 0) << i;
	}
	EXPECT_EQ(queue(), (V{"t" + std::to_string(fresh[0]->id), "CM",
	    "t" + std::to_string(fresh[1]->id), "CP"}));
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u);
	EXPECT_EQ(pfe_peer_get_cm_seqno(p), 0x00010002u);
	vlx_cap_p = saved_caps;
}

TEST_F(CommitTest, BackupAcknowledgementsAndOtherControlMessages)
{
	pfe_peer *re = make_peer(1);
	re->pfe_type = 7;
	slave_peer = re;
	re->pfe_compressed_ack = 1;
	rts_slave_ack_proposal_attach(re, 0x00050002);
	rts_ifstate *scp = re->pfe_slave_ack_proposal_ifstate;
	auto send = [](pfe_peer *q, uint16_t subtype, uint32_t cookie, uint32_t flags,
			uint32_t len = 8) {
		uint8_t pl[8];
		memcpy(pl, &cookie, 4);
		memcpy(pl + 4, &flags, 4);
		ipc_msg_hdr h = {IPC_MSG_TYPE_RE, subtype, uint16_t(len), 0, 0};
		return re_msg_handler(q, &h, pl, len);
	};
	uint32_t c = uint32_t(uintptr_t(scp));
	rts_slave_acks_received[1] = rts_slave_acks_other_mode[1] = 0;
	EXPECT_EQ(send(p, RE_MSG_SLAVE_ACK, c, 1), EINVAL) << "not from the backup";
	EXPECT_EQ(send(re, RE_MSG_SLAVE_ACK, c, 1, 7), EINVAL) << "cut short";
	EXPECT_EQ(send(re, RE_MSG_SLAVE_ACK, c, 0), 0);
	EXPECT_EQ(rts_slave_acks_other_mode[1], 1u) << "per-record ack while compressed";
	EXPECT_TRUE(rts_ifstate_is_queued(scp));
	EXPECT_EQ(send(re, RE_MSG_SLAVE_ACK, c, 1), 0);
	EXPECT_FALSE(rts_ifstate_is_queued(scp));
	EXPECT_EQ(rts_slave_acks_received[1], 3u);
	EXPECT_EQ(send(re, RE_MSG_STATS_CLOSE, 0x7777, 0), ENOENT) << "a close nothing waits for";
	EXPECT_EQ(send(re, RE_MSG_STATS_CLOSE, 0x7777, 0, 7), EINVAL) << "cut short";
	for (uint16_t st : {1, 2, 9, 40})
		EXPECT_EQ(send(re, st, 0, 0), EOPNOTSUPP) << st;
	ipc_msg_hdr other = {IPC_MSG_TYPE_PFEMAN, RE_MSG_SLAVE_ACK, 8, 0, 0};
	EXPECT_EQ(re_msg_handler(re, &other, nullptr, 0), EOPNOTSUPP);

	// Per-record mode: the backup's position passes only the record it
	// waits for, which it has seen from then on.
	re->pfe_compressed_ack = 0;
	obj *t1 = make(T_TABLE);
	obj *t2 = make(T_TABLE);
	rts_slave_ack_ptr = &t1->ifs;
	rts_advance_slave_state(re, &t2->ifs);
	EXPECT_FALSE(rts_slave_has_seen(&t2->ifs));
	rts_advance_slave_state(p, &t1->ifs);
	EXPECT_FALSE(rts_slave_has_seen(&t1->ifs)) << "only the backup's own";
	rts_advance_slave_state(re, &t1->ifs);
	EXPECT_TRUE(rts_slave_has_seen(&t1->ifs));
	EXPECT_TRUE(is_slave_next_ack_ptr(&t2->ifs));
	rts_cleanup_slave();
	EXPECT_FALSE(t1->ifs.ifs_ident.flags & RTS_IFS_FLAG_SLAVE_SEEN) << "the marks go with it";
	EXPECT_TRUE(rts_slave_has_seen(&t2->ifs)) << "no backup, nothing waits";
	rts_slave_ack_ptr = nullptr;
	drop_peer(re);
}

TEST_F(CommitTest, PseudoPeersOfAReplicatingBackup)
{
	// On a master nothing is made.
	EXPECT_EQ(rts_pseudo_pfe_peer_attach(11, 5, 0x10, 3, 0, nullptr, 0, 0x00070002, 0, 38),
	    EINVAL);
	EXPECT_EQ(pfe_peer_lookup(11, 5), nullptr);
	EXPECT_EQ(rts_pseudo_pfe_peer_change(11, 0, RTS_COMMIT_ADVANCE_MARKER, 0), EINVAL);

	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(rts_pseudo_pfe_peer_attach(11, 0, 0x10, 3, 0, nullptr, 0, 0x00070002, 0, 38),
	    EINVAL) << "an online peer of that identity";
	EXPECT_EQ(rts_pseudo_pfe_peer_detach(11, 9), 0) << "no such peer";
	EXPECT_EQ(rts_pseudo_pfe_peer_change(11, 0, RTS_COMMIT_ADVANCE_MARKER, 0), EINVAL)
	    << "no proposal";

	// The master's relayed moves, on the backup's copy of p's pair.
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00070002);
	obj *t2 = make(T_TABLE);
	struct row {
		uint8_t flags;
		uint32_t seq;
		int result;
		V queue;
		uint32_t cp, cm;
	};
	const row rows[] = {
	    {RTS_COMMIT_RESET, 9, EINVAL, {"CM", "t1", "CP", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PROPOSAL_ENQUEUE, 9, EINVAL,
		{"CM", "t1", "CP", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_ADVANCE_MARKER, 0, 0, {"t1", "CM", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_PROPOSAL_ENQUEUE, 0x00070003, 0, {"t1", "CM", "t2", "CP"}, 0x00070003,
		0x00070002},
	    {RTS_COMMIT_PROPOSAL_ENQUEUE | RTS_COMMIT_RESET, 0x00070004, 0,
		{"t1", "CM", "t2", "CP"}, 0x00070004, 0x00070002},
	    {RTS_COMMIT_ADVANCE_MARKER | 0x80, 0, 0, {"t1", "t2", "CM"}, 0x00070004, 0x00070004},
	};
	for (const row &r : rows) {
		EXPECT_EQ(rts_pseudo_pfe_peer_change(11, 0, r.flags, r.seq), r.result) << int(r.flags);
		EXPECT_EQ(queue(), r.queue) << int(r.flags);
		EXPECT_EQ(pfe_peer_get_cp_seqno(p), r.cp) << int(r.flags);
		EXPECT_EQ(pfe_peer_get_cm_seqno(p), r.cm) << int(r.flags);
	}
	EXPECT_EQ(p->pfe_cp_seq, 7);
	p->pfe_issu_peer = 1;
	EXPECT_EQ(rts_pseudo_pfe_peer_change(11, 0, RTS_COMMIT_ADVANCE_MARKER, 0), EINVAL);
	EXPECT_EQ(rts_pseudo_pfe_peer_detach(11, 0), EINVAL) << "an upgrade peer";
	p->pfe_issu_peer = 0;
	(void)t1;
	(void)t2;
}

// Whether this engine replicates is one rule, the capability record's: a
// pseudo peer is made only under it, and the same rule gives the peer its
// interest in commit records, so the sweep after a relayed marker advance
// ends at the marker. The pseudo peer announced nothing and cannot
// acknowledge: only the rule puts the commit types in its interests.
TEST_F(CommitTest, APseudoPeerFollowsTheOneRuleOfReplication)
{
	const uint64_t commit = (1ull << IFS_TYPE_COMMIT) | (1ull << IFS_TYPE_COMMIT_PROPOSAL);
	struct row {
		const char *what;
		uint32_t replicated;
		int attach;
	};
	const row rows[] = {
	    {"not replicated: no pseudo peer", 0, EINVAL},
	    {"replicated: made, and swept up to its marker", 1, 0},
	};
	pfe_peer_rcv_info tables = {};
	tables.rcv_ifstate_mask = 1ull << T_TABLE;
	std::vector<obj *> before;	// records queued before the relayed advance
	for (const row &r : rows) {
		vlx_cap_p->is_state_replica = r.replicated;
		before.push_back(make(T_TABLE));
		EXPECT_EQ(rts_pseudo_pfe_peer_attach(11, 5, 0x15, 3, PFE_PEER_CLASS_PFE, &tables, 0,
			      0x00070002, 0, 38), r.attach) << r.what;
		pfe_peer *q = pfe_peer_lookup(11, 5);
		if (r.attach != 0) {
			EXPECT_EQ(q, nullptr) << r.what;
			continue;
		}
		ASSERT_NE(q, nullptr) << r.what;
		rts_ifstate_client *c = q->pfe_ifs_client;
		ASSERT_NE(c, nullptr) << r.what;
		EXPECT_EQ(q->pfe_ifs_interests & commit, commit) << r.what;
		ASSERT_NE(q->pfe_commit_ifstate, nullptr) << r.what;
		obj *after = make(T_TABLE);	// behind the proposal
		for (obj *o : before)
			EXPECT_NE(rts_ifsops_to_op(&o->ifs.rts_ifs_ops, c), 0) << r.what << " t" << o->id;
		try {
			EXPECT_EQ(rts_pseudo_pfe_peer_change(11, 5, RTS_COMMIT_ADVANCE_MARKER, 0), 0)
			    << r.what;
		} catch (host_panic &p) {
			ADD_FAILURE() << r.what << ": panic: " << p.message;
		}
		V want;
		for (obj *o : before)
			want.push_back("t" + std::to_string(o->id));
		want.push_back("CM");
		want.push_back("t" + std::to_string(after->id));
		EXPECT_EQ(queue(), want) << r.what << ": the marker moved past the proposal";
		EXPECT_EQ(rts_ifstate_get_next(c), q->pfe_commit_ifstate)
		    << r.what << ": the sweep stops at the marker";
		for (obj *o : before)
			EXPECT_EQ(rts_ifsops_to_op(&o->ifs.rts_ifs_ops, c), 0)
			    << r.what << ": t" << o->id << " disposed of by the sweep";
		EXPECT_NE(rts_ifsops_to_op(&after->ifs.rts_ifs_ops, c), 0)
		    << r.what << ": past the marker, still to come";
		drop_peer(q);
	}
}

TEST_F(CommitTest, RelayedCommitProposalMessages)
{
	vlx_cap_p->is_state_replica = 1;
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00070002);
	rts_commit_msg m{};
	m.peer_type = 11;
	m.peer_index = 0;
	m.flags = RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PEER_PROPOSAL;
	struct row {
		uint8_t op;
		uint32_t type;
		size_t len;
		int result;
	};
	const row refused[] = {
	    {RTS_COMMIT_OP_CHANGE, 11, sizeof(m) - 1, EINVAL},	// cut short
	    {RTS_COMMIT_OP_CHANGE, 7, sizeof(m), EINVAL},	// the backup itself
	    {RTS_COMMIT_OP_DETACH, 7, sizeof(m), EINVAL},
	    {4, 11, sizeof(m), EOPNOTSUPP},
	    {0, 11, sizeof(m), EOPNOTSUPP},
	    {RTS_COMMIT_OP_ATTACH, 11, sizeof(m), EINVAL},	// an online peer of that identity
	};
	for (const row &r : refused) {
		m.peer_type = r.type;
		EXPECT_EQ(rts_commit_proposal_request(r.op, &m, r.len), r.result) << int(r.op);
		EXPECT_EQ(queue(), (V{"CM", "t1", "CP"})) << "nothing moved, op " << int(r.op);
	}
	EXPECT_EQ(rts_commit_proposal_request(RTS_COMMIT_OP_CHANGE, nullptr, sizeof(m)), EINVAL);
	// A change that advances the marker: the marker moves after the proposal.
	m.peer_type = 11;
	EXPECT_EQ(rts_commit_proposal_request(RTS_COMMIT_OP_CHANGE, &m, sizeof(m)), 0);
	EXPECT_EQ(queue(), (V{"t1", "CM"}));
	// Detaching every pseudo peer on a master that does not replicate is
	// refused.
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(rts_commit_proposal_request(RTS_COMMIT_OP_DETACH_ALL, &m, sizeof(m)), EINVAL);
	(void)t1;
}

} // namespace
} // namespace ifstest
