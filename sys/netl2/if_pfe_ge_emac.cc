// Source-MAC filters of an Ethernet unit (emac filters), each with up to
// four policers: the unit's list from its configuration replaces the set
// it keeps in MAC order, and each change reaches the engines as a MAC
// filter message queued on the unit's ifstate record with the policer
// operations that turn the engines' copy into the new one.

#include "netl2/if_pfe_ge.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_pointchange.h"
#include "net/if_gen.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_EMAC_FILTER, "emac_filters", "per-unit source MAC filters");
MALLOC_DECLARE(M_IFSTATE);

using namespace ifm;

namespace {

constexpr uint32_t ENTRY_LEN = 60;	// MAC, 2 reserved bytes, the policer block
constexpr uint32_t MSG_LEN = 24;
constexpr uint8_t OP_ADD = 1, OP_DELETE = 2, OP_CHANGE = 3;

struct emac_subs {
	rts_ifstate_substruct head;
	emac_filter *filter;	// null once the filter went
	uint32_t devindex;
	uint32_t iflindex;
	uint32_t iflgen;
	uint8_t fpc, pic;
	uint16_t chan;
	uint16_t action;
	uint8_t mac[ETHER_ADDR_LEN];
	uint8_t nops;
	emac_pol_op ops[EMAC_POLICERS];
};

bool
enabled(const emac_policer_block &b, int i)
{
	return (b.pb_pol[i].ep_flags & 1) != 0;
}

emac_pol_op
op_of(uint8_t op, int i, const emac_policer &p)
{
	return {op, uint8_t(i), p.ep_value, 0, p.ep_burst, p.ep_bandwidth};
}

void
put_ops(uint8_t *p, const emac_pol_op *ops, uint8_t n)
{
	for (uint8_t i = 0; i < n; i++, p += sizeof(emac_pol_op)) {
		p[0] = ops[i].po_op;
		p[1] = ops[i].po_index;
		p[2] = ops[i].po_value;
		be32_put(p + 4, ops[i].po_burst);
		be32_put(p + 8, ops[i].po_bandwidth);
	}
}

// One MAC filter message of a unit's filter to a peer; 0 when the peer's
// rule does not take it.
int
send_emac(pfe_peer *peer, uint16_t key, uint32_t devindex, uint32_t iflindex, uint16_t chan,
    uint16_t action, const uint8_t *mac, const emac_pol_op *ops, uint8_t n)
{
	int error;
	uint8_t *p = build(peer, IF_MSG_MAC_FILTER, MSG_LEN + sizeof(emac_pol_op) * n, key,
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, devindex);
	be16_put(p + 4, 0xffff);
	be16_put(p + 6, action);
	be16_put(p + 8, ETHER_ADDR_LEN);
	be16_put(p + 10, chan);
	memcpy(p + 12, mac, ETHER_ADDR_LEN);
	p[19] = n;
	be32_put(p + 20, iflindex);
	put_ops(p + MSG_LEN, ops, n);
	return peer_send(peer, p);
}

// The change was handed to every peer: its filter's next change is a new
// one. A change of a filter the engines already had leaves the record as
// soon as every peer was handed it (it is no member of its own), so the
// filter lets go of it then too.
void
if_pfe_emac_filter_ifs_op_done(rts_ifstate_substruct *node, int, int)
{
	auto *s = reinterpret_cast<emac_subs *>(node);
	if (s->filter != nullptr && s->filter->ef_pending == s)
		s->filter->ef_pending = nullptr;
}

// The sender of a queued filter change to one peer.
int
emac_filter_ifs_update(void *arg, rts_ifstate_substruct *node, int op)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<emac_subs *>(node);
	const uint16_t action = op == IFS_OP_DEL ? uint16_t(EMAC_ACTION_DELETE) : s->action;
	int error = send_emac(a->peer, slot_key(s->fpc, s->pic, a->peer), s->devindex, s->iflindex,
	    s->chan, action, s->mac, s->ops, s->nops);
	if (error == 0)
		peer_set_ack_required(a->peer);
	return error;
}

int
subs_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

rts_ifstate *
unit_record(ifl *l)
{
	return l->ifl_ifstate != nullptr && rts_ifstate_substructs(l->ifl_ifstate) != nullptr ?
	    l->ifl_ifstate : nullptr;
}

// The unit's channel: its VLAN channel, or the device's; 0xffff for a
// VLAN unit whose channel is gone.
uint16_t
unit_channel(ifd *d, ifl *l)
{
	return ge_mac_channel(d, l);
}

void
list_remove(emac_filter **head, emac_filter *f)
{
	for (emac_filter **pp = head; *pp != nullptr; pp = &(*pp)->ef_next)
		if (*pp == f) {
			*pp = f->ef_next;
			return;
		}
}

void
list_insert(emac_filter **head, emac_filter *f)
{
	emac_filter **pp = head;
	while (*pp != nullptr && memcmp((*pp)->ef_mac, f->ef_mac, ETHER_ADDR_LEN) < 0)
		pp = &(*pp)->ef_next;
	f->ef_next = *pp;
	*pp = f;
}

const uint8_t *
list_find(const uint8_t *list, uint32_t n, const uint8_t *mac)
{
	for (uint32_t i = 0; i < n; i++)
		if (memcmp(list + 4 + ENTRY_LEN * i, mac, ETHER_ADDR_LEN) == 0)
			return list + 4 + ENTRY_LEN * i;
	return nullptr;
}

// Deleted with its enabled policers, out of the tree and freed.
int
delete_filter(ifd *d, ifl *l, ge_ifl_config *c, emac_filter *f)
{
	emac_pol_op ops[EMAC_POLICERS];
	const uint8_t n = if_pfe_emac_epol_mod(&f->ef_pol, nullptr, ops);
	int error = if_pfe_emac_filter_mod(d, l, f, 3, n, ops);
	list_remove(&c->gc_emac, f);
	free(f, M_EMAC_FILTER);
	return error;
}

} // namespace

uint8_t
if_pfe_emac_epol_mod(const emac_policer_block *old, const emac_policer_block *now,
    emac_pol_op *out)
{
	uint8_t n = 0;
	if (old != nullptr && now != nullptr && memcmp(old, now, sizeof(*old)) == 0)
		return 0;
	for (int i = 0; i < EMAC_POLICERS; i++) {
		const bool was = old != nullptr && enabled(*old, i);
		const bool is = now != nullptr && enabled(*now, i);
		if (!was && is)
			out[n++] = op_of(OP_ADD, i, now->pb_pol[i]);
		else if (was && !is)
			out[n++] = op_of(OP_DELETE, i, old->pb_pol[i]);
		else if (was && is && memcmp(&old->pb_pol[i], &now->pb_pol[i], sizeof(emac_policer)))
			out[n++] = op_of(OP_CHANGE, i, now->pb_pol[i]);
	}
	return n;
}

int
if_pfe_emac_filter_mod(ifd *d, ifl *l, emac_filter *f, int op, uint8_t n, const emac_pol_op *ops)
{
	if (d == nullptr || l == nullptr || f == nullptr) {
		kern_log(LOG_ERR, "%s Unexpected null parameters \n", "if_pfe_emac_filter_mod");
		return EINVAL;
	}
	if (n > EMAC_POLICERS) {
		kern_log(LOG_ERR, "%s.%d:# of policer ops (%d) more than max (%d) allowed\n",
		    d->ifd_name, int(l->ifl_unit), int(n), EMAC_POLICERS);
		return EINVAL;
	}
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	const uint16_t chan = unit_channel(d, l);
	if (chan == 0xffff)
		return EINVAL;
	rts_ifstate *rec = unit_record(l);
	if (rec == nullptr) {
		// No engine is told of this unit yet: it learns the filters with it.
		ifl_change(l, 0x90);
		return 0;
	}
	emac_subs *s = op != 1 ? static_cast<emac_subs *>(f->ef_pending) : nullptr;
	// A change of a filter the engines have is queued as a change, never an
	// add: a delete that follows it before it was handed must still reach
	// every peer, which an add pending for them would hide.
	const int qop = op == 1 ? IFS_OP_ADD : op == 2 ? IFS_OP_CHG : IFS_OP_DEL;
	uint16_t action = op == 1 ? EMAC_ACTION_ADD : op == 2 ? EMAC_ACTION_CHANGE_PENDING :
	    EMAC_ACTION_DELETE;
	if (s == nullptr) {
		s = static_cast<emac_subs *>(malloc(sizeof(emac_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
		if (s == nullptr)
			return ENOMEM;
		if (op == 2)
			action = EMAC_ACTION_CHANGE;
		s->head.subtype = GE_SUBS_EMAC_FILTER;
		s->head.free_on_release = 1;
		s->head.rts_subs_op_done = if_pfe_emac_filter_ifs_op_done;
	}
	s->filter = op == 3 ? nullptr : f;
	f->ef_pending = op == 3 ? nullptr : s;
	s->devindex = d->ifd_index;
	s->iflindex = l->ifl_index;
	s->iflgen = l->ifl_gen;
	s->fpc = d->ifd_fpc;
	s->pic = d->ifd_picslot;
	s->chan = chan;
	s->action = action;
	memcpy(s->mac, f->ef_mac, ETHER_ADDR_LEN);
	s->nops = n;
	memcpy(s->ops, ops, sizeof(emac_pol_op) * n);
	ifl_change(l, 0x90);
	rts_ifstate_substruct_request(rec, &s->head, qop);
	return 0;
}

int
if_pfe_emac_filters_proc(ifd *d, ifl *l, const uint8_t *list, uint32_t len)
{
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, true);
	if (c == nullptr)
		return 0;
	// The list comes from the daemon: its count must fit what it holds.
	if (list == nullptr || len < 4)
		return EINVAL;
	uint32_t n;
	memcpy(&n, list, 4);
	if (n > (len - 4) / ENTRY_LEN)
		return EINVAL;
	if (n > if_pfe_gether_max_src_mfilters(d->ifd_type)) {
		if (if_pfe_traced(d))
			kern_log(LOG_INFO, "%s: src-filters limit exceeded\n", d->ifd_name);
		return ENOSPC;
	}
	for (uint32_t i = 0; i < n; i++)
		if (ether_is_group(list + 4 + ENTRY_LEN * i))
			return EINVAL;	// checked before anything changes
	int first = 0;
	for (emac_filter *f = c->gc_emac, *next; f != nullptr; f = next) {
		next = f->ef_next;
		const uint8_t *e = list_find(list, n, f->ef_mac);
		if (e == nullptr) {
			int error = delete_filter(d, l, c, f);
			if (first == 0)
				first = error;
			continue;
		}
		emac_policer_block now;
		memcpy(&now, e + 8, sizeof(now));
		emac_pol_op ops[EMAC_POLICERS];
		const uint8_t k = if_pfe_emac_epol_mod(&f->ef_pol, &now, ops);
		if (memcmp(&f->ef_pol, &now, sizeof(now)) == 0)
			continue;
		// The filter keeps its old policers when the change cannot be queued.
		if (int error = if_pfe_emac_filter_mod(d, l, f, 2, k, ops)) {
			if (first == 0)
				first = error;
			continue;
		}
		f->ef_pol = now;
	}
	if (first != 0)
		return first;
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *e = list + 4 + ENTRY_LEN * i;
		bool known = false;
		for (emac_filter *f = c->gc_emac; f != nullptr && !known; f = f->ef_next)
			known = memcmp(f->ef_mac, e, ETHER_ADDR_LEN) == 0;
		if (known)
			continue;
		auto *f = static_cast<emac_filter *>(malloc(sizeof(emac_filter), M_EMAC_FILTER,
		    M_WAITOK | M_ZERO));
		if (f == nullptr)
			return ENOMEM;
		memcpy(f->ef_mac, e, ETHER_ADDR_LEN);
		memcpy(&f->ef_pol, e + 8, sizeof(f->ef_pol));
		emac_pol_op ops[EMAC_POLICERS];
		const uint8_t k = if_pfe_emac_epol_mod(nullptr, &f->ef_pol, ops);
		if (int error = if_pfe_emac_filter_mod(d, l, f, 1, k, ops)) {
			free(f, M_EMAC_FILTER);
			return error;
		}
		list_insert(&c->gc_emac, f);
	}
	return 0;
}

void
if_pfe_emac_tree_destroy(ge_ifl_config *c)
{
	for (emac_filter *f = c->gc_emac, *next; f != nullptr; f = next) {
		next = f->ef_next;
		if (auto *s = static_cast<emac_subs *>(f->ef_pending))
			s->filter = nullptr;
		free(f, M_EMAC_FILTER);
	}
	c->gc_emac = nullptr;
}

uint32_t
emac_filters_cntlen(ifl *l)
{
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	uint32_t n = 0;
	for (const emac_filter *f = c != nullptr ? c->gc_emac : nullptr; f != nullptr; f = f->ef_next)
		n++;
	return 8 + ENTRY_LEN * n;
}

int
if_msg_emac_filter_send(ifl *l, pfe_peer *peer)
{
	ifd *d = l->ifl_ifd;
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	if (d == nullptr || c == nullptr)
		return 0;
	const uint16_t chan = unit_channel(d, l);
	for (const emac_filter *f = c->gc_emac; f != nullptr; f = f->ef_next) {
		// The engine builds the filter anew: every enabled policer is added.
		emac_pol_op ops[EMAC_POLICERS];
		const uint8_t n = if_pfe_emac_epol_mod(nullptr, &f->ef_pol, ops);
		int error = send_emac(peer, device_key(d, peer), d->ifd_index, l->ifl_index, chan,
		    EMAC_ACTION_ADD, f->ef_mac, ops, n);
		if (error != 0) {
			kern_log(LOG_ERR, "%s.%d: %d\n", "if_msg_emac_filter_send", 1, error);
			return error;
		}
		peer_set_ack_required(peer);
	}
	return 0;
}

int
if_pfe_ge_ifl_update(ifl *l, int op, pfe_peer *peer)
{
	rts_ifstate *rec = unit_record(l);
	if (op == IFS_OP_ADD) {
		// A unit new to the engine: its filters whole, its queued changes
		// only marked seen.
		int error = if_msg_emac_filter_send(l, peer);
		if (error == 0 && rec != nullptr)
			error = if_pfe_subs_deliver(peer, rec, GE_SUBS_EMAC_FILTER, subs_seen);
		return error;
	}
	if (rec == nullptr || op == IFS_OP_DEL)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, rec, GE_SUBS_EMAC_FILTER, l,
	    emac_filter_ifs_update);
}

int
if_pfe_ge_emac_tlv(ifd *d, ifl *l, const if_tlv_block *b)
{
	if (b == nullptr || b->tb_data == nullptr)
		return 0;
	for (uint32_t off = 0; off + sizeof(if_tlv) <= b->tb_len;) {
		if_tlv t;
		memcpy(&t, b->tb_data + off, sizeof(t));
		if (t.it_len < sizeof(if_tlv) || t.it_len > b->tb_len - off)
			return 0;	// the generic parser refused the block already
		if (t.it_type == IFLTLV_EMAC_FILTERS)
			return if_pfe_emac_filters_proc(d, l, b->tb_data + off + sizeof(if_tlv),
			    t.it_len - uint32_t(sizeof(if_tlv)));
		off += (uint32_t(t.it_len) + 3u) & ~3u;
	}
	return 0;
}

void
iftlv_emac_putblk(ifl *l, uint8_t **cursor, uint32_t *total)
{
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s:Invalid ifl\n", "iftlv_emac_putblk");
		return;
	}
	const uint32_t len = emac_filters_cntlen(l);
	uint8_t *p = *cursor;
	const uint16_t type = IFLTLV_EMAC_FILTERS, l16 = uint16_t(len);
	memcpy(p, &type, 2);
	memcpy(p + 2, &l16, 2);
	const uint32_t n = (len - 8) / ENTRY_LEN;
	memcpy(p + 4, &n, 4);
	uint8_t *e = p + 8;
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	for (const emac_filter *f = c != nullptr ? c->gc_emac : nullptr; f != nullptr;
	     f = f->ef_next, e += ENTRY_LEN) {
		memset(e, 0, ENTRY_LEN);
		memcpy(e, f->ef_mac, ETHER_ADDR_LEN);
		memcpy(e + 8, &f->ef_pol, sizeof(f->ef_pol));
	}
	const uint32_t step = (len + 3u) & ~3u;
	memset(p + len, 0, step - len);
	*cursor = p + step;
	*total += step;
}

int
if_pfe_ge_linfo(ifl *l, void *buf, int x)
{
	int n = if_pfe_ifl_linfo(l, buf, x);
	ifd *d = l->ifl_ifd;
	if (n < 0 || d == nullptr || !is_gether(d->ifd_type))
		return n;
	uint32_t total = uint32_t(n);
	if (buf == nullptr) {
		total += (emac_filters_cntlen(l) + 3u) & ~3u;
	} else {
		uint8_t *cursor = static_cast<uint8_t *>(buf) + total;
		iftlv_emac_putblk(l, &cursor, &total);
	}
	// A VLAN unit's channel as the object index the engines know it by.
	const ether_vlan_part *v = ether_ifl_vlan(l);
	if (v == nullptr || if_pfe_ifc_of(d) == nullptr)
		return int(total);
	if (buf == nullptr)
		return int(total + if_info_obj_index(nullptr, 1, nullptr, 0));
	uint16_t chan = ether_vid_find(d, v);
	if (chan == ETHER_VLAN_NOCHAN) {
		kern_log(LOG_CRIT, "%s: ether_vid_find failed for ifl(%d) - %p vlanid %d\n",
		    "if_pfe_ge_linfo", int(l->ifl_index), static_cast<void *>(l),
		    int(ether_vlan_be16(v->ev_outer)));
		chan = 0xffff;
	}
	const if_obj_entry e = {4, 2, chan};
	if_info area = {static_cast<uint8_t *>(buf), uint16_t(total), IFINFO_TLVS};
	return int(total + if_info_obj_index(&area, 1, &e, total));
}

// ----- debug.dump_emacf

namespace {

int
if_pfe_emac_dump_filters(sysctl_oid *, void *, int, sysctl_req *req)
{
	int index = 0;
	int error = sysctl_handle_int(nullptr, &index, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	ifl *l = index > 0 ? ifl_by_index(uint32_t(index)) : nullptr;
	if (l == nullptr) {
		printf("Invalid ifl index %d\n", index);
		return EINVAL;
	}
	ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	static const char *const names[EMAC_POLICERS] = {"I-A", "I-P", "O-A", "O-P"};
	// The printed order: input P, input A, output P, output A.
	static const int order[EMAC_POLICERS] = {1, 0, 3, 2};
	for (const emac_filter *f = c != nullptr ? c->gc_emac : nullptr; f != nullptr;
	     f = f->ef_next) {
		const uint8_t *m = f->ef_mac;
		printf("\nmac %02x%02x%02x%02x%02x%02x ", m[0], m[1], m[2], m[3], m[4], m[5]);
		for (int i : order)
			if (enabled(f->ef_pol, i))
				printf("%s[bs %d bw %d] ", names[i], int(f->ef_pol.pb_pol[i].ep_burst),
				    int(f->ef_pol.pb_pol[i].ep_bandwidth));
	}
	return 0;
}

} // namespace

SYSCTL_PROC(_debug, OID_AUTO, dump_emacf, CTLTYPE_INT | CTLFLAG_WR, nullptr, 0,
    if_pfe_emac_dump_filters, "I", "Print the source MAC filters of a logical interface");

} // namespace kernel
