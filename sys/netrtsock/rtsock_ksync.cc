// The kernel-synchronisation gate of the PFE listener, and the message
// through which the daemons open it and place synchronisation points.

#include "netrtsock/rtsock_ksync.h"
#include "idl/ksync_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_family.h"
#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ksync_state_t ksync_state;

uint8_t
rts_pfe_ok_to_connect()
{
	return uint8_t(ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK);
}

void
rts_ksync_init(void *)
{
	memset(&ksync_state, 0, sizeof(ksync_state));
	// A member of a multichassis router waits for its daemon to open the
	// gate; a single chassis, master or backup, never waits.
	if (!pfe_multi_chassis)
		ksync_state.flags |= KSYNCM_FLAGS_PFE_CONNECT_OK;
	rts_pfe_connect_gate = rts_pfe_ok_to_connect;
}

SYSINIT(rts_ksync_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, rts_ksync_init, nullptr);

namespace {

static_assert(sizeof(ksync_msg) == rts_ksyncmlen);

void
reset_listener()
{
	if (peer_request_hooks != nullptr && peer_request_hooks->listener_reset != nullptr)
		peer_request_hooks->listener_reset();
}

} // namespace

void
rts_ksyncmput(uint8_t op, uint32_t seq, const ksync_state_t *state, uint16_t extra,
    uint8_t clear_gate, ksync_msg *msg)
{
	memset(msg, 0, sizeof(*msg));
	msg->ksm_hdr.rtm_version = RTS_KSYNC_VERSION;
	msg->ksm_hdr.rtm_type = RTS_KSYNC_TYPE;
	msg->ksm_hdr.rtm_op = op;
	msg->ksm_hdr.rtm_msglen = rts_ksyncmlen;
	msg->ksm_hdr.rtm_seq = seq;
	uint16_t flags = state->flags;
	if (clear_gate)
		flags &= uint16_t(~KSYNCM_FLAGS_PFE_CONNECT_OK);
	msg->ksm_flags = uint16_t(flags | extra);
	msg->ksm_seqno = state->seqno;
	msg->ksm_cp_cookie_id = state->cp_cookie_id;
}

void
rts_ksync_callback(void *arg)
{
	if (arg != &ksync_state)
		return;
	if (!(ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK)) {
		kern_log(LOG_ERR, "%s: Call back when flag not set\n", "rts_ksync_callback");
		return;
	}
	ksync_state.flags &= uint16_t(~KSYNCM_FLAGS_PFE_CONNECT_OK);
	rts_ifstate_log_producer(IFS_EV_ERROR, nullptr, "%s",
	    "KSYNCM_FLAGS_PFE_CONNECT_OK: Off Connection to Master gone\n");
	reset_listener();
}

int
ksync_request(int op, const ksync_msg *msg)
{
	if (op != RTM_CHANGE)
		return EOPNOTSUPP;
	if (msg->ksm_flags & KSYNCM_FLAGS_PFE_CONNECT_OK) {
		if (vlx_cap_p->is_state_replica)
			return 0;
		if (msg->ksm_seqno != 0 || msg->ksm_cp_cookie_id != 0)
			return EINVAL;
		// The gate closes again when the connection to the master goes.
		if (replication_sock == nullptr)
			return EINVAL;
		if (int error = tcb_register_destructor(replication_sock, rts_ksync_callback,
			&ksync_state))
			return error;
		ksync_state.flags |= KSYNCM_FLAGS_PFE_CONNECT_OK;
		rts_ifstate_log_producer(IFS_EV_ERROR, nullptr, "%s",
		    "KSYNCM_FLAGS_PFE_CONNECT_OK: On\n");
		reset_listener();
		return 0;
	}
	ksync_state.seqno = msg->ksm_seqno;
	ksync_state.cp_cookie_id = msg->ksm_cp_cookie_id;
	ksync_state.flags = uint16_t((msg->ksm_flags & ~KSYNCM_FLAGS_SYNC_DONE &
	    ~KSYNCM_FLAGS_PFE_CONNECT_OK) | (ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK));
	if (vlx_cap_p->is_multichassis && !vlx_cap_p->is_master)
		return 0;
	// Every engine is asked for its commit at once, so that the point is
	// acknowledged promptly.
	if (vlx_cap_p->is_multichassis && vlx_cap_p->is_master)
		peer_request_served(1);
	return 0;
}

int
rts_ksyncmproc(void *message, mbuf **, rtcb *cb)
{
	auto *msg = static_cast<const ksync_msg *>(message);
	int op = msg->ksm_hdr.rtm_op;
	if (!pfe_multi_chassis && vlx_cap_p->is_master)
		return EOPNOTSUPP;
	// The state is never deleted.
	if (op == RTM_DELETE)
		return EINVAL;
	if (op == RTM_ADD) {
		if (vlx_cap_p->commit_master)
			return EOPNOTSUPP;
		op = RTM_CHANGE;
	}
	if (op != RTM_CHANGE)
		return EOPNOTSUPP;
	rts_request_scope scope(cb, RTS_KSYNC_TYPE, op, false);
	return ksync_request(op, msg);
}

} // namespace kernel
