// The interface multicast membership of a routing socket: the logical
// interfaces it joined, sorted ascending in a chain of mbufs of up to 58
// indexes each, every one holding a reference on its index until the
// socket leaves it or closes.

#include "netrtsock/rtsock_mgr_msg.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

uint32_t *
ifm_slots(mbuf *m)
{
	return mtod<uint32_t *>(m);
}

uint32_t
ifm_count(const mbuf *m)
{
	return uint32_t(m->len) / 4;
}

// The interface-multicast procedure of table t's family.
int
ifm_call(rtb *t, iff *f, int op)
{
	if (t == nullptr || t->rtb_rtprocs == nullptr || t->rtb_rtprocs->ifmulticast == nullptr)
		return ENOPROTOOPT;
	return t->rtb_rtprocs->ifmulticast(t, f, op);
}

iff *
ifm_family(uint32_t iflidx, int af)
{
	ifl *l = ifl_by_index(iflidx);
	return l != nullptr ? iff_find(l, af) : nullptr;
}

// A replicating engine mirrors the master's media units, whose multicast
// state the master keeps; only units of its own local device are its to
// join.
bool
ifm_ours(const iff *f)
{
	return !vlx_cap_p->is_state_replica ||
	    (f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd == &ifd_local);
}

// The mbuf that holds idx or would take it, and the place in it: the first
// mbuf whose last index is not smaller, found by a binary search.
struct ifm_place {
	mbuf *m;
	mbuf *prev;
	uint32_t at;
	bool found;
};

ifm_place
ifm_find(mbuf *head, uint32_t idx)
{
	ifm_place p = {nullptr, nullptr, 0, false};
	mbuf *prev = nullptr;
	for (mbuf *m = head; m != nullptr; prev = m, m = m->next) {
		uint32_t n = ifm_count(m);
		if (n == 0 || ifm_slots(m)[n - 1] < idx) {
			p.prev = m;
			continue;
		}
		uint32_t lo = 0, hi = n;
		while (lo < hi) {
			uint32_t mid = (lo + hi) / 2;
			if (ifm_slots(m)[mid] < idx)
				lo = mid + 1;
			else
				hi = mid;
		}
		p.m = m;
		p.prev = prev;
		p.at = lo;
		p.found = ifm_slots(m)[lo] == idx;
		return p;
	}
	return p;	// past the last: p.prev is the chain's last mbuf
}

void
ifm_insert_at(mbuf *m, uint32_t at, uint32_t idx)
{
	uint32_t n = ifm_count(m);
	uint32_t *s = ifm_slots(m);
	memmove(s + at + 1, s + at, (n - at) * 4);
	s[at] = idx;
	m->len += 4;
}

} // namespace

int
rts_setifmulti(rtcb *cb, const rts_ifmulti_opt *opt)
{
	int af = cb->rtcb_proto;
	rtb *t0 = rt_table_find(af, 0);
	if (t0 == nullptr || t0->rtb_rtprocs == nullptr || t0->rtb_rtprocs->ifmulticast == nullptr)
		return ENOPROTOOPT;
	if (opt->iflidx == 0 || opt->join > 1)
		return EINVAL;
	auto *head = static_cast<mbuf *>(cb->rtcb_ifmulti);
	iff *f = ifm_family(opt->iflidx, af);
	ifm_place p = ifm_find(head, opt->iflidx);
	if (opt->join == 0) {
		if (!p.found)
			return 0;
		if (f != nullptr && ifm_ours(f)) {
			int error = ifm_call(t0, f, RTM_DELETE);
			if (error > 0)
				return error;
		}
		(void)itable32_dereference_dep(iftable_refs, opt->iflidx);
		uint32_t *s = ifm_slots(p.m);
		memmove(s + p.at, s + p.at + 1, (ifm_count(p.m) - p.at - 1) * 4);
		p.m->len -= 4;
		if (p.m->len == 0) {
			if (p.prev != nullptr)
				p.prev->next = p.m->next;
			else
				cb->rtcb_ifmulti = p.m->next;
			p.m->next = nullptr;
			m_freem(p.m);
		}
		return 0;
	}
	if (f == nullptr || !ifm_ours(f))
		return EADDRNOTAVAIL;
	if (p.found)
		return 0;
	// Room first, so that nothing is joined that cannot be kept: a full
	// place spills its last index into the next mbuf, or into a new one.
	mbuf *m = p.m != nullptr ? p.m : p.prev;
	bool spill = m != nullptr && ifm_count(m) == RTS_IFMULTI_PER_MBUF;
	mbuf *fresh = nullptr;
	if (m == nullptr || (spill && (p.m == nullptr || m->next == nullptr ||
	    ifm_count(m->next) == RTS_IFMULTI_PER_MBUF))) {
		fresh = m_get(M_DONTWAIT, MT_DATA);
		if (fresh == nullptr)
			return ENOMEM;
		fresh->len = 0;
	}
	if (int error = itable32_reference_dep(iftable_refs, opt->iflidx)) {
		if (fresh != nullptr)
			m_freem(fresh);
		return error;
	}
	int error = ifm_call(t0, f, RTM_ADD);
	if (error > 0) {
		(void)itable32_dereference_dep(iftable_refs, opt->iflidx);
		if (fresh != nullptr)
			m_freem(fresh);
		return error;
	}
	if (m == nullptr) {
		ifm_insert_at(fresh, 0, opt->iflidx);
		cb->rtcb_ifmulti = fresh;
	} else if (p.m == nullptr) {
		// Past the last index: the last mbuf, or a new one after it.
		if (fresh != nullptr) {
			m->next = fresh;
			m = fresh;
		}
		ifm_insert_at(m, ifm_count(m), opt->iflidx);
	} else if (!spill) {
		ifm_insert_at(m, p.at, opt->iflidx);
	} else {
		uint32_t last = ifm_slots(m)[RTS_IFMULTI_PER_MBUF - 1];
		m->len -= 4;
		ifm_insert_at(m, p.at, opt->iflidx);
		if (fresh != nullptr) {
			fresh->next = m->next;
			m->next = fresh;
		}
		ifm_insert_at(m->next, 0, last);
	}
	return 0;
}

void
rts_delifmulti(rtcb *cb)
{
	auto *head = static_cast<mbuf *>(cb->rtcb_ifmulti);
	for (mbuf *m = head; m != nullptr; m = m->next) {
		for (uint32_t i = 0; i < ifm_count(m); i++) {
			uint32_t idx = ifm_slots(m)[i];
			iff *f = ifm_family(idx, cb->rtcb_proto);
			if (f != nullptr && ifm_ours(f))
				(void)ifm_call(rt_table_find(f->iff_af, f->iff_rtbindex), f, RTM_DELETE);
			(void)itable32_dereference_dep(iftable_refs, idx);
		}
	}
	if (head != nullptr)
		m_freem(head);
	cb->rtcb_ifmulti = nullptr;
}

uint32_t
rts_ifmulti_list(const rtcb *cb, uint32_t *out, uint32_t max)
{
	uint32_t n = 0;
	for (mbuf *m = static_cast<mbuf *>(cb->rtcb_ifmulti); m != nullptr; m = m->next)
		for (uint32_t i = 0; i < ifm_count(m); i++, n++)
			if (n < max)
				out[n] = ifm_slots(m)[i];
	return n;
}

} // namespace kernel
