// IPv4 reassembly. Each entry holds its datagram's bytes as coalesced
// runs: an arriving fragment is merged at once with what it touches, so
// completion is a test on the first run. Entries age out after 60 seconds
// on the slow timer and the oldest is evicted when the entry limit is
// reached. What a hostile sender can make the queue hold is bounded: no
// fragment may reach past 65535 bytes, small fragments are copied out of
// their receive clusters, and the runs, fragments and buffer bytes of one
// datagram and of the whole queue each have a limit.

#include "netinet/ip/ip_reass.h"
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
// Room for a datagram of 65535 bytes in 45 fragments of page-sized
// clusters, with the small mbuf each carries its descriptor or header in;
// and for one in the 238 fragments of a path MTU of 296 bytes.
constexpr int IPQ_BYTES_PER_DATAGRAM = 256 * 1024;
constexpr int IPQ_FRAGS_PER_DATAGRAM = 256;
// Fragments of at most this many bytes are copied out of clusters.
constexpr uint32_t IPQ_COPYMAX = 1024;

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
int maxfragsperdatagram = IPQ_FRAGS_PER_DATAGRAM;
int maxfragbytesperdatagram = IPQ_BYTES_PER_DATAGRAM;
int ip_maxfrags;
int ip_maxfragbytes;
uint32_t ip_nfrags;
uint32_t ip_fragbytes;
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
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragsperdatagram, CTLFLAG_RW, &maxfragsperdatagram, 0,
    "Maximum number of IPv4 fragments held for one datagram");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragbytesperdatagram, CTLFLAG_RW,
    &maxfragbytesperdatagram, 0, "Maximum number of buffer bytes held for one IPv4 datagram");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfrags, CTLFLAG_RW, &ip_maxfrags, 0,
    "Maximum number of IPv4 fragments held for reassembly");
SYSCTL_INT(_net_inet_ip, OID_AUTO, maxfragbytes, CTLFLAG_RW, &ip_maxfragbytes, 0,
    "Maximum number of buffer bytes held for IPv4 reassembly");

void
ip_reass_init()
{
	mtx_init(&ipqlock, "ipqlock", nullptr, MTX_DEF);
	ipq_zone = uma_zcreate("ipq", sizeof(ipq), nullptr, nullptr, nullptr, nullptr, 3, 0);
	maxnipq = nmbclusters / 32;
	maxnipq_update();
	// Fragments may take at most a quarter of the cluster pool.
	ip_maxfrags = nmbclusters / 4;
	ip_maxfragbytes = nmbclusters / 4 * MCLBYTES;
}

mbuf *
ipq_run_next(mbuf *r)
{
	return run_of(r)->next;
}

namespace {

// A bound of the settings: negative means none.
inline bool
over(uint32_t held, int limit)
{
	return limit >= 0 && held > uint32_t(limit);
}

// Buffer bytes a chain holds: each mbuf and its external storage.
uint32_t
chain_bytes(const mbuf *m)
{
	uint32_t n = 0;
	for (; m != nullptr; m = m->next)
		n += MSIZE + ((m->flags & M_EXT) ? m_capacity(m) : 0);
	return n;
}

bool
chain_has_ext(const mbuf *m)
{
	for (; m != nullptr; m = m->next)
		if (m->flags & M_EXT)
			return true;
	return false;
}

// Appends len bytes of the chain from off to n, in plain buffers; false
// when buffers ran out.
bool
append_copy(mbuf *n, mbuf *m, uint32_t off, uint32_t len)
{
	uint8_t buf[256];
	while (len > 0) {
		uint32_t k = len < sizeof buf ? len : uint32_t(sizeof buf);
		m_copydata(m, int(off), int(k), buf);
		if (!m_append(n, int(k), buf))
			return false;
		off += k;
		len -= k;
	}
	return true;
}

// The bytes of a small fragment that sit in a cluster, copied into plain
// buffers so the cluster goes back to the receive pool; other chains come
// back as they are. Takes the chain; null when buffers ran out.
mbuf *
unclustered(mbuf *m, uint32_t len)
{
	if (m == nullptr || len > IPQ_COPYMAX || !chain_has_ext(m))
		return m;
	mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n != nullptr) {
		n->len = 0;
		if (!append_copy(n, m, 0, len)) {
			m_freem(n);
			n = nullptr;
		}
	}
	m_freem(m);
	return n;
}

// A new run of a small clustered fragment: a fresh packet-header mbuf
// takes the fragment's header words and its bytes (the IP header too for
// offset 0); the data of later fragments starts past the descriptor.
mbuf *
copied_run(mbuf *m, int h, uint32_t O, uint32_t L)
{
	mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	m_move_pkthdr(n, m);
	m_pkthdr(n).len = 0;
	n->len = 0;
	uint32_t from = O == 0 ? 0 : uint32_t(h);
	uint32_t len = O == 0 ? uint32_t(h) + L : L;
	if (O != 0)
		n->data += sizeof(ipq_run);
	if (!append_copy(n, m, from, len)) {
		m_freem(n);
		return nullptr;
	}
	return n;
}

uint32_t
entry_bytes(const ipq *q)
{
	uint32_t n = 0;
	for (mbuf *r = q->ipq_runs; r != nullptr; r = run_of(r)->next)
		n += chain_bytes(r);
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
	ip_nfrags -= q->ipq_nfrags;
	ip_fragbytes -= q->ipq_bytes;
	uma_zfree(ipq_zone, q);
	nipq--;
}

namespace {

// Evicts the oldest entries, keep last, while the queue passes its
// bounds; false when keep itself had to go.
bool
reass_trim(ipq *keep)
{
	while (over(ip_nfrags, ip_maxfrags) || over(ip_fragbytes, ip_maxfragbytes)) {
		ipq *v = ip_frag_timeout.first;
		if (v != nullptr && v == keep)
			v = v->ipq_age_next;
		if (v == nullptr)
			v = keep;
		if (v == nullptr)
			return true;
		ipstat.ips_fragevicted++;
		ip_freef(v);
		if (v == keep)
			return false;
	}
	return true;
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
		mbuf *rest = unclustered(trim_front(m, uint32_t(h) + V), L - V);
		if (rest == nullptr) {
			ipstat.ips_fragdropped++;
			return nullptr;
		}
		p->mf = F;
		p->len += L - V;
		run_append(P, rest);
		cur = P;
	} else {
		if (L <= IPQ_COPYMAX && chain_has_ext(m)) {
			mbuf *n = copied_run(m, h, O, L);
			m_freem(m);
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

	q->ipq_nfrags++;
	ip_nfrags++;
	uint32_t bytes = entry_bytes(q);
	ip_fragbytes += bytes - q->ipq_bytes;
	q->ipq_bytes = bytes;

	// The run count is a byte: a limit set above it still bounds it.
	if (q->ipq_nruns > maxfragsperpacket || q->ipq_nruns == 0xff) {
		ipstat.ips_fragdropped += q->ipq_nruns;
		ip_freef(q);
		return nullptr;
	}
	if (over(q->ipq_nfrags, maxfragsperdatagram) ||
	    over(q->ipq_bytes, maxfragbytesperdatagram)) {
		ipstat.ips_fragdropped += q->ipq_nfrags;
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
