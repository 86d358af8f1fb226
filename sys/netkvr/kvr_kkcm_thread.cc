// The connection manager's thread, switching replication on and off
// (net.kvr.enable), and the hooks through which mastership changes, the
// other engine's coming and going and the debugger reach it.

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_kkcm_conn.h"
#include "netkvr/kvr_log.h"
#include "netinet/in_pending.h"
#include "sys/errno.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/socket_giant.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_mcluster.h"

namespace kernel {

// Runs one kernel thread that connects to the other engine, starts the clients and then moves
// messages over two connections. The hooks and the enable sysctl ask for a cleanup or wake the
// thread, and the thread runs a pending cleanup at the top of its loop. The thread outlives a
// disable: it sleeps until replication is enabled again. The recorded mastership ties the parts
// together, since a change from it means the clients' roles are out of date.
extern thread *kvr_kkcm_td;
void (*kvr_slave_alive_callback)(int alive);

namespace {

bool kkcm_initialised;
int kvr_kkcm_is_cur_proto_master;
proc *kkcm_proc;

int
proto_master()
{
	return mcluster_context.mc_cluster != 0 ? vlx_cap_p->is_primary_master : vlx_cap_p->is_master;
}

// While any of these holds the thread stays off the connections; whoever ends the condition has to
// wake it, because that sleep has no time limit.
bool
kkcm_must_sleep()
{
	return !kvr_enabled || panicstr != nullptr || vlx_rebooting || kdb_active;
}

// Sleeps until a socket buffer's select record or a producer wakes the
// thread; a wake-up that raced with the scan makes it scan again.
void
kkcm_select_wait()
{
	thread *td = curthread;
	clear_selinfo_list(td);
	mtx_lock(&sellock);
	for (;;) {
		// The collision count and TDF_SELECT are set up before the scan, which runs without
		// sellock. A wake-up during the scan clears the flag or moves the count, and the test
		// below then skips the sleep.
		u_int ncoll = nselcoll;
		mtx_lock_spin(&sched_lock);
		td->td_flags |= TDF_SELECT;
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&sellock);
		bool work = kvr_kkcm_has_work() || kkcm_cleanup_pending;
		mtx_lock(&sellock);
		if (work || !(td->td_flags & TDF_SELECT) || nselcoll != ncoll)
			break;
		// cv_wait gives up sellock and sleeps in one step, so a waker that takes sellock cannot
		// slip in between the test and the sleep.
		cv_wait(&selwait, &sellock);
		break;
	}
	mtx_unlock(&sellock);
	clear_selinfo_list(td);
	mtx_lock_spin(&sched_lock);
	td->td_flags &= ~TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
}

[[noreturn]] void
kvr_kkcm_thread(void *)
{
	net_giant giant;
	kvr_log(LOG_DEBUG, "%s: started\n", "kvr_kkcm_thread");
	for (;;) {
		if (kkcm_cleanup_pending)
			kvr_kkcm_cleanup(kkcm_cleanup_reason_pending);
		while (kkcm_must_sleep())
			(void)tsleep(kvr_kkcm_td, PSOCK, "kkcm_no_kvr", 0);
		// A cleanup marked during the sleep has to run before the old connections are used again.
		if (kkcm_cleanup_pending)
			continue;
		if (!kkcm_conn_established) {
			// A failed set-up is tried again after ten seconds or an earlier wake-up, by way of
			// the loop's top, so that a cleanup or a disable that came meanwhile is acted on
			// first.
			if (kvr_kkcm_setup_connections() != 0) {
				(void)tsleep(kvr_kkcm_td, PSOCK, "kkcm_conn", 10 * hz);
				continue;
			}
			// The clients take their roles from the mastership of now.
			kvr_kkcm_is_cur_proto_master = proto_master();
			kvr_kkcm_clients_init();
			kkcm_clients_initialized = 1;
			kvr_event e = kvr_event_blank();
			kvr_report(KVR_EV_ACTIVE, &e);
		}
		if (!kvr_kkcm_has_work()) {
			if (kkcm_cleanup_pending)
				continue;
			kkcm_select_wait();
			if (kkcm_cleanup_pending)
				continue;
		}
		for (int conn = 0; conn < 2; conn++) {
			// The first call that returns true ends the pass. If input on connection 0 does, its
			// output and connection 1 wait for a later pass, and a pending cleanup is looked at
			// before that.
			if (kvr_kkcm_input(conn) || kvr_kkcm_output(conn))
				break;
		}
	}
}

void
kvr_kkcm_cleanup_after_switchover(int)
{
	kvr_kkcm_mastership_check();
}

void
kvr_kkcm_slave_alive(int alive)
{
	if (kvr_kkcm_td == nullptr)
		return;
	if (alive)
		wakeup_kkcm_thread();
	else
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_PEER_GONE);
}

void
kvr_kkcm_kdb(int entering)
{
	if (kvr_kkcm_td == nullptr)
		return;
	if (entering)
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_KDB);
	else
		wakeup_kkcm_thread();
}

void
kkcm_install_hooks(bool on)
{
	kvr_switchover_callback = on ? kvr_kkcm_cleanup_after_switchover : nullptr;
	kvr_slave_alive_callback = on ? kvr_kkcm_slave_alive : nullptr;
	kvr_kdb_callback = on ? kvr_kkcm_kdb : nullptr;
}

} // namespace

void
kvr_kkcm_mastership_check()
{
	if (kvr_kkcm_td == nullptr)
		return;
	int now = proto_master();
	if (now != kvr_kkcm_is_cur_proto_master) {
		kvr_kkcm_mark_cleanup(KKCM_CLEANUP_MASTERSHIP);
		// Recording the new role here keeps further calls under the same mastership from asking
		// for another cleanup.
		kvr_kkcm_is_cur_proto_master = now;
	}
}

bool
kvr_kkcm_proto_master()
{
	return proto_master() != 0;
}

int
kvr_kkcm_init()
{
	net_giant giant;
	if (kkcm_initialised) {
		wakeup_kkcm_thread();
	} else {
		// The queues have to be ready before the thread exists, since its loop looks in them for
		// work.
		kvr_kkcm_queues_init();
		int error = kthread_create(kvr_kkcm_thread, nullptr, &kkcm_proc, 0, 0, "kvr_kkcm");
		if (error != 0) {
			kvr_log(LOG_ERR, "%s: could not start KKCM process (error%d)\n", "kvr_kkcm_init",
			    error);
			return error;
		}
		kvr_kkcm_td = kkcm_proc->p_threads.first();
		if (kvr_kkcm_td == nullptr) {
			kvr_log(LOG_ERR, "%s: could not get thread from KKCM process\n", "kvr_kkcm_init");
			return EINVAL;
		}
		kkcm_initialised = true;
		wakeup_kkcm_thread();
	}
	kkcm_install_hooks(true);
	return 0;
}

void
kvr_kkcm_kvr_deconfig()
{
	// The hooks go first, so that they add no cleanup or wake-up of their own after replication is
	// switched off.
	kkcm_install_hooks(false);
	kvr_kkcm_mark_cleanup(KKCM_CLEANUP_DISABLED);
}

namespace {

int
sysctl_kvr_enable(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = kvr_enabled;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// Compared as truth values: writing 2 while the setting is 1 changes nothing.
	if ((v != 0) == (kvr_enabled != 0))
		return 0;
	if (v != 0) {
		// Set before kvr_kkcm_init wakes the thread, which would otherwise find replication off
		// and go back to sleep.
		kvr_enabled = 1;
		vlx_setup_kkcm_server_cap();
		kvr_kkcm_is_cur_proto_master = proto_master();
		int e = kvr_kkcm_init();
		sctl_kvr_enabled = kvr_enabled;
		return e;
	}
	// Cleared before the cleanup is marked, so that the thread sleeps after cleaning up instead of
	// connecting again.
	kvr_enabled = 0;
	sctl_kvr_enabled = 0;
	kvr_kkcm_kvr_deconfig();
	return 0;
}

// Reads 1 while the debugger hook is not installed.
int
sysctl_kvr_debug(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = kvr_kdb_callback == nullptr;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	kvr_kdb_callback = v == 0 ? kvr_kkcm_kdb : nullptr;
	return 0;
}

} // namespace

SYSCTL_PROC(_net_kvr, OID_AUTO, enable, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0, sysctl_kvr_enable,
    "I", "Enable socket replication");
SYSCTL_PROC(_net_kvr, OID_AUTO, debug, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0, sysctl_kvr_debug,
    "I", "Socket replication ignores the debugger");
SYSCTL_INT(_net_kvr, OID_AUTO, active, CTLFLAG_RD, &kkcm_clients_initialized, 0,
    "Socket Replication is active");
SYSCTL_INT(_net_kvr, OID_AUTO, synced, CTLFLAG_RW, &kkcm_clients_synced, 0,
    "Clients Synced with backup");
SYSCTL_INT(_debug, OID_AUTO, kkcm_msg_log, CTLFLAG_RW, &kkcm_msg_log, 0,
    "Log every replication message");

} // namespace kernel
