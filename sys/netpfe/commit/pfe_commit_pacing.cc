// Pacing of the commit requests of routing-socket writers, and the peer
// manager's settings. Every write that changed state asks for commit
// proposals again; the backup routing engine's share is paced by a token
// bucket, so that a stream of writes does not become a stream of
// acknowledgement exchanges with the backup.

#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

SYSCTL_DECL(_net_pfe);

int slave_re_tokenrate = 100;	// tokens per whole second
int slave_re_bucketsize = 2;	// bucket depth in seconds
int pfe_flush_msecs = 20;	// reported only: the flusher's period is fixed

namespace {

bool
ifs_slave_ack_overrate(const pfe_peer *peer)
{
	return peer->pfe_tokens <= 0;
}

void
ifs_slave_token_update(pfe_peer *peer)
{
	if (peer->pfe_tokens > 0)
		peer->pfe_tokens--;
}

} // namespace

void
pfe_update_ifs_token_buckets(pfe_peer *peer)
{
	timeval now;
	getmicrouptime(&now);
	int64_t elapsed = int64_t(now.tv_sec) - int64_t(peer->pfe_token_time.tv_sec);
	if (now.tv_usec < peer->pfe_token_time.tv_usec)
		elapsed--;
	if (elapsed < 1)
		return;
	int64_t cap = int64_t(slave_re_tokenrate) * slave_re_bucketsize;
	int64_t tokens = int64_t(peer->pfe_tokens) + elapsed * slave_re_tokenrate;
	peer->pfe_tokens = int32_t(tokens > cap ? cap : tokens < 0 ? 0 : tokens);
	// The fraction of a second is dropped.
	peer->pfe_token_time = now;
}

void
peer_cp_enqueue(int force)
{
	pfe_peer *backup = get_slave_peer();
	if (force)
		for (pfe_peer *p : pfe_listeners)
			if (p != nullptr && p != backup && p->pfe_commit_proposal_ifstate != nullptr)
				(void)rts_commit_proposal_request_reinsert(p);
	if (backup == nullptr || (!force && ifs_slave_ack_overrate(backup)))
		return;
	if (rts_commit_proposal_request_reinsert(backup))
		ifs_slave_token_update(backup);
}

namespace {

// A bit per listener index: a newly set bit stops its peer until stepped.
int
sysctl_pfe_set_update_single_ifs_mode(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = int(pfe_update_single_ifstate);
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	uint64_t mask = uint32_t(v);
	uint64_t added = mask & ~pfe_update_single_ifstate;
	for (int i = 0; i < if_pfe_max_listeners && i < PFE_LISTENERS; i++)
		if (((added >> i) & 1) && pfe_listeners[i] != nullptr)
			pfe_listeners[i]->pfe_single_sent = 1;
	pfe_update_single_ifstate = mask;
	peer_prod_all();
	return 0;
}

// One more record for the peer at a listener index in single-update mode.
int
sysctl_pfe_ifs_send_single_update(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = 0;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v < 0 || v >= if_pfe_max_listeners || v >= PFE_LISTENERS ||
	    !((pfe_update_single_ifstate >> v) & 1))
		return 0;
	if (pfe_listeners[v] != nullptr)
		pfe_listeners[v]->pfe_single_sent = 0;
	peer_prod_all();
	return 0;
}

int
sysctl_pfe_slave_re_switchover_ready(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	pfe_peer *backup = get_slave_peer();
	int v = backup != nullptr && backup->pfe_mgmt_state == PFE_STATE_ONLINE ? 1 : 0;
	return sysctl_handle_int(oidp, &v, 0, req);
}

} // namespace

SYSCTL_INT(_net_pfe, OID_AUTO, slave_re_tokenrate, CTLFLAG_RW, &slave_re_tokenrate, 0, nullptr);
SYSCTL_INT(_net_pfe, OID_AUTO, slave_re_bucketsize, CTLFLAG_RW, &slave_re_bucketsize, 0, nullptr);
SYSCTL_INT(_net_pfe, OID_AUTO, new_ack_method, CTLFLAG_RW, &pfe_new_ack_method, 0,
    "turn on-off new peer ack method");
SYSCTL_INT(_net_pfe, OID_AUTO, pfe_pause_hz, CTLFLAG_RW, &pfe_pause_hz, 0,
    "PFE proxy pause interval");
SYSCTL_INT(_net_pfe, OID_AUTO, pfe_reconnect_hz, CTLFLAG_RW, &pfe_reconnect_hz, 0,
    "PFE reconnect time interval");
SYSCTL_INT(_net_pfe, OID_AUTO, pfe_flush_msecs, CTLFLAG_RW, &pfe_flush_msecs, 0,
    "milliseconds between sends to PFE");
SYSCTL_PROC(_net_pfe, OID_AUTO, pfe_set_update_single_ifs_mode, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_pfe_set_update_single_ifs_mode, "I", nullptr);
SYSCTL_PROC(_net_pfe, OID_AUTO, pfe_ifs_send_single_update, CTLTYPE_INT | CTLFLAG_WR, nullptr,
    0, sysctl_pfe_ifs_send_single_update, "I", nullptr);
SYSCTL_PROC(_net_pfe, OID_AUTO, slave_re_switchover_ready, CTLTYPE_INT | CTLFLAG_RD, nullptr,
    0, sysctl_pfe_slave_re_switchover_ready, "I", nullptr);

} // namespace kernel
