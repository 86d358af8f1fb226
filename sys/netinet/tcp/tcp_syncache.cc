// The SYN cache's table: start-up and limits, the bucket hash, insertion
// with eviction, dropping and freeing, and the four retransmission queues.

#include "netinet/tcp/tcp_syncache.h"

#include "netinet/tcp/tcp_timer.h"
#include "netkey/key.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/socket_giant.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

// Half-open connections sit in a hash table with bounded buckets and, at the same time, in one of
// four timer queues indexed by retransmission count. Insertion evicts if a limit is reached, links
// the entry into both structures and arms the queue's callout. When that fires, due entries are
// answered again and moved one queue up, or dropped. Everything works on the global tcp_syncache,
// so callers must hold the tcbinfo lock, which the timer takes itself.
MALLOC_DEFINE(M_SYNCACHE, "syncache", "TCP syncache");

struct tcp_syncache tcp_syncache;
int tcp_syncookies;

namespace {

constexpr u_int SYNCACHE_HASHSIZE = 512;
constexpr u_int SYNCACHE_BUCKETLIMIT = 30;
constexpr u_int SYNCACHE_CACHELIMIT = SYNCACHE_HASHSIZE * SYNCACHE_BUCKETLIMIT;
constexpr u_int SYNCACHE_REXMTLIMIT = 3;

// Ticks until the retransmission after n earlier ones.
int
rexmt_delay(int slot)
{
	return TCPTV_RTOBASE_S * hz * tcp_backoff[slot];
}

// Starts the queue's callout only if it is idle. Entries of one queue share one delay and join at
// the tail, so the head is due first and a running callout already covers a newcomer.
void
arm_queue(int slot, int delay)
{
	callout *c = &tcp_syncache.tt_timerq[slot];
	if (!callout_active(c))
		callout_reset(c, delay, syncache_timer, reinterpret_cast<void *>(intptr_t(slot)));
}

void
timer_unlink(syncache *sc)
{
	syncache_timerq &q = tcp_syncache.timerq[sc->sc_rxtslot];
	// sc_timer_prev points at whichever pointer leads to this entry, so removal needs no walk.
	// Removing the tail must pull q.last back, or the next append would write into a freed entry.
	if (sc->sc_timer_next != nullptr)
		sc->sc_timer_next->sc_timer_prev = sc->sc_timer_prev;
	else
		q.last = sc->sc_timer_prev;
	*sc->sc_timer_prev = sc->sc_timer_next;
	sc->sc_timer_next = nullptr;
	sc->sc_timer_prev = nullptr;
}

void
timer_append(syncache *sc)
{
	syncache_timerq &q = tcp_syncache.timerq[sc->sc_rxtslot];
	sc->sc_timer_next = nullptr;
	sc->sc_timer_prev = q.last;
	*q.last = sc;
	q.last = &sc->sc_timer_next;
}

u_int
hash_of(const in_conninfo *inc)
{
	// Only the ports, the foreign address and the family flag choose the bucket besides the
	// secret. The entry stores them all, so syncache_drop can find its bucket again.
	uint32_t h = tcp_syncache.hash_secret ^ inc->inc_fport ^ inc->inc_lport;
	if (inc->inc_flags & INC_ISIPV6) {
		uint32_t first, last;
		memcpy(&first, inc->inc_faddr.pad, 4);
		memcpy(&last, &inc->inc_faddr.ia4, 4);
		h ^= first ^ last;
	} else {
		h ^= inc->inc_faddr.ia4 ^ (inc->inc_faddr.ia4 >> 16);
	}
	return h & tcp_syncache.hashmask;
}

bool
same_conn(const in_conninfo *a, const in_conninfo *q)
{
	// An index of 0xffff in the query matches entries of any table. Only q is tested for it, so
	// the query must be the second argument.
	if (q->inc_rtbl_idx != 0xffff && a->inc_rtbl_idx != q->inc_rtbl_idx)
		return false;
	if ((a->inc_flags & INC_ISIPV6) != (q->inc_flags & INC_ISIPV6))
		return false;
	if (q->inc_flags & INC_ISIPV6)
		return memcmp(&a->inc_fport, &q->inc_fport, 4) == 0 &&
		    memcmp(&a->inc_faddr, &q->inc_faddr, 32) == 0;
	return a->inc_fport == q->inc_fport && a->inc_lport == q->inc_lport &&
	    a->inc_faddr.ia4 == q->inc_faddr.ia4 && a->inc_laddr.ia4 == q->inc_laddr.ia4;
}

// The entry's listener while it is the one the entry was made for. A
// listener that closed leaves its entries to their timers, and its block
// (from a type-stable zone) may belong to another connection by then.
tcpcb *
live_listener(const syncache *sc)
{
	tcpcb *tp = sc->sc_tp;
	inpcb *linp = tp != nullptr ? tp->t_inpcb : nullptr;
	return linp != nullptr && linp->inp_gencnt == sc->sc_gencnt ? tp : nullptr;
}

// The overflow mark that opens the SYN-cookie window of the listener.
void
mark_overflow(const syncache *sc)
{
	if (tcpcb *tp = live_listener(sc))
		tp->ts_recent = uint32_t(ticks);
}

} // namespace

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_NODE(_net_inet_tcp, OID_AUTO, syncache, CTLFLAG_RW, nullptr, "TCP SYN cache");
SYSCTL_INT(_net_inet_tcp_syncache, OID_AUTO, bucketlimit, CTLFLAG_RD,
    &tcp_syncache.bucket_limit, 0, "Per-bucket hash limit for syncache");
SYSCTL_INT(_net_inet_tcp_syncache, OID_AUTO, cachelimit, CTLFLAG_RD, &tcp_syncache.cache_limit, 0,
    "Overall entry limit for syncache");
SYSCTL_INT(_net_inet_tcp_syncache, OID_AUTO, count, CTLFLAG_RD, &tcp_syncache.cache_count, 0,
    "Current number of entries in syncache");
SYSCTL_INT(_net_inet_tcp_syncache, OID_AUTO, hashsize, CTLFLAG_RD, &tcp_syncache.hashsize, 0,
    "Size of TCP syncache hashtable");
SYSCTL_INT(_net_inet_tcp_syncache, OID_AUTO, rexmtlimit, CTLFLAG_RW, &tcp_syncache.rexmt_limit,
    0, "Limit on SYN/ACK retransmissions");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, syncookies, CTLFLAG_RW, &tcp_syncookies, 0,
    "Use TCP SYN cookies if the syncache overflows");

void
syncache_init()
{
	tcp_syncache.cache_count = 0;
	tcp_syncache.hashsize = SYNCACHE_HASHSIZE;
	tcp_syncache.bucket_limit = SYNCACHE_BUCKETLIMIT;
	tcp_syncache.cache_limit = SYNCACHE_CACHELIMIT;
	tcp_syncache.rexmt_limit = SYNCACHE_REXMTLIMIT;
	tcp_syncache.hash_secret = arc4random();

	int v;
	if (TUNABLE_INT_FETCH("net.inet.tcp.syncache.hashsize", &v))
		tcp_syncache.hashsize = u_int(v);
	if (TUNABLE_INT_FETCH("net.inet.tcp.syncache.bucketlimit", &v))
		tcp_syncache.bucket_limit = u_int(v);
	if (TUNABLE_INT_FETCH("net.inet.tcp.syncache.cachelimit", &v))
		tcp_syncache.cache_limit = u_int(v);
	// The mask needs a power of two: 512 gives 0x1ff. Zero is tested separately because it passes
	// powerof2.
	if (!powerof2(tcp_syncache.hashsize) || tcp_syncache.hashsize == 0) {
		printf("WARNING: syncache hash size is not a power of 2.\n");
		tcp_syncache.hashsize = SYNCACHE_HASHSIZE;
	}
	tcp_syncache.hashmask = tcp_syncache.hashsize - 1;

	tcp_syncache.hashbase = static_cast<syncache_head *>(malloc(
	    tcp_syncache.hashsize * sizeof(syncache_head), M_SYNCACHE, M_WAITOK));
	for (u_int i = 0; i < tcp_syncache.hashsize; i++) {
		syncache_head &h = tcp_syncache.hashbase[i];
		h.sch_first = nullptr;
		h.sch_last = &h.sch_first;
		h.sch_length = 0;
	}
	for (int i = 0; i < SYNCACHE_NQUEUES; i++) {
		tcp_syncache.timerq[i].first = nullptr;
		tcp_syncache.timerq[i].last = &tcp_syncache.timerq[i].first;
		callout_init(&tcp_syncache.tt_timerq[i], debug_mpsafenet ? CALLOUT_MPSAFE : 0);
	}
	tcp_syncache.zone = uma_zcreate("syncache", sizeof(syncache), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	// With the default limits the zone may hold 15360 items, while the cache limit ends up at
	// 15359.
	uma_zone_set_max(tcp_syncache.zone, int(tcp_syncache.cache_limit));
	// One item in reserve, so that the zone never refuses before the
	// cache's own limit evicts.
	tcp_syncache.cache_limit -= 1;
}

syncache *
syncache_lookup(in_conninfo *inc, syncache_head **schp)
{
	syncache_head *sch = &tcp_syncache.hashbase[hash_of(inc)];
	*schp = sch;
	for (syncache *sc = sch->sch_first; sc != nullptr; sc = sc->sc_hash_next)
		if (same_conn(&sc->sc_inc, inc))
			return sc;
	return nullptr;
}

void
syncache_evict_oldest()
{
	// Higher queues hold entries retransmitted more often, so the head of the highest non-empty
	// queue counts as the oldest; due ticks are not compared.
	for (int i = SYNCACHE_NQUEUES - 1; i >= 0; i--) {
		syncache *sc = tcp_syncache.timerq[i].first;
		if (sc != nullptr) {
			mark_overflow(sc);
			syncache_drop(sc, nullptr);
			return;
		}
	}
}

// Serves for first queueing, for moving up and for restarting the wait in the same queue.
// Unlinking must precede the change of sc_rxtslot, from which timer_unlink picks the queue to
// repair.
void
syncache_timeout(syncache *sc, int slot)
{
	if (sc->sc_timer_prev != nullptr)
		timer_unlink(sc);
	sc->sc_rxtslot = uint16_t(slot);
	sc->sc_rxttime = uint32_t(ticks) + uint32_t(rexmt_delay(slot));
	timer_append(sc);
	arm_queue(slot, rexmt_delay(slot));
}

void
syncache_insert(syncache *sc, syncache_head *sch)
{
	// At most one entry goes. A full bucket gives up its first, the oldest because insertion
	// appends, and that frees a place in the whole cache too. Marking comes before the drop, which
	// frees the entry.
	if (sch->sch_length >= tcp_syncache.bucket_limit) {
		syncache *old = sch->sch_first;
		mark_overflow(old);
		syncache_drop(old, sch);
		tcpstat.tcps_sc_bucketoverflow++;
	} else if (tcp_syncache.cache_count >= tcp_syncache.cache_limit) {
		syncache_evict_oldest();
		tcpstat.tcps_sc_cacheoverflow++;
	}
	sc->sc_timer_prev = nullptr;
	syncache_timeout(sc, 0);

	sc->sc_hash_next = nullptr;
	sc->sc_hash_prev = sch->sch_last;
	*sch->sch_last = sc;
	sch->sch_last = &sc->sc_hash_next;
	sch->sch_length++;
	tcp_syncache.cache_count++;
	tcpstat.tcps_sc_added++;
}

void
syncache_drop(syncache *sc, syncache_head *sch)
{
	if (sch == nullptr)
		sch = &tcp_syncache.hashbase[hash_of(&sc->sc_inc)];
	if (sc->sc_hash_next != nullptr)
		sc->sc_hash_next->sc_hash_prev = sc->sc_hash_prev;
	else
		sch->sch_last = sc->sc_hash_prev;
	*sc->sc_hash_prev = sc->sc_hash_next;
	sch->sch_length--;
	tcp_syncache.cache_count--;

	const int slot = sc->sc_rxtslot;
	timer_unlink(sc);
	// The callout stops only with the last entry. If others remain it may fire early; the timer
	// then finds nothing due and sets it again for the new head.
	if (tcp_syncache.timerq[slot].first == nullptr)
		callout_stop(&tcp_syncache.tt_timerq[slot]);
	syncache_free(sc);
}

// Releases what the entry holds but unlinks nothing, so the entry must be on no list: never
// inserted, rebuilt from a cookie, or just taken off by syncache_drop.
void
syncache_free(syncache *sc)
{
	if (sc->sc_ipopts != nullptr)
		m_free(sc->sc_ipopts);
	if (sc->sc_sav != nullptr)
		key_freesav(sc->sc_sav);
	uma_zfree(tcp_syncache.zone, sc);
}

void
syncache_timer(void *arg)
{
	const int slot = int(intptr_t(arg));
	mtx_guard g(&tcbinfo.ipi_mtx);
	callout *c = &tcp_syncache.tt_timerq[slot];
	// The callout may have been stopped or set again while this call waited for the mutex; such a
	// run is stale and must leave the queue alone.
	if (callout_pending(c) || !callout_active(c))
		return;
	// Without this, arm_queue would take the callout for running and not start it again once the
	// queue has emptied.
	callout_deactivate(c);

	syncache *sc;
	while ((sc = tcp_syncache.timerq[slot].first) != nullptr) {
		// The sequence comparison keeps the order right when ticks wraps. The first entry not yet
		// due ends the scan, as those behind it are due no sooner.
		if (SEQ_GT(sc->sc_rxttime, uint32_t(ticks)))
			break;
		// With a limit of 3, entries in slots 0 to 2 are answered again and those whose wait in
		// slot 3 ends are dropped.
		if (slot == SYNCACHE_NQUEUES - 1 || u_int(slot) >= tcp_syncache.rexmt_limit ||
		    live_listener(sc) == nullptr) {
			syncache_drop(sc, nullptr);
			tcpstat.tcps_sc_stale++;
			continue;
		}
		(void)syncache_respond(sc, nullptr);
		tcpstat.tcps_sc_retransmitted++;
		// Moves the entry off this queue even if the send failed, so the loop advances and a
		// failure still uses up one try.
		syncache_timeout(sc, slot + 1);
	}
	if (sc != nullptr)
		callout_reset(c, int(sc->sc_rxttime - uint32_t(ticks)), syncache_timer, arg);
}

} // namespace kernel
