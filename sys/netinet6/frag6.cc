// IPv6 fragment reassembly. Each fragment's lengths come from its own
// header and are checked against the bytes held before use; nothing is
// copied until the packet is complete.

#include "netinet6/frag6.h"

#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_FTABLE, "fragment", "IPv6 fragment reassembly header");

struct ip6q ip6q;
mtx ip6qlock;
int frag6_nfragpackets, frag6_nfrags;
int ip6_maxfrags;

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

// The next-header byte of the header before off: off 40 is the IPv6
// header's; else the last extension header starting before off. The
// headers lie in the first buffer.
uint8_t *
prevhdr(mbuf *m, int off)
{
	uint8_t *ip = mtod<uint8_t *>(m);
	if (off == IP6_HDRLEN)
		return ip + offsetof(ip6_wire, nxt);
	int cur = IP6_HDRLEN, nxt = ip[offsetof(ip6_wire, nxt)];
	uint8_t *last = ip + offsetof(ip6_wire, nxt);
	while (cur < off && cur + 2 <= m->len) {
		last = ip + cur;
		int len = ip6_exthdr_len(nxt, ip + cur);
		nxt = ip[cur];
		cur += len;
	}
	return last;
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
	// The fragment header goes: the headers before it move forward when
	// they lie in the first buffer, else the chain is split around it.
	if (m->len >= off + 8) {
		uint8_t *d = mtod<uint8_t *>(m);
		memmove(d + 8, d, size_t(off));
		m->data += 8;
		m->len -= 8;
	} else {
		mbuf *t = m_split(m, off, M_DONTWAIT);
		if (t == nullptr)
			return nullptr;
		m_adj(t, 8);
		m_cat(m, t);
	}
	int32_t len = 0;
	for (mbuf *n = m; n != nullptr; n = n->next)
		len += n->len;
	m_pkthdr(m).len = len;
	if (m->len < off && (m = m_pullup(m, off)) == nullptr) {
		first->ip6af_m = nullptr;
		return nullptr;
	}
	uint8_t *ip = mtod<uint8_t *>(m);
	uint32_t plen = uint32_t(total + q->ip6q_unfrglen);
	ip[4] = uint8_t(plen >> 8);
	ip[5] = uint8_t(plen);
	restore_addresses(q, m);
	*prevhdr(m, off) = q->ip6q_nxt;
	*offp = off;
	first->ip6af_m = nullptr;
	return m;
}

void
free_records(struct ip6q *q)
{
	while (ip6asfrag *af = q->ip6q_down) {
		frag6_deq(q, af);
		m_freem(af->ip6af_m);
		free(af, M_FTABLE);
	}
	frag6_remque(q);
	frag6_nfrags -= q->ip6q_nfrag;
	free(q, M_FTABLE);
	frag6_nfragpackets--;
}

} // namespace

void
frag6_init()
{
	ip6_maxfragpackets = nmbclusters / 4;
	ip6_maxfrags = nmbclusters / 4;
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
	const ip6_view v(ip);
	const uint8_t *fh = ip + off;
	if (v.plen() == 0) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	uint16_t offlg = be16_get(fh + 2);
	bool mff = (offlg & 1) != 0;
	int frglen = int(v.plen()) + IP6_HDRLEN - (off + 8);
	if (frglen < 0 || (mff && (frglen & 7) != 0)) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, 4);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	ip6stat.ip6s_fragments++;
	mtx_guard g(&ip6qlock);
	if (ip6_maxfrags >= 0 && frag6_nfrags >= ip6_maxfrags)
		return drop(mp);
	uint32_t ident;
	memcpy(&ident, fh + 4, 4);
	struct ip6q *q = ip6q.ip6q_next;
	for (; q != &ip6q; q = q->ip6q_next)
		if (q->ip6q_ident == ident && memcmp(q->ip6q_src, v.src(), 16) == 0 &&
		    memcmp(q->ip6q_dst, v.dst(), 16) == 0)
			break;
	if (q == &ip6q) {
		if (ip6_maxfragpackets >= 0 && frag6_nfragpackets >= ip6_maxfragpackets)
			return drop(mp);
		q = static_cast<struct ip6q *>(malloc(sizeof(struct ip6q), M_FTABLE,
		    M_NOWAIT | M_ZERO));
		if (q == nullptr)
			return drop(mp);
		frag6_nfragpackets++;
		frag6_insque(q);
		q->ip6q_ident = ident;
		memcpy(q->ip6q_src, v.src(), 16);
		memcpy(q->ip6q_dst, v.dst(), 16);
		q->ip6q_ttl = IPV6_FRAGTTL;
		q->ip6q_unfrglen = -1;
	}
	int fragoff = offlg & 0xfff8;
	if (fragoff == 0) {
		q->ip6q_unfrglen = off + 8 - (IP6_HDRLEN + 8);
		q->ip6q_nxt = fh[0];
	}
	long end = long(fragoff) + frglen + (q->ip6q_unfrglen >= 0 ? q->ip6q_unfrglen : 0);
	if (end > IP6_MAXPACKET) {
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 2);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	if (fragoff == 0) {
		for (ip6asfrag *af = q->ip6q_down; af != nullptr;) {
			ip6asfrag *next = af->ip6af_up;
			if (q->ip6q_unfrglen + af->ip6af_off + af->ip6af_frglen > IP6_MAXPACKET) {
				frag6_deq(q, af);
				q->ip6q_nfrag--;
				frag6_nfrags--;
				mbuf *t = af->ip6af_m;
				int erroff = af->ip6af_offset + 2;
				free(af, M_FTABLE);
				restore_addresses(q, t);
				icmp6_error(t, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, erroff);
			}
			af = next;
		}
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
	if (ip6asfrag *f0 = q->ip6q_down; f0 != nullptr) {
		uint32_t now = ecn_of(af->ip6af_head), was = ecn_of(f0->ip6af_head);
		if (now == 3 && was == 0)
			return refuse();
		if (now == 3 && was != 3) {
			uint8_t *h0 = mtod<uint8_t *>(f0->ip6af_m);
			h0[1] |= 0x30;
			f0->ip6af_head |= 3u << 20;
		} else if (now == 0 && was != 0) {
			return refuse();
		}
	}
	ip6asfrag *prev = nullptr, *next = q->ip6q_down;
	while (next != nullptr && next->ip6af_off <= af->ip6af_off) {
		prev = next;
		next = next->ip6af_up;
	}
	if (prev != nullptr && prev->ip6af_off + prev->ip6af_frglen > af->ip6af_off)
		return refuse();
	if (next != nullptr && af->ip6af_off + af->ip6af_frglen > next->ip6af_off)
		return refuse();
	frag6_enq(q, af, prev);
	frag6_nfrags++;
	q->ip6q_nfrag++;
	*mp = nullptr;
	int sum = 0;
	for (ip6asfrag *a = q->ip6q_down; a != nullptr; a = a->ip6af_up) {
		if (a->ip6af_off != sum)
			return IP6_INPUT_KEPT;
		sum += a->ip6af_frglen;
	}
	if (q->ip6q_up->ip6af_mff)
		return IP6_INPUT_KEPT;
	int nxt = q->ip6q_nxt;
	mbuf *whole = reassemble(q, offp);
	free_records(q);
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
	while (ip6asfrag *af = q->ip6q_down) {
		frag6_deq(q, af);
		mbuf *m = af->ip6af_m;
		if (af->ip6af_off == 0) {
			restore_addresses(q, m);
			icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_REASSEMBLY, 0);
		} else {
			m_freem(m);
		}
		free(af, M_FTABLE);
	}
	frag6_remque(q);
	frag6_nfrags -= q->ip6q_nfrag;
	free(q, M_FTABLE);
	frag6_nfragpackets--;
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
