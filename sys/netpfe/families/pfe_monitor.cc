// Monitoring instances, their relay to the engines, PICs and the backup,
// and the engines' state answers.

#include "netpfe/families/pfe_monitor.h"
#include "ifjournal/ifs_if_watch.h"
#include "ifjournal/rtsock_ifstate_cookie.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/rts_log_limit.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_MONITORING, "monitoring", "passive monitoring instances");
MALLOC_DEFINE(M_MONITOR_QUERY, "monitor_query", "monitoring state queries");

namespace {

const pfe_query_kind mon_query_kind = {"mon_query_alloc", M_MONITOR_QUERY, MON_QUERY_TICKS,
    ENOMEM, false, false};

} // namespace

pfe_query_table mon_queries = {&mon_query_kind, nullptr, 0, 0};

namespace {

patroot monitor_out_intf_root;
bool tree_ready;

// The flat message to the backup: the monitor message, its record as the
// cookie in the word at 24.
constexpr uint16_t IPC_MON_RE_FLAT = 7;
constexpr uint32_t MON_HANDLE_OFF = 24;

const rts_monitor_ops *
hooks()
{
	return rts_monitor_hooks;
}

void
tree_init()
{
	if (tree_ready)
		return;
	patricia_root_init(&monitor_out_intf_root, false, MON_KEY_LEN, 0);
	tree_ready = true;
}

mon_node *
node_of(patnode *n)
{
	return reinterpret_cast<mon_node *>(n);
}

mon_node *
lookup(const mon_key &key)
{
	return node_of(patricia_get(&monitor_out_intf_root, MON_KEY_LEN, &key));
}

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

bool
valid_indexes(const mon_node *n)
{
	return n->ifd_index != MON_IFD_UNRESOLVED && n->ifl_index != MON_IFL_UNRESOLVED;
}

// The device and unit the instance monitors, as they are now.
ifl *
find_unit(const mon_key &key, ifd **dev)
{
	*dev = ifd_find(key.name, int(strnlen(key.name, MON_NAME_MAX)));
	return *dev != nullptr ? ifl_find(*dev, key.unit) : nullptr;
}

void
resolve(mon_node *n)
{
	ifd *d;
	ifl *l = find_unit(n->key, &d);
	if (d != nullptr && l != nullptr) {
		n->ifd_index = d->ifd_index;
		n->ifl_index = l->ifl_index;
		n->fpc = d->ifd_fpc;
		n->pic = d->ifd_picslot;
		n->resolved = 1;
	} else {
		n->ifd_index = MON_IFD_UNRESOLVED;
		n->ifl_index = MON_IFL_UNRESOLVED;
		n->fpc = n->pic = 0;
		n->resolved = 0;
	}
}

void
set_monitoring_params(mon_node *n, const mon_msg_view *msg)
{
	n->p = msg->p;
}

void
report(int op, mon_node *n)
{
	if (n->resolved && hooks() != nullptr && hooks()->report != nullptr)
		hooks()->report(op, n);
}

// Big-endian fields of the 280-byte configuration message.
void
fill_cfg(uint8_t *b, const mon_node &n)
{
	be32_put(b + 0, n.ifd_index);
	be32_put(b + 4, n.ifl_index);
	be32_put(b + 8, n.p.iif_index);
	be32_put(b + 12, n.p.oif_index);
	be32_put(b + 16, n.key.instance_key);
	memcpy(b + 20, n.p.text, MON_TEXT_MAX);
	memcpy(b + 52, n.p.src, MON_ADDR_LEN);
	be16_put(b + 68, n.p.splen);
	be16_put(b + 70, n.p.sport);
	be16_put(b + 72, n.p.group_idx);
	be16_put(b + 74, n.p.inactive_timeout);
	be16_put(b + 76, n.p.active_timeout);
	be16_put(b + 78, n.p.tcp_fin_timeout);
	be16_put(b + 80, n.p.aggr_export_interval);
	b[82] = n.p.proto;
	b[83] = n.p.eng_type;
	b[84] = n.p.eng_id;
	b[85] = n.key.monitor_type;
	be32_put(b + 88, n.p.as_type);
	be32_put(b + 92, n.p.aggr_types);
	be32_put(b + 96, n.p.caida_compliant);
	be32_put(b + 100, n.p.sample_rate);
	be32_put(b + 104, n.p.collector_select);
	be32_put(b + 108, n.p.count);
	for (uint32_t i = 0; i < MON_MAX_DEST; i++) {
		memcpy(b + 112 + 16 * i, n.p.dst[i], MON_ADDR_LEN);
		be16_put(b + 240 + 2 * i, n.p.dplen[i]);
		be16_put(b + 256 + 2 * i, n.p.dport[i]);
		b[272 + i] = n.p.format[i];
	}
}

bool
peer_hosts(pfe_peer *peer, uint16_t subtype, const mon_node &n)
{
	return peer_need_send_hosted(peer, IPC_MSG_TYPE_MONITOR, subtype, n.fpc, n.pic);
}

int
send_cfg(pfe_peer *peer, uint16_t subtype, const mon_node &n)
{
	if (peer == nullptr || !peer_hosts(peer, subtype, n))
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_MONITOR, subtype,
	    IPC_MON_CFG_LEN));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, IPC_MON_CFG_LEN);
	fill_cfg(p, n);
	return peer_send(peer, p);
}

// The instance as a deleted record's identity describes it.
void
node_from_ident(mon_node *n, const mon_del_ident *id)
{
	memset(n, 0, sizeof(*n));
	memcpy(n->key.name, id->name, MON_NAME_MAX);
	n->key.unit = id->unit;
	n->key.monitor_type = id->monitor_type;
	n->key.instance_key = id->instance_key;
	n->ifd_index = id->ifd_index;
	n->ifl_index = id->ifl_index;
	n->fpc = id->nic;
	n->pic = id->pic;
	n->resolved = id->valid;
	n->p.collector_select = id->collector_select;
	n->p.count = id->count <= MON_MAX_DEST ? id->count : MON_MAX_DEST;
	memcpy(n->p.dst, id->dst, sizeof id->dst);
	memcpy(n->p.dplen, id->dplen, sizeof id->dplen);
	memcpy(n->p.dport, id->dport, sizeof id->dport);
	memcpy(n->p.format, id->format, sizeof id->format);
	memcpy(n->p.src, id->src, sizeof id->src);
	memcpy(n->p.text, id->text, sizeof id->text);
	n->p.splen = id->splen;
	n->p.sport = id->sport;
	n->p.group_idx = id->group_idx;
	n->p.inactive_timeout = id->inactive_timeout;
	n->p.active_timeout = id->active_timeout;
	n->p.tcp_fin_timeout = id->tcp_fin_timeout;
	n->p.aggr_export_interval = id->aggr_export_interval;
	n->p.proto = id->proto;
	n->p.eng_type = id->eng_type;
	n->p.eng_id = id->eng_id;
	n->p.iif_index = id->iif_index;
	n->p.oif_index = id->oif_index;
	n->p.as_type = id->as_type;
	n->p.aggr_types = id->aggr_types;
	n->p.caida_compliant = id->caida_compliant;
	n->p.sample_rate = id->sample_rate;
}

int
state_request_hook(const uint8_t *msg, uint32_t len, socket *so, bool wait)
{
	return pfe_monitor_state_request(msg, len, so, wait);
}

const pfe_monitor_owner_ops owner_ops = {pfe_monitor_request, state_request_hook};

// The kinds of device whose units monitoring instances name.
bool
watched(const ifd *d)
{
	switch (d != nullptr ? ifd_services_kind(d) : 0) {
	case IFD_SVC_MONITOR:
	case IFD_SVC_SERVICES:
	case IFD_SVC_PICPEER:
		return true;
	default:
		return false;
	}
}

} // namespace

const char *
monitor_ipc_get_subtype_string(uint16_t subtype)
{
	switch (subtype) {
	case IPC_MON_ADD: return "Add monitor config";
	case IPC_MON_CHANGE: return "Change monitor config";
	case IPC_MON_DELETE: return "Delete monitor config";
	case IPC_MON_QUERY: return "Query monitor state";
	case IPC_MON_REPLY: return "Reply to monitor state query";
	case IPC_MON_CLEAR: return "Clear monitor state";
	case IPC_MON_IIF_COLLECTOR_MAP: return "IIF Collector map update";
	default: return "Unknown";
	}
}

bool
mon_is_config_message(uint16_t subtype)
{
	return subtype >= IPC_MON_ADD && subtype <= IPC_MON_DELETE;
}

void
pfe_monitor_init()
{
	tree_init();
	pfe_monitor_owner = &owner_ops;
	if (!ifd_watcher_register(pfe_monitor_ifd_watcher, nullptr))
		kern_log(LOG_CRIT, "couldn't register callback for IFD changes");
	if (!ifl_watcher_register(pfe_monitor_ifl_watcher, nullptr))
		kern_log(LOG_CRIT, "couldn't register callback for IFL changes");
}

mon_node *
pfe_monitor_first()
{
	tree_init();
	return node_of(patricia_find_next(&monitor_out_intf_root, nullptr));
}

mon_node *
pfe_monitor_next(mon_node *n)
{
	return node_of(patricia_find_next(&monitor_out_intf_root, &n->intf_patnode));
}

void
pfe_monitor_flush()
{
	tree_init();
	while (mon_node *n = pfe_monitor_first()) {
		if (!patricia_delete(&monitor_out_intf_root, &n->intf_patnode))
			panic("patricia_delete(monitor_out_intf_root, &mon_node->intf_patnode)");
		free(n, M_MONITORING);
	}
	pfe_query_reset(&mon_queries);
}

int
pfe_monitor_request(const mon_msg_view *msg, mon_node **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (msg == nullptr)
		return EINVAL;
	tree_init();
	const rts_monitor_ops *h = hooks();
	mon_node *n = lookup(msg->key);
	switch (msg->op) {
	case 1: {
		if (n != nullptr)
			return EEXIST;
		n = static_cast<mon_node *>(malloc(sizeof(mon_node), M_MONITORING,
		    M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->key = msg->key;
		patricia_node_init_length(&n->intf_patnode, MON_KEY_LEN);
		resolve(n);
		set_monitoring_params(n, msg);
		if (!patricia_add(&monitor_out_intf_root, &n->intf_patnode))
			panic("patricia_add(monitor_out_intf_root, &mon_node->intf_patnode)");
		n->last_op = 1;
		report(1, n);
		if (h != nullptr && h->attach != nullptr)
			h->attach(n);
		return 0;
	}
	case 2:
		if (n == nullptr)
			return ENOENT;
		set_monitoring_params(n, msg);
		n->last_op = 2;
		report(2, n);
		if (n->ifs != nullptr && h != nullptr && h->change != nullptr)
			h->change(n);
		return 0;
	case 3:
		if (n == nullptr)
			return ENOENT;
		n->last_op = 3;
		report(3, n);
		if (n->ifs != nullptr && h != nullptr && h->detach != nullptr)
			h->detach(n);
		if (!patricia_delete(&monitor_out_intf_root, &n->intf_patnode))
			panic("patricia_delete(monitor_out_intf_root, &mon_node->intf_patnode)");
		free(n, M_MONITORING);
		return 0;
	case 4:
		if (n == nullptr)
			return ENOENT;
		*out = n;
		return 0;
	case 5: {
		if (n == nullptr && msg->key.name[0] != '\0')
			return ENOENT;
		mon_node *next = n != nullptr ? pfe_monitor_next(n) : pfe_monitor_first();
		if (next == nullptr)
			return ENOENT;
		*out = next;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
send_monitor(ifl *l, int op)
{
	if (l == nullptr || l->ifl_ifd == nullptr)
		return ENOENT;
	if (!tree_ready)
		return 0;
	ifd *d = l->ifl_ifd;
	for (mon_node *n = pfe_monitor_first(); n != nullptr; n = pfe_monitor_next(n)) {
		if (n->key.unit != uint16_t(l->ifl_unit) ||
		    strncmp(n->key.name, d->ifd_name, MON_NAME_MAX) != 0)
			continue;
		if (op == 1) {
			n->ifd_index = d->ifd_index;
			n->ifl_index = l->ifl_index;
			n->fpc = d->ifd_fpc;
			n->pic = d->ifd_picslot;
			n->resolved = 1;
		} else if (op == 3) {
			n->resolved = 0;	// the indexes stay: the peers are told to delete
		}
		if (n->ifs != nullptr && hooks() != nullptr && hooks()->change != nullptr)
			hooks()->change(n);
	}
	return 0;
}

void
pfe_monitor_send_ifl_config(int op, ifl *l)
{
	if (int e = send_monitor(l, op))
		kern_log(LOG_WARNING, "%s(): Could not send monitoring config msg: error %d\n",
		    "pfe_monitor_send_ifl_config", e);
}

void
pfe_monitor_ifl_watcher(void *, int op, ifl *l, uint32_t)
{
	if ((op == 1 || op == 3) && l != nullptr && watched(l->ifl_ifd))
		pfe_monitor_send_ifl_config(op, l);
}

void
pfe_monitor_ifd_watcher(void *, int op, ifd *d, uint32_t mask)
{
	if (op != 2 || !watched(d) || !(mask & MON_IFD_CHANGE_FLAGS) || ifd_going_away(d))
		return;
	for (ifl *l = ifl_findnext(d, nullptr); l != nullptr; l = ifl_findnext(d, l))
		pfe_monitor_send_ifl_config(2, l);
}

int
send_pfe_monitor_cfg_msg(pfe_peer *peer, uint16_t subtype, const mon_node *n)
{
	return n == nullptr ? EINVAL : send_cfg(peer, subtype, *n);
}

int
send_pfe_monitor_delete(pfe_peer *peer, rts_ifstate *record)
{
	const mon_del_ident *id = record != nullptr
	    ? reinterpret_cast<rts_monitor_ifstate *>(record)->del : nullptr;
	if (id == nullptr)
		return EINVAL;
	mon_node n;
	node_from_ident(&n, id);
	return send_cfg(peer, IPC_MON_DELETE, n);
}

int
monitor_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	mon_node *n = mon_node_of(record);
	int error = 0;
	if (op == IFS_OP_ADD && n != nullptr) {
		if (n->resolved && valid_indexes(n))
			error = send_cfg(peer, IPC_MON_ADD, *n);
	} else if (op == IFS_OP_CHG && n != nullptr) {
		if (n->resolved)
			error = send_cfg(peer, IPC_MON_CHANGE, *n);
		else if (valid_indexes(n))
			error = send_cfg(peer, IPC_MON_DELETE, *n);
	} else if (op == IFS_OP_DEL) {
		(void)send_pfe_monitor_delete(peer, record);
	}
	if (record != nullptr)
		rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error=%d",
		    "monitor_pfe_update", op, error);
	return error == 0 ? 1 : 0;
}

int
monitor_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	mon_node *n = mon_node_of(record);
	const mon_del_ident *id = reinterpret_cast<rts_monitor_ifstate *>(record)->del;
	if (op != IFS_OP_DEL && n == nullptr) {
		re_ack_at_once(peer, record);
		return 1;
	}
	if (op == IFS_OP_DEL && id == nullptr) {
		re_ack_at_once(peer, record);
		return 1;
	}
	const uint32_t len = op == IFS_OP_DEL ? rts_mon_delmlen(id) : rts_mon_mlen(n);
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_MONITOR,
	    IPC_MON_RE_FLAT, len));
	if (p == nullptr)
		return 0;
	const uint32_t put = op == IFS_OP_DEL ? rts_mon_delmput(id, p) : rts_mon_mput(op, 0, n, p);
	if (put != len)
		panic("%s(): Length Mismatch!\n", "monitor_re_update");
	// The backup names the record in its acknowledgement by its opaque
	// cookie, never by its address.
	const uint32_t cookie = rts_ifstate_cookie(record);
	memcpy(p + MON_HANDLE_OFF, &cookie, 4);
	const int sent = peer_send(peer, p) == 0;
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
	    "monitor_re_update", op, int(sent));
	return sent;
}

// ----- state queries

namespace {

// The device a state request names: by the name after its fixed part, or
// by its index.
int
state_device(const uint8_t *msg, uint32_t len, ifd **out)
{
	uint16_t fixlen;
	memcpy(&fixlen, msg + offsetof(rts_mon_state_msg, fixed_len), 2);
	const uint8_t name_len = msg[offsetof(rts_mon_state_msg, name_len)];
	*out = nullptr;
	if (name_len != 0) {
		if (name_len > len - fixlen)
			return EINVAL;
		const char *name = reinterpret_cast<const char *>(msg + fixlen);
		const uint32_t n = uint32_t(strnlen(name, name_len));
		if (n == 0 || n + 1 != name_len)
			return EINVAL;
		*out = ifd_find(name, int(n));
	} else {
		uint32_t index;
		memcpy(&index, msg + offsetof(rts_mon_state_msg, ifd_index), 4);
		if (index == 0)
			return EINVAL;
		*out = ifd_by_index(uint16_t(index));
		if (index > 0xffff)
			*out = nullptr;
	}
	return *out != nullptr ? 0 : ENOENT;
}

// The query to the peers that host the device; the peers asked in *sent
// when given.
int
send_state_msg(uint16_t subtype, const uint8_t *msg, ifd *d, uint16_t slot, uint16_t seq,
    uint64_t *sent = nullptr)
{
	uint64_t mask = 0;
	uint16_t at = 0;
	if (int e = pfe_query_peers(IPC_MSG_TYPE_MONITOR, subtype, d, true, LOG_DEBUG,
	    "send_pfe_monitor_state_msg", &at, &mask))
		return e;
	uint32_t query, flags;
	memcpy(&query, msg + offsetof(rts_mon_state_msg, query), 4);
	memcpy(&flags, msg + offsetof(rts_mon_state_msg, block_mask), 4);
	return pfe_query_ask(IPC_MSG_TYPE_MONITOR, subtype, IPC_MON_QUERY_LEN, at, &mask,
	    [&](uint8_t *p) {
		be32_put(p, query);
		be32_put(p + 4, d->ifd_index);
		be32_put(p + 8, flags);
		be16_put(p + 12, slot);
		be16_put(p + 14, seq);
		if (sent != nullptr)
			*sent = mask;
	});
}

// The answer of a query to the socket that asked.
void
pfe_mon_state_reply(mon_query *q, const mon_state_reply *r)
{
	if (q->so == nullptr || q->request == nullptr || hooks() == nullptr ||
	    hooks()->state_deliver == nullptr)
		return;
	const uint32_t len = mon_state_msg_len(r);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr && len > uint32_t(MHLEN)) {
		m_clget(m, M_DONTWAIT);
		if (!(m->flags & M_EXT)) {
			m_freem(m);
			m = nullptr;
		}
	}
	if (m == nullptr)
		return;
	uint32_t seq;
	memcpy(&seq, q->request + 12, 4);
	const int op = q->request[6];
	if (rts_mon_state_mput(op, seq, r, mtod<uint8_t *>(m)) != len)
		panic("%s(): length mismatch", "pfe_mon_state_reply");
	m->len = int(len);
	m_pkthdr(m).len = int32_t(len);
	hooks()->state_deliver(q->so, m);
}

} // namespace

int
pfe_monitor_state_request(const uint8_t *msg, uint32_t len, socket *so, bool wait)
{
	if (msg == nullptr || len < RTS_MON_STATE_FIXLEN)
		return EINVAL;
	ifd *d = nullptr;
	if (int e = state_device(msg, len, &d))
		return e;
	const int op = msg[offsetof(rts_mon_state_msg, op)];
	if (op == 6)
		return send_state_msg(IPC_MON_CLEAR, msg, d, MON_QUERY_CLEAR_SLOT, 0);
	if (op != 4)
		return EOPNOTSUPP;
	uint32_t index;
	mon_query *q;
	if (int e = pfe_query_start(&mon_queries, so, msg, len, &index, &q))
		return e;
	memcpy(&q->flags, msg + offsetof(rts_mon_state_msg, block_mask), 4);
	const bool sent =
	    send_state_msg(IPC_MON_QUERY, msg, d, uint16_t(index), q->seq, &q->sendmask) == 0;
	return pfe_query_finish(&mon_queries, q, sent ? 0 : ENOENT, wait, "get-monitoring-stats",
	    MON_QUERY_TICKS, d);
}

int
mon_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t plen)
{
	if (h->error != 0) {
		pfe_query_drops.failed_replies++;
		if (!rts_log_allowed(&pfe_query_log_limit))
			return 0;
		kern_log(LOG_ALERT, "MONITOR: op %u (%s) failed; err %u (%s)\n", unsigned(h->subtype),
		    monitor_ipc_get_subtype_string(h->subtype), unsigned(h->error),
		    pfe_ipc_get_error_string(h->error));
		if (mon_is_config_message(h->subtype) && plen >= 8)
			kern_log(LOG_ALERT, "MONITOR: failing ifd-index %u, ifl-index %u\n",
			    unsigned(be32_get(payload)), unsigned(be32_get(payload + 4)));
		return 0;
	}
	if (h->type != IPC_MSG_TYPE_MONITOR) {
		pfe_query_drops.failed_replies++;
		if (rts_log_allowed(&pfe_query_log_limit))
			kern_log(LOG_ALERT, "MONITOR: Got unexpected message type %u\n",
			    unsigned(h->type));
		return 0;
	}
	if (h->subtype != IPC_MON_REPLY && h->subtype != IPC_MON_REPORT)
		return EOPNOTSUPP;
	if (plen < MON_STATE_REPLY_LEN)
		return EINVAL;
	mon_state_reply r;
	mon_state_reply_from_wire(&r, payload);
	if (h->subtype == IPC_MON_REPORT) {
		if (hooks() != nullptr && hooks()->state_report != nullptr)
			hooks()->state_report(1, &r);
		return 0;
	}
	mon_query *q = pfe_query_answer_slot(&mon_queries, r.slot, r.seq, peer, "MONITOR");
	if (q == nullptr)
		return ENOENT;
	if (q->flags != r.flags) {
		if (pfe_query_stray())
			kern_log(LOG_INFO, "MONITOR: mismatch in flags at state reply id (%u); sent "
			    "0x%x, received 0x%x\n", unsigned(r.slot), unsigned(q->flags),
			    unsigned(r.flags));
		return ENOENT;
	}
	pfe_mon_state_reply(q, &r);
	pfe_query_answered(&mon_queries, q);
	return 0;
}

} // namespace kernel
