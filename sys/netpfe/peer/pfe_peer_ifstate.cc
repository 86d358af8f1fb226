// The peer layer's side of the ifstate queue.

#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/ifs_stp_records.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "netkvr/kvr_kkcm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Connects peers to the ifstate queue as clients: registration turns what a peer announced into an
// interest mask, drops its previous client with the commit markers on it, opens a new one and
// attaches markers again. The queue reaches back through two tables, one answering questions about
// the backup's peer and one waking the peer that owns a client. Both rest on the shared slave_peer
// pointer and the pfe_listeners table. The commit protocol is called only through
// peer_commit_hooks, whose entries may be null.
int pfe_cluster_backup;
// Static storage starts zeroed, so each hook is null until installed and has to be tested before a
// call.
peer_commit_ops peer_commit_hooks;

namespace {

constexpr int IFS_TYPE_PIC = 34;
constexpr int IFS_TYPE_GENCFG = 39;
constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;

uint64_t
bit(int type)
{
	// The constant must be 64 bits wide: types such as 34 and 39 would overflow a shift of a plain
	// int.
	return 1ull << type;
}

bool
interested_in_proposals(const pfe_peer *p)
{
	return p->pfe_ifs_interests & bit(IFS_TYPE_COMMIT_PROPOSAL);
}

void
attach_proposal(pfe_peer *p)
{
	const peer_commit_ops &c = peer_commit_hooks;
	if (c.commit_proposal_attach == nullptr)
		return;
	// Without a sequence source the marker is attached with number 0.
	uint32_t seq = c.next_cp_seqno != nullptr ? c.next_cp_seqno(p, 1, 0) : 0;
	c.commit_proposal_attach(p, seq);
}

} // namespace

bool
slave_peer_exists()
{
	return slave_peer != nullptr;
}

bool
pfe_peer_ifclient_is_slave(uint32_t client_id)
{
	return slave_peer != nullptr && slave_peer->pfe_ifs_client != nullptr &&
	    slave_peer->pfe_ifs_client->id == client_id;
}

// The initialisers are positional, so their order must follow the members of rts_ifstate_peerops.
constinit const rts_ifstate_peerops peer_ifstate_peerops = {slave_peer_exists,
    pfe_peer_ifclient_is_slave, rts_pfe_client_has_new_state, rts_slave_plain_ack,
    rts_ifs_no_slave_ack};

pfe_peer *
peer_from_ifs_client(rts_ifstate_client **owner)
{
	// Only a peer's own field counts: other owners of peer client types
	// (tests, pseudo clients) have no peer behind them.
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && &p->pfe_ifs_client == owner)
			return p;
	return nullptr;
}

void
peer_ifstate_wakeup(rts_ifstate_client **owner)
{
	pfe_peer *peer = peer_from_ifs_client(owner);
	// An owner without a peer still leads to a wakeup while a backup exists, because the backup is
	// preferred below.
	if (peer == nullptr && slave_peer == nullptr)
		return;
	// Writers of the routing socket deliver what they queued themselves.
	int flag = pfe_proxy_hooks.in_interrupt() || !rts_thread_serving_update() ? 1 : 0;
	peer_prod(slave_peer != nullptr ? slave_peer : peer, flag);
}

void
peer_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests)
{
	stp_handle_client_open(*owner, interests);
}

void
peer_ifstate_handle_client_close(rts_ifstate_client **owner)
{
	stp_handle_client_close(*owner);
}

constinit const rts_ifstate_client_methods peer_client_methods = {
    peer_ifstate_wakeup, peer_ifstate_handle_client_open, peer_ifstate_handle_client_close};

void
peer_set_ifs_interests(pfe_peer *peer)
{
	// Bits at or above IFSTATE_TYPES are dropped from the announced mask; the shift needs
	// IFSTATE_TYPES to stay below 64.
	uint64_t m = peer->pfe_rcv_info.rcv_ifstate_mask & ((1ull << IFSTATE_TYPES) - 1);
	// These types are added whether or not the peer announced them. Without the proposal bit,
	// interested_in_proposals keeps an ordinary peer from getting a marker.
	if (peer->pfe_ack_capable || peer->pfe_class == PFE_PEER_CLASS_RE ||
	    pfe_replicated() || pfe_cluster_backup)
		m |= bit(IFS_TYPE_COMMIT) | bit(IFS_TYPE_COMMIT_PROPOSAL) | bit(IFS_TYPE_KSYNC);
	if (peer->pfe_class == PFE_PEER_CLASS_RE)
		m |= bit(IFS_TYPE_PIC) | bit(IFS_TYPE_GENCFG);
	if (peer->pfe_class == PFE_PEER_CLASS_PIC)
		m |= bit(IFS_TYPE_KSYNC);
	peer->pfe_ifs_interests = m;
}

void
peer_ifstate_register(pfe_peer *peer)
{
	const peer_commit_ops &c = peer_commit_hooks;
	if (peer->pfe_ifs_client != nullptr) {
		// Markers are detached while the old client is still open, since clearing the
		// acknowledgement needs both that client and pfe_commit_ifstate.
		if (peer->pfe_slave_ack_proposal_ifstate != nullptr &&
		    c.slave_ack_proposal_detach != nullptr)
			c.slave_ack_proposal_detach(peer);
		if (peer->pfe_commit_proposal_ifstate != nullptr) {
			rts_ifstate_clear_client_ack(peer->pfe_ifs_client, peer->pfe_commit_ifstate);
			if (c.commit_proposal_detach != nullptr)
				c.commit_proposal_detach(peer);
		}
		rts_ifstate_client_close(peer->pfe_ifs_client);
		peer->pfe_ifs_client = nullptr;
	}
	// Must precede the open, which passes the mask on, and the marker decisions, which test it.
	peer_set_ifs_interests(peer);

	// The longest name is "tnp-0x" plus eight hex digits and the terminator, 15 bytes.
	char name[20];
	uint32_t ctype;
	switch (peer->pfe_class) {
	case PFE_PEER_CLASS_RE:
		ctype = IFSTATE_CLIENT_RE;
		snprintf(name, sizeof(name), "tnp-0x%0x", unsigned(peer->pfe_tnpaddr));
		break;
	case PFE_PEER_CLASS_PFE:
		ctype = IFSTATE_CLIENT_PFE;
		snprintf(name, sizeof(name), "tnp-0x%0x", unsigned(peer->pfe_tnpaddr));
		break;
	case PFE_PEER_CLASS_PIC:
		ctype = IFSTATE_CLIENT_PIC;
		// A card is named by the top byte of its address: 0x05000001 gives "pic5".
		snprintf(name, sizeof(name), "pic%d", int(peer->pfe_tnpaddr >> 24));
		break;
	default:
		panic("Unknown peer class %d\n", int(peer->pfe_class));
	}

	bool backup_re = peer->pfe_type == PEER_TYPE_BACKUP_RE;
	if (!pfe_replicated() && backup_re) {
		slave_peer = peer;
		vlx_set_slave_peers(1);
		if (kvr_slave_alive_callback != nullptr)
			kvr_slave_alive_callback(1);
		if (c.system_state_changed != nullptr)
			c.system_state_changed();
		// Peers that already hold a proposal marker have it reinserted now that a backup exists;
		// those without one are served after the client is open.
		for (pfe_peer *p : pfe_listeners)
			if (p != nullptr && p != peer && p->pfe_type != PEER_TYPE_BACKUP_RE &&
			    p->pfe_commit_proposal_ifstate != nullptr &&
			    c.commit_proposal_reinsert != nullptr)
				c.commit_proposal_reinsert(p, 1);
	}

	// A backup acknowledges as a client only in compressed form: only its
	// own commit pair, which it has in that form alone, releases a hold,
	// and record by record every record would stay queued.
	bool ack = (peer->pfe_ack_capable &&
		       (backup_re ? peer->pfe_compressed_ack != 0 : pfe_platform_ack_required != 0)) ||
	    pfe_replicated();
	// A client that cannot be opened leaves the peer without one: it is
	// never updatable until it registers again.
	(void)rts_ifstate_client_open(&peer->pfe_ifs_client, ctype, peer->pfe_ifs_interests, 0, 1,
	    ack ? 1 : 0, name);

	// Returning here skips all marker work and the backup_alive call; only a peer with
	// pfe_issu_peer set goes on.
	if ((pfe_replicated() || pfe_cluster_backup) && !peer->pfe_issu_peer) {
		pfe_peer_msg_type_rcv_copy(&peer->pfe_rcv_info, &peer->pfe_rcv_info_eff);
		return;
	}
	if (backup_re) {
		// An ordinary peer that registered with neither pfe_issu_peer nor
		// pfe_platform_ack_required set got no marker then; the backup's arrival gives it one if
		// its interests include proposals.
		for (pfe_peer *p : pfe_listeners)
			if (p != nullptr && p != peer && p->pfe_type != PEER_TYPE_BACKUP_RE &&
			    p->pfe_commit_proposal_ifstate == nullptr && interested_in_proposals(p))
				attach_proposal(p);
		if (slave_peer != nullptr && slave_peer->pfe_compressed_ack) {
			if (peer->pfe_commit_proposal_ifstate != nullptr)
				panic("peer_ifstate_register: unexpected commit marker,  peer type %d, "
				    "idx %d\n", int(peer->pfe_type), int(peer->pfe_index));
			if (c.slave_ack_proposal_attach != nullptr)
				c.slave_ack_proposal_attach(peer, 0);
			if (c.single_or_switch_chassis != nullptr && c.single_or_switch_chassis())
				attach_proposal(peer);
		}
		if (c.init_slave_ack_ptr != nullptr)
			c.init_slave_ack_ptr();
		if (c.backup_alive != nullptr)
			c.backup_alive(1);
	} else {
		// Re-registration detaches the old marker first, so one still present here would be
		// attached twice.
		if (peer->pfe_commit_proposal_ifstate != nullptr)
			panic("peer_ifstate_register: unexpected commit marker, peer type %d, idx %d\n",
			    int(peer->pfe_type), int(peer->pfe_index));
		if ((peer->pfe_issu_peer || pfe_platform_ack_required) &&
		    interested_in_proposals(peer))
			attach_proposal(peer);
	}
	// The callers clear the effective set before registering, so it stays empty until this copy,
	// after the client and markers are set up.
	pfe_peer_msg_type_rcv_copy(&peer->pfe_rcv_info, &peer->pfe_rcv_info_eff);
}

// The peer classes' client types exist once the queue does.
static void
peer_ifstate_client_types_init(void *)
{
	// One method table serves all three types because the wakeup finds the peer by its owner slot,
	// not by client type.
	rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &peer_client_methods);
	rts_ifstate_client_type_register(IFSTATE_CLIENT_RE, &peer_client_methods);
	rts_ifstate_client_type_register(IFSTATE_CLIENT_PIC, &peer_client_methods);
}
SYSINIT(peer_ifstate_client_types, SI_SUB_IFSTATE, SI_ORDER_SECOND,
    peer_ifstate_client_types_init, nullptr);

} // namespace kernel
