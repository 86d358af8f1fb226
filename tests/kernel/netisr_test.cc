// Self-test of netisr on the real image: packets queued to a registered
// handler reach it in order on the software-interrupt thread "net", and a
// rate-limited queue that overruns its quota is finished by the net
// daemon's process.

#include "selftest.h"
#include "net/netisr.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int SWI_PACKETS = 3;
constexpr int DAEMON_PACKETS = 12;

ifqueue swi_q, daemon_q;
int swi_got, daemon_got;
bool swi_in_order = true, daemon_in_order = true;
char swi_where[20], daemon_where[20];
int daemon_runs_on_daemon;

void
note_where(char *where)
{
	strlcpy(where, curthread->td_proc->p_comm, 20);
}

void
swi_handler(mbuf *m)
{
	if (int(m_pkthdr(m).proto_word1) != swi_got)
		swi_in_order = false;
	note_where(swi_where);
	m_freem(m);
	if (++swi_got == SWI_PACKETS)
		wakeup(&swi_got);
}

void
daemon_handler(mbuf *m)
{
	if (int(m_pkthdr(m).proto_word1) != daemon_got)
		daemon_in_order = false;
	if (strcmp(curthread->td_proc->p_comm, "netdaemon") == 0) {
		daemon_runs_on_daemon++;
		note_where(daemon_where);
	}
	m_freem(m);
	if (++daemon_got == DAEMON_PACKETS)
		wakeup(&daemon_got);
}

bool
queue_marked(int n, int count)
{
	for (int i = 0; i < count; i++) {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return false;
		m_pkthdr(m).len = 64;
		m_pkthdr(m).proto_word1 = uint32_t(i);
		if (netisr_queue(n, m) != 0)
			return false;
	}
	return true;
}

// Waits up to ten seconds for *counter to reach want.
bool
wait_for(int *counter, int want)
{
	for (int i = 0; i < 100 && *counter < want; i++)
		(void)tsleep(counter, PWAIT, "stnetisr", hz / 10 + 1);
	return *counter >= want;
}

void
netisr_selftest(void *)
{
	if (!selftest_enabled("netisr"))
		return;
	u_int mbufs = mbstat.m_mbufs;
	// Numbers no protocol of this image registers.
	ifq_init(&swi_q, "stswiq", 1 << 20, 50, 50);
	netisr_register(NETISR_BRIDGE, swi_handler, &swi_q, 0);
	bool ok = queue_marked(NETISR_BRIDGE, SWI_PACKETS) && wait_for(&swi_got, SWI_PACKETS);
	printf("selftest: netisr swi delivered %d %s on %s\n", swi_got,
	    swi_in_order ? "in order" : "OUT OF ORDER", swi_where);
	ok = ok && swi_in_order;

	// Quota 1: two packets per run, then the daemon finishes the queue.
	ifq_init(&daemon_q, "stdaemonq", 1 << 20, 50, 1);
	netisr_register(NETISR_L2PROT, daemon_handler, &daemon_q, NETISR_QUOTA);
	// The daemon takes over from 2 up once it runs.
	for (int i = 0; i < 100 && netdaemon_prio != NETISR_IP; i++)
		(void)tsleep(&netdaemon_prio, PWAIT, "stnetd", hz / 10 + 1);
	printf("selftest: netisr daemon prio %d\n", netdaemon_prio);
	ok = ok && queue_marked(NETISR_L2PROT, DAEMON_PACKETS) &&
	    wait_for(&daemon_got, DAEMON_PACKETS);
	printf("selftest: netisr daemon delivered %d %s, %s %d\n", daemon_got,
	    daemon_in_order ? "in order" : "OUT OF ORDER", daemon_where, daemon_runs_on_daemon);
	ok = ok && daemon_in_order && daemon_runs_on_daemon > 0;
	netisr_unregister(NETISR_BRIDGE);
	netisr_unregister(NETISR_L2PROT);
	bool returned = mbstat.m_mbufs == mbufs;
	printf("selftest: netisr packets returned %s\n", returned ? "ok" : "FAILED");
	ok = ok && returned;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}

} // namespace

SYSINIT(netisr_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, netisr_selftest, nullptr);

} // namespace kernel
