// MAC filters of Ethernet ports: each destination or source entry of a
// port's 802 filter that the engines must know is bound to a hardware
// filter index of the port, and the engines learn it through the MAC
// filter message, queued as a substructure (kind 4) of the port's ifstate
// record so that every interested peer hears of it in order. A removed
// entry's index is released in two phases: counted out when the deletion
// is queued, cleared from the port's index bits only in the deletion's
// completion, so that no new filter takes an index an engine may still
// hold for the old one.

#include "netl2/if_pfe_ge.h"
#include "net/ether/if_ether.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

using namespace ifm;

namespace {

constexpr uint16_t GE_FILTER_ADD_DST = 17;
constexpr uint16_t GE_FILTER_ADD_SRC = 9;
constexpr uint16_t GE_FILTER_DELETE = 2;
constexpr int GE_MAC_FILTER_LEN = 24;
constexpr int MAC_PLEN = 48;
constexpr uint8_t SRC_KIND = 0x84;	// a source entry, as the filter's claim
constexpr uint8_t I802FF_STALE = 0x10;
constexpr uint8_t I802FF_LISTED = 0x08;	// the master's list holds a reference

struct ge_filter_subs {
	rts_ifstate_substruct head;
	i802_entry *entry;	// the entry an add binds; null once it went
	uint16_t devindex;
	uint32_t devgen;
	uint8_t fpc, pic;	// the device's peer key, kept for a device gone by then
	uint16_t index;
	uint16_t action;
	uint16_t plen;
	uint8_t mac[ETHER_ADDR_LEN];
};

bool
replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

// "aa:bb:cc:dd:ee:ff" for the traces.
struct mac_text {
	char s[18];
	explicit mac_text(const uint8_t *m)
	{
		snprintf(s, sizeof(s), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
		    m[5]);
	}
};

bool
bit_isset(const uint8_t *bits, int i)
{
	return bits[i / 8] & (1u << (i % 8));
}

uint32_t
first_word(const uint8_t *bits)
{
	uint32_t w;
	memcpy(&w, bits, sizeof(w));
	return w;
}

// The lowest clear index below the limit, or -1.
int
lowest_clear(const uint8_t *bits, uint32_t limit)
{
	if (limit == 0)
		return -1;
	for (uint32_t b = 0; b <= (limit - 1) / 8; b++) {
		if (bits[b] == 0xff)
			continue;
		int i = int(b * 8);
		while (bit_isset(bits, i))
			i++;
		return uint32_t(i) < limit ? i : -1;
	}
	return -1;
}

bool
plain(const i802_entry *e)
{
	return (e->flags & (I802FF_BCAST | I802FF_SA | I802FF_DEVICE | I802FF_FLAGS | I802FF_USER)) ==
	    0;
}

bool
source(const i802_entry *e)
{
	return (e->flags & I802FF_SA) != 0;
}

i802_filter *
trie_of(ifd *d)
{
	i802_filter *f = ifd_i802_filter_list(d, nullptr);
	return f != nullptr && f->root != nullptr ? f : nullptr;
}

// The completion of a filter change once every interested peer was handed
// it: an add no longer pending for its entry; a deletion's index free.
void
filter_done(rts_ifstate_substruct *node, int op, int)
{
	auto *s = reinterpret_cast<ge_filter_subs *>(node);
	ifd *d = ifd_by_index(s->devindex);
	if (d == nullptr || d->ifd_gen != s->devgen)
		return;
	ge_state *st = ge_state_of(d);
	if (st == nullptr) {
		if (if_pfe_traced(d, 2))
			kern_log(LOG_DEBUG, "%s: (%s) config is NULL\n", "i802_filter_ifs_op_done",
			    d->ifd_name);
		return;
	}
	if (op == IFS_OP_ADD) {
		// The entry is looked up, as it may have gone with its filter.
		if (i802_filter *f = trie_of(d))
			for (i802_entry *e = f->root; e != nullptr; e = e->next)
				if (e == s->entry && e->pending == s)
					e->pending = nullptr;
		return;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s(%s) : clearing index %d\n", "i802_filter_ifs_op_done",
		    d->ifd_name, int(s->index));
	st->gs_filter_bits[s->index / 8] &= uint8_t(~(1u << (s->index % 8)));
	if_pfe_ge_filter_idx_ifs_trace(s->devindex, "IdxFree", s->index, s->mac);
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: After clear index %d bitstring is 0x%x\n",
		    "i802_filter_ifs_op_done", int(s->index), first_word(st->gs_filter_bits));
}

int
send_filter(pfe_peer *peer, uint32_t devindex, uint16_t key, uint16_t index, uint16_t action,
    uint16_t plen, const uint8_t *mac)
{
	int error;
	uint8_t *p = build(peer, IF_MSG_MAC_FILTER, GE_MAC_FILTER_LEN, key, peer_class_bit(peer),
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, devindex);
	be16_put(p + 4, index);
	be16_put(p + 6, action);
	be16_put(p + 8, plen);
	memcpy(p + 12, mac, ETHER_ADDR_LEN);
	return peer_send(peer, p);
}

int
subs_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

// The sender of a queued filter change to one peer.
int
i802_filter_ifs_update(void *arg, rts_ifstate_substruct *node, int op)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<ge_filter_subs *>(node);
	int error = send_filter(a->peer, s->devindex, slot_key(s->fpc, s->pic, a->peer), s->index,
	    op == IFS_OP_DEL ? GE_FILTER_DELETE : s->action, s->plen, s->mac);
	if (error == 0)
		peer_set_ack_required(a->peer);
	return error;
}

int
remove_entry(ifd *d, uint8_t kind, const uint8_t *mac, int plen)
{
	return if_pfe_ge_filter_mod(d, ETHER_MFILTER_DELETE, kind, mac, plen, -1);
}

// A replica's entry moves to the index the master gives: the index it
// holds is released (the engines hear of it) and the master's bound.
int
rebind(ifd *d, i802_entry *e, int master)
{
	if (e->hwindex == master)
		return 0;
	if (e->hwindex >= 0) {
		ether_mfilter_req rq = {ETHER_MFILTER_DELETE, e->hwindex, e->len, e->addr, e->cookie,
		    nullptr, 0, nullptr, e->pending};
		int error = d->ifd_m.mfilter(d, &rq, int(rq.op));
		if (error != 0)
			return error;
		e->hwindex = -1;
		e->pending = nullptr;
	}
	ether_mfilter_req rq = {ETHER_MFILTER_ADD, int16_t(master), e->len, e->addr, 0, nullptr, 1, e,
	    nullptr};
	return d->ifd_m.mfilter(d, &rq, int(rq.op));
}

} // namespace

rts_ifstate *
ge_ifstate_record(ifd *d)
{
	return d->ifd_ifstate != nullptr && rts_ifstate_substructs(d->ifd_ifstate) != nullptr
	    ? d->ifd_ifstate : nullptr;
}

uint32_t
if_pfe_gether_max_mfilters(uint16_t t)
{
	switch (t) {
	case 6: return 512;
	case 7: case 27: case 28: case 50: case 57: case 86: case 100: case 101: return 1024;
	case 24: case 29: case 104: return 20;
	case 77: case 88: case 89: return 4096;
	case 81: case 82: case 83: case 84: case 90: case 99: return GE_MAX_MFILTERS;
	default: return 0;
	}
}

uint32_t
if_pfe_gether_max_src_mfilters(uint16_t t)
{
	switch (t) {
	case 6: return 32;
	case 24: return 4;
	case 29: case 104: return 0;
	default: return if_pfe_gether_max_mfilters(t) != 0 ? 64 : 0;
	}
}

void
if_pfe_ge_filter_idx_ifs_trace(uint32_t devindex, const char *op, int index, const uint8_t *mac)
{
	if (!rts_ifstate_producer_logged())
		return;
	char line[100];
	snprintf(line, sizeof(line), "filter:ifd_idx=%d op=%s filt_idx=%d mac %s\n", int(devindex),
	    op, index, mac_text(mac).s);
	rts_ifstate_log_producer(IFS_EV_CHG, nullptr, "%s", line);
}

void
if_pfe_ge_clear_index(i802_filter *f, uint8_t *bits)
{
	for (i802_entry *e = f->root; e != nullptr; e = e->next)
		if (e->hwindex >= 0)
			bits[e->hwindex / 8] &= uint8_t(~(1u << (e->hwindex % 8)));
}

int
if_pfe_ge_mfilter(ifd *d, const void *rqv, int)
{
	auto *rq = static_cast<const ether_mfilter_req *>(rqv);
	if (rq == nullptr) {
		if (if_pfe_traced(d, 2))
			kern_log(LOG_CRIT, "if_pfe_ge_mfilter:(%s) mf is NULL\n", d->ifd_name);
		return EINVAL;
	}
	ge_options *o = ge_options_of(d);
	ge_state *st = ge_state_of(d);
	if (o == nullptr || st == nullptr) {
		if (if_pfe_traced(d, 2))
			kern_log(LOG_CRIT, "if_pfe_ge_mfilter:(%s) config is NULL\n", d->ifd_name);
		return EINVAL;
	}
	if (rq->addr == nullptr && rq->entry == nullptr)
		return EINVAL;
	const uint32_t limit = if_pfe_gether_max_mfilters(d->ifd_type);
	uint8_t *bits = st->gs_filter_bits;
	rts_ifstate *rec = ge_ifstate_record(d);
	ge_filter_subs *s = nullptr;
	int index;
	uint16_t action;
	const uint8_t *mac = rq->addr;
	if (rq->op == ETHER_MFILTER_ADD) {
		i802_entry *e = rq->entry;
		if (e == nullptr) {
			kern_log(LOG_CRIT, "%s: newf is NULL\n", d->ifd_name);
			return EINVAL;
		}
		// A covered prefix uncovered again keeps the index it holds.
		if (e->hwindex >= 0)
			return 0;
		mac = e->addr;
		if (rec != nullptr) {
			s = static_cast<ge_filter_subs *>(
			    malloc(sizeof(ge_filter_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
			if (s == nullptr)
				return ENOMEM;
		}
		if (replica() && rq->index < 0) {
			// A protocol of this engine asked: the entry waits unbound
			// for the master's list, which names its index.
			free(s, M_IFSTATE);
			return 0;
		}
		if (replica()) {
			index = rq->index;
			if (index >= int(limit)) {
				if (if_pfe_traced(d, 4))
					kern_log(LOG_CRIT, "%s: limit of %d filters exceeded for %s",
					    d->ifd_name, int(limit), mac_text(mac).s);
				free(s, M_IFSTATE);
				return ENOMEM;
			}
			if (bit_isset(bits, index)) {
				(void)re_msg_replication_info(1);
				kern_log(LOG_ERR, "%s: bitstring index %d not empty for %s\n",
				    d->ifd_name, index, mac_text(mac).s);
				free(s, M_IFSTATE);
				return EINVAL;
			}
		} else if ((index = lowest_clear(bits, limit)) < 0) {
			if (if_pfe_traced(d, 4))
				kern_log(LOG_CRIT, "%s: can't find empty index for %s\n", d->ifd_name,
				    mac_text(mac).s);
			free(s, M_IFSTATE);
			return o->go_filter_count < limit ? ENOMEM : ENOSPC;
		}
		bits[index / 8] |= uint8_t(1u << (index % 8));
		if (if_pfe_traced(d, 2))
			kern_log(LOG_DEBUG, "%s: After set index %d, bitstring is 0x%x\n", d->ifd_name,
			    index, first_word(bits));
		e->hwindex = int16_t(index);
		o->go_filter_count++;
		action = source(e) ? GE_FILTER_ADD_SRC : GE_FILTER_ADD_DST;
		if (if_pfe_traced(d, 1))
			kern_log(LOG_NOTICE, "%s: Adding %s (%s) @ index %d\n", d->ifd_name,
			    mac_text(mac).s, source(e) ? "src" : "dest", index);
		if (s != nullptr) {
			s->entry = e;
			e->pending = s;
		}
	} else if (rq->op == ETHER_MFILTER_DELETE) {
		index = rq->index;
		if (index < 0 || index >= int(limit) || !bit_isset(bits, index)) {
			if (if_pfe_traced(d, 4))
				kern_log(LOG_CRIT, "%s: no such index %d for %s\n", d->ifd_name, index,
				    mac != nullptr ? mac_text(mac).s : "");
			return ENOENT;
		}
		s = static_cast<ge_filter_subs *>(rq->pending);
		if (s == nullptr && rec != nullptr) {
			s = static_cast<ge_filter_subs *>(
			    malloc(sizeof(ge_filter_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
			if (s == nullptr)
				return ENOMEM;
		}
		o->go_filter_count--;
		if (if_pfe_traced(d, 1))
			kern_log(LOG_NOTICE, "%s: Deleting %s @ index %d\n", d->ifd_name,
			    mac_text(mac).s, index);
		action = GE_FILTER_DELETE;
	} else {
		return EINVAL;
	}
	if_pfe_ge_filter_idx_ifs_trace(d->ifd_index, rq->op == ETHER_MFILTER_ADD ? "IdxAdd" : "IdxDel",
	    index, mac);
	if (s == nullptr) {
		// No engine is told of this device: a released index is free at once.
		if (rq->op == ETHER_MFILTER_DELETE)
			bits[index / 8] &= uint8_t(~(1u << (index % 8)));
		ifd_change(d, 17);
		return 0;
	}
	s->head.subtype = GE_SUBS_MAC_FILTER;
	s->head.free_on_release = 1;
	s->head.rts_subs_op_done = filter_done;
	if (rq->op == ETHER_MFILTER_DELETE)
		s->entry = nullptr;	// the entry is gone
	s->devindex = uint16_t(d->ifd_index);
	s->devgen = d->ifd_gen;
	s->fpc = d->ifd_fpc;
	s->pic = d->ifd_picslot;
	s->index = uint16_t(index);
	s->action = action;
	s->plen = rq->plen;
	memcpy(s->mac, mac, ETHER_ADDR_LEN);
	ifd_change(d, 17);
	rts_ifstate_substruct_request(rec, &s->head,
	    rq->op == ETHER_MFILTER_ADD ? IFS_OP_ADD : IFS_OP_DEL);
	return 0;
}

int
if_pfe_ge_filter_mod(ifd *d, int op, uint8_t kind, const uint8_t *mac, int plen, int master)
{
	i802_filter *f = trie_of(d);
	if (f == nullptr || mac == nullptr)
		return EINVAL;
	if (plen == 0)
		plen = MAC_PLEN;
	if (d->ifd_m.mfilter == nullptr)
		return EINVAL;
	if (op == ETHER_MFILTER_DELETE) {
		i802_entry *e = i802_filter_find(f, plen, mac);
		void *pending = e != nullptr ? e->pending : nullptr;
		int16_t hw = -1;
		uint32_t cookie = 0;
		int error = i802_filter_remove(f, plen, mac, kind, nullptr, &hw, &cookie);
		if (error != 0) {
			if (if_pfe_traced(d, 1))
				kern_log(LOG_ERR, "%s: filter_remove failed for %s (error %d)\n",
				    d->ifd_name, mac_text(mac).s, error);
			return error;
		}
		if (i802_filter_find(f, plen, mac) != nullptr || hw < 0)
			return 0;
		ether_mfilter_req rq = {ETHER_MFILTER_DELETE, hw, uint8_t(plen), mac, cookie, nullptr,
		    0, nullptr, pending};
		return d->ifd_m.mfilter(d, &rq, int(rq.op));
	}
	if (op != ETHER_MFILTER_ADD)
		return EINVAL;
	i802_entry *e = nullptr;
	int error = i802_filter_add(f, plen, mac, kind, M_WAITOK, nullptr, &e);
	if (error == EEXIST && replica() && master >= 0) {
		// The master holds the filter at its own index.
		i802_entry *old = i802_filter_find(f, plen, mac);
		if (old == nullptr)
			return EEXIST;
		if (int e2 = rebind(d, old, master)) {
			kern_log(LOG_ERR, "%s: filter_add failed for %s (error %d)\n", d->ifd_name,
			    mac_text(mac).s, e2);
			return e2;
		}
		return EEXIST;
	} else if (error != 0) {
		if (error != EEXIST && if_pfe_traced(d, 1))
			kern_log(LOG_ERR, "%s: filter_add failed for %s (error %d)\n", d->ifd_name,
			    mac_text(mac).s, error);
		return error;
	}
	if (e == nullptr)
		return 0;
	ether_mfilter_req rq = {ETHER_MFILTER_ADD, int16_t(replica() ? master : -1), uint8_t(plen),
	    mac, 0, nullptr, 1, e, nullptr};
	error = d->ifd_m.mfilter(d, &rq, int(rq.op));
	if (error != 0) {
		// The engines never knew it: the entry goes without a change.
		int16_t hw;
		uint32_t ck;
		(void)i802_filter_remove(f, plen, mac, kind, nullptr, &hw, &ck);
	}
	return error;
}

int
if_pfe_ge_set_ifd_da_mac_filter(ifd *d, const uint8_t *mac, int plen, bool add)
{
	return ether_da_prefix_filter(d, plen == 0 ? MAC_PLEN : plen, mac, nullptr, add);
}

// The sixteen groups leave no half-made set behind: an add that fails
// takes back those it added, and a removal goes through all sixteen even
// past a failure, so that no group keeps a reference the port gave up.
int
if_pfe_ge_set_oam_cfm_filters(ifd *d, bool add)
{
	uint8_t mac[ETHER_ADDR_LEN] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x30};
	int first = 0;
	for (uint8_t last = 0x30; last <= 0x3f; last++) {
		mac[5] = last;
		int e = if_pfe_ge_set_ifd_da_mac_filter(d, mac, MAC_PLEN, add);
		if (e == 0)
			continue;
		if (!add) {
			if (first == 0)
				first = e;
			continue;
		}
		while (--mac[5] >= 0x30)
			(void)if_pfe_ge_set_ifd_da_mac_filter(d, mac, MAC_PLEN, false);
		return e;
	}
	return first;
}

int
if_pfe_ge_ethv6_allmcast_tlv(ifd *d, const if_tlv *tlv, uint32_t len)
{
	constexpr uint16_t TLV_ALLMCAST6 = 207;
	if (tlv == nullptr || len < sizeof(*tlv))
		return EINVAL;
	if (tlv->it_type != TLV_ALLMCAST6) {
		kern_log(LOG_WARNING, "%s: IFD %s: Invalid TLV type - Actual %d, Expected %d\n",
		    "if_pfe_ge_ethv6_allmcast_tlv", d->ifd_name, int(tlv->it_type), TLV_ALLMCAST6);
		return EINVAL;
	}
	// The value is one byte; the TLV's stated length must hold it and lie
	// within what was received.
	if (tlv->it_len <= sizeof(*tlv) || tlv->it_len > len) {
		kern_log(LOG_WARNING, "%s: IFD %s: Short length TLV - Actual %d, Expected %d\n",
		    "if_pfe_ge_ethv6_allmcast_tlv", d->ifd_name, int(tlv->it_len),
		    int(sizeof(*tlv) + 1));
		return EINVAL;
	}
	static const uint8_t all6[ETHER_ADDR_LEN] = {0x33, 0x33, 0, 0, 0, 0};
	const bool on = reinterpret_cast<const uint8_t *>(tlv + 1)[0] == 1;
	int error = if_pfe_ge_set_ifd_da_mac_filter(d, all6, 16, on);
	if (error != 0)
		kern_log(LOG_WARNING, "%s: IFD %s: Unexpected TLV type %d - error %d\n",
		    "if_pfe_ge_ethv6_allmcast_tlv", d->ifd_name, int(tlv->it_type), error);
	return error;
}

int
if_pfe_ge_sa_proc(ifd *d, const uint8_t *list, uint32_t len)
{
	if (list == nullptr || len < 2)
		return EINVAL;
	uint16_t n;
	memcpy(&n, list, 2);
	if (uint32_t(n) * ETHER_ADDR_LEN > len - 2)
		return EINVAL;	// the count runs past the list
	const uint8_t *macs = list + 2;
	if (ge_queued_port(d->ifd_type)) {
		if (n != 0)
			kern_log(LOG_WARNING, "%s: Legacy SA filtering is not supported\n", d->ifd_name);
		return 0;
	}
	if (n > if_pfe_gether_max_src_mfilters(d->ifd_type)) {
		if (if_pfe_traced(d, 1))
			kern_log(LOG_INFO, "%s: src-filters limit exceeded\n", d->ifd_name);
		return ENOSPC;
	}
	for (uint16_t i = 0; i < n; i++)
		if (ether_is_group(macs + i * ETHER_ADDR_LEN))
			return EINVAL;
	for (uint16_t i = 0; i < n; i++) {
		int e = if_pfe_ge_filter_mod(d, ETHER_MFILTER_ADD, SRC_KIND, macs + i * ETHER_ADDR_LEN,
		    MAC_PLEN, -1);
		if (e != 0 && e != EEXIST)
			return e;
	}
	// The list replaces the set.
	i802_filter *f = trie_of(d);
	int first = 0;
	for (i802_entry *e = f != nullptr ? f->root : nullptr, *next; e != nullptr; e = next) {
		next = e->next;
		if (!source(e))
			continue;
		bool listed = false;
		for (uint16_t i = 0; i < n && !listed; i++)
			listed = e->len == MAC_PLEN &&
			    memcmp(e->addr, macs + i * ETHER_ADDR_LEN, ETHER_ADDR_LEN) == 0;
		if (listed)
			continue;
		uint8_t mac[ETHER_ADDR_LEN];
		memcpy(mac, e->addr, sizeof(mac));
		int err = remove_entry(d, SRC_KIND, mac, e->len);
		if (err != 0 && first == 0)
			first = err;
		// The removal may have unlinked e; walk again from the start.
		next = f->root;
		if (err != 0)
			break;
	}
	return first;
}

int
if_pfe_ge_ea_proc(ifd *d, const uint8_t *list, uint32_t len)
{
	constexpr uint32_t ENTRY = 10;
	if (list == nullptr || len < 4)
		return EINVAL;
	uint16_t ns, np;
	memcpy(&ns, list, 2);
	memcpy(&np, list + 2, 2);
	const uint32_t n = uint32_t(ns) + np;
	if (n * ENTRY > len - 4)
		return EINVAL;	// the counts run past the list
	const uint8_t *ents = list + 4;
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *x = ents + i * ENTRY;
		int16_t idx;
		memcpy(&idx, x + 2, 2);
		if (x[0] > MAC_PLEN)
			return EINVAL;
		if (idx < 0) {
			// The master names every filter's index: a replication
			// inconsistency.
			(void)re_msg_replication_info(1);
			return EINVAL;
		}
		if (if_pfe_traced(d, 1))
			kern_log(LOG_DEBUG, "%s(%s): processing %s/%d idx %d\n", "if_pfe_ge_ea_proc",
			    d->ifd_name, mac_text(x + 4).s, int(x[0]), int(idx));
		int e;
		const int plen = x[0] == 0 ? MAC_PLEN : x[0];
		i802_filter *f = trie_of(d);
		i802_entry *old = i >= ns && f != nullptr ? i802_filter_find(f, plen, x + 4) : nullptr;
		if (old != nullptr && plain(old)) {
			// The list holds one reference of its own, whatever the
			// protocols of this engine hold.
			if (!(old->flags & I802FF_LISTED)) {
				old->refs++;
				old->flags |= I802FF_LISTED;
			}
			e = rebind(d, old, idx);
		} else {
			e = if_pfe_ge_filter_mod(d, ETHER_MFILTER_ADD, i < ns ? SRC_KIND : 0, x + 4, plen,
			    idx);
			if (e == 0 && i >= ns && f != nullptr)
				if (i802_entry *n2 = i802_filter_find(f, plen, x + 4))
					n2->flags |= I802FF_LISTED;
		}
		if (e != 0 && e != EEXIST) {
			kern_log(LOG_WARNING, "%s: filter add failed for idx %d, error %d\n",
			    d->ifd_name, int(idx), e);
			return e;
		}
	}
	auto listed = [&](const i802_entry *e, uint32_t from, uint32_t to) {
		for (uint32_t i = from; i < to; i++) {
			const uint8_t *x = ents + i * ENTRY;
			uint8_t masked[ETHER_ADDR_LEN];
			memcpy(masked, x + 4, sizeof(masked));
			i802_filter *f = trie_of(d);
			if (e->len == (x[0] == 0 ? MAC_PLEN : x[0]) &&
			    i802_filter_find(f, e->len, masked) == e)
				return true;
		}
		return false;
	};
	i802_filter *f = trie_of(d);
	int first = 0;
	for (i802_entry *e = f != nullptr ? f->root : nullptr, *next; e != nullptr; e = next) {
		next = e->next;
		uint8_t mac[ETHER_ADDR_LEN];
		memcpy(mac, e->addr, sizeof(mac));
		const uint8_t plen = e->len;
		int err = 0;
		if (source(e) && !listed(e, 0, ns))
			err = remove_entry(d, SRC_KIND, mac, plen);
		else if (plain(e) && (e->flags & I802FF_LISTED) && !listed(e, ns, n)) {
			// The list's reference goes; the entry stays while this
			// engine's protocols hold it.
			e->flags = uint8_t((e->flags & ~I802FF_LISTED) | I802FF_STALE);
			err = remove_entry(d, 0, mac, plen);
			if (i802_entry *left = i802_filter_find(f, plen, mac))
				left->flags &= uint8_t(~I802FF_STALE);
		} else
			continue;
		if (err != 0 && first == 0)
			first = err;
		if (err != 0)
			break;
		next = f->root;	// the walk starts again after a removal
	}
	return first;
}

uint32_t
sa_cntlen(ifd *d)
{
	i802_filter *f = trie_of(d);
	if (f == nullptr)
		return 0;
	uint32_t n = 0;
	for (const i802_entry *e = f->root; e != nullptr; e = e->next)
		n += source(e) ? 1 : 0;
	return 2 + ETHER_ADDR_LEN * n;
}

uint32_t
ea_cntlen(ifd *d)
{
	i802_filter *f = trie_of(d);
	if (f == nullptr)
		return 0;
	uint32_t n = 0;
	for (const i802_entry *e = f->root; e != nullptr; e = e->next)
		n += source(e) || plain(e) ? 1 : 0;
	return 4 + 10 * n;
}

namespace {

uint8_t *
put_head(uint8_t *p, uint16_t type, uint32_t value_len)
{
	const uint16_t len = uint16_t(4 + value_len);
	memcpy(p, &type, 2);
	memcpy(p + 2, &len, 2);
	return p + 4;
}

uint32_t
round4(uint32_t n)
{
	return (n + 3) & ~3u;
}

} // namespace

void
iftlv_sa_putblk(ifd *d, uint8_t **cursor, uint32_t *total)
{
	const uint32_t vlen = sa_cntlen(d);
	if (vlen == 0)
		return;
	uint8_t *p = *cursor;
	memset(p, 0, round4(4 + vlen));
	uint8_t *v = put_head(p, IFTLV_SA_FILTERS, vlen);
	const uint16_t n = uint16_t((vlen - 2) / ETHER_ADDR_LEN);
	memcpy(v, &n, 2);
	v += 2;
	for (const i802_entry *e = trie_of(d)->root; e != nullptr; e = e->next)
		if (source(e)) {
			memcpy(v, e->addr, ETHER_ADDR_LEN);
			v += ETHER_ADDR_LEN;
		}
	*cursor = p + round4(4 + vlen);
	*total += round4(4 + vlen);
}

void
iftlv_ea_putblk(ifd *d, uint8_t **cursor, uint32_t *total)
{
	const uint32_t vlen = ea_cntlen(d);
	if (vlen == 0)
		return;
	uint8_t *p = *cursor;
	memset(p, 0, round4(4 + vlen));
	uint8_t *v = put_head(p, IFTLV_EA_FILTERS, vlen);
	uint16_t ns = 0, np = 0;
	const i802_entry *root = trie_of(d)->root;
	uint8_t *x = v + 4;
	for (int pass = 0; pass < 2; pass++)
		for (const i802_entry *e = root; e != nullptr; e = e->next) {
			if (pass == 0 ? !source(e) : !plain(e))
				continue;
			(pass == 0 ? ns : np)++;
			x[0] = e->len;
			memcpy(x + 2, &e->hwindex, 2);
			memcpy(x + 4, e->addr, ETHER_ADDR_LEN);
			x += 10;
		}
	memcpy(v, &ns, 2);
	memcpy(v + 2, &np, 2);
	*cursor = p + round4(4 + vlen);
	*total += round4(4 + vlen);
}

int
ge_filter_update(ifd *d, pfe_peer *peer, int mode)
{
	rts_ifstate *rec = ge_ifstate_record(d);
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (mode == 1) {
		// A full resynchronisation sends every bound filter again; the
		// queued changes are then only marked seen.
		if (i802_filter *f = trie_of(d))
			for (const i802_entry *e = f->root; e != nullptr; e = e->next) {
				if (e->hwindex < 0 || !(source(e) || plain(e)))
					continue;
				int error = send_filter(peer, d->ifd_index, device_key(d, peer),
				    uint16_t(e->hwindex), source(e) ? GE_FILTER_ADD_SRC : GE_FILTER_ADD_DST,
				    e->len, e->addr);
				if (error != 0)
					return error;
				peer_set_ack_required(peer);
			}
		return rec != nullptr ? if_pfe_subs_deliver(peer, rec, GE_SUBS_MAC_FILTER, subs_seen)
		    : 0;
	}
	if (rec == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, rec, GE_SUBS_MAC_FILTER, d,
	    i802_filter_ifs_update);
}

// ----- debug.dump_ether_filters

namespace {

int
if_pfe_ge_dump_filters(sysctl_oid *, void *, int, sysctl_req *req)
{
	int index = 0;
	int error = sysctl_handle_int(nullptr, &index, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	ifd *d = index > 0 && index <= 0xffff ? ifd_by_index(uint16_t(index)) : nullptr;
	if (d == nullptr || d->ifd_media[0] != IFM_ETHER)
		return 0;
	const i802_filter *f = trie_of(d);
	if (f == nullptr)
		return 0;
	printf("\n");
	for (const i802_entry *e = f->root; e != nullptr; e = e->next)
		printf("idx = %4d, flags = %4x, refcnt %d mac %s plen %d\n", int(e->hwindex),
		    unsigned(e->flags), int(e->refs), mac_text(e->addr).s, int(e->len));
	return 0;
}

} // namespace

SYSCTL_PROC(_debug, OID_AUTO, dump_ether_filters, CTLTYPE_INT | CTLFLAG_WR, nullptr, 0,
    if_pfe_ge_dump_filters, "I", "Print the MAC filters of an Ethernet device");

} // namespace kernel
