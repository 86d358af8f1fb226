// Monitor and monitoring-state messages, their reports and the type-19
// records.

#include "netrtsock/rtsock_monitor.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

rts_reporter_slot rts_monitor_reporters[RTS_MAX_REPORTERS];
uint32_t rts_mon_listeners;
rts_reporter_slot rts_mon_state_reporters[RTS_MAX_REPORTERS];
uint32_t rts_mon_state_listeners;

namespace {

constexpr uint32_t MON_INFO_LEN = sizeof(mon_del_ident);

rts_monitor_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_monitor_ifstate *>(record);
}

int
deliver(mbuf *m, rts_ifstate_ident *ident, rtcb *cb)
{
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

// A deleted instance's message, from what its record kept.
int
rts_monitor_asyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	const mon_del_ident *id = rec_of(record)->del;
	if (id == nullptr)
		return EINVAL;
	uint8_t *buf;
	const uint32_t len = rts_mon_delmlen(id);
	mbuf *m = rts_plain_flat_msg(len, &buf);
	if (m == nullptr)
		return ENOBUFS;
	if (rts_mon_delmput(id, buf) != len)
		panic("rts_mon_delmput length mismatch");
	return deliver(m, ident, cb);
}

int
rts_monitor_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	uint8_t *buf;
	if (op == IFS_OP_DEL)
		return rts_monitor_asyncdelmsg(ident, cb, record);
	mon_node *n = mon_node_of(record);
	if (n == nullptr)
		return EINVAL;
	const uint32_t len = mon_msg_len(n);
	mbuf *m = rts_plain_flat_msg(len, &buf);
	if (m == nullptr)
		return ENOBUFS;
	if (rts_mon_mput(op, 0, n, buf) != len)
		panic("rts_monitor_mput length mismatch");
	return deliver(m, ident, cb);
}

// A client learns of the unit before the instance on it.
rts_ifstate *
rts_monitor_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	mon_node *n = mon_node_of(record);
	if (n == nullptr)
		return nullptr;
	ifd *d = ifd_find(n->key.name, int(strnlen(n->key.name, MON_NAME_MAX)));
	ifl *l = d != nullptr ? ifl_find(d, n->key.unit) : nullptr;
	return l != nullptr ? rts_ifstate_chk_if_interesting(client, l->ifl_ifstate, 1) : nullptr;
}

void
rts_monitor_ifstate_free(rts_ifstate *record)
{
	if (rec_of(record)->del != nullptr)
		free(rec_of(record)->del, M_IFSTATE);
	free(record, M_IFSTATE);
}

int
rts_monitor_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	if (buffer == nullptr)
		return int(MON_INFO_LEN);
	auto *id = static_cast<mon_del_ident *>(buffer);
	memset(id, 0, MON_INFO_LEN);
	if (mon_node *n = mon_node_of(record))
		mon_del_ident_fill(id, n);
	else if (rec_of(record)->del != nullptr)
		memcpy(id, rec_of(record)->del, MON_INFO_LEN);
	return int(MON_INFO_LEN);
}

void *
rts_monitor_get_handle(rts_ifstate *record, int kind)
{
	return kind == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_mon_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	mon_del_ident id = {};
	if (mon_node *n = mon_node_of(record))
		mon_del_ident_fill(&id, n);
	else if (rec_of(record)->del != nullptr)
		id = *rec_of(record)->del;
	snprintf(buf, size_t(size), "%s  MON: unit %d ifd %d ifl %u nic %d pic %d gi %d at %d "
	    "iat %d tft %d aei %d et %d eid %d\n", prefix, int(id.unit), int(id.ifd_index),
	    unsigned(id.ifl_index), int(id.nic), int(id.pic), int(id.group_idx),
	    int(id.active_timeout), int(id.inactive_timeout), int(id.tcp_fin_timeout),
	    int(id.aggr_export_interval), int(id.eng_type), int(id.eng_id));
}

const rts_ifstate_methods rts_monitor_methods = {rts_monitor_asyncmsg, rts_monitor_get_parent,
    nullptr, rts_monitor_ifstate_free, rts_monitor_ifstate_info, nullptr,
    rts_monitor_get_handle, rts_mon_log, nullptr};

const rts_monitor_ops rts_monitor_hooks_installed = {rts_mon_report,
    rts_monitor_ifstate_attach, rts_monitor_ifstate_change, rts_monitor_ifstate_detach,
    rts_mon_state_report, rts_answer_later};

// The checks of the monitoring-state request, in order.
int
state_check(const uint8_t *msg, uint32_t len)
{
	using M = rts_mon_state_msg;
	const uint8_t version = msg[offsetof(M, version)];
	uint16_t fixlen;
	memcpy(&fixlen, msg + offsetof(M, fixed_len), 2);
	if ((version > 88 && len < RTS_MON_STATE_FIXLEN) || len < fixlen)
		return EMSGSIZE;
	if (fixlen < RTS_MON_STATE_FIXLEN)
		return EINVAL;
	uint32_t mask;
	memcpy(&mask, msg + offsetof(M, block_mask), 4);
	if (msg[offsetof(M, block_len)] != 0 || msg[offsetof(M, block_len) + 1] != 0 || mask == 0)
		return EINVAL;
	return 0;
}

} // namespace

// ----- registries and reporters

int
rts_mon_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_monitor_reporters, &rts_mon_listeners, flag, fn, arg);
}

int
rts_mon_state_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_mon_state_reporters, &rts_mon_state_listeners, flag, fn, arg);
}

void
rts_mon_report(int op, mon_node *n)
{
	for (uint32_t i = 0; i < rts_mon_listeners; i++)
		if (auto fn = reinterpret_cast<rts_mon_reporter_t>(rts_monitor_reporters[i].fn))
			fn(rts_monitor_reporters[i].arg, op, n);
}

void
rts_mon_state_report(int op, const mon_state_reply *r)
{
	for (uint32_t i = 0; i < rts_mon_state_listeners; i++)
		if (auto fn = reinterpret_cast<rts_mon_state_reporter_t>(rts_mon_state_reporters[i].fn))
			fn(rts_mon_state_reporters[i].arg, op, r);
}

void
rts_mon_reporter(void *arg, int op, mon_node *n)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || n == nullptr || !rts_list_takes(list, RTS_MON_TYPE))
		return;
	const uint32_t len = mon_msg_len(n);
	uint8_t *buf;
	mbuf *m = rts_plain_flat_msg(len, &buf);
	if (m == nullptr) {
		rts_bumpseq(list, 0, RTS_MON_TYPE);
		return;
	}
	if (rts_mon_mput(op, 0, n, buf) != len)
		panic("%s length mismatch", "rts_mon_reporter");
	(void)rts_input(m, list, 0, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

void
rts_mon_state_reporter(void *arg, int op, const mon_state_reply *r)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || r == nullptr || !rts_list_takes(list, RTS_MON_STATE_TYPE))
		return;
	const uint32_t len = mon_state_msg_len(r);
	uint8_t *buf;
	mbuf *m = rts_plain_flat_msg(len, &buf);
	if (m == nullptr) {
		rts_bumpseq(list, 0, RTS_MON_STATE_TYPE);
		return;
	}
	if (uint32_t put = rts_mon_state_mput(op, 0, r, buf); put != len)
		panic("%s() length mismatch: %u != %u; returned msg %p", "rts_mon_state_reporter",
		    unsigned(put), unsigned(len), static_cast<void *>(m));
	(void)rts_input(m, list, 0, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

// ----- handlers

int
rts_monitormproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	const uint32_t framelen = uint32_t(m->len);
	mon_msg_view v;
	// Lengths, the fixed part, the count and every string are checked
	// before anything is copied.
	if (int e = mon_msg_parse(msg, framelen, &v))
		return e;
	rts_request_scope scope(cb, RTS_MON_TYPE, v.op, false);
	if (v.op < 1 || v.op > 5)
		return EOPNOTSUPP;
	if (pfe_monitor_owner == nullptr || pfe_monitor_owner->request == nullptr)
		return EOPNOTSUPP;
	mon_node *n = nullptr;
	if (int e = pfe_monitor_owner->request(&v, &n))
		return e;
	if ((v.op != 4 && v.op != 5) || n == nullptr)
		return 0;
	uint32_t seq;
	memcpy(&seq, msg + 12, 4);
	const uint32_t len = mon_msg_len(n);
	uint8_t *buf;
	mbuf *r = rts_plain_flat_msg(len, &buf);
	if (r == nullptr)
		return ENOBUFS;
	if (rts_mon_mput(v.op, seq, n, buf) != len)
		panic("%s length mismatch", "rts_monitormproc");
	rtsm_list_append(reply, r);
	return -1;
}

int
rts_mon_statemproc(void *message, mbuf **, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint8_t *msg = mtod<const uint8_t *>(m);
	uint32_t len;
	memcpy(&len, msg + 8, 4);
	if (len > uint32_t(m->len))
		return EMSGSIZE;
	if (int e = state_check(msg, len))
		return e;
	rts_request_scope scope(cb, RTS_MON_STATE_TYPE, msg[6], false);
	if (msg[6] != 4 && msg[6] != 6)
		return EOPNOTSUPP;
	if (pfe_monitor_owner == nullptr || pfe_monitor_owner->state_request == nullptr)
		return ENOENT;
	socket *so = cb != nullptr ? cb->rtcb_socket : nullptr;
	const bool wait = so != nullptr && !(so->so_state & SS_NBIO) && cb->rtcb_async == 0;
	return pfe_monitor_owner->state_request(msg, len, so, wait);
}

// ----- records

void
rts_monitor_ifstate_attach(mon_node *n)
{
	rts_ifstate_attach_stamped<rts_monitor_ifstate>(IFS_TYPE_MONITOR, &n->ifs);
}

void
rts_monitor_ifstate_change(mon_node *n)
{
	rts_ifstate_change_stamped(n->ifs);
}

void
rts_monitor_ifstate_detach(mon_node *n)
{
	rts_ifstate *record = n->ifs;
	if (record == nullptr)
		return;
	auto *id = rts_ifstate_alloc<mon_del_ident>();
	mon_del_ident_fill(id, n);
	rec_of(record)->del = id;
	rts_ifstate_delete_stamped(record);
}

void
rts_monitor_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_MONITOR, &rts_monitor_methods, 0) != 0)
		panic("ret == 0");
	rts_monitor_hooks = &rts_monitor_hooks_installed;
}
SYSINIT(rts_monitor_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_monitor_ifstate_init,
    nullptr);

} // namespace kernel
