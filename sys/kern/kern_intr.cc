// Interrupt events, interrupt threads and software interrupts.

#include "sys/interrupt.h"
#include "sys/libkern.h"
#include "dev/random/randomdev.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/stdarg.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Runs interrupt handlers in threads. An event holds a list of handlers sorted by priority and
// gets a thread with its first handler that is not fast. Scheduling the event sets it_need and
// wakes the thread, which makes passes over the list until no request is left, then idles with
// TDI_IWAIT set. Software interrupts use the same path, with a further ih_need mark on the handler
// to run. ie_lock guards changes to the handler list; sched_lock makes going idle and being woken
// exclude each other.
MALLOC_DEFINE(M_ITHREAD, "ithread", "Interrupt Threads");

// An empty tail queue points its tail at its own head, so events can be inserted without a
// run-time init.
event_list_t event_list = {nullptr, &event_list.tqh_first};
// Compared with ie_count, the passes made since the thread last went idle; 0 turns the protection
// off.
int intr_storm_threshold = 500;
TUNABLE_INT("hw.intr_storm_threshold", &intr_storm_threshold);
SYSCTL_INT(_hw, OID_AUTO, intr_storm_threshold, CTLFLAG_RW, &intr_storm_threshold, 0,
    "Number of consecutive interrupts before storm protection is enabled");
intr_event *clk_ithd;
void *softclock_ih;
void *vm_ih;

void softclock(void *);
void swi_vm(void *);

namespace {

// event_list changes under the pool mutex of its address; until the pool
// exists (early boot, host tests) the list has a lock of its own.
mtx event_list_lock;
bool event_list_lock_ready;

// The answer changes once the pool exists, so callers fetch the pointer once and use it for both
// lock and unlock.
mtx *
event_list_mtx()
{
	if (mtxpool_sleep != nullptr)
		return mtx_pool_find(mtxpool_sleep, &event_list);
	if (!event_list_lock_ready) {
		mtx_init(&event_list_lock, "intr event list", nullptr, MTX_DEF);
		event_list_lock_ready = true;
	}
	return &event_list_lock;
}

using handler_list = decltype(intr_event::ie_handlers);

// Copies the event's full name to the thread's process and gives the thread the priority of the
// first handler, which is the most urgent because the list is sorted by ascending ih_pri. With no
// handlers it falls to PRI_MAX_ITHD.
void
ithread_update(intr_thread *ithd)
{
	intr_event *ie = ithd->it_event;
	thread *td = ithd->it_thread;
	intr_handler *ih = ie->ie_handlers.first();
	u_char pri = ih != nullptr ? ih->ih_pri : u_char(PRI_MAX_ITHD);
	strlcpy(td->td_proc->p_comm, ie->ie_fullname, sizeof(td->td_proc->p_comm));
	mtx_spin_guard g(&sched_lock);
	sched_prio(td, pri);
}

void ithread_loop(void *arg);

// The thread is created stopped and marked TDI_IWAIT, as if it had already gone idle, so the first
// schedule request puts it on the run queue like any later one. The caller still has to set
// it_event.
intr_thread *
ithread_create(const char *name)
{
	auto *ithd = static_cast<intr_thread *>(malloc(sizeof(intr_thread), M_ITHREAD,
	    M_WAITOK | M_ZERO));
	proc *p;
	int error = kthread_create(ithread_loop, ithd, &p, RFSTOPPED | RFHIGHPID, 0, "%s", name);
	if (error)
		panic("kthread_create() failed with %d", error);
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	td->td_ksegrp->kg_pri_class = PRI_ITHD;
	TD_SET_INHIB(td, TDI_IWAIT);
	mtx_unlock_spin(&sched_lock);
	td->td_pflags |= TDP_ITHREAD;
	ithd->it_thread = td;
	return ithd;
}

void
ithread_destroy2(intr_thread *ithd)
{
	thread *td = ithd->it_thread;
	mtx_spin_guard g(&sched_lock);
	ithd->it_flags |= IT_DEAD;
	// The event is freed next: a thread that has not run yet must not
	// clear its count on the way to exiting.
	ithd->it_event = nullptr;
	// An idle thread must be made runnable to see IT_DEAD; a running one finds it at the top of
	// its loop. Either way the thread frees its own record.
	if (td->td_inhibitors & TDI_IWAIT) {
		TD_CLR_INHIB(td, TDI_IWAIT);
		setrunqueue(td, SRQ_INTR);
	}
}

void
ithread_execute_handlers(proc *, intr_event *ie)
{
	bool hard = !(ie->ie_flags & IE_SOFT);
	if (hard)
		curthread->td_pflags |= TDP_NOSLEEPING;
	intr_handler *next;
	for (intr_handler *ih = ie->ie_handlers.first(); ih != nullptr; ih = next) {
		// Read the link first: once a dead handler is unlinked and ie_lock released, the waiting
		// remover frees it.
		next = handler_list::next(ih);
		if (ih->ih_flags & IH_DEAD) {
			mtx_lock(&ie->ie_lock);
			ie->ie_handlers.remove(ih);
			ih->ih_flags &= ~IH_DEAD;
			wakeup(ih);
			mtx_unlock(&ie->ie_lock);
			continue;
		}
		if (!hard) {
			if (!ih->ih_need)
				continue;
			// Cleared before the handler runs, so a swi_sched() arriving meanwhile sets it again
			// and is not lost.
			atomic_store_rel_int(reinterpret_cast<volatile u_int *>(&ih->ih_need), 0);
		}
		if (ih->ih_flags & IH_FAST)
			continue;
		bool giant = !(ih->ih_flags & IH_MPSAFE);
		if (giant)
			mtx_lock(&Giant);
		ih->ih_handler(ih->ih_argument);
		if (giant)
			mtx_unlock(&Giant);
	}
	if (hard)
		curthread->td_pflags &= ~TDP_NOSLEEPING;

	// A source that keeps the thread busy pass after pass is served at
	// most once per tick.
	if (intr_storm_threshold != 0 && ie->ie_count >= intr_storm_threshold) {
		// With a threshold of 500, passes 1 to 500 raise ie_count from 0 to 500 and pass 501
		// sleeps a tick. The count then stays at 500, so later passes sleep too until the thread
		// goes idle; the warning is printed once per event.
		if (!ie->ie_warned) {
			printf("Interrupt storm detected on \"%s\"; throttling interrupt source\n",
			    ie->ie_name);
			ie->ie_warned = 1;
		}
		(void)tsleep(&ie->ie_count, 0, "istorm", 1);
	} else
		ie->ie_count++;
	// Called after the handlers and after any storm sleep, so throttling also delays this
	// callback.
	if (ie->ie_enable != nullptr)
		ie->ie_enable(ie->ie_source);
}

void
ithread_loop(void *arg)
{
	auto *ithd = static_cast<intr_thread *>(arg);
	thread *td = curthread;
	proc *p = td->td_proc;
	intr_event *ie = ithd->it_event;
	if (ie != nullptr)
		ie->ie_count = 0;
	for (;;) {
		if (ithd->it_flags & IT_DEAD) {
			free(ithd, M_ITHREAD);
			kthread_exit(0);
		}
		ie = ithd->it_event;
		while (ithd->it_need) {
			// Cleared before the pass: a request made during it sets the flag again and causes
			// another pass.
			atomic_store_rel_int(reinterpret_cast<volatile u_int *>(&ithd->it_need), 0);
			ithread_execute_handlers(p, ie);
		}
		mtx_lock_spin(&sched_lock);
		// Test again under sched_lock, since a request may have come after the loop above ended.
		// Without this the thread could idle with work outstanding.
		if (!ithd->it_need && !(ithd->it_flags & IT_DEAD)) {
			TD_SET_INHIB(td, TDI_IWAIT);
			ie->ie_count = 0;
			mi_switch(SW_VOL, nullptr);
		}
		mtx_unlock_spin(&sched_lock);
	}
}

} // namespace

// The low seven bits of flags choose the priority; a value that matches no case panics.
u_char
intr_priority(int flags)
{
	switch (flags & 0x7f) {
	case INTR_TYPE_TTY: return PI_TTYLOW;
	case INTR_TYPE_BIO:
	case INTR_TYPE_CAM: return PI_DISK;
	case INTR_TYPE_NET: return PI_NET;
	case INTR_TYPE_MISC: return PI_DULL;
	case INTR_TYPE_CLK: return PI_REALTIME;
	case INTR_TYPE_AV: return PI_AV;
	default: panic("intr_priority: no interrupt type in flags");
	}
}

// Rebuilds the full name and the entropy flag from the current handlers, then passes name and
// priority on to the thread. Adding and removing a handler both call it with ie_lock held.
void
intr_event_update(intr_event *ie)
{
	constexpr size_t last = sizeof(ie->ie_fullname) - 1;	// 18 characters
	strlcpy(ie->ie_fullname, ie->ie_name, sizeof(ie->ie_fullname));
	ie->ie_flags &= ~IE_ENTROPY;
	int missed = 0;
	bool appended = false;
	for (intr_handler *ih = ie->ie_handlers.first(); ih != nullptr; ih = handler_list::next(ih)) {
		// "irq14:" with "ata0" and "ata1" gives "irq14: ata0 ata1", 16 characters. Three more
		// handlers named "uhci0" do not fit: the first two add "++" to reach 18, and the third
		// turns the last "+" into "*".
		if (strlen(ie->ie_fullname) + strlen(ih->ih_name) + 1 > last)
			missed++;
		else {
			strlcat(ie->ie_fullname, " ", sizeof(ie->ie_fullname));
			strlcat(ie->ie_fullname, ih->ih_name, sizeof(ie->ie_fullname));
			appended = true;
		}
		if (ih->ih_flags & IH_ENTROPY)
			ie->ie_flags |= IE_ENTROPY;
	}
	// Names that do not fit leave a mark: " +" or "+", and at the very end
	// of a full name "+" turning into "*".
	bool spaced = appended;
	while (missed-- > 0) {
		size_t len = strlen(ie->ie_fullname);
		if (len == last) {
			if (ie->ie_fullname[last - 1] == '+') {
				ie->ie_fullname[last - 1] = '*';
				break;
			}
			ie->ie_fullname[last - 1] = '+';
		} else if (!spaced) {
			strlcat(ie->ie_fullname, " +", sizeof(ie->ie_fullname));
			spaced = true;
		} else
			strlcat(ie->ie_fullname, "+", sizeof(ie->ie_fullname));
	}
	if (ie->ie_thread != nullptr)
		ithread_update(ie->ie_thread);
}

// Callers may pass no flag but IE_SOFT; the others are kept by this code. The allocation may
// sleep. The event starts without a thread.
int
intr_event_create(intr_event **event, void *source, int flags, void (*enable)(void *),
    const char *fmt, ...)
{
	if ((flags & ~IE_SOFT) != 0)
		return EINVAL;
	auto *ie = static_cast<intr_event *>(malloc(sizeof(intr_event), M_ITHREAD,
	    M_WAITOK | M_ZERO));
	ie->ie_source = source;
	ie->ie_enable = enable;
	ie->ie_flags = flags;
	ie->ie_handlers.init();
	mtx_init(&ie->ie_lock, "intr event", nullptr, MTX_DEF);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(ie->ie_name, sizeof(ie->ie_name), fmt, ap);
	va_end(ap);
	strlcpy(ie->ie_fullname, ie->ie_name, sizeof(ie->ie_fullname));
	mtx *m = event_list_mtx();
	mtx_lock(m);
	event_list.insert_tail(ie);
	mtx_unlock(m);
	if (event != nullptr)
		*event = ie;
	return 0;
}

// Fails with EBUSY while handlers remain. The event leaves the global list and is cut off from its
// thread before its memory is freed.
int
intr_event_destroy(intr_event *ie)
{
	mtx_lock(&ie->ie_lock);
	if (!ie->ie_handlers.empty()) {
		mtx_unlock(&ie->ie_lock);
		return EBUSY;
	}
	mtx *m = event_list_mtx();
	mtx_lock(m);
	event_list.remove(ie);
	mtx_unlock(m);
	if (ie->ie_thread != nullptr) {
		ithread_destroy2(ie->ie_thread);
		ie->ie_thread = nullptr;
	}
	mtx_unlock(&ie->ie_lock);
	mtx_destroy(&ie->ie_lock);
	free(ie, M_ITHREAD);
	return 0;
}

int
intr_event_add_handler(intr_event *ie, const char *name, driver_intr_t handler, void *arg,
    u_char pri, int flags, void **cookiep)
{
	if (ie == nullptr || name == nullptr || handler == nullptr)
		return EINVAL;
	auto *ih = static_cast<intr_handler *>(malloc(sizeof(intr_handler), M_ITHREAD,
	    M_WAITOK | M_ZERO));
	ih->ih_handler = handler;
	ih->ih_argument = arg;
	// The pointer is kept, not a copy, and is read at each name update, so the string must outlive
	// the handler.
	ih->ih_name = name;
	ih->ih_event = ie;
	ih->ih_pri = pri;
	if (flags & INTR_FAST)
		ih->ih_flags = IH_FAST;
	else if (flags & INTR_EXCL)
		ih->ih_flags = IH_EXCLUSIVE;
	if (flags & INTR_MPSAFE)
		ih->ih_flags |= IH_MPSAFE;
	if (flags & INTR_ENTROPY)
		ih->ih_flags |= IH_ENTROPY;

	mtx_lock(&ie->ie_lock);
	intr_handler *first = ie->ie_handlers.first();
	// Looking at the first handler is enough, because an exclusive one is always alone on its
	// list.
	if (first != nullptr &&
	    ((ih->ih_flags & IH_EXCLUSIVE) || (first->ih_flags & IH_EXCLUSIVE))) {
		mtx_unlock(&ie->ie_lock);
		free(ih, M_ITHREAD);
		return EINVAL;
	}
	intr_handler *after = first;
	// Equal priorities keep their order of arrival: adding 20 to 10, 20, 30 places it just before
	// the 30.
	while (after != nullptr && after->ih_pri <= ih->ih_pri)
		after = handler_list::next(after);
	if (after != nullptr)
		handler_list::insert_before(after, ih);
	else
		ie->ie_handlers.insert_tail(ih);
	intr_event_update(ie);

	// The first handler that is not fast brings the thread.
	while (ie->ie_thread == nullptr && !(ih->ih_flags & IH_FAST)) {
		// Another caller is creating the thread. Sleeping releases ie_lock, and the loop then
		// looks at ie_thread again.
		if (ie->ie_flags & IE_ADDING_THREAD) {
			(void)msleep(ie, &ie->ie_lock, curthread->td_priority, "ithread", 0);
			continue;
		}
		// ie_lock is dropped because creating a thread can sleep; the flag keeps a second caller
		// from creating one too.
		ie->ie_flags |= IE_ADDING_THREAD;
		mtx_unlock(&ie->ie_lock);
		intr_thread *it = ithread_create("intr: newborn");
		mtx_lock(&ie->ie_lock);
		ie->ie_flags &= ~IE_ADDING_THREAD;
		ie->ie_thread = it;
		it->it_event = ie;
		ithread_update(it);
		wakeup(ie);
	}
	mtx_unlock(&ie->ie_lock);
	if (cookiep != nullptr)
		*cookiep = ih;
	return 0;
}

// Frees the handler, so the cookie is invalid afterwards. It must not be called from the event's
// own thread, which would wait for a pass that it has to make itself.
int
intr_event_remove_handler(void *cookie)
{
	auto *handler = static_cast<intr_handler *>(cookie);
	if (handler == nullptr)
		return EINVAL;
	intr_event *ie = handler->ih_event;
	mtx_lock(&ie->ie_lock);
	if (ie->ie_thread == nullptr) {
		ie->ie_handlers.remove(handler);
	} else {
		// A running thread may be inside the list: let it unlink the
		// handler on its next pass.
		mtx_lock_spin(&sched_lock);
		thread *td = ie->ie_thread->it_thread;
		// An idle thread is not inside the list, and holding sched_lock keeps it from being woken,
		// so the handler can be unlinked here. Otherwise it_need forces the pass that removes it.
		if (!(td->td_inhibitors & TDI_IWAIT) && !cold) {
			handler->ih_flags |= IH_DEAD;
			ie->ie_thread->it_need = 1;
		} else
			ie->ie_handlers.remove(handler);
		mtx_unlock_spin(&sched_lock);
		while (handler->ih_flags & IH_DEAD)
			(void)msleep(handler, &ie->ie_lock, 0, "iev_rmh", 0);
	}
	intr_event_update(ie);
	mtx_unlock(&ie->ie_lock);
	free(handler, M_ITHREAD);
	return 0;
}

int
intr_event_schedule_thread(intr_event *ie)
{
	if (ie == nullptr || ie->ie_handlers.empty() || ie->ie_thread == nullptr)
		return EINVAL;
	intr_thread *it = ie->ie_thread;
	thread *td = it->it_thread;
	if (harvest_switches.interrupt && (ie->ie_flags & IE_ENTROPY)) {
		// Which thread the interrupt found running, and from which source.
		const void *sample[2] = {curthread, ie};
		random_harvest(sample, sizeof(sample), 2, 0, RANDOM_INTERRUPT);
	}
	// Set before taking sched_lock: the thread either sees it in its last test before idling, or
	// has already set TDI_IWAIT and is woken below. A running thread needs no more than the flag.
	it->it_need = 1;
	mtx_spin_guard g(&sched_lock);
	if (td->td_inhibitors & TDI_IWAIT) {
		TD_CLR_INHIB(td, TDI_IWAIT);
		if (TD_CAN_RUN(td))
			setrunqueue(td, SRQ_INTR);
	}
	return 0;
}

int
swi_add(intr_event **eventp, const char *name, driver_intr_t handler, void *arg, int pri,
    int flags, void **cookiep)
{
	if (flags & (INTR_FAST | INTR_ENTROPY))
		return EINVAL;
	// A null eventp gives the handler a private event; a pointer to null receives the new event,
	// so later calls can share it and its thread.
	intr_event *ie = eventp != nullptr ? *eventp : nullptr;
	if (ie != nullptr) {
		if (!(ie->ie_flags & IE_SOFT))
			return EINVAL;
	} else {
		int error = intr_event_create(&ie, nullptr, IE_SOFT, nullptr, "swi%d:", pri);
		if (error)
			return error;
		if (eventp != nullptr)
			*eventp = ie;
	}
	// Levels are four priorities apart: pri 2 gives PI_SOFT + 8, and a new event named "swi2:".
	return intr_event_add_handler(ie, name, handler, arg, u_char(PI_SOFT + pri * 4), flags,
	    cookiep);
}

void
swi_sched(void *cookie, int flags)
{
	auto *ih = static_cast<intr_handler *>(cookie);
	atomic_add_int(&PCPU_PTR(cnt)->v_soft, 1);
	// Marks which handler of a shared event is to run, and must come before the thread is
	// scheduled. With SWI_DELAY the mark waits for a pass that something else starts.
	ih->ih_need = 1;
	if (!(flags & SWI_DELAY))
		(void)intr_event_schedule_thread(ih->ih_event);
}

int
swi_remove(void *cookie)
{
	return intr_event_remove_handler(cookie);
}

int
ithread_remove_handler(void *cookie)
{
	return intr_event_remove_handler(cookie);
}

int
ithread_destroy(intr_event *ie)
{
	return intr_event_destroy(ie);
}

namespace {

void
start_softintr(void *)
{
	if (swi_add(&clk_ithd, "clock", softclock, nullptr, SWI_CLOCK, INTR_MPSAFE,
		&softclock_ih) ||
	    swi_add(nullptr, "vm", swi_vm, nullptr, SWI_VM, INTR_MPSAFE, &vm_ih))
		panic("died while creating standard software ithreads");
	// The thread exists by now, since swi_add() creates it for a handler that is not fast.
	// P_NOLOAD keeps its process out of the load average.
	clk_ithd->ie_thread->it_thread->td_proc->p_flag |= P_NOLOAD;
}
SYSINIT(start_softintr, SI_SUB_SOFTINTR, SI_ORDER_FIRST, start_softintr, nullptr);

} // namespace

} // namespace kernel
