// Start-up of the storage graph: the topology lock, the run queues, the
// "g_event", "g_up" and "g_down" kernel processes, the shutdown hook and
// the kern.geom switches.

#include "geom/ctl/geom_ctl.h"
#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/stdarg.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Builds the GEOM framework once and starts the three processes that drive it: one drains events
// in a loop, while the other two hand their own thread to the up and down I/O schedulers. g_init
// sets up the topology lock, the I/O state and the event queue before the control class and the
// processes, which rely on them. Changes to the graph are made under the topology lock, and
// g_topology_assert panics when the calling thread lacks it.
sx topology_lock;
int g_debugflags;
int g_collectstats = 1;
int g_shutdown;
bool g_ignited;
bool g_nothreads;
int g_wait_down, g_wait_up;

SYSCTL_NODE(_kern, OID_AUTO, geom, CTLFLAG_RW, 0, "GEOMetry management");
SYSCTL_INT(_kern_geom, OID_AUTO, debugflags, CTLFLAG_RW, &g_debugflags, 0,
    "Set various trace levels for GEOM debugging");
SYSCTL_INT(_kern_geom, OID_AUTO, collectstats, CTLFLAG_RW, &g_collectstats, 0,
    "Control statistics collection on GEOM providers and consumers");

void
g_topology_lock()
{
	sx_xlock(&topology_lock);
}

void
g_topology_unlock()
{
	sx_xunlock(&topology_lock);
}

// True for the calling thread's own exclusive hold; while another thread has the lock the answer
// is false.
bool
g_topology_locked()
{
	return topology_lock.sx_xholder == curthread;
}

void
g_topology_assert()
{
	if (!g_topology_locked())
		panic("GEOM topology lock not held");
}

void
g_trace(int level, const char *fmt, ...)
{
	if (!(g_debugflags & level))
		return;
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

namespace {

void
set_own_priority()
{
	mtx_lock_spin(&sched_lock);
	sched_prio(curthread, G_PRI);
	mtx_unlock_spin(&sched_lock);
}

// A tenth of a second in ticks: hz 100 gives 10, while hz 5 would give 0, which tsleep takes as no
// timeout, so it is raised to 1.
int
tenth()
{
	return hz / 10 > 0 ? hz / 10 : 1;
}

[[noreturn]] void
g_event_procbody(void *)
{
	set_own_priority();
	for (;;) {
		// The sleep is bounded, so an event whose wakeup comes just before tsleep waits about a
		// tenth of a second at most.
		g_run_events();
		(void)tsleep(&g_wait_event, G_PRI, "-", tenth());
	}
}

[[noreturn]] void
g_up_procbody(void *)
{
	set_own_priority();
	g_io_schedule_up(curthread);
}

[[noreturn]] void
g_down_procbody(void *)
{
	set_own_priority();
	g_io_schedule_down(curthread);
}

void
geom_shutdown(void *, int)
{
	g_shutdown = 1;
}

void
start_proc(void (*fn)(void *), const char *name)
{
	proc *p;
	int error = kthread_create(fn, nullptr, &p, 0, 0, "%s", name);
	if (error)
		panic("g_init: cannot start %s: %d", name, error);
}

} // namespace

void
g_init()
{
	if (g_ignited)
		return;
	g_trace(G_T_TOPOLOGY, "g_ignition");
	sx_init(&topology_lock, "GEOM topology");
	g_io_init();
	g_event_init();
	g_ignited = true;
	g_ctl_init();
	if (!g_nothreads) {
		mtx_lock(&Giant);
		start_proc(g_event_procbody, "g_event");
		start_proc(g_up_procbody, "g_up");
		start_proc(g_down_procbody, "g_down");
		mtx_unlock(&Giant);
		(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, geom_shutdown,
		    static_cast<void *>(nullptr), SHUTDOWN_PRI_FIRST);
	}
}

} // namespace kernel
