// IPv4 reassembly. Each entry holds its datagram's bytes as coalesced
// runs: an arriving fragment is merged at once with what it touches, so
// completion is a test on the first run. Entries age out after 60 seconds
// on the slow timer and the oldest is evicted when the entry limit is
// reached. What a hostile sender can make the queue hold is bounded: no
// fragment may reach past 65535 bytes, small fragments are copied out of
// their receive clusters, and the runs, fragments and buffer bytes of one
// datagram and of the whole queue each have a limit.

#include "netinet/ip/ip_reass.h"
#include "netinet/frag_bounds.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/uma.h"
#include "sys/endian.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// A run's descriptor, in the internal data area of its first mbuf.
struct ipq_run {
	mbuf *next;
	uint32_t off;
	uint32_t len;
	uint32_t mf;		// more-fragments flag of the run's last byte
};
static_assert(sizeof(ipq_run) == 16);

constexpr uint32_t IPQ_LIFETIME = 60;
constexpr uint32_t IP_MAXPACKET = 65535;

inline ipq_run *
run_of(mbuf *m)
{
	return reinterpret_cast<ipq_run *>(m->M_dat.mh.u.pktdat);
}

inline uint32_t
word(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

} // namespace

ipq_head ip_frag_hashtable[IPREASS_NHASH];
ipq_agelist ip_frag_timeout = {nullptr, &ip_frag_timeout.first};
int nipq;
int maxnipq;
int maxfragsperpacket = 16;
frag_bounds ip_frag_bounds = {FRAG_FRAGS_PER_DATAGRAM, FRAG_BYTES_PER_DATAGRAM, -1, -1, {}};
mtx ipqlock;
uma_zone_t ipq_zone;

SYSCTL_DECL(_net_inet_ip);

void
maxnipq_update()
{
	if (maxnipq < 0)
		uma_zone_set_max(ipq_zone, 0);
	else if (maxnipq > 0)
		uma_zone_set_max(ipq_zone, maxnipq);
	else
		uma_zone_set_max(ipq_zone, 1);
}

int
sysctl_maxnipq(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = maxnipq;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v < -1)
		return EINVAL;
	maxnipq = v;
	maxnipq_update();
	return 0;
}

SYSCTL_PROC(_net_inet_ip, OID_AUTO, maxfragpackets, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_maxnipq, "I", "Maximum number of IPv4 fragment reassembly queue entries");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragsperpacket, CTLFLAG_RW, &maxfragsperpacket, 0,
    "Maximum number of IPv4 fragments allowed per packet");
SYSCTL_INT(_net_inet_ip, OID_AUTO, fragpackets, CTLFLAG_RD, &nipq, 0,
    "Current number of IPv4 fragment reassembly queue entries");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragsperdatagram, CTLFLAG_RW,
    &ip_frag_bounds.datagram_frags, 0, "Maximum number of IPv4 fragments held for one datagram");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragbytesperdatagram, CTLFLAG_RW,
    &ip_frag_bounds.datagram_bytes, 0, "Maximum number of buffer bytes held for one IPv4 datagram");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfrags, CTLFLAG_RW, &ip_frag_bounds.frags, 0,
    "Maximum number of IPv4 fragments held for reassembly");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragbytes, CTLFLAG_RW, &ip_frag_bounds.bytes, 0,
    "Maximum number of buffer bytes held for IPv4 reassembly");

void
ip_reass_init()
{
	mtx_init(&ipqlock, "ipqlock", nullptr, MTX_DEF);
	ipq_zone = uma_zcreate("ipq", sizeof(ipq), nullptr, nullptr, nullptr, nullptr, 3, 0);
	maxnipq = nmbclusters / 32;
	maxnipq_update();
	frag_bounds_init(&ip_frag_bounds);
}

mbuf *
ipq_run_next(mbuf *r)
{
	return run_of(r)->next;
}

namespace {

uint32_t
entry_bytes(const ipq *q)
{
	uint32_t n = 0;
	for (mbuf *r = q->ipq_runs; r != nullptr; r = run_of(r)->next)
		n += frag_chain_bytes(r);
	return n;
}

void
release_runs(mbuf *r)
{
	while (r != nullptr) {
		mbuf *next = run_of(r)->next;
		m_freem(r);
		r = next;
	}
}

// A chain that joins another loses its packet header.
void
strip_pkthdr(mbuf *m)
{
	if (m->flags & M_PKTHDR) {
		m_tag_delete_chain(m, nullptr);
		m_setflags(m, m->flags & ~M_PKTHDR);
	}
}

// Takes n bytes off the chain's front, releasing the buffers that become
// empty; the chain must hold more than n bytes.
mbuf *
trim_front(mbuf *m, uint32_t n)
{
	while (m != nullptr && uint32_t(m->len) <= n) {
		n -= uint32_t(m->len);
		m = m_free(m);
	}
	if (m != nullptr && n > 0) {
		m->data += n;
		m->len -= int32_t(n);
	}
	return m;
}

void
age_unlink(ipq *q)
{
	if (q->ipq_age_next != nullptr)
		q->ipq_age_next->ipq_age_prev = q->ipq_age_prev;
	else
		ip_frag_timeout.last = q->ipq_age_prev;
	*q->ipq_age_prev = q->ipq_age_next;
}

void
age_append(ipq *q)
{
	q->ipq_age_next = nullptr;
	q->ipq_age_prev = ip_frag_timeout.last;
	*ip_frag_timeout.last = q;
	ip_frag_timeout.last = &q->ipq_age_next;
}

mbuf *
drop(mbuf *m)
{
	ipstat.ips_fragdropped++;
	m_freem(m);
	return nullptr;
}

// Appends src (already trimmed to its new bytes) to the run's chain.
void
run_append(mbuf *run, mbuf *src)
{
	if (src == nullptr)
		return;
	strip_pkthdr(src);
	m_cat(run, src);
}

} // namespace

void
ip_freef(ipq *q)
{
	if (q->ipq_next != nullptr)
		q->ipq_next->ipq_prev = q->ipq_prev;
	*q->ipq_prev = q->ipq_next;
	age_unlink(q);
	release_runs(q->ipq_runs);
	frag_account(&ip_frag_bounds, &q->ipq_held, {});
	uma_zfree(ipq_zone, q);
	nipq--;
}

namespace {

// Evicts the oldest entries, keep last, while the queue passes its
// bounds; false when keep itself had to go.
bool
reass_trim(ipq *keep)
{
	auto oldest = [](ipq *skip) {
		ipq *v = ip_frag_timeout.first;
		return v != nullptr && v == skip ? v->ipq_age_next : v;
	};
	return frag_trim(&ip_frag_bounds, keep, oldest, [](ipq *v) {
		ipstat.ips_fragevicted++;
		ip_freef(v);
	});
}

} // namespace

mbuf *
ip_reass(mbuf *m, int h)
{
	ipstat.ips_fragments++;
	if (h < IP_HLEN || m_pkthdr(m).len < h)
		return drop(m);
	if (m->len < h && (m = m_pullup(m, h)) == nullptr) {
		ipstat.ips_fragdropped++;
		return nullptr;
	}
	auto *ip = mtod<uint8_t *>(m);
	uint32_t total = ipv4_view(ip).len();
	if (total < uint32_t(h) || uint32_t(m_pkthdr(m).len) < total)
		return drop(m);
	if (uint32_t(m_pkthdr(m).len) > total)
		m_adj(m, int(total) - m_pkthdr(m).len);
	uint32_t L = total - uint32_t(h);
	uint16_t offw = ipv4_view(ip).off();
	uint32_t F = (offw & 0x2000) ? 1 : 0;
	if (L == 0 || (F && (L & 7) != 0))
		return drop(m);

	uint32_t key = uint32_t(ipv4_view(ip).protocol()) << 16 | be16(ipv4_view(ip).id());
	uint32_t src = word(ipv4_view(ip).src()), dst = word(ipv4_view(ip).dst());
	uint32_t bucket = (key ^ src ^ dst) % IPREASS_NHASH;
	uint32_t O = uint32_t(offw & 0x1fff) * 8;

	mtx_guard guard(&ipqlock);
	ipq *q = ip_frag_hashtable[bucket].first;
	for (; q != nullptr; q = q->ipq_next)
		if (q->ipq_key == key && word(q->ipq_hdr + 12) == src && word(q->ipq_hdr + 16) == dst)
			break;
	// A fragment reaching past 65535 bytes can only make a datagram too
	// long: it and what its datagram holds go at once.
	if (O + L + uint32_t(h) > IP_MAXPACKET) {
		ipstat.ips_badlen++;
		if (q != nullptr)
			ip_freef(q);
		m_freem(m);
		return nullptr;
	}
	if (q == nullptr) {
		// Room first: a full zone must not keep new datagrams out.
		if (maxnipq > 0 && nipq >= maxnipq && ip_frag_timeout.first != nullptr) {
			ipstat.ips_fragevicted++;
			ip_freef(ip_frag_timeout.first);
		}
		q = static_cast<ipq *>(uma_zalloc(ipq_zone, M_DONTWAIT));
		if (q == nullptr)
			return drop(m);
		nipq++;
		memset(q, 0, sizeof *q);
		q->ipq_expire = uint32_t(time_uptime) + IPQ_LIFETIME;
		q->ipq_key = key;
		memcpy(q->ipq_hdr + 12, ipv4_view(ip).src(), 8);
		q->ipq_next = ip_frag_hashtable[bucket].first;
		if (q->ipq_next != nullptr)
			q->ipq_next->ipq_prev = &q->ipq_next;
		ip_frag_hashtable[bucket].first = q;
		q->ipq_prev = &ip_frag_hashtable[bucket].first;
		age_append(q);
	}

	// P: the last run below O; a repeated first fragment overlaps the
	// first run, and its header does not replace the saved one.
	mbuf **link = &q->ipq_runs;
	mbuf *P = nullptr;
	for (mbuf *r = q->ipq_runs; r != nullptr && run_of(r)->off < O; r = run_of(r)->next) {
		P = r;
		link = &run_of(r)->next;
	}
	if (O == 0) {
		if (q->ipq_runs != nullptr && run_of(q->ipq_runs)->off == 0)
			P = q->ipq_runs;
		else
			memcpy(q->ipq_hdr, ip, IP_HLEN);
	}

	mbuf *cur;
	if (P != nullptr && run_of(P)->off + run_of(P)->len >= O) {
		ipq_run *p = run_of(P);
		uint32_t V = p->off + p->len - O;
		if (V >= L)
			return drop(m);
		mbuf *rest = frag_unclustered(trim_front(m, uint32_t(h) + V), L - V);
		if (rest == nullptr) {
			ipstat.ips_fragdropped++;
			return nullptr;
		}
		p->mf = F;
		p->len += L - V;
		run_append(P, rest);
		cur = P;
	} else {
		if (frag_small_in_cluster(m, L)) {
			// The header words and the bytes (the IP header too for
			// offset 0); later fragments' data starts past the
			// descriptor.
			mbuf *n = O == 0 ? frag_copied(m, 0, uint32_t(h) + L, 0)
					 : frag_copied(m, uint32_t(h), L, sizeof(ipq_run));
			if (n == nullptr) {
				ipstat.ips_fragdropped++;
				return nullptr;
			}
			m = n;
		} else if (m->flags & M_EXT) {
			if (O == 0) {
				m = m_pullup(m, h + int(L < 8 ? L : 8));
				if (m == nullptr)
					return nullptr;
			} else {
				mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
				if (n == nullptr)
					return drop(m);
				m_adj(m, h);
				m_move_pkthdr(n, m);
				n->len = 0;
				n->next = m;
				m = n;
			}
		} else if (O != 0) {
			m_adj(m, h);
		}
		ipq_run *d = run_of(m);
		d->off = O;
		d->len = L;
		d->mf = F;
		d->next = *link;
		*link = m;
		q->ipq_nruns++;
		cur = m;
	}

	// Merge forward: runs the current one now reaches join it.
	ipq_run *c = run_of(cur);
	uint32_t E = c->off + c->len;
	while (c->next != nullptr && run_of(c->next)->off <= E) {
		mbuf *N = c->next;
		ipq_run n = *run_of(N);
		c->next = n.next;
		uint32_t V = E - n.off;
		if (n.len <= V) {
			m_freem(N);
			continue;
		}
		c->mf = n.mf;
		c->len += n.len - V;
		E += n.len - V;
		run_append(cur, trim_front(N, V));
		q->ipq_nruns--;
	}

	frag_account(&ip_frag_bounds, &q->ipq_held, {q->ipq_held.frags + 1, entry_bytes(q)});

	// The run count is a byte: a limit set above it still bounds it.
	if (q->ipq_nruns > maxfragsperpacket || q->ipq_nruns == 0xff) {
		ipstat.ips_fragdropped += q->ipq_nruns;
		ip_freef(q);
		return nullptr;
	}
	if (frag_datagram_over(&ip_frag_bounds, &q->ipq_held)) {
		ipstat.ips_fragdropped += q->ipq_held.frags;
		ip_freef(q);
		return nullptr;
	}
	mbuf *first = q->ipq_runs;
	if (run_of(first)->off != 0 || run_of(first)->mf) {
		(void)reass_trim(q);
		return nullptr;
	}

	uint32_t T = run_of(first)->len + uint32_t(ipv4_view(q->ipq_hdr).hlen());
	q->ipq_runs = run_of(first)->next;
	if (T > IP_MAXPACKET) {
		ipstat.ips_badlen++;
		m_freem(first);
		ip_freef(q);
		return nullptr;
	}
	q->ipq_hdr[2] = uint8_t(T >> 8);
	q->ipq_hdr[3] = uint8_t(T);
	q->ipq_hdr[6] = q->ipq_hdr[7] = 0;
	memcpy(first->data, q->ipq_hdr, IP_HLEN);
	m_pkthdr(first).len = int32_t(T);
	ip_freef(q);
	ipstat.ips_reassembled++;
	return first;
}

void
ip_slowtimo()
{
	mtx_guard guard(&ipqlock);
	uint32_t now = uint32_t(time_uptime);
	while (ip_frag_timeout.first != nullptr && ip_frag_timeout.first->ipq_expire <= now) {
		ipstat.ips_fragtimeout++;
		ip_freef(ip_frag_timeout.first);
	}
	if (maxnipq >= 0)
		while (nipq > maxnipq && ip_frag_timeout.first != nullptr) {
			ipstat.ips_fragdropped += ip_frag_timeout.first->ipq_nruns;
			ip_freef(ip_frag_timeout.first);
		}
	// Bounds lowered since the fragments came.
	(void)reass_trim(nullptr);
}

void
ip_drain()
{
	mtx_guard guard(&ipqlock);
	while (ip_frag_timeout.first != nullptr) {
		ipstat.ips_fragdropped += ip_frag_timeout.first->ipq_nruns;
		ip_freef(ip_frag_timeout.first);
	}
}

} // namespace kernel
