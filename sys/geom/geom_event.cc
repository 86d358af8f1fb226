// The topology event queue: everything that changes the graph on behalf of
// I/O paths and drivers runs here, in order, in the "g_event" thread, with
// the topology lock held. Orphaned providers are handled first, then
// queued events, then the washer removes what withered.

#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : int { EV_DONE = 0x80000, EV_WAKEUP = 0x40000, EV_CANCELED = 0x20000 };

struct g_event {
	tailq_entry<g_event> events;
	g_event_t *func;
	void *arg;
	int flag;
	void *ref[G_N_EVENTREFS];
};

tailq_head<g_event, &g_event::events> g_events = {nullptr, &g_events.tqh_first};
// Idle-waiters sleep on it.
int g_pending_events;
// Work taken off the queues and not finished yet: an event runs unlinked
// (a cancel from inside it cannot free it) and may sleep in I/O, a taste
// opening a disk whose driver still probes it; the graph is not idle then.
int g_running;

bool
g_idle_locked()
{
	return g_events.empty() && g_doorstep.empty() && g_running == 0;
}

// One event step; false when there was nothing to do.
bool
one_event()
{
	g_topology_lock();
	for (;;) {
		mtx_lock(&g_eventlock);
		g_provider *pp = g_doorstep.first();
		if (pp != nullptr) {
			g_doorstep.remove(pp);
			g_running++;
		}
		mtx_unlock(&g_eventlock);
		if (pp == nullptr)
			break;
		g_orphan_register(pp);
		mtx_lock(&g_eventlock);
		g_running--;
		mtx_unlock(&g_eventlock);
	}
	mtx_lock(&g_eventlock);
	g_event *ep = g_events.first();
	if (ep == nullptr) {
		wakeup(&g_pending_events);
		mtx_unlock(&g_eventlock);
		g_topology_unlock();
		return false;
	}
	// Unlinked first, so a cancel from inside the function cannot free it.
	g_events.remove(ep);
	g_running++;
	mtx_unlock(&g_eventlock);
	ep->func(ep->arg, 0);
	mtx_lock(&g_eventlock);
	g_running--;
	if (ep->flag & EV_WAKEUP) {
		ep->flag |= EV_DONE;
		wakeup(ep);
		mtx_unlock(&g_eventlock);
	} else {
		mtx_unlock(&g_eventlock);
		free(ep, M_GEOM);
	}
	if (g_events.empty()) {
		mtx_lock(&g_eventlock);
		wakeup(&g_pending_events);
		mtx_unlock(&g_eventlock);
	}
	g_topology_unlock();
	return true;
}

int
g_post_event_x(g_event_t *func, void *arg, int wflag, g_event **epp, va_list ap)
{
	auto *ep = static_cast<g_event *>(malloc(sizeof(g_event), M_GEOM, wflag | M_ZERO));
	if (ep == nullptr)
		return ENOMEM;
	for (int i = 0; i < G_N_EVENTREFS; i++) {
		void *p = va_arg(ap, void *);
		if (p == nullptr)
			break;
		ep->ref[i] = p;
	}
	ep->func = func;
	ep->arg = arg;
	mtx_lock(&g_eventlock);
	if (epp != nullptr) {
		ep->flag |= EV_WAKEUP;
		*epp = ep;
	}
	g_events.insert_tail(ep);
	mtx_unlock(&g_eventlock);
	wakeup(&g_wait_event);
	if (curthread != nullptr)
		curthread->td_pflags |= TDP_GEOM;
	return 0;
}

} // namespace

mtx g_eventlock;
tailq_head<g_provider, &g_provider::orphan> g_doorstep = {nullptr, &g_doorstep.tqh_first};
int g_wither_work;
int g_wait_event;

void
g_event_init()
{
	mtx_init(&g_eventlock, "GEOM orphanage", nullptr, MTX_DEF);
}

int
g_post_event(g_event_t *func, void *arg, int wflag, ...)
{
	va_list ap;
	va_start(ap, wflag);
	int error = g_post_event_x(func, arg, wflag, nullptr, ap);
	va_end(ap);
	return error;
}

int
g_waitfor_event(g_event_t *func, void *arg, int wflag, ...)
{
	g_event *ep = nullptr;
	va_list ap;
	va_start(ap, wflag);
	int error = g_post_event_x(func, arg, wflag, &ep, ap);
	va_end(ap);
	if (error)
		return error;
	mtx_lock(&g_eventlock);
	while (!(ep->flag & EV_DONE))
		(void)msleep(ep, &g_eventlock, G_PRI, "g_waitfor_event", hz);
	mtx_unlock(&g_eventlock);
	error = (ep->flag & EV_CANCELED) ? EAGAIN : 0;
	free(ep, M_GEOM);
	return error;
}

void
g_cancel_event(void *ref)
{
	// Event functions run under the topology lock, cancelled or not; a
	// driver letting its disk go may come here with or without it.
	const bool take = !g_topology_locked();
	if (take)
		g_topology_lock();
	mtx_lock(&g_eventlock);
	for (g_provider *pp = g_doorstep.first(); pp; pp = g_doorstep.next(pp)) {
		if (pp == ref) {
			g_doorstep.remove(pp);
			break;
		}
	}
	for (g_event *ep = g_events.first(); ep;) {
		g_event *next = g_events.next(ep);
		bool hit = false;
		for (int n = 0; n < G_N_EVENTREFS && ep->ref[n] != nullptr; n++)
			if (ep->ref[n] == ref)
				hit = true;
		if (hit) {
			g_events.remove(ep);
			mtx_unlock(&g_eventlock);
			ep->func(ep->arg, EV_CANCEL);
			mtx_lock(&g_eventlock);
			if (ep->flag & EV_WAKEUP) {
				ep->flag |= EV_DONE | EV_CANCELED;
				wakeup(ep);
			} else {
				free(ep, M_GEOM);
			}
			// The queue may have changed while unlocked.
			next = g_events.first();
		}
		ep = next;
	}
	if (g_events.empty())
		wakeup(&g_pending_events);
	mtx_unlock(&g_eventlock);
	if (take)
		g_topology_unlock();
}

bool
g_idle()
{
	mtx_lock(&g_eventlock);
	bool idle = g_idle_locked();
	mtx_unlock(&g_eventlock);
	return idle;
}

void
g_waitidle()
{
	mtx_lock(&g_eventlock);
	while (!g_idle_locked())
		(void)msleep(&g_pending_events, &g_eventlock, PPAUSE, "g_waitidle",
		    hz / 5 > 0 ? hz / 5 : 1);
	mtx_unlock(&g_eventlock);
	if (curthread != nullptr)
		curthread->td_pflags &= ~TDP_GEOM;
}

void
g_do_wither()
{
	mtx_lock(&g_eventlock);
	g_wither_work = 1;
	mtx_unlock(&g_eventlock);
	wakeup(&g_wait_event);
}

void
g_orphan_provider(g_provider *pp, int error)
{
	g_trace(G_T_TOPOLOGY, "g_orphan_provider(%p(%s), %d)", pp, pp->name, error);
	mtx_lock(&g_eventlock);
	pp->error = error;
	pp->flags |= G_PF_ORPHAN;
	g_doorstep.insert_tail(pp);
	mtx_unlock(&g_eventlock);
	wakeup(&g_wait_event);
}

void
g_run_events()
{
	while (one_event())
		;
	g_topology_lock();
	if (g_wither_work) {
		bool pending;
		bool progress;
		do {
			g_wither_work = 0;
			pending = false;
			progress = g_wither_washer(&pending);
			if (pending)
				g_wither_work = 1;
		} while (progress);
	}
	g_topology_unlock();
}

} // namespace kernel
