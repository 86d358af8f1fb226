// The ARP cache's tunables, statistics and sysctl node, the packets held
// on an unresolved entry, and the text dump of the queues.

#include "netinet/in_arp.h"

#include "net/route/route.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

arp_stats_t arp_stats;
int arp_maxtries = 4;
int arp_holdpkts = 5;
int arp_proxyall = 0;
int arp_passive_learning = 0;
// No limit by default: every address of a scanned subnet gets an entry.
int arp_cache_size_threshold = 0;
int arp_max_intr_pkts = 600;
int arp_max_run_sched_slot_percent = 75;
int arp_max_intr_usecs;
int arpinit_done;

namespace {

uint32_t
bounded_size()
{
	return arp_cache_size - arp_cache_qsize[ARPQ_PERM];
}

void
drop_held(mbuf *m)
{
	m_freem(m);
	arp_stats.ars_held_dropped++;
}

} // namespace

// Whatever the threshold, a neighbour spoofing addresses in a subnet, or
// traffic to every address of one, costs at most these many entries and
// held packets in all.
nbr_bound arp_bound = {4096, 512, 0, 0, 0, 0, bounded_size, arp_purge_learned,
    arp_oldest_holder, drop_held};
int &arp_cache_max_size = arp_bound.max_size;
int &holdpkts_total_max = arp_bound.holdpkts_total_max;
uint32_t &arp_cache_max_drops = arp_bound.max_drops;
uint32_t &holdpkts_total = arp_bound.holdpkts_total;
uint32_t &holdpkts_total_drops = arp_bound.holdpkts_total_drops;

void
arpinit()
{
	if (arpinit_done)
		return;
	arpinit_done = 1;
	for (auto &r : arpnh_roots)
		(void)patricia_root_init(&r, false, 4, 0);
	callout_init(&arp_expire_thandle, 0);
	callout_init(&arp_retry_thandle, 0);
	ifq_init(&arpintrq, "arp_intrq", 1000, 50, 0);
}

int
arp_wait_output(rnh *nh, mbuf *m, int flags)
{
	if ((flags & 1) && ip_forward(nh, m) == 0)
		return 0;
	if (arp_holdpkts == 0) {
		m_freem(m);
		return 0;
	}
	nbr_hold(&arp_bound, nh, arp_holdq(AN(nh)), m, arp_holdpkts);
	return 0;
}

void
arp_flush(arp_node *an, int drop)
{
	if (drop) {
		nbr_hold_drop_all(&arp_bound, arp_holdq(an));
		return;
	}
	mbuf *m = nbr_hold_take(&arp_bound, arp_holdq(an));
	while (m != nullptr) {
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		(void)an->base.rnh_output(&an->base, m, 2);
		arp_stats.ars_held_sent++;
		m = next;
	}
}

void
arp_mac_text(const uint8_t *mac, char out[18])
{
	snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
	    mac[4], mac[5]);
}

int
arp_set_holdpkts(int v)
{
	// The hold count is a byte: a larger limit could never be reached.
	if (v < 0 || v > 255)
		return EINVAL;
	arp_holdpkts = v;
	return 0;
}

int
sysctl_arp_holdpkts(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = arp_holdpkts;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	return arp_set_holdpkts(v);
}

int
sysctl_arp_cache_max_size(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return nbr_sysctl_int_from(oidp, req, &arp_cache_max_size, 1);
}

int
sysctl_holdpkts_total_max(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return nbr_sysctl_int_from(oidp, req, &holdpkts_total_max, 0);
}

int
sysctl_arp_aging_timer(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = int(arpt_timeouts[ARPQ_TIMEOUT] / 600);
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v < 0 || v > int(0xffffffffu / 600))
		return EINVAL;
	arpt_timeouts[ARPQ_TIMEOUT] = uint32_t(v) * 600;
	return 0;
}

namespace {

struct dump_out {
	char *buf;
	size_t len;
	size_t used;
	sysctl_req *req;
	int error;
};

void __printflike(2, 3)
dump_line(dump_out *o, const char *fmt, ...)
{
	if (o->error != 0)
		return;
	char line[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	size_t l = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
	if (o->req != nullptr) {
		o->error = SYSCTL_OUT(o->req, line, l);
		return;
	}
	if (o->buf != nullptr && o->used < o->len) {
		size_t room = o->len - o->used - 1;
		size_t c = l < room ? l : room;
		memcpy(o->buf + o->used, line, c);
		o->buf[o->used + c] = '\0';
	}
	o->used += l;
}

void
dump_all(dump_out *o)
{
	uint32_t now = arp_now();
	dump_line(o, "CURR %d EXPIRE %d RETRY %d\n", int(now), int(arpt_expire_time - now),
	    int(arpt_retry_time - now));
	for (int q = 0; q < ARPQ_N; q++) {
		dump_line(o, "QUEUE %d\n=======\n", q);
		for (patnode *p = patricia_find_next(&arpnh_roots[q], nullptr); p != nullptr;
		     p = patricia_find_next(&arpnh_roots[q], p)) {
			auto *top = reinterpret_cast<arp_node *>(
			    reinterpret_cast<uint8_t *>(p) - offsetof(arp_node, arp_patnode));
			for (arp_node *an = top; an != nullptr; an = an->arp_next_same) {
				char rw[52 * 3 + 1];
				rw[0] = '\0';
				int n = an->arp_rewrite_len < 52 ? an->arp_rewrite_len : 52;
				for (int i = 0; i < n; i++)
					snprintf(rw + 3 * i, 4, "%02x:", an->arp_rewrite[i]);
				const uint8_t *a = arp_addr(an);
				char addr[16];
				snprintf(addr, sizeof addr, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
				dump_line(o, "Addr %s Expire %d Ref %d l2 ifl %d L2[%d]%s\n", addr,
				    int(an->arp_expiry - now), int(an->base.rnh_refcnt),
				    int(an->base.rnh_iflidx), int(an->arp_rewrite_len), rw);
			}
		}
	}
}

} // namespace

size_t
arp_dump_text(char *buf, size_t len)
{
	dump_out o = {buf, len, 0, nullptr, 0};
	if (buf != nullptr && len > 0)
		buf[0] = '\0';
	dump_all(&o);
	return o.used;
}

int
sysctl_arp_dump(sysctl_oid *, void *, int, sysctl_req *req)
{
	dump_out o = {nullptr, 0, 0, req, 0};
	dump_all(&o);
	return o.error;
}

SYSCTL_DECL(_net_link_ether);
SYSCTL_NODE(_net_link_ether, 2, inet, CTLFLAG_RW, nullptr, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, retrans_intvl, CTLFLAG_RW,
    &arpt_timeouts[ARPQ_RETRY], 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, max_age, CTLFLAG_RW,
    &arpt_timeouts[ARPQ_TIMEOUT], 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, rearp_intvl, CTLFLAG_RW,
    &arpt_timeouts[ARPQ_REARP], 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, arp_passive_learning, CTLFLAG_RW,
    &arp_passive_learning, 0, "");
SYSCTL_PROC(_net_link_ether_inet, OID_AUTO, arp_aging_timer, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_arp_aging_timer, "I", "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, arp_intr_sched_slot_percent, CTLFLAG_RW,
    &arp_max_run_sched_slot_percent, 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, arp_max_intr_usecs, CTLFLAG_RW,
    &arp_max_intr_usecs, 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, arp_max_intr_pkts, CTLFLAG_RW,
    &arp_max_intr_pkts, 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_size, CTLFLAG_RD,
    &arp_cache_size, 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_perm_size, CTLFLAG_RD,
    &arp_cache_qsize[ARPQ_PERM], 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_bad_remove, CTLFLAG_RD,
    &arp_bad_remove, 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_same_expire, CTLFLAG_RD,
    &arp_same_expire, 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_sibling_add_fail, CTLFLAG_RD,
    &arp_sibling_add_fail, 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_sibling_remove_fail, CTLFLAG_RD,
    &arp_sibling_remove_fail, 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, maxtries, CTLFLAG_RW, &arp_maxtries, 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, proxyall, CTLFLAG_RW, &arp_proxyall, 0, "");
SYSCTL_PROC(_net_link_ether_inet, OID_AUTO, holdpkts, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_arp_holdpkts, "I", "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, arp_cache_size_threshold, CTLFLAG_RW,
    &arp_cache_size_threshold, 0, "");
SYSCTL_PROC(_net_link_ether_inet, OID_AUTO, arp_cache_max_size, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_arp_cache_max_size, "I", "Most learned and resolving ARP entries");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_max_drops, CTLFLAG_RD,
    &arp_cache_max_drops, 0, "ARP entries dropped to keep arp_cache_max_size");
SYSCTL_PROC(_net_link_ether_inet, OID_AUTO, holdpkts_total_max, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_holdpkts_total_max, "I", "Most packets held on all unresolved entries");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, holdpkts_total, CTLFLAG_RD, &holdpkts_total, 0,
    "Packets held on unresolved entries");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, holdpkts_total_drops, CTLFLAG_RD,
    &holdpkts_total_drops, 0, "Held packets dropped to keep holdpkts_total_max");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, Q_maxlen, CTLFLAG_RW, &arpintrq.ifq_maxlen, 0, "");
SYSCTL_INT(_net_link_ether_inet, OID_AUTO, Q_drops, CTLFLAG_RD, &arpintrq.ifq_drops, 0, "");
SYSCTL_OPAQUE(_net_link_ether_inet, OID_AUTO, stats, CTLFLAG_RD, &arp_stats,
    sizeof arp_stats, "S,arp_stats", "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_timeout_size, CTLFLAG_RD,
    &arp_cache_qsize[ARPQ_TIMEOUT], 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_rearp_size, CTLFLAG_RD,
    &arp_cache_qsize[ARPQ_REARP], 0, "");
SYSCTL_UINT(_net_link_ether_inet, OID_AUTO, arp_cache_retry_size, CTLFLAG_RD,
    &arp_cache_qsize[ARPQ_RETRY], 0, "");
SYSCTL_PROC(_net_link_ether_inet, OID_AUTO, arp_dump, CTLTYPE_STRING | CTLFLAG_RD,
    nullptr, 0, sysctl_arp_dump, "A", "dump arp entries");

} // namespace kernel
