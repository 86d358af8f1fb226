// Commit proposals and markers on a fresh ifstate queue: a pair attached
// to an engine, the acknowledgement request its proxy sends, what the
// engine's acknowledgement releases and moves, re-proposals, and the
// pseudo peers of a replicating backup routing engine.

#include "../ifstate/ifstate_fixture.h"
#include <cstring>
#include <vector>
#include "machine/host_mbuf.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/stats/rt_re_stats.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "netpfe/commit/pfe_commit_request.h"
#include "netrtsock/rtsock_commit_msg.h"
#include "netrtsock/rtsock_var.h"
#include "netrtsock/rtsock_ksync.h"
#include "idl/ksync_idl.h"
#include "idl/sysconf_idl.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "idl/envelope_idl.h"
#include "../idl/idl_test_util.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "netpfe/if/if_pfe_rx.h"
#include "nettnp/tnp_var.h"
#include "vlx/vlx_caps.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace ifstest {
namespace {

using kernel::pfetest::rd32;
auto &wire = kernel::pfetest::sent;

int no_spawn(pfe_peer *) { return 0; }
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

// Decodes the IDR routing-socket message of the type after a
// routing-engine message's shim into out (size bytes of its record).
bool
decode_idr(const std::vector<uint8_t> &payload, uint32_t type, void *out, size_t size)
{
	if (payload.size() < sizeof(ipc_re_shim) + 12)
		return false;
	idltest::bytes b(payload.begin() + sizeof(ipc_re_shim), payload.end());
	uint32_t marker = 0, total = 0;
	memcpy(&marker, b.data(), 4);
	memcpy(&total, b.data() + 4, 4);
	if (marker != 0x5022 || total + 12 != b.size())
		return false;
	mbuf *m = idltest::chain(b);
	rts_msg env = {};
	idltest::counting_alloc a;
	int32_t n = idr_decode_rts_msg_0(&env, m, 0, int32_t(b.size()),
	    idltest::counting_alloc::alloc, &a);
	bool ok = n > 0 && env.rmsg_type == type && env.rmsg_body != nullptr;
	if (ok)
		memcpy(out, env.rmsg_body, size);
	idr_release_rts_msg_0(&env, idltest::counting_alloc::release, &a);
	idltest::drop(m);
	return ok;
}

bool
decode_commit(const std::vector<uint8_t> &payload, rts_commit_msg *out)
{
	return decode_idr(payload, 49, out, sizeof(*out));
}

class CommitTest : public IfstateTest {
protected:
	pfe_peer *p = nullptr;
	pfe_unit_send_t saved_send = nullptr;

	void SetUp() override
	{
		IfstateTest::SetUp();
		kernel::pfe_suite_boot([] {});
		rts_commit_ifstate_init(nullptr);
		saved_send = pfe_unit_send;
		ASSERT_TRUE(kernel::pfetest::fresh_engines());
		p = make_peer(0);
		pfe_platform_ack_required = 1;
		vlx_cap_p->commit_master = 1;	// this engine proposes commits
		rts_msg_builders_install();
	}

	pfe_peer *make_peer(uint32_t index)
	{
		pfe_peer *q = kernel::pfetest::online_engine(index, int(index));
		EXPECT_NE(q, nullptr);
		q->pfe_type = 11;
		q->pfe_index = index;
		q->pfe_ack_capable = 1;
		pfe_peers[11] = by_index;
		by_index[index] = q;
		q->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[PFE_MSG_PEER_ACK] = 4;
		uint64_t interests = ALL_TYPES | (1ull << IFS_TYPE_COMMIT) |
		    (1ull << IFS_TYPE_COMMIT_PROPOSAL);
		EXPECT_EQ(rts_ifstate_client_open(&q->pfe_ifs_client, IFSTATE_CLIENT_PFE, interests, 0,
			      0, 0, "peer"), 0);
		return q;
	}

	// Peer 1 as a routing engine (type 7): of the routing engines' class
	// when RE_CLASS, the backup when BACKUP, taking the routing engines'
	// messages of STYPES.
	pfe_peer *make_re(bool re_class, bool backup, std::initializer_list<uint16_t> stypes = {})
	{
		pfe_peer *re = make_peer(1);
		re->pfe_type = 7;
		if (re_class)
			re->pfe_class = PFE_PEER_CLASS_RE;
		for (uint16_t st : stypes)
			re->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_RE].stype_mode[st] = 4;
		if (backup)
			slave_peer = re;
		return re;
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
		vlx_cap_p->commit_master = 0;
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
	EXPECT_EQ(rts_ifstate_cookie_lookup(cookie), cp) << "the proposal's cookie";
	EXPECT_NE(cookie, uint32_t(uintptr_t(cp))) << "not its address";
	EXPECT_EQ(rd32(wire[0].payload.data() + 8), 0x00010002u);

	// A stale cookie changes nothing.
	EXPECT_EQ(ack(p, cookie + 4, 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"CM", "t1", "t2", "CP"}));
	EXPECT_EQ(t1->ackmask & rts_ifs_bit(p->pfe_ifs_client), rts_ifs_bit(p->pfe_ifs_client));

	// A mismatched number is counted and refused: the marker stays.
	EXPECT_EQ(ack(p, cookie, 0x00010005), 0);
	EXPECT_EQ(p->pfe_periodic_ack_count, 1u);
	EXPECT_EQ(queue(), (V{"CM", "t1", "t2", "CP"}));
	EXPECT_EQ(t1->ackmask & rts_ifs_bit(p->pfe_ifs_client), rts_ifs_bit(p->pfe_ifs_client));

	// The proposal's own number moves the marker.
	EXPECT_EQ(ack(p, cookie, 0x00010002), 0);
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
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_COMMIT_PROPOSAL_ENQUEUE, RTS_COMMIT_PROPOSAL_ENQUEUE);
	rts_commit_proposal_reinsert(p, 0);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u) << "still queued: no new number";
	// A reconnect renumbers it in the same epoch.
	rts_commit_proposal_update_reconnect_seqno(p);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010004u);
	(void)t3;
}

// A card is asked through PIC control (type 21, subtype 13), the 12 bytes
// of the engines' request; only its own proposal, never a delete.
TEST_F(CommitTest, ACardIsAskedForItsProposalThroughPicControl)
{
	p->pfe_class = PFE_PEER_CLASS_PIC;
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PIC].stype_mode[PFE_MSG_PEER_ACK] = 4;
	pfe_peer *q = make_peer(1);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_commit_proposal_attach(q, 0x00020002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate, *qcp = q->pfe_commit_proposal_ifstate;
	EXPECT_EQ(commit_proposal_pic_update(p, IFS_OP_ADD, qcp, qcp->rts_ifs_ptr), 1);
	EXPECT_EQ(commit_proposal_pic_update(p, IFS_OP_DEL, cp, nullptr), 1);
	ASSERT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(wire.empty()) << "another's proposal and a delete send nothing";
	EXPECT_EQ(commit_proposal_pic_update(p, IFS_OP_ADD, cp, cp->rts_ifs_ptr), 1);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].type, IPC_MSG_TYPE_PIC);
	EXPECT_EQ(wire[0].subtype, PFE_MSG_PEER_ACK);
	ASSERT_EQ(wire[0].payload.size(), 12u);
	EXPECT_EQ(rts_ifstate_cookie_lookup(rd32(wire[0].payload.data())), cp);
	EXPECT_EQ(rd32(wire[0].payload.data() + 4), 0u) << "flags";
	EXPECT_EQ(rd32(wire[0].payload.data() + 8), 0x00010002u);
	rts_commit_proposal_detach(q);
	drop_peer(q);
	p->pfe_class = PFE_PEER_CLASS_PFE;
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
	EXPECT_EQ(ack(p, rts_ifstate_cookie(qcp), 0x00020002), 0) << "q's cookie, from p";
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
	pfe_peer *re = make_re(false, true);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	EXPECT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"CP", "CM"})) << "the marker moved, the proposal stays";
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_COMMIT_ADVANCE_MARKER, RTS_COMMIT_ADVANCE_MARKER);
	EXPECT_FALSE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0) << "acknowledged already";
	EXPECT_EQ(pfe_peer_get_cm_seqno(p), 0x00010002u);
	// The backup's proxy forwarding the acknowledgement lets it go and
	// arms the re-proposal.
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), cp);
	rts_forward_periodic_ack_to_slave(re, cp);
	EXPECT_EQ(queue(), (V{"CM"}));
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_COMMIT_ADVANCE_MARKER, 0);
	EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), nullptr);
	// A proposal not yet acknowledged is no acknowledgement work.
	EXPECT_EQ(rts_commit_proposal_reinsert(p, 0), 0) << "nothing new since";
	EXPECT_EQ(rts_commit_proposal_reinsert(p, 1), 1) << "forced";
	EXPECT_EQ(rts_get_periodic_ack_work_for_slave(), nullptr);
	rts_forward_periodic_ack_to_slave(re, cp);
	EXPECT_EQ(queue(), (V{"CM", "CP"}));
	wire.clear();
	// A reconnect renumbers a re-proposed one and marks it for the backup.
	rts_commit_proposal_update_reconnect_seqno(p);
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_COMMIT_PROPOSAL_RESET, RTS_COMMIT_PROPOSAL_RESET);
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
	EXPECT_EQ(slave_ack(p, rts_ifstate_cookie(scp), 1), EINVAL) << "not the backup";
	EXPECT_EQ(slave_ack(re, rts_ifstate_cookie(scp), 0), 0) << "the other mode";
	EXPECT_TRUE(rts_ifstate_is_queued(scp));
	EXPECT_EQ(slave_ack(re, rts_ifstate_cookie(scp), 1), 0);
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
// The router-wide settings and the synchronisation point go to the
// backup in the routing socket's encoded form: the settings with the record
// as the cookie, the point without the connection gate and without a
// cookie, so that it counts as seen once sent. An engine takes the point
// and must acknowledge the record.
TEST_F(CommitTest, SettingsAndSynchronisationPointsGoToTheBackup)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_re(true, true, {RE_MSG_SYSCONF, RE_MSG_KSYNC});
	obj *t1 = make(T_TABLE);

	EXPECT_EQ(sysconf_re_update(re, IFS_OP_CHG, &t1->ifs, nullptr), 1);
	ASSERT_EQ(peer_flush(re), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].type, IPC_MSG_TYPE_RE);
	EXPECT_EQ(wire[0].subtype, RE_MSG_SYSCONF);
	static rts_sysconf_msg sc;
	ASSERT_TRUE(decode_idr(wire[0].payload, 48, &sc, sizeof sc));
	EXPECT_EQ(sc.rscm_hdr.rtm_op, IFS_OP_CHG);
	EXPECT_EQ(sc.rscm_cookie, rts_ifstate_cookie(&t1->ifs));
	wire.clear();
	EXPECT_EQ(sysconf_re_update(re, IFS_OP_DEL, &t1->ifs, nullptr), 1);
	ASSERT_EQ(peer_flush(re), 0);
	EXPECT_TRUE(wire.empty()) << "a delete is never sent";

	const ksync_state_t saved = ksync_state;
	ksync_state.flags = KSYNCM_FLAGS_PFE_CONNECT_OK | 0x10;
	ksync_state.seqno = 21;
	ksync_state.cp_cookie_id = 22;
	t1->ifs.ifs_ident.flags &= uint8_t(~RTS_IFS_FLAG_SLAVE_SEEN);
	ASSERT_FALSE(rts_slave_has_seen(&t1->ifs));
	EXPECT_EQ(ksync_re_update(re, IFS_OP_CHG, &t1->ifs, nullptr), 1);
	ASSERT_EQ(peer_flush(re), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].subtype, RE_MSG_KSYNC);
	ksync_msg km;
	ASSERT_TRUE(decode_idr(wire[0].payload, 69, &km, sizeof km));
	EXPECT_EQ(km.ksm_flags, 0x10) << "the gate never travels";
	EXPECT_EQ(km.ksm_seqno, 21u);
	EXPECT_EQ(km.ksm_cp_cookie_id, 22u);
	EXPECT_TRUE(rts_slave_has_seen(&t1->ifs)) << "no cookie to wait for";
	wire.clear();
	ksync_state = saved;

	// An engine takes the point and is made to acknowledge.
	static rts_ifstate_substruct node;
	node = {};
	node.subtype = IFS_SUBTYPE_KSYNC_POINT;
	node.free_on_release = 1;
	t1->subs.init();
	rts_ifstate_registry[T_TABLE].interested |= rts_ifs_bit(p->pfe_ifs_client);
	rts_ifstate_substruct_request(&t1->ifs, &node, IFS_OP_ADD);
	p->pfe_ack_required = 0;
	EXPECT_EQ(ksync_pfe_update(p, IFS_OP_CHG, &t1->ifs, nullptr), 1);
	EXPECT_EQ(p->pfe_ack_required, 1);
	EXPECT_EQ(node.add & rts_ifs_bit(p->pfe_ifs_client), 0u) << "the point was taken";
	t1->subs.remove(&node);

	slave_peer = nullptr;
	drop_peer(re);
}

// A question about a record goes to the engines that take it, also to one
// whose client has not yet been handed the record's add.
TEST_F(CommitTest, StatisticsQuestionsReachEnginesStillBeingGivenTheRecord)
{
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_ROUTE].stype_mode[20] = 4;
	rts_ifstate_registry[T_TABLE].interested |= rts_ifs_bit(p->pfe_ifs_client);
	obj *t1 = make(T_TABLE);
	const uint64_t engine = uint64_t(1) << peer_index(p);
	uint64_t mask = 0;
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, 20, 255, 0, &mask, nullptr), 0);
	EXPECT_EQ(mask, engine);
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, 20, 255, 0, &mask, &t1->ifs), 0);
	EXPECT_EQ(mask, engine) << "its add is still pending";
	rts_ifstate_dispose(&t1->ifs, p->pfe_ifs_client);
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, 20, 255, 0, &mask, &t1->ifs), 0);
	EXPECT_EQ(mask, engine) << "given the record";
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_ROUTE].stype_mode[20] = 0;
	ASSERT_EQ(peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, 20, 255, 0, &mask, &t1->ifs), 0);
	EXPECT_EQ(mask, 0u) << "an engine that does not take the question";
}

TEST_F(CommitTest, CommitPointsAreRelayedToTheBackup)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_re(true, true, {RE_MSG_COMMIT_PROPOSAL});
	p->pfe_slot = 3;
	p->pfe_tnpaddr = 0x13;
	p->pfe_boot_time = 1234;
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	std::vector<rts_commit_msg> relayed;
	auto take = [&] {
		ASSERT_EQ(peer_flush(re), 0);
		for (const auto &w : wire) {
			ASSERT_EQ(w.type, IPC_MSG_TYPE_RE);
			ASSERT_EQ(w.subtype, RE_MSG_COMMIT_PROPOSAL);
			// A routing engine's messages start with their frame shim;
			// the message follows in the routing socket's encoded form.
			rts_commit_msg m;
			ASSERT_TRUE(decode_commit(w.payload, &m));
			relayed.push_back(m);
		}
		wire.clear();
	};

	// The engine is asked only once the backup has the proposal.
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(cp));
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t1->ifs)) << "no record goes first";
	EXPECT_EQ(commit_proposal_re_update(re, IFS_OP_ADD, cp, cp->rts_ifs_ptr), 1);
	take();
	ASSERT_EQ(relayed.size(), 1u);
	const rts_commit_msg &a = relayed[0];
	EXPECT_EQ(a.rcm_hdr.rtm_type, 49);
	EXPECT_EQ(a.rcm_hdr.rtm_version, 89);
	EXPECT_EQ(a.rcm_hdr.rtm_op, RTS_COMMIT_OP_ATTACH);
	EXPECT_EQ(a.cookie, rts_ifstate_cookie(cp));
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
	EXPECT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	ASSERT_EQ(pfe_proxy_hooks.periodic_ack_work(re), cp);
	pfe_proxy_hooks.forward_periodic_ack(re, cp);
	take();
	ASSERT_EQ(relayed.size(), 2u);
	EXPECT_EQ(relayed[1].rcm_hdr.rtm_op, RTS_COMMIT_OP_CHANGE);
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
	EXPECT_EQ(relayed[2].rcm_hdr.rtm_op, RTS_COMMIT_OP_CHANGE);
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
	ASSERT_EQ(rts_commit_proposal_request(relayed[0].rcm_hdr.rtm_op, &relayed[0],
		      sizeof(rts_commit_msg)), 0);
	p = pfe_peer_lookup(11, 0);
	ASSERT_NE(p, nullptr) << "the pseudo peer";
	EXPECT_EQ(p->pfe_slot, 3u);
	EXPECT_EQ(queue(), (V{"CM", "t" + std::to_string(fresh[0]->id), "CP"}));
	for (size_t i = 1; i < relayed.size(); i++) {
		if (i == 2)
			fresh.push_back(make(T_TABLE));
		EXPECT_EQ(rts_commit_proposal_request(relayed[i].rcm_hdr.rtm_op, &relayed[i],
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
	pfe_peer *re = make_re(false, true);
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
	uint32_t c = rts_ifstate_cookie(scp);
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
	for (uint16_t st : {1, 2, 40})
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
	    {RTS_COMMIT_PROPOSAL_RESET, 9, EINVAL, {"CM", "t1", "CP", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PROPOSAL_ENQUEUE, 9, EINVAL,
		{"CM", "t1", "CP", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_ADVANCE_MARKER, 0, 0, {"t1", "CM", "t2"}, 0x00070002, 0x00070002},
	    {RTS_COMMIT_PROPOSAL_ENQUEUE, 0x00070003, 0, {"t1", "CM", "t2", "CP"}, 0x00070003,
		0x00070002},
	    {RTS_COMMIT_PROPOSAL_ENQUEUE | RTS_COMMIT_PROPOSAL_RESET, 0x00070004, 0,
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

namespace kernel {
extern int slave_re_tokenrate;
extern int slave_re_bucketsize;
}

namespace ifstest {
namespace {

// Runs the clock n ticks on; expired callouts run as they fall due.
void
run_ticks(int n)
{
	for (int i = 0; i < n; i++)
		callout_tick();
}

int
ticks_left(const callout &c)
{
	return c.c_time - ticks;
}

using CommitPoints = CommitTest;

// A marker stands at the head and is added for its own peer alone; a client
// opened later never sees it added. The proposal is an add for everyone.
TEST_F(CommitPoints, MarkersArePrivateToTheirPeer)
{
	pfe_peer *q = make_peer(1);
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cm = p->pfe_commit_ifstate, *cp = p->pfe_commit_proposal_ifstate;
	EXPECT_EQ(rts_ifstate_head, cm);
	EXPECT_EQ(cm->rts_ifs_ops.add, rts_ifs_bit(p->pfe_ifs_client));
	EXPECT_TRUE(cp->rts_ifs_ops.add & rts_ifs_bit(q->pfe_ifs_client));
	uint64_t interests = ALL_TYPES | 1ull << IFS_TYPE_COMMIT | 1ull << IFS_TYPE_COMMIT_PROPOSAL;
	client *late = open(IFSTATE_CLIENT_PFE, interests, 0, 1);
	EXPECT_FALSE(cm->rts_ifs_ops.add & rts_ifs_bit(late->c)) << "retrospect hides the marker";
	EXPECT_TRUE(cp->rts_ifs_ops.add & rts_ifs_bit(late->c));
	EXPECT_TRUE(t1->ifs.rts_ifs_ops.add & rts_ifs_bit(late->c));
	close(late);

	// What the methods tell of the two.
	uint32_t w[4] = {};
	EXPECT_EQ(rts_ifstate_info(cm, nullptr), 12);
	EXPECT_EQ(rts_ifstate_info(cm, w), 12);
	EXPECT_EQ(w[0], 11u);
	EXPECT_EQ(w[1], 0u);
	EXPECT_EQ(w[2], 0x00010002u);
	rts_commit_of(cp)->flags = RTS_COMMIT_PROPOSAL_ENQUEUE;
	uint8_t b[16];
	EXPECT_EQ(rts_ifstate_info(cp, b), 16);
	EXPECT_EQ(b[8], RTS_COMMIT_PROPOSAL_ENQUEUE);
	EXPECT_EQ(b[9] | b[10] | b[11], 0) << "the flags byte is padded with zeros";
	uint32_t seq;
	memcpy(&seq, b + 12, 4);
	EXPECT_EQ(seq, 0x00010002u);
	char line[100];
	rts_commit_methods.log(cm, "X", line, sizeof(line), 0);
	EXPECT_STREQ(line, "X  COMMIT: peer type 11 idx 0 seq no 0x10002\n");
	rts_commit_proposal_methods.log(cp, "X", line, sizeof(line), 0);
	EXPECT_STREQ(line, "X  PCOMMIT: peer type 11 idx 0 seq no 0x10002\n");
	EXPECT_EQ(rts_commit_proposal_methods.asyncmsg, nullptr) << "never encoded for a socket";

	// The marker's delete is for its peer alone.
	rts_commit_proposal_detach(p);
	EXPECT_EQ(p->pfe_commit_ifstate, nullptr);
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		if (r->ifs_ident.type == IFS_TYPE_COMMIT)
			EXPECT_EQ(r->rts_ifs_ops.del, rts_ifs_bit(p->pfe_ifs_client));
	drop_peer(q);
}

// The timer puts an acknowledged proposal back only when the peer received
// something new since; it keeps re-arming while nothing happens.
TEST_F(CommitPoints, TheTimerReproposesOnlyNewState)
{
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	EXPECT_FALSE(p->pfe_ifs_client->flags & IFCL_FLAG_COMMIT) << "nothing behind the marker";
	ASSERT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	const int period = hz / ifs_commit_pfe_frequency;
	EXPECT_EQ(ticks_left(p->pfe_periodic_ack_timo), period);
	for (int round = 0; round < 3; round++) {
		run_ticks(period);
		EXPECT_FALSE(rts_ifstate_is_queued(cp)) << round;
		EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo)) << "re-armed " << round;
	}
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010002u);

	obj *t1 = make(T_TABLE);
	EXPECT_TRUE(p->pfe_ifs_client->flags & IFCL_FLAG_COMMIT) << "new state for the peer";
	run_ticks(period - 1);
	EXPECT_FALSE(rts_ifstate_is_queued(cp)) << "not before its time";
	run_ticks(1);
	EXPECT_EQ(queue(), (V{"CM", "t" + std::to_string(t1->id), "CP"}));
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u);
	EXPECT_EQ(rts_commit_of(cp)->flags, RTS_COMMIT_PROPOSAL_ENQUEUE);
	EXPECT_FALSE(callout_pending(&p->pfe_periodic_ack_timo));

	// Another peer's proposal and the markers are no new state.
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010003), 0);
	pfe_peer *q = make_peer(1);
	rts_commit_proposal_attach(q, 0x00020002);
	EXPECT_FALSE(p->pfe_ifs_client->flags & IFCL_FLAG_COMMIT);
	rts_commit_proposal_detach(q);
	drop_peer(q);
}

// An engine asked for its acknowledgement that does not answer within a
// second is asked again for the same proposal, which keeps its place.
TEST_F(CommitPoints, ALostAcknowledgementIsAskedForAgain)
{
	obj *t1 = make(T_TABLE);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	// The proxy passes everything, asking at the proposal.
	while (rts_ifstate *r = rts_ifstate_get_next(p->pfe_ifs_client)) {
		if (r == cp)
			EXPECT_EQ(commit_proposal_pfe_update(p, IFS_OP_ADD, cp, cp->rts_ifs_ptr), 1);
		rts_ifstate_dispose(r, p->pfe_ifs_client);
	}
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u);
	wire.clear();
	EXPECT_EQ(ticks_left(p->pfe_periodic_ack_timo), hz);
	obj *t2 = make(T_TABLE);	// after the proposal: not covered by it
	run_ticks(hz - 1);
	ASSERT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(wire.empty()) << "not before the second is up";
	run_ticks(1);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u) << "asked again";
	EXPECT_EQ(wire[0].subtype, PFE_MSG_PEER_ACK);
	EXPECT_EQ(rd32(wire[0].payload.data()), rts_ifstate_cookie(cp));
	EXPECT_EQ(rd32(wire[0].payload.data() + 8), 0x00010002u);
	EXPECT_EQ(queue(), (V{"CM", "t" + std::to_string(t1->id), "CP",
	    "t" + std::to_string(t2->id)})) << "the proposal kept its place";
	EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));

	// The answer moves the marker behind the proposal only, and the
	// re-proposal timer takes over at its own rate.
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"t" + std::to_string(t1->id), "CM", "t" + std::to_string(t2->id)}));
	EXPECT_EQ(ticks_left(p->pfe_periodic_ack_timo), hz / ifs_commit_pfe_frequency);
	EXPECT_TRUE(p->pfe_ifs_client->flags & IFCL_FLAG_COMMIT) << "t2 is new state";
}

// The rate settings are held to 1 .. hz, stored back so held.
TEST_F(CommitPoints, TheRateIsHeldBetweenOnceASecondAndEveryTick)
{
	const int saved = ifs_commit_pfe_frequency;
	struct {
		int set, stored, interval;
	} rows[] = {{0, 1, hz}, {-7, 1, hz}, {hz + 5, hz, 1}, {10, 10, hz / 10}};
	for (auto &row : rows) {
		ifs_commit_pfe_frequency = row.set;
		rts_clear_periodic_ack_timer(p);
		rts_install_periodic_ack_timer(p);
		EXPECT_EQ(ifs_commit_pfe_frequency, row.stored) << row.set;
		EXPECT_EQ(ticks_left(p->pfe_periodic_ack_timo), row.interval) << row.set;
	}
	// Arming an armed timer leaves it alone.
	run_ticks(3);
	rts_install_periodic_ack_timer(p);
	EXPECT_EQ(ticks_left(p->pfe_periodic_ack_timo), hz / 10 - 3);
	rts_clear_periodic_ack_timer(p);
	ifs_commit_pfe_frequency = saved;
}

// A reinsertion asked for while the proposal is queued waits for the
// acknowledgement, which then reinserts at once instead of arming the timer.
TEST_F(CommitPoints, AReinsertionAskedWhileQueuedFollowsTheAcknowledgement)
{
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	EXPECT_EQ(rts_commit_proposal_request_reinsert(p), 0);
	EXPECT_EQ(rts_commit_of(cp)->flags & RTS_COMMIT_REINSERT_PENDING,
	    RTS_COMMIT_REINSERT_PENDING);
	obj *t1 = make(T_TABLE);
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	EXPECT_EQ(queue(), (V{"CM", "t" + std::to_string(t1->id), "CP"}))
	    << "the marker passed only what came before the proposal";
	EXPECT_EQ(rts_commit_of(cp)->flags, RTS_COMMIT_PROPOSAL_ENQUEUE);
	EXPECT_EQ(pfe_peer_get_cp_seqno(p), 0x00010003u);
	EXPECT_FALSE(callout_pending(&p->pfe_periodic_ack_timo));

	// Out of the queue with nothing new: done at once, which re-arms.
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010003), 0);
	ASSERT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(rts_commit_proposal_request_reinsert(p), 1);
	EXPECT_FALSE(rts_ifstate_is_queued(cp));
	EXPECT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	(void)make(T_TABLE);
	EXPECT_EQ(rts_commit_proposal_request_reinsert(p), 1);
	EXPECT_TRUE(rts_ifstate_is_queued(cp));

	// A proposal waiting for its timer: its detach stops the timer.
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010004), 0);
	ASSERT_TRUE(callout_pending(&p->pfe_periodic_ack_timo));
	rts_commit_proposal_ifstate_detach(p);
	EXPECT_FALSE(callout_pending(&p->pfe_periodic_ack_timo));
	EXPECT_EQ(p->pfe_commit_proposal_ifstate, nullptr);
	rts_commit_ifstate_detach(p);
}

// Without acknowledgements required, or on an engine that does not propose
// commits, nothing comes back.
TEST_F(CommitPoints, OnlyAProposingEngineWithAcknowledgementsReinserts)
{
	rts_commit_proposal_attach(p, 0x00010002);
	rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010002), 0);
	(void)make(T_TABLE);
	vlx_cap_p->commit_master = 0;
	EXPECT_EQ(rts_commit_proposal_reinsert(p, 1), 0);
	p->pfe_issu_peer = 1;
	EXPECT_EQ(rts_commit_proposal_reinsert(p, 0), 1) << "an upgrade peer proposes anyway";
	p->pfe_issu_peer = 0;
	vlx_cap_p->commit_master = 1;
	ASSERT_EQ(ack(p, rts_ifstate_cookie(cp), 0x00010003), 0);
	pfe_platform_ack_required = 0;
	const int32_t had = vlx_cap_p->has_slave_peers;
	vlx_cap_p->has_slave_peers = 0;
	EXPECT_EQ(rts_commit_proposal_reinsert(p, 1), 0);
	vlx_cap_p->has_slave_peers = had;
}

// The backup's share of the writers' commit requests is paced by its
// tokens; a forced request goes anyway.
TEST_F(CommitPoints, TheBackupsRequestsArePacedByItsTokens)
{
	pfe_peer *re = make_re(true, true);
	rts_commit_proposal_attach(p, 0x00010002);
	rts_commit_proposal_attach(re, 0x00030002);
	rts_commit_record_unqueue(re->pfe_commit_proposal_ifstate);
	// Refilled just now: the requests' timer runs add nothing.
	kernel::timeval now;
	getmicrouptime(&now);
	re->pfe_token_time = now;
	re->pfe_tokens = 2;
	peer_cp_enqueue(0);
	peer_cp_enqueue(0);
	EXPECT_EQ(re->pfe_tokens, 0) << "one token a request";
	EXPECT_FALSE(rts_commit_of(p->pfe_commit_proposal_ifstate)->flags &
	    RTS_COMMIT_REINSERT_PENDING) << "the engines are asked only when forced";
	peer_cp_enqueue(1);
	EXPECT_EQ(re->pfe_tokens, 0);
	EXPECT_TRUE(rts_commit_of(p->pfe_commit_proposal_ifstate)->flags &
	    RTS_COMMIT_REINSERT_PENDING);

	// Refills are by whole seconds, capped at rate times depth.
	pfe_update_ifs_token_buckets(re);
	EXPECT_EQ(re->pfe_tokens, 0) << "less than a second";
	re->pfe_token_time.tv_sec -= 5;
	pfe_update_ifs_token_buckets(re);
	EXPECT_EQ(re->pfe_tokens, slave_re_tokenrate * slave_re_bucketsize);
	EXPECT_GE(re->pfe_token_time.tv_sec, now.tv_sec);

	slave_peer = nullptr;
	rts_commit_proposal_detach(re);
	drop_peer(re);
}

int
sysctl_int(const char *name, int *old, const int *v)
{
	size_t len = sizeof(int);
	return kernel_sysctlbyname(nullptr, name, old, old != nullptr ? &len : nullptr, v,
	    v != nullptr ? sizeof(int) : 0, nullptr, 0);
}

// The peer manager's settings under net.pfe: plain values read and set,
// single-update stepping by listener index, and whether the backup is
// ready to take over.
TEST_F(CommitPoints, ThePeerManagersSettings)
{
	static bool registered;
	if (!registered) {
		registered = true;
		sysctl_register_all(nullptr);
	}
	struct {
		const char *name;
		int *var;
		int def;
	} rows[] = {
	    {"net.pfe.slave_re_tokenrate", &slave_re_tokenrate, 100},
	    {"net.pfe.slave_re_bucketsize", &slave_re_bucketsize, 2},
	    {"net.pfe.new_ack_method", &pfe_new_ack_method, 1},
	    {"net.pfe.pfe_pause_hz", &pfe_pause_hz, 0},
	    {"net.pfe.pfe_reconnect_hz", &pfe_reconnect_hz, 15},
	    {"net.pfe.ifs_commit_pfe_frequency", &ifs_commit_pfe_frequency, 10},
	    {"net.pfe.ifs_commit_backupre_frequency", &ifs_commit_backupre_frequency, 50},
	};
	for (auto &row : rows) {
		int v = -1;
		ASSERT_EQ(sysctl_int(row.name, &v, nullptr), 0) << row.name;
		EXPECT_EQ(v, row.def) << row.name;
		int n = row.def + 3;
		EXPECT_EQ(sysctl_int(row.name, nullptr, &n), 0) << row.name;
		EXPECT_EQ(*row.var, n) << row.name;
		*row.var = row.def;
	}

	// Single-update mode: a newly set bit stops its peer until stepped.
	pfe_peer *q = make_peer(2);
	int mask = 1 << 2;
	ASSERT_EQ(sysctl_int("net.pfe.pfe_set_update_single_ifs_mode", nullptr, &mask), 0);
	EXPECT_EQ(pfe_update_single_ifstate, 4u);
	EXPECT_EQ(q->pfe_single_sent, 1);
	EXPECT_EQ(p->pfe_single_sent, 0);
	int idx = 2;
	ASSERT_EQ(sysctl_int("net.pfe.pfe_ifs_send_single_update", nullptr, &idx), 0);
	EXPECT_EQ(q->pfe_single_sent, 0) << "one more record";
	q->pfe_single_sent = 1;
	for (int bad : {0, 20, -1}) {
		ASSERT_EQ(sysctl_int("net.pfe.pfe_ifs_send_single_update", nullptr, &bad), 0);
		EXPECT_EQ(q->pfe_single_sent, 1) << bad << " is not in single-update mode";
	}
	int none = 0;
	ASSERT_EQ(sysctl_int("net.pfe.pfe_set_update_single_ifs_mode", nullptr, &none), 0);
	EXPECT_EQ(pfe_update_single_ifstate, 0u);

	// Ready only with a backup that is online.
	int ready = -1;
	ASSERT_EQ(sysctl_int("net.pfe.slave_re_switchover_ready", &ready, nullptr), 0);
	EXPECT_EQ(ready, 0);
	slave_peer = q;
	q->pfe_mgmt_state = PFE_STATE_RESYNC;
	ASSERT_EQ(sysctl_int("net.pfe.slave_re_switchover_ready", &ready, nullptr), 0);
	EXPECT_EQ(ready, 0) << "still resynchronising";
	q->pfe_mgmt_state = PFE_STATE_ONLINE;
	ASSERT_EQ(sysctl_int("net.pfe.slave_re_switchover_ready", &ready, nullptr), 0);
	EXPECT_EQ(ready, 1);
	EXPECT_NE(sysctl_int("net.pfe.slave_re_switchover_ready", nullptr, &ready), 0)
	    << "read-only";
	slave_peer = nullptr;
	drop_peer(q);
}

// A backup routing engine that acknowledges record by record holds the
// engines back: a record reaches them only once the backup acknowledged
// it (or needs no acknowledgement), and its cookies are compared, never
// followed.
TEST_F(CommitPoints, ThePlainBackupHoldsTheEnginesBack)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_re(true, true);
	rts_init_slave_ack_ptr();
	EXPECT_EQ(rts_slave_ack_ptr, nullptr) << "empty queue";
	obj *t1 = make(T_TABLE);
	obj *t2 = make(T_TABLE);
	EXPECT_EQ(rts_slave_ack_ptr, &t1->ifs);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t1->ifs));
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t2->ifs));

	auto slave_ack = [&](uint32_t cookie) {
		uint32_t pl[2] = {cookie, 0};
		ipc_msg_hdr h = {IPC_MSG_TYPE_RE, RE_MSG_SLAVE_ACK, 8, 0, 0};
		return re_msg_handler(re, &h, reinterpret_cast<uint8_t *>(pl), 8);
	};
	EXPECT_EQ(slave_ack(0xdeadbee0), 0) << "a cookie naming nothing";
	EXPECT_EQ(slave_ack(rts_ifstate_cookie(&t2->ifs)), 0) << "not the one awaited";
	EXPECT_EQ(rts_slave_ack_ptr, &t1->ifs);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t2->ifs));

	// Another peer cannot move the backup's state: it is made to start over.
	rts_advance_slave_state(p, &t1->ifs);
	EXPECT_EQ(rts_slave_ack_ptr, &t1->ifs);
	EXPECT_EQ(p->pfe_mgmt_state, PFE_STATE_RESYNC);
	p->pfe_mgmt_state = PFE_STATE_ONLINE;

	EXPECT_EQ(slave_ack(rts_ifstate_cookie(&t1->ifs)), 0);
	EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(&t1->ifs));
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t2->ifs)) << "still pending for the backup";
	EXPECT_EQ(rts_slave_ack_ptr, &t2->ifs);

	// The record awaited leaves the queue: the next one needing an
	// acknowledgement is awaited.
	obj *t3 = make(T_TABLE);
	EXPECT_TRUE(del(t2));
	EXPECT_EQ(rts_slave_ack_ptr, &t3->ifs);

	// When the backup goes, nothing waits any more.
	rts_cleanup_slave();
	EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(&t3->ifs));
	rts_slave_ack_ptr = nullptr;
	drop_peer(re);
}

// A record the backup's routine does not send (a kind it is never sent, a
// delete of the settings) is one the backup has seen: nothing will ever
// acknowledge it, so the engines, which wait for the backup, must not wait
// on it. The next record is awaited as before.
TEST_F(CommitPoints, ARecordTheBackupIsNotSentHoldsNoEngineBack)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_re(true, true);
	rts_init_slave_ack_ptr();
	struct skip_case {
		const char *what;
		int (*routine)(pfe_peer *, int, void *, void *);
		int op;
	};
	const skip_case cases[] = {
		{"a kind the backup is never sent", ntbl_re_update, IFS_OP_ADD},
		{"a delete of the router-wide settings", sysconf_re_update, IFS_OP_DEL},
	};
	for (const skip_case &c : cases) {
		SCOPED_TRACE(c.what);
		obj *t1 = make(T_TABLE);
		obj *t2 = make(T_TABLE);
		ASSERT_EQ(rts_slave_ack_ptr, &t1->ifs);
		EXPECT_EQ(c.routine(re, c.op, &t1->ifs, nullptr), 1);
		EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(&t1->ifs)) << "no engine waits on it";
		EXPECT_EQ(rts_slave_ack_ptr, &t2->ifs);
		EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t2->ifs)) << "the next is awaited";

		// One skipped behind the awaited record is left to the walk
		// that moves the backup's position past it.
		obj *t3 = make(T_TABLE);
		EXPECT_EQ(c.routine(re, c.op, &t3->ifs, nullptr), 1);
		EXPECT_EQ(rts_slave_ack_ptr, &t2->ifs);
		EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t3->ifs));
		EXPECT_TRUE(del(t1));
		EXPECT_TRUE(del(t2));
		EXPECT_TRUE(del(t3));
		EXPECT_EQ(rts_slave_ack_ptr, nullptr);
	}

	// Another peer's routine skipping the awaited record leaves it awaited.
	obj *t4 = make(T_TABLE);
	EXPECT_EQ(ntbl_re_update(p, IFS_OP_ADD, &t4->ifs, nullptr), 1);
	EXPECT_EQ(rts_slave_ack_ptr, &t4->ifs);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t4->ifs));
	EXPECT_TRUE(del(t4));

	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
	drop_peer(re);
}

// Compressed: the backup acknowledges its proposals; an acknowledgement
// covers what stood between the pair's marker and proposal. One naming an
// old proposal leaves the marker and withdraws the proposal, which comes
// back with a higher number.
TEST_F(CommitPoints, TheCompressedBackupAcknowledgesItsProposals)
{
	pfe_commit_relay_init(nullptr);
	pfe_peer *re = make_re(true, true);
	re->pfe_compressed_ack = 1;
	rts_slave_ack_proposal_attach(re, 0x00050002);
	rts_ifstate *scm = re->pfe_slave_ack_commit_ifstate;
	rts_ifstate *scp = re->pfe_slave_ack_proposal_ifstate;
	obj *t1 = make(T_TABLE);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t1->ifs)) << "nothing is seen before";
	EXPECT_TRUE(re->pfe_ifs_client->flags & IFCL_FLAG_COMMIT) << "new state for the backup";

	// A stale cookie: the marker stays, the proposal is withdrawn.
	rts_handle_slave_ack(rts_ifstate_cookie(scp) + 8, true, false);
	EXPECT_EQ(rts_ifstate_head, scm) << "the marker did not move";
	EXPECT_FALSE(rts_ifstate_is_queued(scp));
	EXPECT_FALSE(t1->ifs.ifs_ident.flags & RTS_IFS_FLAG_SLAVE_SEEN);
	EXPECT_TRUE(callout_pending(&re->pfe_periodic_ack_timo));
	run_ticks(hz / ifs_commit_backupre_frequency);
	ASSERT_TRUE(rts_ifstate_is_queued(scp)) << "put back by the timer";
	EXPECT_EQ(rts_commit_of(scp)->seqno, 0x00050003u);

	// The proposal's own cookie: what stood before it is seen.
	rts_handle_slave_ack(rts_ifstate_cookie(scp), true, false);
	EXPECT_TRUE(pfe_proxy_hooks.slave_has_seen(&t1->ifs));
	EXPECT_EQ(rts_commit_of(scm)->seqno, 0x00050003u);
	EXPECT_FALSE(rts_ifstate_is_queued(scp));
	EXPECT_EQ(rts_slave_ack_ptr, scm);
	obj *t2 = make(T_TABLE);
	EXPECT_FALSE(pfe_proxy_hooks.slave_has_seen(&t2->ifs));

	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
	rts_slave_ack_proposal_detach(re);
	drop_peer(re);
}

// The encoded type-49 handler: an unprivileged writer is refused, and a
// privileged one reaches the peers, which refuse a mirrored commit point
// on an engine that is not a backup.
TEST_F(CommitPoints, TheCommitMessageHandlerAsksForPrivilege)
{
	static rts_commit_msg msg;
	memset(&msg, 0, sizeof(msg));
	msg.rcm_hdr.rtm_type = 49;
	msg.rcm_hdr.rtm_version = 89;
	msg.rcm_hdr.rtm_op = RTS_COMMIT_OP_ATTACH;
	msg.peer_type = 11;
	msg.peer_index = 5;
	static rtcb cb;
	memset(&cb, 0, sizeof(cb));
	EXPECT_EQ(rts_commit_proposalmproc(&msg, nullptr, &cb), EPERM);
	EXPECT_EQ(rts_commit_proposalmproc(&msg, nullptr, nullptr), EPERM);
	cb.rtcb_flags = RTS_PRIVILEGED;
	EXPECT_EQ(rts_commit_proposalmproc(&msg, nullptr, &cb), EINVAL) << "no backup here";
	msg.rcm_hdr.rtm_op = 9;
	EXPECT_EQ(rts_commit_proposalmproc(&msg, nullptr, &cb), EOPNOTSUPP);
	EXPECT_EQ(cb.rtcb_type, 0) << "the request fields are cleared again";
}

std::vector<std::vector<uint8_t>> forwarded;

int
capture_forward(mbuf *m)
{
	std::vector<uint8_t> u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	forwarded.push_back(u);
	return 0;
}

// The version tables a routing-engine peer is sent as it resynchronises,
// with the engine's TNP identity in the IPC table.
TEST_F(CommitPoints, ARoutingEnginePeerIsSentTheVersionTables)
{
	const uint32_t saved[2] = {tnp_chassis_id, tnp_local_addr};
	tnp_chassis_id = 1;
	tnp_local_addr = 0x10;
	p->pfe_class = PFE_PEER_CLASS_RE;
	ASSERT_EQ(re_msg_rts_version_info(p), 0);
	ASSERT_EQ(re_msg_ipc_version_info(p), 0);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 2u);
	const size_t shim = sizeof(ipc_re_shim);
	const std::vector<uint8_t> &r = wire[0].payload, &i = wire[1].payload;
	EXPECT_EQ(wire[0].subtype, RE_MSG_RTS_VERSION);
	ASSERT_EQ(r.size(), shim + RE_RTS_VERSION_LEN);
	uint32_t sum;
	memcpy(&sum, r.data() + shim, 4);
	EXPECT_EQ(sum, os_rtsock_checksum);
	EXPECT_EQ(r[shim + 4], 87);
	struct {
		int type, version;
	} rts[] = {{1, 88}, {10, 0}, {28, 101}, {49, 89}, {57, 92}, {69, 89}, {87, 91}};
	for (auto &t : rts)
		EXPECT_EQ(r[shim + 4 + t.type], t.version) << "type " << t.type;
	EXPECT_EQ(wire[1].subtype, RE_MSG_IPC_VERSION);
	ASSERT_EQ(i.size(), shim + RE_IPC_VERSION_LEN);
	EXPECT_EQ(i[shim + 4], 33);
	struct {
		int type, version;
	} ipc[] = {{1, 3}, {10, 4}, {19, 4}, {26, 5}, {29, 3}, {30, 0}, {33, 0}};
	for (auto &t : ipc)
		EXPECT_EQ(i[shim + 4 + t.type], t.version) << "type " << t.type;
	uint32_t id;
	memcpy(&id, i.data() + shim + 40, 4);
	EXPECT_EQ(id, 0x01000010u);
	tnp_chassis_id = saved[0];
	tnp_local_addr = saved[1];
}

// A replication report never stops this kernel: from a routing engine it
// is logged and counted, and the strict setting resets the peer; from any
// other peer it is refused.
TEST_F(CommitPoints, AReplicationReportIsCountedAndNeverStopsTheKernel)
{
	pfe_peer *re = make_re(true, false);
	auto report = [](pfe_peer *q, uint32_t code) {
		ipc_msg_hdr h = {IPC_MSG_TYPE_RE, RE_MSG_REPLICATION_INFO, 4, 0, 0};
		return re_msg_handler(q, &h, reinterpret_cast<const uint8_t *>(&code), 4);
	};
	re_replication_failures[1] = 0;
	EXPECT_EQ(report(p, 1), EINVAL) << "a forwarding engine";
	EXPECT_EQ(report(re, 2), 0);
	EXPECT_EQ(re_replication_failures[1], 0u) << "code 2 is ignored";
	replication_error_threshold_bkup = 2;
	EXPECT_EQ(report(re, 1), 0);
	EXPECT_EQ(re_replication_failures[1], 1u);
	EXPECT_FALSE(re->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST) << "only logged";
	// The strict setting: the peer's proxy is asked to close it.
	thread proxy = {};
	re->pfe_proxy = &proxy;
	re->pfe_so = nullptr;
	replication_error_threshold_bkup = 1;
	EXPECT_EQ(report(re, 1), 0);
	EXPECT_EQ(re_replication_failures[1], 2u);
	EXPECT_TRUE(re->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST) << "the peer is reset";
	re->pfe_mark_flags = 0;
	re->pfe_proxy = nullptr;
	re->pfe_so = reinterpret_cast<socket *>(kernel::pfetest::fake_socket);
	replication_error_threshold_bkup = 0;

	// The report itself goes to the master once.
	if_pfe_fwd_send_t saved = if_pfe_fwd_send;
	if_pfe_fwd_send = capture_forward;
	forwarded.clear();
	re_msg_replication_info_reset();
	EXPECT_EQ(re_msg_replication_info(RE_REPLICATION_FAILED), 0);
	EXPECT_EQ(re_msg_replication_info(RE_REPLICATION_FAILED), 0);
	EXPECT_EQ(forwarded.size(), 1u) << "sent once";
	if_pfe_fwd_send = saved;
	re_msg_replication_info_reset();
	drop_peer(re);
}

// The forced test of the replication report: a read does nothing, a write
// of 0 or one without a replication socket is EIO, and a writer that is
// not the superuser is refused.
TEST_F(CommitPoints, TheForcedReplicationPanicIsGuarded)
{
	static bool registered;
	if (!registered) {
		registered = true;
		sysctl_register_all(nullptr);
	}
	const char *name = "net.pfe.force_replication_panic";
	int v = -1;
	EXPECT_EQ(sysctl_int(name, &v, nullptr), 0);
	for (int w : {0, 1}) {
		EXPECT_EQ(sysctl_int(name, nullptr, &w), EIO) << w;
	}
	thread td = {};
	td.td_ucred = crget();
	td.td_ucred->cr_uid = td.td_ucred->cr_ruid = td.td_ucred->cr_svuid = 1001;
	td.td_ucred->cr_ngroups = 1;
	int one = 1;
	EXPECT_EQ(kernel_sysctlbyname(&td, name, nullptr, nullptr, &one, sizeof(one), nullptr, 0),
	    EPERM);
	crfree(td.td_ucred);
}

int listener_resets;

// The kernel-synchronisation message on a multichassis member: a delete is
// never valid, an add is a change except on the engine that proposes
// commits, the gate opens only with number and cookie 0 and a connection
// to the master to close it again, and a synchronisation point keeps the
// gate as it is.
TEST_F(CommitPoints, TheKernelSynchronisationMessage)
{
	peer_request_ops hooks = *peer_request_hooks;
	hooks.listener_reset = [] { listener_resets++; };
	const peer_request_ops *saved_hooks = peer_request_hooks;
	peer_request_hooks = &hooks;
	const int saved_mc = pfe_multi_chassis;
	const vlx_kernel_caps saved_caps = *vlx_cap_p;
	listener_resets = 0;
	ksync_state = {};
	static ksync_msg m;
	auto send = [&](uint8_t op, uint16_t flags, uint32_t seq, uint32_t cookie) {
		memset(&m, 0, sizeof(m));
		m.ksm_hdr.rtm_type = 69;
		m.ksm_hdr.rtm_op = op;
		m.ksm_flags = flags;
		m.ksm_seqno = seq;
		m.ksm_cp_cookie_id = cookie;
		return rts_ksyncmproc(&m, nullptr, nullptr);
	};

	pfe_multi_chassis = 0;
	vlx_cap_p->is_master = 1;
	EXPECT_EQ(send(RTM_CHANGE, KSYNCM_FLAGS_PFE_CONNECT_OK, 0, 0), EOPNOTSUPP)
	    << "a single-chassis master";
	pfe_multi_chassis = 1;
	vlx_cap_p->is_master = 0;
	vlx_cap_p->is_multichassis = 1;
	EXPECT_EQ(send(RTM_DELETE, 0, 0, 0), EINVAL) << "never deleted";
	vlx_cap_p->commit_master = 1;
	EXPECT_EQ(send(RTM_ADD, 0, 5, 6), EOPNOTSUPP);
	vlx_cap_p->commit_master = 0;
	EXPECT_EQ(send(5, 0, 0, 0), EOPNOTSUPP);
	EXPECT_EQ(ksync_state.seqno, 0u) << "nothing changed";

	// Opening the gate.
	EXPECT_EQ(send(RTM_CHANGE, KSYNCM_FLAGS_PFE_CONNECT_OK, 1, 0), EINVAL);
	EXPECT_EQ(send(RTM_CHANGE, KSYNCM_FLAGS_PFE_CONNECT_OK, 0, 0), EINVAL)
	    << "no connection to the master";
	EXPECT_EQ(rts_pfe_ok_to_connect(), 0);
	EXPECT_EQ(listener_resets, 0);
	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(send(RTM_CHANGE, KSYNCM_FLAGS_PFE_CONNECT_OK, 0, 0), 0);
	EXPECT_EQ(rts_pfe_ok_to_connect(), 0) << "a replicating backup changes nothing";
	vlx_cap_p->is_state_replica = 0;

	// A synchronisation point, as an add, keeps the gate.
	ksync_state.flags = KSYNCM_FLAGS_PFE_CONNECT_OK;
	EXPECT_EQ(send(RTM_ADD, 0x10 | KSYNCM_FLAGS_SYNC_DONE, 7, 9), 0);
	EXPECT_EQ(ksync_state.seqno, 7u);
	EXPECT_EQ(ksync_state.cp_cookie_id, 9u);
	EXPECT_EQ(ksync_state.flags, 0x10 | KSYNCM_FLAGS_PFE_CONNECT_OK)
	    << "done is never stored";

	// The message built from the state.
	ksync_msg out;
	rts_ksync_fill(RTM_CHANGE, 3, &ksync_state, KSYNCM_FLAGS_SYNC_DONE, 1, &out);
	EXPECT_EQ(out.ksm_hdr.rtm_type, 69);
	EXPECT_EQ(out.ksm_hdr.rtm_version, 90);
	EXPECT_EQ(out.ksm_hdr.rtm_msglen, 84u);
	EXPECT_EQ(out.ksm_hdr.rtm_seq, 3u);
	EXPECT_EQ(out.ksm_flags, 0x10 | KSYNCM_FLAGS_SYNC_DONE) << "the gate's bit cleared";
	EXPECT_EQ(out.ksm_seqno, 7u);

	// The connection to the master goes: the gate closes once.
	rts_ksync_callback(&m);
	EXPECT_EQ(rts_pfe_ok_to_connect(), 1) << "not the state";
	rts_ksync_callback(&ksync_state);
	EXPECT_EQ(rts_pfe_ok_to_connect(), 0);
	EXPECT_EQ(listener_resets, 1);
	rts_ksync_callback(&ksync_state);
	EXPECT_EQ(listener_resets, 1) << "closed already";

	ksync_state = {};
	*vlx_cap_p = saved_caps;
	pfe_multi_chassis = saved_mc;
	peer_request_hooks = saved_hooks;
}

} // namespace
} // namespace ifstest
