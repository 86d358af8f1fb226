// STP index messages, reports and records.

#include "netrtsock/rtsock_stp.h"

#include "idl/stp_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Carries STP index state out of the kernel by two routes and takes requests that change or read
// it. Reports from the interface layer arrive through hooks installed at start-up; each goes to
// the classic listener lists and to the index's record in the ifstate queue, whose clients get it
// through the type's method table. Requests enter at rts_stpmproc, which leaves the work to the
// stp_ functions and answers reads. All routes share the same message builders. A deleted index
// stays reserved until its queue record is freed.
rts_reporter_slot rts_stp_reporters[RTS_MAX_REPORTERS];
uint32_t rts_stp_listeners;

namespace {

// Values 1 to 3 are also the op numbers of the listener reports; 8 is handled as an add that also
// replies.
enum : uint8_t {
	STP_OP_ADD = 1, STP_OP_CHANGE = 2, STP_OP_DELETE = 3, STP_OP_GET = 4, STP_OP_GET_NEXT = 5,
	STP_OP_ADD_AND_GET = 8,
};
// Deletes of every index but the defaults, and of every index.
constexpr uint16_t STP_DELETE_ALL_BUT_DEFAULT = 4095, STP_DELETE_ALL = 0;
// Two bytes of index, then state, action, epoch and learning-disabled at one byte each.
constexpr uint32_t STP_INFO_LEN = 6;

// The builders copy whole names and send the struct as it is laid out, so its size and the place
// of the instance right behind the 16-byte name must not shift.
static_assert(sizeof(stp_msg) == RTS_STP_MSGLEN);
static_assert(offsetof(stp_if_inst, sii_instance) == STP_NAME_LEN);

// The ifstate client of the caller's routing socket named by its
// descriptor (an epoch clear of the daemon), or -1 when the descriptor is
// not a routing socket with an ifstate client.
int
caller_ifstate_client(uint32_t fd)
{
	thread *td = curthread;
	socket *so = nullptr;
	// The descriptor comes unsigned from the message, so its range is checked before it is
	// narrowed: 0xFFFFFFFF would otherwise turn into -1.
	if (td == nullptr || fd > uint32_t(INT32_MAX) || fgetsock(td, int(fd), &so, nullptr) != 0)
		return -1;
	int client = -1;
	// Only a routing socket's control block may be read as an rtcb, so the domain is checked
	// before sotortcb.
	if (so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
	    so->so_proto->pr_domain->dom_family == AF_ROUTE) {
		rtcb *rc = sotortcb(so);
		if (rc != nullptr && rc->rtcb_ifsclient != nullptr)
			client = int(rc->rtcb_ifsclient->id);
	}
	// Every path after a successful fgetsock must come through here to drop the reference; the
	// client id is read out beforehand.
	fputsock(so);
	return client;
}

// Valid only for records allocated as rts_stp_ifstate, as rts_stp_ifstate_attach does.
rts_stp_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_stp_ifstate *>(record);
}

// A zeroed message with its header, appended once filled.
template <typename Fill>
int
stp_put(int op, uint32_t seq, mbuf **list, Fill fill)
{
	// The message joins the list only after it is filled, so a failed allocation leaves the list
	// as it was. Fields that fill does not set stay zero.
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<stp_msg>(&c, int(RTS_STP_MSGLEN));
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->stm_hdr, RTS_STP_VERSION, RTS_STP_TYPE, op, seq, RTS_STP_MSGLEN);
	msg->stm_hdr.rtm_msglen = RTS_STP_MSGLEN;
	fill(msg);
	rtsm_list_append(list, c);
	return 0;
}

// The clients of the routing-socket, engine and PIC types that take STP
// records.
uint64_t
interested_clients()
{
	// One bit per client id: ids 3 and 5 give 0x28. Ids from 64 up have no bit, and shifting by
	// them would be undefined.
	uint64_t mask = 0;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if (((c->interest >> IFS_TYPE_STP) & 1) && c->id < 64 &&
		    (c->rts_ifcl_type == IFSTATE_CLIENT_USER_DAEMON ||
		    c->rts_ifcl_type == IFSTATE_CLIENT_PFE || c->rts_ifcl_type == IFSTATE_CLIENT_PIC))
			mask |= 1ull << c->id;
	return mask;
}

// The interface layer's reports: the classic listeners and the record.
void
report(stp_forw_state *r, int op)
{
	// Op numbers are those of rts_stp_report; any other value reaches neither the listeners nor
	// the queue.
	rts_stp_report(op, r);
	switch (op) {
	case 1:
		rts_stp_ifstate_attach(r);
		break;
	case 2:
		rts_stp_ifstate_change(r);
		break;
	case 3:
		rts_stp_ifstate_detach(r);
		break;
	}
}

// A block completed or an epoch cleared: the daemon's listeners and
// sockets hear of it; the engines, which told us, do not.
void
daemon_change(stp_forw_state *r, int)
{
	rts_stp_report(2, r);
	// This mask has a bit per client type, unlike interested_clients, whose bits are client ids.
	rts_stp_ifstate_selective_change(r, 1ull << IFSTATE_CLIENT_USER_DAEMON);
}

const stp_report_hooks stp_hooks_installed = {report, daemon_change, interested_clients};
const rts_stp_ops rts_stp_ops_installed = {rts_stpmput, rts_stpdelmput};

int
rts_stp_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	mbuf *msg = nullptr;
	// A delete is built from the record alone and so does not need the stp_forw_state, which the
	// other operations require.
	if (op == IFS_OP_DEL)
		return rts_ifs_deliver(rts_stpdelmput(record, &msg), msg, ident, cb);
	stp_forw_state *r = stp_forw_state_of(record);
	if (r == nullptr)
		return EINVAL;
	// The queue's clients know the index: no interface instance.
	return rts_ifs_deliver(rts_stpmput(op, 0, r, false, &msg), msg, ident, cb);
}

rts_ifstate *
rts_stp_get_parent(rts_ifstate_client *, rts_ifstate *)
{
	return nullptr;
}

void
rts_stp_ifstate_free(rts_ifstate *record)
{
	// Only rts_stp_ifstate_detach sets del, so a record freed without it gives back no index.
	if (uint16_t *del = rec_of(record)->del) {
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "%s: Deleting STP index %u\n", "rts_stp_ifstate_free",
			    unsigned(*del));
		// Every client saw the delete: the index may be given again.
		stp_remove_idx(*del);
		free(del, M_IFSTATE);
	}
	free(record, M_IFSTATE);
}

int
rts_stp_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	// A null buffer just asks for the length. A record with no state left yields its index and
	// four zero bytes.
	if (buffer != nullptr) {
		auto *b = static_cast<uint8_t *>(buffer);
		memset(b, 0, STP_INFO_LEN);
		const uint16_t index = stp_ifstate_index(record);
		memcpy(b, &index, 2);
		if (stp_forw_state *r = stp_forw_state_of(record)) {
			b[2] = r->state;
			b[3] = r->action;
			b[4] = r->epoch;
			b[5] = r->learning_disabled;
		}
	}
	return int(STP_INFO_LEN);
}

void *
rts_stp_get_handle(rts_ifstate *record, int kind)
{
	if (kind != IFS_HANDLE_ACKMASK)
		return nullptr;
	// The cast below would read another type's memory as an ack mask, so a wrong type stops the
	// system. The pointer returned is into the record itself and lives no longer than it.
	if (record->ifs_ident.type != IFS_TYPE_STP)
		panic("%s: Unknown stp ifs type %d\n", "rts_stp_get_client_ack_mask",
		    int(record->ifs_ident.type));
	return &rec_of(record)->ackmask;
}

void
rts_stp_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	if (stp_forw_state *r = stp_forw_state_of(record))
		snprintf(buf, size_t(size), "%s:  STP index %u STP state %s\nSTP action %s epoch %u "
		    "HW learning %s\n", prefix, unsigned(r->index), stp_state_to_str(r->state),
		    stp_action_to_str(r->action), unsigned(r->epoch),
		    r->learning_disabled ? "Disabled" : "Enabled");
	else
		snprintf(buf, size_t(size), "%s:  STP index %u\n", prefix,
		    unsigned(stp_ifstate_index(record)));
}

const rts_ifstate_methods rts_stp_methods = {rts_stp_asyncmsg, rts_stp_get_parent, nullptr,
    rts_stp_ifstate_free, rts_stp_ifstate_info, nullptr, rts_stp_get_handle, rts_stp_log,
    nullptr};

const char *
name_of(const stp_msg *msg)
{
	return reinterpret_cast<const char *>(msg->stm_if_inst.sii_name);
}

// The request's 16 name bytes as a terminated string.
void
request_name(const stp_msg *msg, char out[STP_NAME_LEN + 1])
{
	// A name may fill all 16 bytes with no terminator, hence the 17-byte buffer.
	memcpy(out, name_of(msg), STP_NAME_LEN);
	out[STP_NAME_LEN] = '\0';
}

int
delete_request(uint16_t index)
{
	// 4095 and 0 are commands here, so neither can name a single index to delete; 7, for instance,
	// goes to stp_delete_idx, whose result is returned.
	if (index == STP_DELETE_ALL_BUT_DEFAULT) {
		stp_destroy(false);
		return 0;
	}
	if (index == STP_DELETE_ALL) {
		stp_destroy(true);
		return 0;
	}
	return stp_delete_idx(index);
}

} // namespace

int
rts_stp_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_stp_reporters, &rts_stp_listeners, flag, fn, arg);
}

void
rts_stp_report(int op, stp_forw_state *record)
{
	if (op < 1 || op > 3)
		return;
	// Slots hold untyped pointers: whatever is registered must have the rts_stp_reporter_t
	// signature.
	for (uint32_t i = 0; i < rts_stp_listeners; i++)
		if (rts_stp_reporters[i].fn != nullptr)
			reinterpret_cast<rts_stp_reporter_t>(rts_stp_reporters[i].fn)(
			    rts_stp_reporters[i].arg, op, record);
}

void
rts_stp_reporter(void *arg, int op, stp_forw_state *record)
{
	auto *list = static_cast<rts_list *>(arg);
	// Asked before building, so no message is allocated for a list that does not take this type.
	if (list == nullptr || record == nullptr || !rts_list_takes(list, RTS_STP_TYPE))
		return;
	mbuf *msg = nullptr;
	if (rts_stpmput(op, 0, record, true, &msg) != 0) {
		kern_log(LOG_ERR, "%s: Could'nt build message!\n", "rts_stp_reporter");
		return;
	}
	(void)rts_input_idl(msg, 0, list, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

uint32_t rts_stpdelmlen() { return RTS_STP_MSGLEN; }

int
rts_stpmput(int op, uint32_t seq, stp_forw_state *r, bool with_instance, mbuf **list)
{
	int e = stp_put(op, seq, list, [&](stp_msg *m) {
		m->stm_index = r->index;
		m->stm_state = r->state;
		m->stm_action = r->action;
		m->stm_epoch = r->epoch;
		m->stm_latest_clear_epoch = r->latest_clear_epoch;
		m->stm_learning_disabled = r->learning_disabled;
		m->stm_block_pending = r->block_pending != 0;
		// The block is complete once no client owes its acknowledgement.
		if (r->block_pending == 0) {
			// The sequence is meaningful only together with the complete flag. With block_seq 9, a
			// nonzero block_pending gives pending 1, complete 0, sequence 0; once it is zero the
			// message has 0, 1 and 9.
			m->stm_block_complete = 1;
			m->stm_block_seq = r->block_seq;
		}
		// Without the instance its length stays 0, which tells a reader that the name and instance
		// are absent.
		if (with_instance) {
			m->stm_ifinst_len = RTS_STP_IFINST_LEN;
			memcpy(m->stm_if_inst.sii_name, r->name, STP_NAME_LEN);
			m->stm_if_inst.sii_instance = r->instance;
			m->stm_if_inst.sii_is_ifl = r->is_ifl;
		}
	});
	if (e == 0 && stp_kernel_debug) {
		kern_log(LOG_DEBUG, "%s: STP index %u STP state %s\nSTP action %s STP epoch %d STP "
		    "latest clear epoch %d HW learning %s\n", "rts_stpmput", unsigned(r->index),
		    stp_state_to_str(r->state), stp_action_to_str(r->action), int(r->epoch),
		    int(r->latest_clear_epoch), r->learning_disabled ? "Disabled" : "Enabled");
		if (with_instance)
			kern_log(LOG_DEBUG, "if %.16s, instance %u\n", r->name, unsigned(r->instance));
	}
	return e;
}

int
rts_stpdelmput(rts_ifstate *record, mbuf **list)
{
	const uint16_t index = stp_ifstate_index(record);
	int e = stp_put(STP_OP_DELETE, 0, list, [&](stp_msg *m) { m->stm_index = index; });
	if (e == 0 && stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: STP index %u\n", "rts_stpdelmput", unsigned(index));
	return e;
}

int
rts_stpmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<stp_msg *>(message);
	const int op = msg->stm_hdr.rtm_op;
	rts_request_scope scope(cb, RTS_STP_TYPE, op, false);
	// The operation is folded for the switch only; op keeps 8, which later decides on the reply
	// and goes into its header.
	const int mapped = op == STP_OP_ADD_AND_GET ? STP_OP_ADD : op;
	char name[STP_NAME_LEN + 1];
	request_name(msg, name);
	stp_forw_state *r = nullptr;
	int error;
	switch (mapped) {
	case STP_OP_ADD: {
		if (msg->stm_ifinst_len != RTS_STP_IFINST_LEN)
			return EINVAL;
		const stp_initial in = {msg->stm_state, msg->stm_action, msg->stm_epoch,
		    msg->stm_latest_clear_epoch, msg->stm_learning_disabled};
		error = stp_alloc_idx(name, msg->stm_if_inst.sii_instance,
		    msg->stm_if_inst.sii_is_ifl != 0, in, msg->stm_index, &r);
		break;
	}
	case STP_OP_CHANGE: {
		stp_change_req rq = {};
		rq.index = msg->stm_index;
		rq.state = msg->stm_state;
		rq.action = msg->stm_action;
		rq.epoch = msg->stm_epoch;
		rq.latest_clear_epoch = msg->stm_latest_clear_epoch;
		rq.clear_from = msg->stm_from_epoch;
		rq.learning_disabled = msg->stm_learning_disabled;
		rq.block_seq = uint8_t(msg->stm_block_seq);
		// Only an epoch clear is made on behalf of an ifstate client; other changes carry -1.
		rq.client = msg->stm_action == STP_ACT_EPOCH_CLEAR
		    ? caller_ifstate_client(msg->stm_client_fd) : -1;
		rq.pid = cb != nullptr ? cb->rtcb_pid : 0;
		error = stp_change_idx(rq);
		break;
	}
	case STP_OP_DELETE:
		error = delete_request(msg->stm_index);
		break;
	case STP_OP_GET:
	case STP_OP_GET_NEXT:
		if (msg->stm_ifinst_len != RTS_STP_IFINST_LEN)
			return EINVAL;
		r = mapped == STP_OP_GET ? stp_get_idx(name, msg->stm_if_inst.sii_instance)
		    : stp_get_next_idx(name, msg->stm_if_inst.sii_instance,
			msg->stm_get_next_or_equal != 0);
		// For get-next, ENOENT is also how a walk over the indexes ends.
		error = r != nullptr ? 0 : ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	// Changes, deletes and plain adds end here with no reply, even when an add has set r.
	if (error != 0 || r == nullptr ||
	    (op != STP_OP_GET && op != STP_OP_GET_NEXT && op != STP_OP_ADD_AND_GET))
		return error;
	// The reply repeats the request's operation and sequence number, so the caller can match it.
	return rts_stpmput(op, msg->stm_hdr.rtm_seq, r, true, reply);
}

void
rts_stp_ifstate_attach(stp_forw_state *r)
{
	rts_ifstate_attach_stamped<rts_stp_ifstate>(IFS_TYPE_STP, &r->ifs);
}

void
rts_stp_ifstate_change(stp_forw_state *r)
{
	rts_ifstate_change_stamped(r->ifs);
}

void
rts_stp_ifstate_selective_change(stp_forw_state *r, uint64_t client_types)
{
	if (r->ifs == nullptr)
		return;
	rts_ifstate_selective_chg(r->ifs, nullptr, client_types, 0, IFS_TYPE_STP);
	rts_ifstate_stamp_sender(r->ifs);
}

void
rts_stp_ifstate_detach(stp_forw_state *r)
{
	rts_ifstate *record = r->ifs;
	if (record == nullptr)
		return;
	// The record outlives this call until its clients have seen the delete, so it carries its own
	// copy of the index. It must be in place before the delete is queued; rts_stp_ifstate_free
	// later uses it to release the index and frees it.
	auto *del = static_cast<uint16_t *>(malloc(sizeof(uint16_t), M_IFSTATE, M_WAITOK));
	*del = r->index;
	rec_of(record)->del = del;
	rts_ifstate_stamp_sender(record);
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: Deleting STP index %u\n", "rts_stp_ifstate_detach",
		    unsigned(r->index));
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
rts_stp_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_STP, &rts_stp_methods, 0) != 0)
		panic("ret == 0");
	// The hooks go in after the type is registered, so no report can queue a record of an unknown
	// type.
	rts_stp_hooks = &rts_stp_ops_installed;
	stp_reports = &stp_hooks_installed;
}
SYSINIT(rts_stp_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_stp_ifstate_init, nullptr);

} // namespace kernel
