// Acknowledgement entries of the interface-state queue: the free list of a
// process's region, the states an entry passes through, the process's
// acknowledgement filter (-10), and the release of entries by the daemon.

#include "libifstate/rtsock_ifstate.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/kuackmem_region.h"

namespace kernel {

namespace {

kuackmem_ackentry *
entry_at(proc *p, uint16_t offset)
{
	return reinterpret_cast<kuackmem_ackentry *>(static_cast<char *>(p->p_ack_base) + offset);
}

bool
offset_ok(uint32_t offset)
{
	return offset != 0 && offset < KUACKMEM_SIZE && offset % 8 == 0;
}

// The queue calls this once no client holds a record back any more.
void
kuackmem_ifstate_notify(rts_ifstate *record)
{
	proc *p = pfind(pid_t(record->ifs_ident.pid));
	if (p == nullptr)
		return;
	uint16_t offset = record->ifs_ident.ack_offset;
	bool waited = false;
	{
		mtx_guard g(&kuackmem_mtx);
		kuack_region *r = kuack_region_find(p);
		if (r != nullptr && offset_ok(offset) && r->refs[offset / 8] == record)
			waited = true;
	}
	mtx_unlock(&p->p_mtx);
	if (waited)
		kuackmem_ackentry_ack(p, offset);
}

// Filter -10: a count of acknowledged entries of the calling process.

int
filt_ackattach(struct knote *kn)
{
	proc *p = curthread->td_proc;
	mtx_lock(&p->p_mtx);
	knlist *kl = proc_knlist(p);
	if (kl == nullptr) {
		mtx_unlock(&p->p_mtx);
		return ENOMEM;
	}
	kn->kn_ptr.p_proc = p;
	knlist_add(kl, kn, 1);
	mtx_unlock(&p->p_mtx);
	return 0;
}

void
filt_ackdetach(struct knote *kn)
{
	proc *p = kn->kn_ptr.p_proc;
	if (p != nullptr && p->p_klist != nullptr)
		knlist_remove(p->p_klist, kn, 0);
	kn->kn_ptr.p_proc = nullptr;
}

int
filt_ack(struct knote *kn, long hint)
{
	if (u_int(hint) & NOTE_ACK) {
		int delta = int16_t(uint16_t(hint & 0xffff));
		// A release only counts against a note that is not reset on
		// delivery; the count never goes below zero.
		if (delta > 0 || (kn->kn_flags & EV_CLEAR) == 0) {
			kn->kn_data += delta;
			if (kn->kn_data < 0)
				kn->kn_data = 0;
		}
	}
	return kn->kn_data != 0;
}

// vm.kuackmemrel: the daemon hands back acknowledged entries by index.
int
sysctl_kuackmem_rel(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return 0;
	size_t len = req->newlen - req->newidx;
	if (len == 0 || len % sizeof(uint32_t) != 0 ||
	    len > KUACK_NENTRIES * sizeof(uint32_t))
		return EINVAL;
	int count = int(len / sizeof(uint32_t));
	auto *idx = static_cast<uint32_t *>(malloc(len, M_TEMP, M_WAITOK));
	int error = SYSCTL_IN(req, idx, len);
	if (error == 0)
		error = kuackmem_release(req->td->td_proc, idx, count);
	free(idx, M_TEMP);
	return error;
}

} // namespace

filterops ack_filtops = {0, filt_ackattach, filt_ackdetach, filt_ack};

SYSCTL_PROC(_vm, OID_AUTO, kuackmemrel, CTLTYPE_OPAQUE | CTLFLAG_WR | CTLFLAG_ANYBODY,
    nullptr, 0, sysctl_kuackmem_rel, "IU", "Consume kernel acks");

void
kuackmem_hook_init(void *)
{
	rts_ifstate_ack_notify_hook = kuackmem_ifstate_notify;
}
SYSINIT(kuackmem_hook, SI_SUB_IFSTATE, SI_ORDER_ANY, kuackmem_hook_init, nullptr);

void
kuackmem_init(proc *p, void *region, size_t length)
{
	auto *e = static_cast<kuackmem_ackentry *>(region);
	bzero(region, length);
	size_t n = length / sizeof(kuackmem_ackentry);
	e[0].state = KUACK_RESERVED;
	// Entries n-1 down to 1, each pointing at the one below it.
	for (size_t i = n - 1; i >= 1; i--)
		e[i].next_free = uint16_t((i - 1) * sizeof(kuackmem_ackentry));
	p->p_ackfree = &e[n - 1];
}

int
proc_needs_ack(proc *p)
{
	return p != nullptr && p->p_ack_base != nullptr;
}

uint16_t
kuackmem_ackentry_take(proc *p)
{
	mtx_guard g(&kuackmem_mtx);
	auto *e = static_cast<kuackmem_ackentry *>(p->p_ackfree);
	if (p->p_ack_base == nullptr || e == nullptr)
		return 0;
	auto offset = uint16_t(reinterpret_cast<char *>(e) - static_cast<char *>(p->p_ack_base));
	p->p_ackfree = e->next_free != 0 ? entry_at(p, e->next_free) : nullptr;
	e->next_free = 0;
	e->state = KUACK_TAKEN;
	return offset;
}

int
kuackmem_ackentry_wait(proc *p, uint16_t offset, rts_ifstate *record)
{
	mtx_guard g(&kuackmem_mtx);
	kuack_region *r = kuack_region_find(p);
	if (r == nullptr || !offset_ok(offset))
		return EINVAL;
	kuackmem_ackentry *e = entry_at(p, offset);
	if (e->state != KUACK_TAKEN)
		return EINVAL;
	e->state = KUACK_AWAITING;
	e->ifstate = 0;	// the record's address stays in the kernel
	r->refs[offset / 8] = record;
	return 0;
}

void
kuackmem_ackentry_ack(proc *p, uint16_t offset)
{
	{
		mtx_guard g(&kuackmem_mtx);
		kuack_region *r = kuack_region_find(p);
		if (r == nullptr || !offset_ok(offset))
			return;
		kuackmem_ackentry *e = entry_at(p, offset);
		if (e->state != KUACK_AWAITING)
			return;
		e->state = KUACK_ACKED;
		r->refs[offset / 8] = nullptr;
	}
	knote(p->p_klist, long(NOTE_ACK | 1), 0);
}

int
kuackmem_release(proc *p, const uint32_t *indexes, int count)
{
	int released = 0;
	{
		mtx_guard g(&kuackmem_mtx);
		if (p->p_ack_base == nullptr)
			return EINVAL;
		// Check every index first: a bad one changes nothing.
		for (int i = 0; i < count; i++) {
			uint32_t ix = indexes[i];
			if (ix == 0 || ix >= uint32_t(KUACK_NENTRIES))
				return EINVAL;
			uint8_t st = entry_at(p, uint16_t(ix * 8))->state;
			if (st == KUACK_AWAITING || st == KUACK_RESERVED)
				return EBUSY;
		}
		for (int i = 0; i < count; i++) {
			auto off = uint16_t(indexes[i] * 8);
			kuackmem_ackentry *e = entry_at(p, off);
			if (e->state == KUACK_FREE)
				continue;	// named twice, or never taken
			bool was_acked = e->state == KUACK_ACKED;
			e->state = KUACK_FREE;
			auto *head = static_cast<kuackmem_ackentry *>(p->p_ackfree);
			e->next_free = head != nullptr ? uint16_t(reinterpret_cast<char *>(head) -
			    static_cast<char *>(p->p_ack_base)) : 0;
			p->p_ackfree = e;
			if (was_acked)
				released++;
		}
	}
	if (released != 0)
		knote(p->p_klist, long(NOTE_ACK | uint16_t(-released)), 0);
	return 0;
}

void
clean_ack_mem(proc *p)
{
	mtx_guard g(&kuackmem_mtx);
	kuack_region *r = kuack_region_find(p);
	if (r == nullptr)
		return;
	for (int i = 1; i < KUACK_NENTRIES; i++) {
		rts_ifstate *record = r->refs[i];
		if (record == nullptr)
			continue;
		// The record no longer has anyone to tell.
		record->ifs_ident.ack_offset = 0;
		r->refs[i] = nullptr;
	}
}

} // namespace kernel
