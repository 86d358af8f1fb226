// The kernel-synchronisation gate of the PFE listener, the barrier the
// daemons place through the ifstate queue, and the message through which
// they do both.

#include "netrtsock/rtsock_ksync.h"
#include "idl/ksync_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ksync_state_t ksync_state;
rts_reporter_slot rts_ksync_reporters[RTS_MAX_REPORTERS];
uint32_t rts_ksync_listeners;

namespace {

static_assert(sizeof(ksync_msg) == rts_ksyncmlen_v);

// The record of the state: the common part, the change flags, the
// synchronisation points in flight and the clients' acknowledgements.
struct rts_ksync_ifstate {
	rts_ifstate ifs;
	rts_ifstate_chgflags chg;
	rts_ifstate_substruct_list subs;
	uint64_t ackmask;
};

// A synchronisation point in flight, naming the state it belongs to.
struct ksync_substruct {
	rts_ifstate_substruct head;
	ksync_state_t *parent;
};

rts_ksync_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_ksync_ifstate *>(record);
}

// The state behind a record, or null once its slot no longer names it.
ksync_state_t *
parent_of(rts_ifstate *record)
{
	return record != nullptr && record->rts_ifs_ptr == &ksync_state.ifs ? &ksync_state : nullptr;
}

// A member of a multichassis router, by its capability words (or as the
// peers recorded it).
bool
multichassis()
{
	return pfe_multi_chassis || vlx_cap_p->is_multichassis;
}

void
reset_listener()
{
	if (peer_request_hooks != nullptr && peer_request_hooks->listener_reset != nullptr)
		peer_request_hooks->listener_reset();
}

void
report_if_listened(uint16_t extra)
{
	if (rts_ksync_listeners != 0)
		rts_ksync_report(RTM_CHANGE, extra, &ksync_state);
}

int
rts_ksyncasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	if (op == IFS_OP_DEL) {
		// The record is never deleted: a delete is a fault of the queue,
		// which gets no message.
		kern_log(LOG_ERR, "RTM_DELETE not supported for the ksync state\n");
		return EINVAL;
	}
	ksync_state_t *state = parent_of(record);
	if (state == nullptr) {
		kern_log(LOG_ERR, "%s: Parent structure not found\n", "rts_ksyncasyncmsg");
		return EINVAL;
	}
	auto *cb = static_cast<rtcb *>(owner);
	// A client sees the done flag exactly when the all-done change is
	// pending for it.
	rts_ifstate_client *client = cb != nullptr ? cb->rtcb_ifsclient : nullptr;
	uint16_t extra = client != nullptr ? uint16_t(rts_ifstate_flags_get(record, client)) : 0;
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_ksyncmput(uint8_t(op), 0, state, extra, 0, &msg), msg, ident,
	    cb);
}

int
rts_ksync_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	ksync_state_t *state = parent_of(record);
	if (state == nullptr)
		kern_log(LOG_ERR, "%s: Parent structure not found\n", "rts_ksync_ifstate_info");
	if (buffer != nullptr) {
		uint8_t out[12] = {};
		if (state != nullptr) {
			memcpy(out, &state->flags, 2);
			memcpy(out + 4, &state->seqno, 4);
			memcpy(out + 8, &state->cp_cookie_id, 4);
		}
		memcpy(buffer, out, sizeof out);
	}
	return 12;
}

void *
rts_ksync_get_handle(rts_ifstate *record, int kind)
{
	rts_ksync_ifstate *rec = rec_of(record);
	switch (kind) {
	case IFS_HANDLE_CHGFLAGS: return &rec->chg;
	case IFS_HANDLE_SUBSTRUCT: return &rec->subs;
	case IFS_HANDLE_ACKMASK: return &rec->ackmask;
	default: return nullptr;
	}
}

void
rts_ksync_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	ksync_state_t *state = parent_of(record);
	if (state == nullptr) {
		kern_log(LOG_ERR, "%s:, Parent structure not found\n", "rts_ksync_log");
		return;
	}
	snprintf(buf, size_t(size), "%s  KSYNC: seqno 0x%x cp cookie id 0x%x, flags %d\n", tag,
	    state->seqno, state->cp_cookie_id, state->flags);
}

const rts_ifstate_methods rts_ksync_methods = {rts_ksyncasyncmsg, nullptr, nullptr, nullptr,
    rts_ksync_ifstate_info, nullptr, rts_ksync_get_handle, rts_ksync_log, nullptr};

void
substruct_done(rts_ifstate_substruct *, int, int)
{
	ksync_substruct_alldone();
}

// Publishes the point: a point in flight restarts as a change of the same
// node, else a new node goes to every client as an add.
int
publish_point(ksync_state_t *state)
{
	if (state->ifs == nullptr)
		return 0;
	if (state->pending != nullptr) {
		rts_ksync_ifstate_change(state);
		rts_ifstate_substruct_request(state->ifs, state->pending, IFS_OP_CHG);
		return 0;
	}
	auto *node = static_cast<ksync_substruct *>(malloc(sizeof(ksync_substruct), M_IFSTATE,
	    M_NOWAIT | M_ZERO));
	if (node == nullptr)
		return ENOMEM;
	node->head.rts_subs_op_done = substruct_done;
	node->head.subtype = IFS_SUBTYPE_KSYNC_POINT;
	node->head.free_on_release = 1;
	node->parent = state;
	state->pending = &node->head;
	rts_ksync_ifstate_change(state);
	rts_ifstate_substruct_request(state->ifs, &node->head, IFS_OP_ADD);
	return 0;
}

// Whether a socket of the list takes a report of the current request.
bool
someone_listens(rts_list *list)
{
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e))
		if (e->rl_rtcb == nullptr || !rts_own_suppressed(e->rl_rtcb, RTS_KSYNC_TYPE))
			return true;
	return false;
}

} // namespace

uint8_t
rts_pfe_ok_to_connect()
{
	return uint8_t(ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK);
}

uint32_t
rts_ksyncmlen()
{
	return rts_ksyncmlen_v;
}

void
rts_ksync_ifstate_attach(ksync_state_t *state)
{
	rts_ifstate_attach_stamped<rts_ksync_ifstate>(IFS_TYPE_KSYNC, &state->ifs);
}

void
rts_ksync_ifstate_change(ksync_state_t *state)
{
	if (state->ifs == nullptr)
		return;
	rts_ifstate_chg(state->ifs, nullptr, 0);
	rts_ifstate_stamp_sender(state->ifs);
}

void
rts_ksync_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_KSYNC, &rts_ksync_methods, RTS_KSYNC_NFLAGS) != 0)
		panic("ret == 0");
}
SYSINIT(rts_ksync_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_ksync_ifstate_init,
    nullptr);

void
rts_ksync_init(void *)
{
	memset(&ksync_state, 0, sizeof(ksync_state));
	// A member of a multichassis router waits for its daemon to open the
	// gate; a single chassis, master or backup, never waits.
	if (!multichassis())
		ksync_state.flags |= KSYNCM_FLAGS_PFE_CONNECT_OK;
	if (rts_ifstate_registry != nullptr &&
	    rts_ifstate_registry[IFS_TYPE_KSYNC].methods == &rts_ksync_methods)
		rts_ksync_ifstate_attach(&ksync_state);
	rts_pfe_connect_gate = rts_pfe_ok_to_connect;
}
SYSINIT(rts_ksync_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, rts_ksync_init, nullptr);

void
rts_ksync_fill(uint8_t op, uint32_t seq, const ksync_state_t *state, uint16_t extra,
    uint8_t clear_gate, ksync_msg *msg)
{
	memset(msg, 0, sizeof(*msg));
	msg->ksm_hdr.rtm_version = RTS_KSYNC_VERSION;
	msg->ksm_hdr.rtm_type = RTS_KSYNC_TYPE;
	msg->ksm_hdr.rtm_op = op;
	msg->ksm_hdr.rtm_msglen = rts_ksyncmlen_v;
	msg->ksm_hdr.rtm_fixlen = rts_ksyncmlen_v;
	msg->ksm_hdr.rtm_seq = seq;
	uint16_t flags = state != nullptr ? state->flags : 0;
	if (clear_gate)
		flags &= uint16_t(~KSYNCM_FLAGS_PFE_CONNECT_OK);
	msg->ksm_flags = uint16_t(flags | extra);
	if (state != nullptr) {
		msg->ksm_seqno = state->seqno;
		msg->ksm_cp_cookie_id = state->cp_cookie_id;
	}
}

int
rts_ksyncmput(uint8_t op, uint32_t seq, const ksync_state_t *state, uint16_t extra,
    uint8_t clear_gate, mbuf **list)
{
	mbuf *c = nullptr;
	auto *msg = static_cast<ksync_msg *>(rtsm_mbuf_alloc(&c, int(rts_ksyncmlen_v),
	    RTSM_PKTHDR));
	if (msg == nullptr)
		return ENOBUFS;
	rts_ksync_fill(op, seq, state, extra, clear_gate, msg);
	rtsm_list_append(list, c);
	return 0;
}

int
rts_ksync_register(int remove, void *fn, void *arg)
{
	return rts_register(rts_ksync_reporters, &rts_ksync_listeners, remove, fn, arg);
}

void
rts_ksync_report(int op, uint16_t extra, const ksync_state_t *state)
{
	if (op < RTM_ADD || op > RTM_CHANGE)
		return;
	for (uint32_t i = 0; i < rts_ksync_listeners; i++)
		if (rts_ksync_reporters[i].fn != nullptr)
			reinterpret_cast<rts_ksync_reporter_t>(rts_ksync_reporters[i].fn)(
			    rts_ksync_reporters[i].arg, op, extra, state);
}

void
rts_ksync_reporter(void *arg, int op, uint16_t extra, const ksync_state_t *state)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || !someone_listens(list))
		return;
	mbuf *msg = nullptr;
	if (rts_ksyncmput(uint8_t(op), 0, state, extra, 0, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_KSYNC_TYPE);
		return;
	}
	(void)rts_input_idl(msg, 0, list, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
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
	report_if_listened(0);
}

void
ksync_substruct_alldone()
{
	ksync_state.pending = nullptr;
	report_if_listened(KSYNCM_FLAGS_SYNC_DONE);
	// The ifstate-mode sockets learn it through the done flag.
	if (ksync_state.ifs != nullptr)
		rts_ifstate_selective_chg(ksync_state.ifs, nullptr, RTS_IFS_CL_SOCKETS,
		    KSYNCM_FLAGS_SYNC_DONE, IFS_TYPE_KSYNC);
}

void
ksync_dump_ksyncm()
{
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
		report_if_listened(0);
		return 0;
	}
	ksync_state.seqno = msg->ksm_seqno;
	ksync_state.cp_cookie_id = msg->ksm_cp_cookie_id;
	ksync_state.flags = uint16_t((msg->ksm_flags & ~KSYNCM_FLAGS_SYNC_DONE &
	    ~KSYNCM_FLAGS_PFE_CONNECT_OK) | (ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK));
	report_if_listened(0);
	if (multichassis() && !vlx_cap_p->is_master)
		return 0;
	if (int error = publish_point(&ksync_state))
		return error;
	// Every engine is asked for its commit at once, so that the point is
	// acknowledged promptly.
	if (multichassis() && vlx_cap_p->is_master)
		peer_request_served(1);
	return 0;
}

int
rts_ksyncmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<const ksync_msg *>(message);
	int op = msg->ksm_hdr.rtm_op;
	if (!multichassis() && vlx_cap_p->is_master)
		return EOPNOTSUPP;
	// The state is never deleted.
	if (op == RTM_DELETE)
		return EINVAL;
	if (op == RTM_ADD) {
		if (vlx_cap_p->commit_master)
			return EOPNOTSUPP;
		op = RTM_CHANGE;
	}
	if (op != RTM_CHANGE && op != RTM_GET)
		return EOPNOTSUPP;
	rts_request_scope scope(cb, RTS_KSYNC_TYPE, op, false);
	if (op == RTM_GET) {
		if (reply == nullptr)
			return ENOMEM;
		return rts_ksyncmput(RTM_GET, msg->ksm_hdr.rtm_seq, &ksync_state, 0, 0, reply) == 0 ?
		    0 : ENOMEM;
	}
	return ksync_request(op, msg);
}

} // namespace kernel
