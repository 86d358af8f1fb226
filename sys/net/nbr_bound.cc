// The entry and held-packet bounds the neighbour caches share.

#include "net/nbr_bound.h"

#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"

namespace kernel {

namespace {

// The hold count is a byte: a larger limit could never be reached.
constexpr int NBR_HOLD_MAX = 255;

void
drop_oldest(nbr_bound *b, nbr_holdq q)
{
	if (mbuf *m = nbr_hold_pop(b, q))
		b->drop_held(m);
}

} // namespace

bool
nbr_room(nbr_bound *b, const rnh *keep1, const rnh *keep2)
{
	// With max_size 10 and 10 entries, one purge leaves 9 and ends the loop. Each successful purge
	// must lower size(), or this never ends.
	while (b->size() >= uint32_t(b->max_size)) {
		// Counted before the purge, so a refusal raises both max_drops and refused.
		b->max_drops++;
		if (!b->purge_oldest(keep1, keep2)) {
			b->refused++;
			return false;
		}
	}
	return true;
}

void
nbr_hold(nbr_bound *b, const rnh *self, nbr_holdq q, mbuf *m, int per_entry)
{
	// 0 becomes 1 and 300 becomes 255; trimming below the limit first keeps the byte count from
	// wrapping on the increment.
	const int limit = per_entry < 1 ? 1 : per_entry > NBR_HOLD_MAX ? NBR_HOLD_MAX : per_entry;
	// Overflow drops the oldest, never the new packet.
	while (*q.count >= limit && *q.head != nullptr)
		drop_oldest(b, q);
	m->nextpkt = nullptr;
	if (*q.tail != nullptr)
		(*q.tail)->nextpkt = m;
	else
		*q.head = m;
	*q.tail = m;
	(*q.count)++;
	b->holdpkts_total++;
	while (b->holdpkts_total > uint32_t(b->holdpkts_total_max)) {
		nbr_holdq victim = q;
		nbr_holdq other;
		// A count of 1 is the new packet alone. With no other holder it is dropped itself, so m
		// may be gone on return.
		if (*q.count <= 1 && b->oldest_holder(self, &other))
			victim = other;
		// Popping an empty queue leaves the total unchanged, so without this break the loop would
		// spin.
		if (*victim.head == nullptr)
			break;
		drop_oldest(b, victim);
		b->holdpkts_total_drops++;
	}
}

mbuf *
nbr_hold_pop(nbr_bound *b, nbr_holdq q)
{
	mbuf *m = *q.head;
	if (m == nullptr)
		return nullptr;
	*q.head = m->nextpkt;
	if (*q.head == nullptr)
		*q.tail = nullptr;
	m->nextpkt = nullptr;
	if (*q.count > 0)
		(*q.count)--;
	if (b->holdpkts_total > 0)
		b->holdpkts_total--;
	return m;
}

mbuf *
nbr_hold_take(nbr_bound *b, nbr_holdq q)
{
	mbuf *m = *q.head;
	// Must precede the zeroing of the count: total 5 less 2 held gives 3, and the floor at 0
	// prevents unsigned wrap.
	b->holdpkts_total = b->holdpkts_total > *q.count ? b->holdpkts_total - *q.count : 0;
	*q.head = *q.tail = nullptr;
	*q.count = 0;
	return m;
}

void
nbr_hold_drop_all(nbr_bound *b, nbr_holdq q)
{
	mbuf *m = nbr_hold_take(b, q);
	while (m != nullptr) {
		// Read before drop_held frees m.
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		b->drop_held(m);
		m = next;
	}
}

int
nbr_sysctl_int_from(sysctl_oid *oidp, sysctl_req *req, int *var, int least)
{
	// Works on a copy, so a rejected value never reaches *var.
	int v = *var;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v < least)
		return EINVAL;
	*var = v;
	return 0;
}

} // namespace kernel
