// Netisr slots, their queues and the software interrupt that runs them;
// the Giant switches of the network stack.

#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

const char *const netisrname[NETISR_NNAMES] = {
	"hptimer", "tnp", "ip", "ipv6", "iso", "arp", "ppp", "lmi", "oam", "tag",
	"atm", "raw", "ns", "ccitt", "atalk", "ipx", "mfr", "vpls", "lacp", "isdn",
	"pppoe", "clnp", "sna", "stp", "ethoamlfm", "ethoamcfm", "modem", "l2prot", "bridge",
};

netisr_entry netisrs[NETISR_MAX];
bool netisr_readers_behind;
int netisr_behind_at;
u_int netisr_drained_at_mark;
volatile u_int netisr;
u_int netdaemon_isr;
u_int netratelimit;
int netdaemon_prio = NETISR_NNAMES;
int netdaemon_wchan;
isrstat_t isrstat;
int netisr_direct;
void *net_ih;
static bool mpsafe_fixed;
static int mpsafe_warnings;

// debug_mpsafenet itself is defined with the protocol domains.
TUNABLE_INT("debug.mpsafenet", &debug_mpsafenet);
SYSCTL_INT(_debug, OID_AUTO, mpsafenet, CTLFLAG_RD, &debug_mpsafenet, 0,
    "Enable/disable MPSAFE network support");

SYSCTL_NODE(_net, OID_AUTO, isr, CTLFLAG_RW, nullptr, "netisr counters");
TUNABLE_INT("net.isr.direct", &netisr_direct);
SYSCTL_INT(_net_isr, OID_AUTO, direct, CTLFLAG_RW, &netisr_direct, 0,
    "enable direct dispatch");
SYSCTL_UINT(_net_isr, OID_AUTO, count, CTLFLAG_RD, &isrstat.isrs_count, 0, "");
SYSCTL_UINT(_net_isr, OID_AUTO, directed, CTLFLAG_RD, &isrstat.isrs_directed, 0, "");
SYSCTL_UINT(_net_isr, OID_AUTO, deferred, CTLFLAG_RD, &isrstat.isrs_deferred, 0, "");
SYSCTL_UINT(_net_isr, OID_AUTO, queued, CTLFLAG_RD, &isrstat.isrs_queued, 0, "");
SYSCTL_UINT(_net_isr, OID_AUTO, drop, CTLFLAG_RD, &isrstat.isrs_drop, 0, "");
SYSCTL_UINT(_net_isr, OID_AUTO, swi_count, CTLFLAG_RD, &isrstat.isrs_swi_count, 0, "");

void
ifq_init(ifqueue *q, const char *name, int maxbytes, int maxpackets, int quota)
{
	*q = {};
	mtx_init(&q->ifq_mtx, name, nullptr, MTX_DEF);
	q->ifq_maxlen = maxbytes;
	q->ifq_maxcount = maxpackets;
	q->ifq_quota = quota;
}

void
netisr_register(int n, netisr_t handler, ifqueue *q, int flags)
{
	if (n < 0 || n >= NETISR_MAX)
		panic("netisr_register: bad isr number %d", n);
	if (!debug_mpsafenet)
		flags &= ~NETISR_MPSAFE;
	netisrs[n] = {handler, q, flags};
}

mbuf *
ifq_dequeue(ifqueue *q)
{
	mtx_guard g(&q->ifq_mtx);
	mbuf *m = q->ifq_head;
	if (m == nullptr)
		return nullptr;
	q->ifq_head = m->nextpkt;
	if (q->ifq_head == nullptr)
		q->ifq_tail = nullptr;
	m->nextpkt = nullptr;
	q->ifq_len -= m_pkthdr(m).len;
	if (q->ifq_len < 0) {
		printf("ifq_len? %d\n", q->ifq_len);
		q->ifq_len = 0;
	}
	q->ifq_count--;
	return m;
}

bool
ifq_enqueue(ifqueue *q, mbuf *m, bool check_limits)
{
	mtx_guard g(&q->ifq_mtx);
	if (check_limits && (q->ifq_len >= q->ifq_maxlen || q->ifq_count >= q->ifq_maxcount)) {
		q->ifq_drops++;
		return false;
	}
	m->nextpkt = nullptr;
	if (q->ifq_tail != nullptr)
		q->ifq_tail->nextpkt = m;
	else
		q->ifq_head = m;
	q->ifq_tail = m;
	q->ifq_len += m_pkthdr(m).len;
	q->ifq_count++;
	return true;
}

void
netisr_unregister(int n)
{
	if (n < 0 || n >= NETISR_MAX)
		return;
	netisr_entry *ni = &netisrs[n];
	ni->handler = nullptr;
	if (ni->queue != nullptr)
		while (mbuf *m = ifq_dequeue(ni->queue))
			m_freem(m);
	ni->queue = nullptr;
}

void
legacy_setsoftnet()
{
	if (net_ih != nullptr)
		swi_sched(net_ih, 0);
}

void
schednetisr(int n)
{
	if (n < netdaemon_prio || !(netratelimit & (1u << n))) {
		atomic_set_int(&netisr, 1u << n);
		legacy_setsoftnet();
		return;
	}
	bool giant = !debug_mpsafenet;
	if (giant)
		mtx_lock(&Giant);
	netdaemon_isr |= 1u << n;
	if (netdaemon_wchan)
		wakeup(&netdaemon_wchan);
	if (giant)
		mtx_unlock(&Giant);
}

static bool
netisr_enqueue(int n, mbuf *m)
{
	if (!ifq_enqueue(netisrs[n].queue, m)) {
		m_freem(m);
		return false;
	}
	schednetisr(n);
	return true;
}

void
netisr_dispatch(int n, mbuf *m)
{
	isrstat.isrs_count++;
	netisr_entry *ni = n >= 0 && n < NETISR_MAX ? &netisrs[n] : nullptr;
	if (ni == nullptr || ni->handler == nullptr) {
		isrstat.isrs_drop++;
		m_freem(m);
		return;
	}
	if (netisr_direct && (ni->flags & NETISR_MPSAFE)) {
		isrstat.isrs_directed++;
		ni->handler(m);
		return;
	}
	isrstat.isrs_deferred++;
	if (ni->queue == nullptr) {
		// A handler without a queue takes the packet at once.
		ni->handler(m);
		return;
	}
	(void)netisr_enqueue(n, m);
}

int
netisr_enqueue_marked(ifqueue *q, int n, mbuf *m, uint32_t pkthdr::*word, uint32_t index)
{
	m_pkthdr(m).*word = index;
	if (!ifq_enqueue(q, m)) {
		m_freem(m);
		return ENOBUFS;
	}
	schednetisr(n);
	return 0;
}

int
netisr_queue(int n, mbuf *m)
{
	isrstat.isrs_count++;
	netisr_entry *ni = n >= 0 && n < NETISR_MAX ? &netisrs[n] : nullptr;
	if (ni == nullptr || ni->handler == nullptr || ni->queue == nullptr) {
		isrstat.isrs_drop++;
		m_freem(m);
		return ENXIO;
	}
	isrstat.isrs_queued++;
	return netisr_enqueue(n, m) ? 0 : ENOBUFS;
}

// A packet just taken left a reader's buffer counted behind: remembered
// with its time, as the mark is the daemon's to act on while it is fresh.
static void
netisr_take_counted(void (*take)(mbuf *), mbuf *m)
{
	const u_int behind = sb_behind_gen;
	take(m);
	if (sb_behind_gen != behind) {
		netisr_readers_behind = true;
		netisr_behind_at = netdaemon_ticks();
		netisr_drained_at_mark = sb_drained_gen;
	}
}

bool
netisr_reader_behind_now()
{
	if (netisr_readers_behind && netdaemon_ticks() - netisr_behind_at > NETISR_READER_TICKS)
		netisr_readers_behind = false;
	return netisr_readers_behind;
}

// While a reader is behind, a run that the daemon could take over ends
// with what is left, so that the backlog waits in the queue for the daemon
// rather than filling the reader's buffer at interrupt priority.
static bool
netisr_backlog_waits(const ifqueue *q, bool daemon_takes_it)
{
	return daemon_takes_it && q->ifq_count != 0 && netisr_reader_behind_now();
}

void
netisr_processqueue(netisr_entry *ni, int n)
{
	if (ni->flags & NETISR_DRAINS) {
		ni->handler(nullptr);
		return;
	}
	int budget = ni->queue->ifq_quota + 1;
	// The quota counts packets, but one may cost many times another (an
	// ESP packet's decryption against a forwarded packet): the run is
	// bounded in time as well, or a quota's worth of costly packets would
	// hold the processor at interrupt priority, the programs they are for
	// waiting while their socket buffers fill and refuse the rest.
	const bool quota = ni->flags & NETISR_QUOTA;
	const int start = quota ? netdaemon_ticks() : 0;
	for (;;) {
		if (quota && (budget-- == 0 || netdaemon_ticks() - start > NETISR_RUN_TICKS ||
				 netisr_backlog_waits(ni->queue, n >= netdaemon_prio))) {
			// Over its quota: the rest waits, in the net daemon when
			// the number is one it takes.
			netratelimit |= 1u << n;
			schednetisr(n);
			return;
		}
		mbuf *m = ifq_dequeue(ni->queue);
		if (m == nullptr)
			return;
		netisr_take_counted(ni->handler, m);
	}
}

static netisr_swi *netdaemon_swis;	// the daemon's pending queues, under Giant

// Hands the rest of s's queue to the daemon, or back to the software
// interrupt while the daemon takes none.
static void
netisr_swi_defer(netisr_swi *s)
{
	if (netdaemon_prio >= NETISR_NNAMES) {
		s->daemons = false;
		if (*s->cookie != nullptr)
			swi_sched(*s->cookie, 0);
		return;
	}
	s->daemons = true;
	if (!s->pending) {
		s->pending = true;
		s->next = netdaemon_swis;
		netdaemon_swis = s;
	}
	if (netdaemon_wchan)
		wakeup(&netdaemon_wchan);
}

void
netisr_swi_run(netisr_swi *s)
{
	mtx_guard g(&Giant);
	if (s->begin != nullptr)
		s->begin();
	// As a netisr's run with a quota: bounded in time, or a backlog of
	// costly packets would hold the processor at interrupt priority.
	const int start = netdaemon_ticks();
	while (mbuf *m = ifq_dequeue(s->queue)) {
		netisr_take_counted(s->take, m);
		if ((netdaemon_ticks() - start > NETISR_RUN_TICKS && s->queue->ifq_count != 0) ||
		    netisr_backlog_waits(s->queue, netdaemon_prio < NETISR_NNAMES)) {
			netisr_swi_defer(s);
			return;
		}
	}
	s->daemons = false;
}

void
netisr_swi_sched(netisr_swi *s)
{
	if (netisr_direct) {
		netisr_swi_run(s);
		return;
	}
	// Under Giant, so that the daemon cannot give the queue back between
	// this test and the packet's coming.
	mtx_guard g(&Giant);
	if (!s->daemons && *s->cookie != nullptr)
		swi_sched(*s->cookie, 0);
}

netisr_swi *
netdaemon_next_swi()
{
	netisr_swi *s = netdaemon_swis;
	if (s != nullptr) {
		netdaemon_swis = s->next;
		s->next = nullptr;
		s->pending = false;
	}
	return s;
}

void
netisr_proc_isr(int n)
{
	netisr_entry *ni = n >= 0 && n < NETISR_MAX ? &netisrs[n] : nullptr;
	if (ni == nullptr || ni->handler == nullptr) {
		printf("netisr_proc_isr: unregistered isr %d.\n", n);
		return;
	}
	bool giant = !(ni->flags & NETISR_MPSAFE);
	if (giant)
		mtx_lock(&Giant);
	if (ni->queue == nullptr)
		ni->handler(nullptr);
	else
		netisr_processqueue(ni, n);
	if (giant)
		mtx_unlock(&Giant);
}

void
swi_net(void *)
{
	u_int bits;
	do
		bits = netisr;
	while (!atomic_cmpset_int(&netisr, bits, 0));
	while (bits != 0) {
		int n = __builtin_ctz(bits);
		bits &= ~(1u << n);
		isrstat.isrs_swi_count++;
		netisr_proc_isr(n);
	}
}

// The thread runs whatever direct dispatch cannot take: netisrs that are
// not MP-safe (ARP, the link protocols) and packets queued with
// netisr_queue. Without it they would never run once direct dispatch is on.
void
start_netisr(void *)
{
	if (swi_add(nullptr, "net", swi_net, nullptr, SWI_NET, INTR_MPSAFE, &net_ih) != 0)
		panic("start_netisr");
}
SYSINIT(netisr, SI_SUB_SOFTINTR, SI_ORDER_FIRST, start_netisr, nullptr);

void
net_warn_not_mpsafe(const char *component)
{
	if (!debug_mpsafenet)
		return;
	if (!mpsafe_fixed) {
		debug_mpsafenet = 0;
		printf("WARNING: debug.mpsafenet forced to 0 as %s requires Giant\n", component);
		return;
	}
	printf("WARNING: Network stack Giant-free, but %s requires Giant.\n", component);
	if (mpsafe_warnings++ == 0)
		printf("    Consider adding 'options NET_WITH_GIANT' or setting debug.mpsafenet=0\n");
}

void
net_mpsafe_toolate(void *)
{
	mpsafe_fixed = true;
	if (!debug_mpsafenet && bootverbose)
		printf("WARNING: MPSAFE network stack disabled, expect reduced performance.\n");
}
SYSINIT(net_mpsafe_toolate, SI_SUB_SETTINGS, SI_ORDER_ANY, net_mpsafe_toolate, nullptr);

} // namespace kernel
