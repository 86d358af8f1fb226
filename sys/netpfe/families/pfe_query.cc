// The query slot tables of the families that answer a routing socket
// after the engines or PICs did.

#include "netpfe/families/pfe_query.h"

#include "net/if_var.h"
#include "net/rts_log_limit.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

pfe_query_drops_t pfe_query_drops;
rts_log_limit pfe_query_log_limit;

namespace {

// The tables whose slots were made: a socket that goes is looked for in
// each.
pfe_query_table *made_tables[8];

void
note_made(pfe_query_table *t)
{
	for (pfe_query_table *&m : made_tables) {
		if (m == t)
			return;
		if (m == nullptr) {
			m = t;
			return;
		}
	}
	panic("pfe_query: more tables than made_tables holds");
}

} // namespace

int
pfe_query_alloc(pfe_query_table *t, uint32_t *index, pfe_query **out)
{
	const pfe_query_kind &k = *t->kind;
	*out = nullptr;
	if (t->slots == nullptr) {
		t->slots = static_cast<pfe_query *>(malloc(sizeof(pfe_query) * PFE_QUERY_SLOTS,
		    k.type, M_NOWAIT | M_ZERO));
		if (t->slots == nullptr) {
			kern_log(LOG_ALERT, "%s(): MALLOC failed.\n", k.alloc_fn);
			return k.full_error;
		}
		t->last_alloced_index = 0;
		note_made(t);
	}
	for (uint32_t n = 0; n < PFE_QUERY_SLOTS; n++) {
		const uint32_t i = (t->last_alloced_index + n) % PFE_QUERY_SLOTS;
		pfe_query *q = &t->slots[i];
		// A query older than its lifetime is given up on the way.
		if (q->in_use && k.lifetime != 0 && ticks - q->sent > k.lifetime) {
			wakeup(q);
			pfe_query_free(t, q);
		}
		if (q->in_use)
			continue;
		*q = {};
		q->in_use = 1;
		q->index = uint16_t(i);
		q->gen = ++t->gen;
		t->last_alloced_index = k.start_after ? (i + 1) % PFE_QUERY_SLOTS : i;
		*index = i;
		*out = q;
		return 0;
	}
	return k.full_error;
}

pfe_query *
pfe_query_lookup(pfe_query_table *t, uint32_t index, uint64_t key)
{
	if (t->slots == nullptr || index >= PFE_QUERY_SLOTS)
		return nullptr;
	pfe_query *q = &t->slots[index];
	if (!q->in_use)
		return nullptr;
	return (t->kind->by_generation ? q->gen : uint64_t(q->seq)) == key ? q : nullptr;
}

void
pfe_query_free(pfe_query_table *t, pfe_query *q)
{
	if (q == nullptr)
		return;
	malloc_type *type = t->kind->type;
	if (q->request != nullptr)
		free(q->request, type);
	async_opaque_replies_free(&q->replies);
	for (uint16_t i = 0; q->clients != nullptr && i < q->nclients; i++)
		if (q->clients[i].stats != nullptr)
			free(q->clients[i].stats, type);
	if (q->clients != nullptr)
		free(q->clients, type);
	*q = {};
}

void
pfe_query_reset(pfe_query_table *t)
{
	for (uint32_t i = 0; t->slots != nullptr && i < PFE_QUERY_SLOTS; i++)
		if (t->slots[i].in_use)
			pfe_query_free(t, &t->slots[i]);
	t->last_alloced_index = 0;
}

void
pfe_query_forget_socket(socket *so)
{
	if (so == nullptr)
		return;
	for (pfe_query_table *t : made_tables)
		for (uint32_t i = 0; t != nullptr && i < PFE_QUERY_SLOTS; i++) {
			pfe_query *q = &t->slots[i];
			if (!q->in_use || q->so != so)
				continue;
			if (q->waiting)
				q->so = nullptr;	// its sleeper frees the slot
			else
				pfe_query_free(t, q);
		}
}

int
pfe_query_keep_request(pfe_query_table *t, pfe_query *q, const uint8_t *msg, uint32_t len)
{
	q->request = static_cast<uint8_t *>(malloc(len != 0 ? len : 1, t->kind->type, M_NOWAIT));
	if (q->request == nullptr)
		return ENOMEM;
	memcpy(q->request, msg, len);
	q->request_len = len;
	return 0;
}

int
pfe_query_start(pfe_query_table *t, socket *so, const uint8_t *req, uint32_t len,
    uint32_t *index, pfe_query **out)
{
	pfe_query *q;
	if (int e = pfe_query_alloc(t, index, &q))
		return e;
	if (pfe_query_keep_request(t, q, req, len) != 0) {
		pfe_query_free(t, q);
		return ENOMEM;
	}
	uint32_t seq;
	memcpy(&seq, req + offsetof(rts_msghdr, rtm_seq), 4);
	q->so = so;
	q->seq = uint16_t(seq);
	q->sent = ticks;
	*out = q;
	return 0;
}

int
pfe_query_finish(pfe_query_table *t, pfe_query *q, int error, bool wait, const char *wmesg,
    int timo, const ifd *d)
{
	if (error != 0) {
		pfe_query_free(t, q);
		return error;
	}
	return wait ? pfe_query_wait(t, q, wmesg, timo, d) : 0;
}

int
pfe_query_peers(uint16_t type, uint16_t subtype, const ifd *d, bool engines_too, int level,
    const char *fn, uint16_t *at, uint64_t *mask)
{
	*mask = 0;
	*at = uint16_t(d->ifd_fpc * 4 + d->ifd_picslot);
	if (int e = peer_get_multi_stats_ifs_mask(type, subtype, *at, 1u << PFE_PEER_CLASS_PIC,
	    mask, nullptr))
		return e;
	if (*mask == 0 && engines_too) {
		*at = d->ifd_fpc;
		if (int e = peer_get_multi_stats_ifs_mask(type, subtype, *at,
		    1u << PFE_PEER_CLASS_PFE, mask, nullptr))
			return e;
	}
	if (*mask == 0) {
		pfe_query_drops.no_peer++;
		if (rts_log_allowed(&pfe_query_log_limit))
			kern_log(level, "%s: no pfe peer found for %s:%d\n", fn, d->ifd_name,
			    int(d->ifd_index));
		return ENOENT;
	}
	return 0;
}

void *
pfe_query_build(uint16_t type, uint16_t subtype, uint32_t len, uint16_t at, uint64_t *mask)
{
	void *p = peer_build_ipc_stats_msg(type, subtype, len, at, mask);
	if (p != nullptr)
		memset(p, 0, len);
	return p;
}

int
pfe_query_send(void *msg, uint64_t mask)
{
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, msg))
		return e;
	return peer_flush_multi(lo, hi);
}

bool
pfe_query_stray()
{
	pfe_query_drops.stray_replies++;
	return rts_log_allowed(&pfe_query_log_limit);
}

pfe_query *
pfe_query_answer_slot(pfe_query_table *t, uint32_t index, uint16_t seq, const pfe_peer *peer,
    const char *family)
{
	pfe_query *q = pfe_query_lookup(t, index, seq);
	if (q == nullptr) {
		if (pfe_query_stray())
			kern_log(LOG_INFO, "%s: state reply id (%u) out of range\n", family,
			    unsigned(index));
		return nullptr;
	}
	// Slot and sequence are easily guessed: only a peer the question went
	// to answers it.
	const uint32_t from = pfe_peer_listener_index(peer);
	if (from >= PFE_LISTENERS || !((q->sendmask >> from) & 1)) {
		if (pfe_query_stray())
			kern_log(LOG_INFO, "%s: state reply id (%u) from peer %u not asked\n",
			    family, unsigned(index), unsigned(from));
		return nullptr;
	}
	if (q->so == nullptr) {
		if (pfe_query_stray())
			kern_log(LOG_INFO, "%s: socket invalid at state reply id (%u)\n", family,
			    unsigned(index));
		return nullptr;
	}
	return q;
}

bool
pfe_query_msg_usable(const ipc_msg_hdr *h, uint16_t type, const char *family,
    const char *subtype_name)
{
	if (h->error != 0) {
		pfe_query_drops.failed_replies++;
		if (rts_log_allowed(&pfe_query_log_limit))
			kern_log(LOG_ALERT, "%s: op %u (%s) failed; err %u (%s)\n", family,
			    unsigned(h->subtype), subtype_name, unsigned(h->error),
			    pfe_ipc_get_error_string(h->error));
		return false;
	}
	if (h->type != type) {
		pfe_query_drops.failed_replies++;
		if (rts_log_allowed(&pfe_query_log_limit))
			kern_log(LOG_ALERT, "%s: Got unexpected message type %u\n", family,
			    unsigned(h->type));
		return false;
	}
	return true;
}

void
pfe_query_host32(uint8_t *b, uint32_t from, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++) {
		const uint32_t v = be32_get(b + from + 4 * i);
		memcpy(b + from + 4 * i, &v, 4);
	}
}

void
pfe_query_host64(uint8_t *b, uint32_t from, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++) {
		const uint64_t v = be64_get(b + from + 8 * i);
		memcpy(b + from + 8 * i, &v, 8);
	}
}

int
pfe_query_wait(pfe_query_table *t, pfe_query *q, const char *wmesg, int timo, const ifd *d)
{
	const uint16_t dev_index = d != nullptr ? d->ifd_index : 0;
	const int sent = q->sent;
	const uint64_t gen = q->gen;
	q->waiting = 1;
	int error = tsleep(q, PSOCK, wmesg, timo);
	// The slot is still this query's unless a later one reclaimed it.
	const bool mine = q->in_use && q->waiting && q->sent == sent && q->gen == gen;
	const bool answered = mine && q->answered;
	if (mine)
		pfe_query_free(t, q);
	if (d != nullptr && ifd_by_index(dev_index) != d)
		return ENOENT;
	if (answered)
		return 0;
	if (error == 0 || error == EWOULDBLOCK)
		error = ETIMEDOUT;
	kern_log(LOG_DEBUG, "%s(): timed out, err %d\n", wmesg, error);
	return error;
}

void
pfe_query_answered(pfe_query_table *t, pfe_query *q)
{
	if (!q->waiting) {
		pfe_query_free(t, q);
		return;
	}
	q->answered = 1;
	q->so = nullptr;
	wakeup(q);
}

} // namespace kernel
