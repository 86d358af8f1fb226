// IPv6 fragment reassembly. Each fragment's lengths come from its own
// header and are checked against the bytes held before use. Fragments are
// held by reference; only small ones in receive clusters are copied, so
// that the clusters go back to the receive pool.

#include "netinet6/frag6.h"

#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_FTABLE, "fragment", "IPv6 fragment reassembly header");

struct ip6q ip6q;
mtx ip6qlock;
int frag6_nfragpackets;
frag_bounds ip6_frag_bounds = {FRAG_FRAGS_PER_DATAGRAM, FRAG_BYTES_PER_DATAGRAM, -1, -1, {}};

SYSCTL_DECL(_net_inet6_ip6);
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, maxfragsperdatagram, CTLFLAG_RW,
    &ip6_frag_bounds.datagram_frags, 0, "Maximum number of IPv6 fragments held for one packet");
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, maxfragbytesperdatagram, CTLFLAG_RW,
    &ip6_frag_bounds.datagram_bytes, 0, "Maximum number of buffer bytes held for one IPv6 packet");
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, maxfrags, CTLFLAG_RW, &ip6_frag_bounds.frags, 0,
    "Maximum number of IPv6 fragments held for reassembly");
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, maxfragbytes, CTLFLAG_RW, &ip6_frag_bounds.bytes, 0,
    "Maximum number of buffer bytes held for IPv6 reassembly");

namespace {
bool ip6q_ready;
}

namespace {

constexpr int IP6_MAXPACKET = 65535;

void
frag6_insque(struct ip6q *q)
{
	q->ip6q_prev = &ip6q;
	q->ip6q_next = ip6q.ip6q_next;
	ip6q.ip6q_next->ip6q_prev = q;
	ip6q.ip6q_next = q;
}

void
frag6_remque(struct ip6q *q)
{
	q->ip6q_prev->ip6q_next = q->ip6q_next;
	q->ip6q_next->ip6q_prev = q->ip6q_prev;
}

// Links af after prev (null: at the head of q).
void
frag6_enq(struct ip6q *q, ip6asfrag *af, ip6asfrag *prev)
{
	af->ip6af_down = prev;
	af->ip6af_up = prev != nullptr ? prev->ip6af_up : q->ip6q_down;
	if (prev != nullptr)
		prev->ip6af_up = af;
	else
		q->ip6q_down = af;
	if (af->ip6af_up != nullptr)
		af->ip6af_up->ip6af_down = af;
	else
		q->ip6q_up = af;
}

void
frag6_deq(struct ip6q *q, ip6asfrag *af)
{
	if (af->ip6af_down != nullptr)
		af->ip6af_down->ip6af_up = af->ip6af_up;
	else
		q->ip6q_down = af->ip6af_up;
	if (af->ip6af_up != nullptr)
		af->ip6af_up->ip6af_down = af->ip6af_down;
	else
		q->ip6q_up = af->ip6af_down;
}

uint32_t
ecn_of(uint32_t head)
{
	return (head >> 20) & 3;
}

// The queued fragment's packet with the queue's addresses put back.
void
restore_addresses(const struct ip6q *q, mbuf *m)
{
	uint8_t *ip = mtod<uint8_t *>(m);
	memcpy(ip + offsetof(ip6_wire, src), q->ip6q_src, 16);
	memcpy(ip + offsetof(ip6_wire, dst), q->ip6q_dst, 16);
}

int
drop(mbuf **mp)
{
	ip6stat.ip6s_fragdropped++;
	m_freem(*mp);
	*mp = nullptr;
	return IP6_INPUT_DROPPED;
}

// The bytes of the upper-layer header a first fragment must hold whole:
// the headers this system reads; any other only has to start in it.
int
upper_header_len(int nxt)
{
	switch (nxt) {
	case IPPROTO6_TCP:
		return 20;
	case IPPROTO6_UDP:
	case IPPROTO6_ESP:
		return 8;
	case IPPROTO6_ICMPV6:
		return 4;
	default:
		return 0;
	}
}

// True when the bytes [at, end) of the first fragment hold every header
// from nxt on up to and with the upper-layer header (RFC 7112). Each
// extension header is at least 8 bytes long, so the walk ends.
bool
holds_header_chain(mbuf *m, int at, int end, int nxt)
{
	while (nxt != IPPROTO6_ESP && ip6_is_exthdr(nxt)) {
		uint8_t h[2];
		if (end - at < 2)
			return false;
		m_copydata(m, at, 2, h);
		at += ip6_exthdr_len(nxt, h);
		nxt = h[0];
		if (at > end)
			return false;
	}
	return end - at >= upper_header_len(nxt);
}

// Takes the fragment header at off out of a whole packet, whose payload
// length becomes plen and the header before it names nxt. Null when the
// chain could not be split (the packet is then released).
mbuf *
remove_fraghdr(mbuf *m, int off, uint8_t nxt, uint32_t plen)
{
	// The headers before it move forward when they lie in the first
	// buffer, else the chain is split around it.
	if (m->len >= off + 8) {
		uint8_t *d = mtod<uint8_t *>(m);
		memmove(d + 8, d, size_t(off));
		m->data += 8;
		m->len -= 8;
	} else {
		mbuf *t = m_split(m, off, M_DONTWAIT);
		if (t == nullptr) {
			m_freem(m);
			return nullptr;
		}
		m_adj(t, 8);
		m_cat(m, t);
	}
	int32_t len = 0;
	for (mbuf *n = m; n != nullptr; n = n->next)
		len += n->len;
	m_pkthdr(m).len = len;
	if (m->len < off && (m = m_pullup(m, off)) == nullptr)
		return nullptr;
	uint8_t *ip = mtod<uint8_t *>(m);
	ip[4] = uint8_t(plen >> 8);
	ip[5] = uint8_t(plen);
	*ip6_get_prevhdr(m, off) = nxt;
	return m;
}

// Joins the queue's fragments into its first one; null when the chain
// could not be split (the whole queue is then gone).
mbuf *
reassemble(struct ip6q *q, int *offp)
{
	ip6asfrag *first = q->ip6q_down;
	mbuf *m = first->ip6af_m;
	int off = first->ip6af_offset;
	int total = first->ip6af_frglen;
	m_adj(m, (off + 8 + first->ip6af_frglen) - m_pkthdr(m).len);
	for (ip6asfrag *af = first->ip6af_up; af != nullptr; af = af->ip6af_up) {
		mbuf *t = af->ip6af_m;
		m_adj(t, af->ip6af_offset + 8);
		m_adj(t, af->ip6af_frglen - m_pkthdr(t).len);
		m_cat(m, t);
		total += af->ip6af_frglen;
		af->ip6af_m = nullptr;
	}
	first->ip6af_m = nullptr;
	m = remove_fraghdr(m, off, q->ip6q_nxt, uint32_t(total + q->ip6q_unfrglen));
	if (m == nullptr)
		return nullptr;
	restore_addresses(q, m);
	*offp = off;
	return m;
}

// Releases the queue and its fragments; with answer, the first fragment
// (offset 0) is answered with time exceeded in reassembly.
void
release(struct ip6q *q, bool answer)
{
	while (ip6asfrag *af = q->ip6q_down) {
		frag6_deq(q, af);
		mbuf *m = af->ip6af_m;
		if (answer && m != nullptr && af->ip6af_off == 0) {
			restore_addresses(q, m);
			icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_REASSEMBLY, 0);
		} else {
			m_freem(m);
		}
		free(af, M_FTABLE);
	}
	frag6_remque(q);
	frag_account(&ip6_frag_bounds, &q->ip6q_held, {});
	free(q, M_FTABLE);
	frag6_nfragpackets--;
}

// Releases the queue and counts its fragments dropped: a packet that
// overlapped or passed its bounds.
void
discard(struct ip6q *q)
{
	ip6stat.ip6s_fragdropped += q->ip6q_held.frags;
	release(q, false);
}

// The oldest queue but skip; null when there is none.
struct ip6q *
oldest_but(struct ip6q *skip)
{
	struct ip6q *v = ip6q.ip6q_prev;
	if (v == skip)
		v = v->ip6q_prev;
	return v != &ip6q && v != nullptr ? v : nullptr;
}

// Evicts the oldest queues, keep last, while the queues pass their
// bounds; false when keep itself had to go.
bool
trim(struct ip6q *keep)
{
	return frag_trim(&ip6_frag_bounds, keep, oldest_but, [](struct ip6q *v) {
		ip6stat.ip6s_fragoverflow++;
		release(v, false);
	});
}

// An atomic fragment (offset 0, no more fragments) is a whole packet on
// its own (RFC 6946), whatever fragments of its identification wait.
int
atomic_fragment(mbuf **mp, int *offp, int frglen)
{
	mbuf *m = *mp;
	int off = *offp;
	uint8_t nxt = mtod<const uint8_t *>(m)[off];
	m_adj(m, (off + 8 + frglen) - m_pkthdr(m).len);
	*mp = m = remove_fraghdr(m, off, nxt, uint32_t(off + frglen - IP6_HDRLEN));
	if (m == nullptr) {
		ip6stat.ip6s_fragdropped++;
		return IP6_INPUT_DROPPED;
	}
	ip6stat.ip6s_reassembled++;
	return nxt;
}

// A fragment's place in the queue: prev the last fragment starting at or
// before it (null: it goes first), next the one after. False when it
// overlaps either.
bool
place(const struct ip6q *q, const ip6asfrag *af, ip6asfrag **prevp)
{
	ip6asfrag *prev = nullptr, *next = q->ip6q_down;
	while (next != nullptr && next->ip6af_off <= af->ip6af_off) {
		prev = next;
		next = next->ip6af_up;
	}
	*prevp = prev;
	if (prev != nullptr && prev->ip6af_off + prev->ip6af_frglen > af->ip6af_off)
		return false;
	return next == nullptr || af->ip6af_off + af->ip6af_frglen <= next->ip6af_off;
}

} // namespace

void
frag6_init()
{
	ip6_maxfragpackets = nmbclusters / 4;
	frag_bounds_init(&ip6_frag_bounds);
	if (!ip6q_ready)
		mtx_init(&ip6qlock, "ip6qlock", nullptr, MTX_DEF);
	ip6q_ready = true;
	ip6q.ip6q_next = ip6q.ip6q_prev = &ip6q;
}

int
frag6_input(mbuf **mp, int *offp, int)
{
	int off = *offp;
	if (ip6_exthdr_check(mp, off, 8) != 0)
		return IP6_INPUT_DROPPED;
	mbuf *m = *mp;
	const uint8_t *ip = mtod<const uint8_t *>(m);
	const uint8_t *fh = ip + off;
	uint32_t plen = ip6_view(ip).plen();
	if (plen == 0) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	uint16_t offlg = be16_get(fh + 2);
	bool mff = (offlg & 1) != 0;
	int frglen = int(plen) + IP6_HDRLEN - (off + 8);
	if (frglen < 0 || (mff && (frglen & 7) != 0)) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, 4);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	ip6stat.ip6s_fragments++;
	int fragoff = offlg & 0xfff8;
	int len = off + 8 + frglen;
	if (m_pkthdr(m).len < len)
		return drop(mp);
	if (fragoff == 0 && !holds_header_chain(m, off + 8, len, fh[0]))
		return drop(mp);
	if (fragoff == 0 && !mff)
		return atomic_fragment(mp, offp, frglen);
	if (frag_small_in_cluster(m, uint32_t(len)) && off + 8 <= MHLEN) {
		*mp = m = frag_copied(m, 0, uint32_t(len), 0);
		if (m == nullptr) {
			ip6stat.ip6s_fragdropped++;
			return IP6_INPUT_DROPPED;
		}
		ip = mtod<const uint8_t *>(m);
		fh = ip + off;
	}
	const ip6_view v(ip);

	mtx_guard g(&ip6qlock);
	uint32_t ident;
	memcpy(&ident, fh + 4, 4);
	struct ip6q *q = ip6q.ip6q_next;
	for (; q != &ip6q; q = q->ip6q_next)
		if (q->ip6q_ident == ident && memcmp(q->ip6q_src, v.src(), 16) == 0 &&
		    memcmp(q->ip6q_dst, v.dst(), 16) == 0)
			break;
	if (q == &ip6q)
		q = nullptr;
	int unfrglen = fragoff == 0 ? off + 8 - (IP6_HDRLEN + 8) : q ? q->ip6q_unfrglen : -1;
	long end = long(fragoff) + frglen + (unfrglen >= 0 ? unfrglen : 0);
	if (end > IP6_MAXPACKET) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 2);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	auto *af = static_cast<ip6asfrag *>(malloc(sizeof(ip6asfrag), M_FTABLE,
	    M_NOWAIT | M_ZERO));
	if (af == nullptr)
		return drop(mp);
	af->ip6af_head = be32_get(ip);
	af->ip6af_plen = v.plen();
	af->ip6af_nxt = v.nxt();
	af->ip6af_hlim = v.hlim();
	af->ip6af_mff = mff;
	af->ip6af_off = fragoff;
	af->ip6af_frglen = frglen;
	af->ip6af_offset = off;
	af->ip6af_m = m;
	auto refuse = [&] {
		free(af, M_FTABLE);
		return drop(mp);
	};
	ip6asfrag *prev = nullptr;
	if (q != nullptr) {
		if (ip6asfrag *f0 = q->ip6q_down; f0 != nullptr) {
			uint32_t now = ecn_of(af->ip6af_head), was = ecn_of(f0->ip6af_head);
			if ((now == 3 && was == 0) || (now == 0 && was != 0))
				return refuse();
			if (now == 3 && was != 3) {
				uint8_t *h0 = mtod<uint8_t *>(f0->ip6af_m);
				h0[1] |= 0x30;
				f0->ip6af_head |= 3u << 20;
			}
		}
		// An overlap, a repeated first fragment among them, drops the
		// whole packet: what came first is no truer than what came
		// later (RFC 5722).
		if (!place(q, af, &prev) || (fragoff == 0 && q->ip6q_unfrglen >= 0)) {
			discard(q);
			return refuse();
		}
	} else {
		if (ip6_maxfragpackets == 0)
			return refuse();
		// Room first: a full list must not keep new packets out.
		if (ip6_maxfragpackets > 0 && frag6_nfragpackets >= ip6_maxfragpackets)
			if (struct ip6q *oldest = oldest_but(nullptr)) {
				ip6stat.ip6s_fragoverflow++;
				release(oldest, false);
			}
		q = static_cast<struct ip6q *>(malloc(sizeof(struct ip6q), M_FTABLE,
		    M_NOWAIT | M_ZERO));
		if (q == nullptr)
			return refuse();
		frag6_nfragpackets++;
		frag6_insque(q);
		q->ip6q_ident = ident;
		memcpy(q->ip6q_src, v.src(), 16);
		memcpy(q->ip6q_dst, v.dst(), 16);
		q->ip6q_ttl = IPV6_FRAGTTL;
		q->ip6q_unfrglen = -1;
	}
	if (fragoff == 0) {
		q->ip6q_unfrglen = unfrglen;
		q->ip6q_nxt = fh[0];
		// Fragments that came before now reach past 65535 bytes.
		for (ip6asfrag *a = q->ip6q_down; a != nullptr;) {
			ip6asfrag *next = a->ip6af_up;
			if (unfrglen + a->ip6af_off + a->ip6af_frglen > IP6_MAXPACKET) {
				frag6_deq(q, a);
				mbuf *t = a->ip6af_m;
				frag_account(&ip6_frag_bounds, &q->ip6q_held,
				    {q->ip6q_held.frags - 1, q->ip6q_held.bytes - frag_chain_bytes(t)});
				int erroff = a->ip6af_offset + 2;
				free(a, M_FTABLE);
				restore_addresses(q, t);
				icmp6_error(t, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff);
			}
			a = next;
		}
	}
	frag6_enq(q, af, prev);
	frag_account(&ip6_frag_bounds, &q->ip6q_held,
	    {q->ip6q_held.frags + 1, q->ip6q_held.bytes + frag_chain_bytes(m)});
	*mp = nullptr;
	if (frag_datagram_over(&ip6_frag_bounds, &q->ip6q_held)) {
		discard(q);
		return IP6_INPUT_DROPPED;
	}
	int sum = 0;
	bool complete = !q->ip6q_up->ip6af_mff;
	for (ip6asfrag *a = q->ip6q_down; a != nullptr && complete; a = a->ip6af_up) {
		complete = a->ip6af_off == sum;
		sum += a->ip6af_frglen;
	}
	if (!complete)
		return trim(q) ? IP6_INPUT_KEPT : IP6_INPUT_DROPPED;
	int nxt = q->ip6q_nxt;
	mbuf *whole = reassemble(q, offp);
	release(q, false);
	if (whole == nullptr) {
		ip6stat.ip6s_fragdropped++;
		return IP6_INPUT_DROPPED;
	}
	ip6stat.ip6s_reassembled++;
	*mp = whole;
	return nxt;
}

void
frag6_freef(struct ip6q *q)
{
	release(q, true);
}

void
frag6_slowtimo()
{
	if (!ip6q_ready)
		return;
	mtx_guard g(&ip6qlock);
	for (struct ip6q *q = ip6q.ip6q_next; q != nullptr && q != &ip6q;) {
		struct ip6q *next = q->ip6q_next;
		if (--q->ip6q_ttl == 0) {
			ip6stat.ip6s_fragtimeout++;
			frag6_freef(q);
		}
		q = next;
	}
	while (uint32_t(frag6_nfragpackets) > uint32_t(ip6_maxfragpackets) &&
	    ip6q.ip6q_prev != nullptr && ip6q.ip6q_prev != &ip6q) {
		ip6stat.ip6s_fragoverflow++;
		frag6_freef(ip6q.ip6q_prev);
	}
	// Bounds lowered since the fragments came.
	(void)trim(nullptr);
}

void
frag6_drain()
{
	if (!ip6q_ready || !mtx_trylock(&ip6qlock))
		return;
	while (ip6q.ip6q_next != nullptr && ip6q.ip6q_next != &ip6q) {
		ip6stat.ip6s_fragdropped++;
		frag6_freef(ip6q.ip6q_next);
	}
	mtx_unlock(&ip6qlock);
}

} // namespace kernel
