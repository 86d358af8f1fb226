#pragma once
// A socket's multicast memberships, for IPv4 and IPv6 alike: a chain of
// packet buffers, each a block of a high-water mark, a count of live
// entries and 57 slots pointing at group memberships. A new block goes at
// the head of the chain; a block whose mark drops to 0 is released.

#include "net/if_var.h"
#include "net/mcast/mcast_group.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {
// The memberships one socket may hold (net.inet.ip.max_memberships), for
// both families.
extern int ip_max_memberships;
}

namespace kernel::mcast_slots {

constexpr int SLOTS = 57;
constexpr uint16_t MT_MOPTS = 10;

template <class E>
struct block {
	uint16_t used;		// slots at and above are never read
	uint16_t members;
	E *slot[SLOTS];
};

template <class E>
block<E> *
of(mbuf *m)
{
	static_assert(sizeof(block<E>) <= MLEN);
	return reinterpret_cast<block<E> *>(m->data);
}

template <class E>
int
count(mbuf *chain)
{
	int n = 0;
	for (mbuf *m = chain; m != nullptr; m = m->next)
		n += of<E>(m)->members;
	return n;
}

template <class E>
bool
holds(mbuf *chain, const E *e)
{
	for (mbuf *m = chain; m != nullptr; m = m->next) {
		block<E> *b = of<E>(m);
		for (int s = 0; s < b->used; s++)
			if (b->slot[s] == e)
				return true;
	}
	return false;
}

// The block a new membership will go in: the first with room, else a new
// one not yet linked (*fresh); ENOBUFS without memory.
template <class E>
int
reserve(mbuf *chain, mbuf **out, bool *fresh)
{
	mbuf *m = chain;
	while (m != nullptr && of<E>(m)->members > SLOTS - 1)
		m = m->next;
	*fresh = m == nullptr;
	if (*fresh) {
		m = m_get(M_TRYWAIT, MT_MOPTS);
		if (m == nullptr)
			return ENOBUFS;
		m->len = MLEN;
		memset(m->data, 0, MLEN);
	}
	*out = m;
	return 0;
}

// Puts the membership in the reserved block (linked at the head when
// fresh): the first empty slot below the mark, else the slot at it.
template <class E>
void
put(mbuf *&chain, mbuf *m, bool fresh, E *e, const char *fault)
{
	if (fresh) {
		m->next = chain;
		chain = m;
	}
	block<E> *b = of<E>(m);
	int s = b->used;
	if (b->members != b->used) {
		for (s = 0; s < b->used && b->slot[s] != nullptr; s++)
			;
		if (s == b->used)
			panic("%s", fault);
	} else {
		b->used++;
	}
	b->slot[s] = e;
	b->members++;
}

// The block, the one before it and the slot of the first membership the
// predicate takes; false when none does.
template <class E, class P>
bool
find(mbuf *chain, P pred, mbuf **m, mbuf **prev, int *s)
{
	for (mbuf *p = nullptr, *c = chain; c != nullptr; p = c, c = c->next) {
		block<E> *b = of<E>(c);
		for (int k = 0; k < b->used; k++)
			if (b->slot[k] != nullptr && pred(b->slot[k])) {
				*m = c;
				*prev = p;
				*s = k;
				return true;
			}
	}
	return false;
}

// Clears a slot: the mark moves down past empty slots, and a block whose
// mark reaches 0 leaves the chain and is released.
template <class E>
void
clear(mbuf *&chain, mbuf *m, mbuf *prev, int s)
{
	block<E> *b = of<E>(m);
	b->slot[s] = nullptr;
	b->members--;
	if (s == b->used - 1) {
		b->used--;
		while (b->used > 0 && b->slot[b->used - 1] == nullptr)
			b->used--;
	}
	if (b->used == 0) {
		if (prev != nullptr)
			prev->next = m->next;
		else
			chain = m->next;
		m->next = nullptr;
		m_free(m);
	}
}

// A socket's join of membership e (null: none yet, made by add): 48 when
// the socket holds it, 55 past the limit of memberships or of the
// membership's joins, or without memory, else add's error; the slot is
// taken first, so a join that cannot be recorded is not made.
template <class E, class Add>
int
join(mbuf *&chain, E *e, int limit, Add add, const char *fault)
{
	if (e != nullptr && holds(chain, e))
		return EADDRINUSE;
	if (count<E>(chain) >= limit)
		return ENOBUFS;
	if (e != nullptr && e->ige_refcnt == 0xffff)
		return ENOBUFS;
	mbuf *m;
	bool fresh;
	if (int error = reserve<E>(chain, &m, &fresh))
		return error;
	if (e != nullptr) {
		e->ige_refcnt++;
	} else if (int error = add(&e); error != 0) {
		if (fresh)
			m_free(m);
		return error;
	}
	put(chain, m, fresh, e, fault);
	return 0;
}

// A replicating engine takes and drops memberships only on its private
// units.
inline bool
replica_refuses(const iff *f)
{
	return in_is_state_replica() && f != nullptr && f->iff_ifl != nullptr &&
	    !(f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
}

// A socket's join of group g on family f, whose table of family af holds
// the group's memberships (found by entry, a first one made by add): 49
// where f cannot take multicast, 2 on a replica's shared unit, else as
// join.
template <class E>
int
join_on(mbuf *&chain, iff *f, int af, const uint8_t *g,
    E *(*entry)(rtb *, const uint8_t *, uint32_t), int (*add)(const uint8_t *, uint32_t, E **),
    const char *fault)
{
	if (!mcast_iff_usable(f))
		return EADDRNOTAVAIL;
	if (replica_refuses(f))
		return ENOENT;
	uint32_t i = f->iff_ifl->ifl_index;
	rtb *t = rt_table_find(af, f->iff_rtbindex);
	E *e = t != nullptr ? entry(t, g, i) : nullptr;
	return join(chain, e, ip_max_memberships, [&](E **out) { return add(g, i, out); }, fault);
}

// Leaves every membership and releases the chain.
template <class E>
void
free_all(mbuf *chain, void (*leave)(E *))
{
	for (mbuf *m = chain; m != nullptr;) {
		mbuf *next = m->next;
		block<E> *b = of<E>(m);
		for (int s = 0; s < b->used; s++)
			if (b->slot[s] != nullptr)
				leave(b->slot[s]);
		m->next = nullptr;
		m_free(m);
		m = next;
	}
}

} // namespace kernel::mcast_slots
