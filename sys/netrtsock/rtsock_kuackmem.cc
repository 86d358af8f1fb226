// Acknowledgement entries of the interface-state queue: the free list of a
// process's region, the states an entry passes through, the process's
// acknowledgement filter (-10), and the release of entries by the daemon.

#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/syslog.h"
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

ku_ack_stats_t ku_ack_stats;

SYSCTL_UINT(_net, OID_AUTO, ku_acks_req, CTLFLAG_RD, &ku_ack_stats.ku_acks_req, 0,
    "Acknowledgement entries handed out");
SYSCTL_UINT(_net, OID_AUTO, ku_acks_ack, CTLFLAG_RD, &ku_ack_stats.ku_acks_ack, 0,
    "Acknowledgement entries acknowledged");
SYSCTL_UINT(_net, OID_AUTO, ku_acks_ind_sent, CTLFLAG_RD, &ku_ack_stats.ku_acks_ind_sent, 0,
    "Acknowledgement indexes given to daemons");
SYSCTL_UINT(_net, OID_AUTO, ku_acks_del, CTLFLAG_RD, &ku_ack_stats.ku_acks_del, 0,
    "Records deleted while their acknowledgement was pending");
SYSCTL_UINT(_net, OID_AUTO, ku_acks_errors, CTLFLAG_RD, &ku_ack_stats.ku_acks_errors, 0,
    "Acknowledgement entry state errors");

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
	// A client still to take the add or change holds the acknowledgement.
	if ((record->rts_ifs_ops.add & RTS_IFS_CLIENT_BITS) != 0 || record->rts_ifs_ops.chg != 0)
		return;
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

int filt_ackattach(struct knote *kn) { return proc_knote_attach(kn, 0); }
void filt_ackdetach(struct knote *kn) { proc_knote_detach(kn); }

int
filt_ackevent(struct knote *kn, long hint)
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
	proc *p = req->td->td_proc;
	if (p->p_ack_base == nullptr) {
		kern_log(LOG_ERR, "%s: p_ack_base NULL!!\n", __func__);
		return EINVAL;
	}
	int count = int(len / sizeof(uint32_t));
	// Each writer copies into a buffer of its own: concurrent writers
	// never see each other's indexes.
	auto *ackbuf = static_cast<uint32_t *>(malloc(len, M_TEMP, M_WAITOK));
	int error = SYSCTL_IN(req, ackbuf, len);
	if (error == 0)
		error = kuackmem_release(p, ackbuf, count);
	free(ackbuf, M_TEMP);
	return error;
}

} // namespace

filterops ack_filtops = {0, filt_ackattach, filt_ackdetach, filt_ackevent};

SYSCTL_PROC(_vm, OID_AUTO, kuackmemrel, CTLTYPE_OPAQUE | CTLFLAG_WR | CTLFLAG_ANYBODY,
    nullptr, 0, sysctl_kuackmem_rel, "IU", "Consume kernel acks");

// Start-up: the journal tells acknowledged entries through its hook, the
// kernel's event filters take the acknowledgement filter, and the VM asks
// this side to let go of a region's records when the region goes.
void
kuackmem_hook_init(void *)
{
	rts_ifstate_ack_notify_hook = kuackmem_ifstate_notify;
	kuackmem_clean_hook = clean_ack_mem;
	if (kqueue_add_filteropts(EVFILT_ACK, &ack_filtops) != 0)
		panic("kuackmem_hook_init: no slot for the acknowledgement filter");
}
SYSINIT(kuackmem_hook, SI_SUB_IFSTATE, SI_ORDER_ANY, kuackmem_hook_init, nullptr);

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
kuackmem_ackentry_set_await(proc *p, uint16_t offset, rts_ifstate *record)
{
	mtx_guard g(&kuackmem_mtx);
	kuack_region *r = kuack_region_find(p);
	if (r == nullptr || !offset_ok(offset))
		return EINVAL;
	kuackmem_ackentry *e = entry_at(p, offset);
	if (e->state == KUACK_FREE || e->state == KUACK_RESERVED || e->state == KUACK_AWAITING) {
		kern_log(LOG_ERR, "pid %d ackptr %p in unexpected state %d\n", p->p_pid, e,
		    e->state);
		ku_ack_stats.ku_acks_errors++;
		return EINVAL;
	}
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
		if (e->state == KUACK_ACKED)
			return;	// a repeated acknowledgement is harmless
		if (e->state != KUACK_AWAITING) {
			kern_log(LOG_ERR, "%s: Attempt to ACK an ifstate in state %d\n", __func__,
			    e->state);
			ku_ack_stats.ku_acks_errors++;
			return;
		}
		// The record keeps its entry until the daemon releases it.
		e->state = KUACK_ACKED;
		ku_ack_stats.ku_acks_ack++;
	}
	knote(p->p_klist, long(NOTE_ACK | 1), 0);
}

int
kuackmem_release(proc *p, const uint32_t *indexes, int count)
{
	int released = 0;
	{
		mtx_guard g(&kuackmem_mtx);
		kuack_region *r = kuack_region_find(p);
		if (p->p_ack_base == nullptr || r == nullptr)
			return EINVAL;
		// Check every index first: a bad one changes nothing.
		for (int i = 0; i < count; i++) {
			uint32_t ix = indexes[i];
			if (ix == 0 || ix >= uint32_t(KUACK_NENTRIES))
				return EINVAL;
			kuackmem_ackentry *e = entry_at(p, uint16_t(ix * 8));
			if (e->state == KUACK_AWAITING || e->state == KUACK_RESERVED) {
				kern_log(LOG_ERR, "%s: Attempt to free a pending request!! "
				    "ackptr %p\n", __func__, e);
				ku_ack_stats.ku_acks_errors++;
				return EBUSY;
			}
		}
		for (int i = 0; i < count; i++) {
			auto off = uint16_t(indexes[i] * 8);
			kuackmem_ackentry *e = entry_at(p, off);
			if (e->state == KUACK_FREE)
				continue;	// named twice, or never taken
			if (rts_ifstate *record = r->refs[off / 8]) {
				if (record->ifs_ident.ack_offset == off)
					ackmem_update(record);
				r->refs[off / 8] = nullptr;
			}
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

bool
kuackmem_ackentry_alloc_check(proc *p)
{
	mtx_guard g(&kuackmem_mtx);
	return p->p_ack_base == nullptr || p->p_ackfree == nullptr;
}

int
set_ack_expected(proc *p, rts_ifstate *record)
{
	if (record->ifs_ident.ack_offset != 0) {
		kern_log(LOG_DEBUG, "%s: Ifstate %p NH index %d already requested ACK..\n",
		    __func__, record, 0);
		return 0;
	}
	uint16_t offset = kuackmem_ackentry_take(p);
	if (offset == 0) {
		kern_log(LOG_ERR, "%s: pid %d could not allocate ack ent\n", __func__, p->p_pid);
		return 2;
	}
	if (kuackmem_ackentry_set_await(p, offset, record) != 0)
		panic("ifs_ident->ack_offset is 0!");
	record->ifs_ident.ack_offset = offset;
	if (rtcb *cb = current_rtcb) {
		// One entry per request, and the engines are updated before it returns.
		cb->rtcb_ack_wanted = 0;
		cb->rtcb_ack_nhtype = 0;
		cb->rtcb_sync_update = 1;
	}
	mtx_guard g(&kuackmem_mtx);
	ku_ack_stats.ku_acks_req++;
	return 0;
}

uint16_t
ifstate_ack_index_get(rts_ifstate_ident *ident)
{
	if (ident == nullptr || ident->ack_offset == 0)
		return 0;
	mtx_guard g(&kuackmem_mtx);
	ku_ack_stats.ku_acks_ind_sent++;
	return uint16_t(ident->ack_offset / 8);
}

void
ackmem_update(rts_ifstate *record)
{
	record->ifs_ident.ack_offset = 0;
}

void
ku_ackentry_clear(rts_ifstate *record)
{
	uint16_t offset = record->ifs_ident.ack_offset;
	if (offset == 0)
		return;
	// The entry lives in the region of the process that asked for it,
	// which need not be the one deleting the object.
	proc *p = pfind(pid_t(record->ifs_ident.pid));
	bool pending = false;
	if (p != nullptr) {
		{
			mtx_guard g(&kuackmem_mtx);
			kuack_region *r = kuack_region_find(p);
			if (r != nullptr && offset_ok(offset) && r->refs[offset / 8] == record) {
				pending = entry_at(p, offset)->state == KUACK_AWAITING;
				r->refs[offset / 8] = nullptr;
				if (pending)
					ku_ack_stats.ku_acks_del++;
			}
		}
		mtx_unlock(&p->p_mtx);
	}
	ackmem_update(record);
	if (pending)
		kuackmem_ackentry_ack(p, offset);
}

int
rts_ack_expect(rts_ifstate *record, int nhtype)
{
	rtcb *cb = current_rtcb;
	proc *p = curproc;
	if (cb == nullptr || !cb->rtcb_ack_wanted || !proc_needs_ack(p))
		return 0;
	if (nhtype >= 0 && cb->rtcb_ack_nhtype != nhtype)
		return 0;
	int error = set_ack_expected(p, record);
	if (error == 0)
		rts_ifstate_ack_notify(record);	// no client left to wait for
	return error;
}

} // namespace kernel
