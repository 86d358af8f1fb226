// The four ARP expiry queues: patricia trees keyed by expiry time, with
// entries of equal expiry on a sibling chain behind the one in the tree,
// so a burst created in the same tenth costs one tree insertion.

#include "netinet/in_arp.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"

#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

patroot arpnh_roots[ARPQ_N];
uint32_t arpt_timeouts[ARPQ_N] = {0, 12000, 150, 8};
uint32_t arpt_expire_time, arpt_retry_time;
callout arp_expire_thandle, arp_retry_thandle;
uint32_t arp_cache_size, arp_cache_qsize[ARPQ_N], arp_same_expire;
uint32_t arp_bad_remove, arp_sibling_remove_fail, arp_sibling_add_fail;
uint32_t (*arp_clock)();

uint32_t
arp_uptime_tenths()
{
	timeval tv;
	microuptime(&tv);
	uint32_t us = uint32_t(tv.tv_usec);
	return uint32_t(tv.tv_sec) * 10 + ((us + us / 4 + us / 16) >> 17);
}

uint32_t
arp_jitter(uint32_t t)
{
	uint32_t j = (t + 1) / 2 + t / 4;
	if (t / 2 != 0)
		j += uint32_t(random() % (t / 2));
	return j;
}

namespace {

void
set_key(arp_node *an)
{
	an->arp_key[0] = uint8_t(an->arp_expiry >> 24);
	an->arp_key[1] = uint8_t(an->arp_expiry >> 16);
	an->arp_key[2] = uint8_t(an->arp_expiry >> 8);
	an->arp_key[3] = uint8_t(an->arp_expiry);
}

arp_node *
node_of(patnode *p)
{
	return p == nullptr ? nullptr : reinterpret_cast<arp_node *>(
	    reinterpret_cast<uint8_t *>(p) - offsetof(arp_node, arp_patnode));
}

void
arm(callout *c, uint32_t *deadline, uint32_t when, uint32_t delay, void (*fn)(void *))
{
	if (*deadline != 0)
		(void)callout_stop(c);
	*deadline = when;
	(void)callout_reset(c, int(uint64_t(delay) * uint32_t(hz) / 10), fn, nullptr);
}

} // namespace

arp_node *
arp_queue_first(int q)
{
	return node_of(patricia_find_next(&arpnh_roots[q], nullptr));
}

void
arp_queue_insert_at(arp_node *an, int q, uint32_t expiry)
{
	an->arp_expiry = expiry;
	an->arp_queue = uint8_t(q);
	patricia_node_init_length(&an->arp_patnode, 4);
	set_key(an);
	an->arp_next_same = nullptr;
	if (!patricia_add(&arpnh_roots[q], &an->arp_patnode)) {
		arp_node *old = node_of(patricia_get(&arpnh_roots[q], 4, an->arp_key));
		if (old == nullptr)
			panic("old_node");
		an->arp_next_same = old->arp_next_same;
		old->arp_next_same = an;
		arp_same_expire++;
	}
	arp_cache_size++;
	arp_cache_qsize[q]++;
}

void
arp_expire(arp_node *an, int q)
{
	uint32_t now = arp_now();
	uint32_t j = arp_jitter(arpt_timeouts[q]);
	arp_queue_insert_at(an, q, now + j);
	if (arp_queue_first(q) != an)
		return;
	if (q == ARPQ_RETRY) {
		if (arpt_retry_time == 0 || arpt_retry_time > an->arp_expiry)
			arm(&arp_retry_thandle, &arpt_retry_time, an->arp_expiry, j, arp_retry_timer);
	} else if (arpt_expire_time == 0 || arpt_expire_time > an->arp_expiry) {
		arm(&arp_expire_thandle, &arpt_expire_time, an->arp_expiry, j, arp_expire_timer);
	}
}

void
arp_queue_remove(arp_node *an)
{
	if (an->arp_queue == ARP_NOQUEUE)
		return;
	int q = an->arp_queue;
	patroot *root = &arpnh_roots[q];
	arp_node *top = node_of(patricia_get(root, 4, an->arp_key));
	bool removed = false;
	if (top == an) {
		if (!patricia_delete(root, &an->arp_patnode))
			panic("patricia_delete(root, &an->arp_patnode)");
		if (arp_node *next_an = an->arp_next_same) {
			patricia_node_init_length(&next_an->arp_patnode, 4);
			if (!patricia_add(root, &next_an->arp_patnode))
				panic("patricia_add(root, &next_an->arp_patnode)");
			arp_same_expire--;
		}
		an->arp_next_same = nullptr;
		removed = true;
	} else if (top != nullptr) {
		for (arp_node *p = top; p->arp_next_same != nullptr; p = p->arp_next_same) {
			if (p->arp_next_same == an) {
				p->arp_next_same = an->arp_next_same;
				an->arp_next_same = nullptr;
				arp_same_expire--;
				removed = true;
				break;
			}
		}
		if (!removed)
			arp_sibling_remove_fail++;
	} else {
		arp_sibling_remove_fail++;
	}
	if (removed) {
		arp_cache_size--;
		arp_cache_qsize[q]--;
	} else {
		arp_bad_remove++;
	}
	an->arp_queue = ARP_NOQUEUE;
}

// An entry the timers may free or ask for: not a replica's mirror.
static bool
arp_local(arp_node *an)
{
	return !in_is_state_replica() || rnh_is_private(&an->base);
}

static bool
arp_link_up(arp_node *an)
{
	if (an->base.rnh_iff == nullptr || an->base.rnh_iff->iff_ifl == nullptr)
		return false;
	ifl *l = an->base.rnh_iff->iff_ifl;
	return !(l->ifl_flags & IFF_DOWN_BITS) &&
	    (l->ifl_ifd == nullptr || !(l->ifl_ifd->ifd_ifflags & IFF_DOWN_BITS));
}

void
arp_expire_timer(void *)
{
	uint32_t now = arp_now();
	uint32_t next = 0;
	for (int q = ARPQ_TIMEOUT; q <= ARPQ_REARP; q++) {
		while (arp_node *an = arp_queue_first(q)) {
			if (an->arp_expiry > now) {
				if (next == 0 || an->arp_expiry < next)
					next = an->arp_expiry;
				break;
			}
			bool local = arp_local(an);
			if (local && arp_mark(an)) {
				(void)arp_drop(an, 2, 1);
				continue;
			}
			arp_queue_remove(an);
			if (local && an->base.rnh_refcnt == 0) {
				(void)arp_free(an, 1, 1);
				continue;
			}
			if (local && arp_link_up(an))
				arprequest(an, an->base.rnh_iff);
			if (an->base.rnh_refcnt == 1) {
				arp_queue_insert_at(an, ARPQ_RETRY, now + arp_jitter(arpt_timeouts[ARPQ_RETRY]));
				if (arp_queue_first(ARPQ_RETRY) == an &&
				    (arpt_retry_time == 0 || arpt_retry_time > an->arp_expiry))
					arm(&arp_retry_thandle, &arpt_retry_time, an->arp_expiry,
					    arp_jitter(arpt_timeouts[ARPQ_RETRY]), arp_retry_timer);
			} else {
				arp_queue_insert_at(an, ARPQ_REARP, now + arp_jitter(arpt_timeouts[ARPQ_REARP]));
			}
		}
	}
	arpt_expire_time = next;
	if (next != 0)
		(void)callout_reset(&arp_expire_thandle,
		    int(uint64_t(next - now) * uint32_t(hz) / 10), arp_expire_timer, nullptr);
}

void
arp_retry_timer(void *)
{
	uint32_t now = arp_now();
	uint32_t next_retry = 0, next_rearp = 0;
	while (arp_node *an = arp_queue_first(ARPQ_RETRY)) {
		if (an->arp_expiry > now) {
			next_retry = an->arp_expiry;
			break;
		}
		bool local = arp_local(an);
		if (local && arp_mark(an)) {
			(void)arp_drop(an, 2, 1);
			continue;
		}
		arp_queue_remove(an);
		int q;
		uint32_t expiry;
		if (an->arp_retries > 0) {
			an->arp_retries--;
			q = ARPQ_RETRY;
			expiry = now + arp_jitter(arpt_timeouts[ARPQ_RETRY]);
		} else {
			if (local && an->base.rnh_refcnt == 1) {
				(void)arp_free(an, 1, 1);
				continue;
			}
			q = ARPQ_REARP;
			expiry = now + arp_jitter(arpt_timeouts[ARPQ_REARP]);
		}
		if (local)
			arprequest(an, an->base.rnh_iff);
		arp_queue_insert_at(an, q, expiry);
		if (q == ARPQ_REARP && arp_queue_first(q) == an &&
		    (next_rearp == 0 || an->arp_expiry < next_rearp))
			next_rearp = an->arp_expiry;
		// An entry due again at once would keep this walk going.
		if (q == ARPQ_RETRY && expiry <= now)
			break;
	}
	if (next_rearp != 0 && (arpt_expire_time == 0 || next_rearp + 1 < arpt_expire_time))
		arm(&arp_expire_thandle, &arpt_expire_time, next_rearp, next_rearp - now,
		    arp_expire_timer);
	if (next_retry == 0)
		if (arp_node *first = arp_queue_first(ARPQ_RETRY))
			next_retry = first->arp_expiry;
	arpt_retry_time = next_retry;
	if (next_retry != 0)
		(void)callout_reset(&arp_retry_thandle,
		    int(uint64_t(next_retry > now ? next_retry - now : 0) * uint32_t(hz) / 10),
		    arp_retry_timer, nullptr);
}

namespace {

// Frees the earliest entry of queues 1 to last that only its own route
// uses, never the ones kept (the caller still looks at them): false when
// there is none.
bool
purge_one(int last, const rnh *keep1, const rnh *keep2)
{
	for (int q = ARPQ_TIMEOUT; q <= last; q++) {
		for (patnode *p = patricia_find_next(&arpnh_roots[q], nullptr); p != nullptr;
		     p = patricia_find_next(&arpnh_roots[q], p)) {
			for (arp_node *an = node_of(p); an != nullptr; an = an->arp_next_same) {
				rt *owner = static_cast<rt *>(an->base.rnh_link);
				if (an->base.rnh_refcnt <= 1 && &an->base != keep1 &&
				    &an->base != keep2 &&
				    (owner == nullptr || owner->rt_type != RT_DAEMON)) {
					arp_queue_remove(an);
					(void)arp_free(an, 1, 1);
					return true;
				}
			}
		}
	}
	return false;
}

} // namespace

void
arp_purge_oldest(const rnh *keep)
{
	(void)purge_one(ARPQ_REARP, keep, nullptr);
}

bool
arp_purge_learned(const rnh *keep1, const rnh *keep2)
{
	return purge_one(ARPQ_RETRY, keep1, keep2);
}

bool
arp_oldest_holder(const rnh *except, nbr_holdq *out)
{
	static const int order[] = {ARPQ_RETRY, ARPQ_REARP, ARPQ_TIMEOUT};
	for (int q : order)
		for (patnode *p = patricia_find_next(&arpnh_roots[q], nullptr); p != nullptr;
		     p = patricia_find_next(&arpnh_roots[q], p))
			for (arp_node *an = node_of(p); an != nullptr; an = an->arp_next_same)
				if (&an->base != except && an->arp_hold_head != nullptr) {
					*out = arp_holdq(an);
					return true;
				}
	return false;
}

bool
arp_mark(arp_node *an)
{
	return an->base.rnh_type == RNH_HOLD && an->base.rnh_refcnt <= 1 &&
	    an->arp_queue >= ARPQ_TIMEOUT && an->arp_queue <= ARPQ_RETRY &&
	    rnh_rusage_red_mark(RNH_HOLD) != 0;
}

int
arp_drop(arp_node *an, int reason, int notify)
{
	if (reason == 1)
		arp_stats.ars_drop_resolve++;
	else if (reason == 2)
		arp_stats.ars_drop_timer++;
	else
		arp_stats.ars_drop_donor++;
	arp_queue_remove(an);
	return arp_free(an, 1, notify);
}

} // namespace kernel
