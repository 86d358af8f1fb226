// The select wait machinery shared by every pollable object: a thread that
// found an object not ready records itself on the object's selinfo; the
// object's wake-up takes that thread off the "select" channel, and a
// record that two threads selected on wakes every selecting thread.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/sleepqueue.h"
#include "sys/sysctl.h"

namespace kernel {

mtx sellock;
cv selwait;
u_int nselcoll;

SYSCTL_UINT(_kern, OID_AUTO, nselcoll, CTLFLAG_RD, &nselcoll, 0, "");

void
selectinit(void *)
{
	static bool done;
	if (done)
		return;
	done = true;
	cv_init(&selwait, "select");
	mtx_init(&sellock, "sellck", nullptr, MTX_DEF);
}
SYSINIT(select, SI_SUB_LOCK, SI_ORDER_FIRST, selectinit, nullptr);

void
selrecord(thread *selector, selinfo *sip)
{
	mtx_lock(&sellock);
	if (sip->si_thread == nullptr) {
		sip->si_thread = selector;
		selector->td_selq.insert_head(sip);
	} else if (sip->si_thread != selector) {
		sip->si_flags |= SI_COLL;
	}
	mtx_unlock(&sellock);
}

static void
doselwakeup(selinfo *sip, int pri)
{
	mtx_lock(&sellock);
	if (sip->si_flags & SI_COLL) {
		nselcoll++;
		sip->si_flags &= ~SI_COLL;
		// Every sleeper on the channel, also kernel threads that sleep
		// on it directly rather than through the condition variable.
		sleepq_lock(&selwait);
		selwait.cv_waiters = 0;
		sleepq_broadcast(&selwait, SLEEPQ_CONDVAR, pri);
	}
	thread *td = sip->si_thread;
	if (td != nullptr) {
		selinfo_list::remove(sip);
		sip->si_thread = nullptr;
		// The owner may be between scans: a cleared flag makes it
		// scan again instead of sleeping.
		mtx_lock_spin(&sched_lock);
		td->td_flags &= ~TDF_SELECT;
		mtx_unlock_spin(&sched_lock);
		sleepq_remove(td, &selwait);
	}
	mtx_unlock(&sellock);
}

void
selwakeup(selinfo *sip)
{
	doselwakeup(sip, -1);
}

void
selwakeuppri(selinfo *sip, int pri)
{
	doselwakeup(sip, pri);
}

void
clear_selinfo_list(thread *td)
{
	mtx_lock(&sellock);
	while (selinfo *sip = td->td_selq.first()) {
		selinfo_list::remove(sip);
		sip->si_thread = nullptr;
	}
	mtx_unlock(&sellock);
}

} // namespace kernel
