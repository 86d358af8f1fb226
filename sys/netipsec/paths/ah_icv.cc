// The AH ICV over IPv4 and IPv6 packets (RFC 4302 section 3.3.3.1).
// Every header is bounded by the packet before a byte of it is read, so a
// lying length field ends the computation with an error, never a read
// past the chain.

#include "netipsec/paths/ah_icv.h"

#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_exthdr.h"
#include "netipsec/ipsec_log.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP4_HLEN = 20, IP6_HLEN = 40, COPY_MAX = 2048;
constexpr uint8_t PROTO_AH = 51, PROTO_IPV6 = 41, PROTO_HOPOPTS = 0, PROTO_DSTOPTS = 60;

const uint8_t *
bytes(const mbuf *m)
{
	return reinterpret_cast<const uint8_t *>(m->data);
}

// One computation: the row's context, released however it ends, and
// the private copy a header is zeroed in.
struct icv_run {
	const ah_algorithm *row;
	ah_algorithm_state st{};
	bool started = false;
	mbuf *tmp = nullptr;

	explicit icv_run(const ah_algorithm *r) : row(r) {}
	~icv_run()
	{
		if (started) {
			uint8_t scratch[AH_MAXSUMSIZE];
			row->result(&st, scratch, 0);
		}
		if (tmp != nullptr)
			m_free(tmp);
	}
	int start(const xform_sa *sa)
	{
		int e = row->init(&st, sa);
		started = e == 0;
		return e;
	}
	void feed(const uint8_t *p, size_t n) { row->update(&st, p, n); }
	void feed(const mbuf *m, int off, int len) { ah_update_mbuf(m, off, len, row, &st); }
	// A private copy of len bytes at off (at most 2048); null without a
	// buffer.
	uint8_t *copy(const mbuf *m, int off, int len)
	{
		if (tmp == nullptr && (tmp = m_get(M_DONTWAIT, MT_DATA)) == nullptr)
			return nullptr;
		if (len > MLEN && !(tmp->flags & M_EXT)) {
			m_clget(tmp, M_DONTWAIT);
			if (!(tmp->flags & M_EXT))
				return nullptr;
		}
		m_copydata(m, off, len, tmp->data);
		return reinterpret_cast<uint8_t *>(tmp->data);
	}
	// The ICV into out: 22 when out cannot hold it.
	int finish(const xform_sa *sa, uint8_t *out, size_t out_len)
	{
		const int siz = row->sumsiz(sa);
		if (siz < 0 || size_t(siz) > out_len || siz > AH_MAXSUMSIZE)
			return EINVAL;
		uint8_t sum[AH_MAXSUMSIZE] = {};
		row->result(&st, sum, sizeof sum);
		started = false;
		memcpy(out, sum, size_t(siz));
		return 0;
	}
};

// The IPv4 options RFC 4302 lists as immutable (security, extended
// security, commercial security, router alert, sender-directed delivery):
// hashed as they are; every other option is hashed as zeros.
bool
ip4_option_immutable(uint8_t type)
{
	return type == 0x82 || type == 0x85 || type == 0x86 || type == 0x94 || type == 0x95;
}

// Zeroes the mutable options of the copy of an IPv4 header: 0 or 22.
int
ip4_zero_options(uint8_t *h, int hlen)
{
	for (int i = IP4_HLEN; i < hlen;) {
		const uint8_t type = h[i];
		if (type == 0)
			break;
		if (type == 1) {
			i++;
			continue;
		}
		if (i + 1 >= hlen) {
			ipseclog(LOG_ERR, "ah4_calccksum: invalid IP option (type=%02x)\n", type);
			return EINVAL;
		}
		const int len = h[i + 1];
		if (len < 2 || len > hlen - i) {
			ipseclog(LOG_ERR, "ah4_calccksum: invalid IP option (type=%02x len=%02x)\n",
			    type, len);
			return EINVAL;
		}
		if (!ip4_option_immutable(type))
			memset(h + i, 0, size_t(len));
		i += len;
	}
	return 0;
}

// Zeroes the data of the options whose change bit (0x20) is set in the
// copy of an IPv6 hop-by-hop or destination options header: 0 or 22.
int
ip6_zero_options(uint8_t *h, int hlen)
{
	for (int i = 2; i < hlen;) {
		if (h[i] == 0) {
			i++;
			continue;
		}
		if (hlen - i < 2 || h[i + 1] + 2 > hlen - i)
			return EINVAL;
		if (h[i] & 0x20)
			memset(h + i + 2, 0, h[i + 1]);
		i += h[i + 1] + 2;
	}
	return 0;
}

// The first AH of the packet, of total length len at off, hashed with its
// ICV field zeroed: 0, 22 (too short for the ICV), 40 or 55.
int
feed_first_ah(icv_run &run, mbuf *m, int off, int len, const xform_sa *sa)
{
	if (len > COPY_MAX || len > m_pkthdr(m).len - off)
		return EMSGSIZE;
	const int siz = run.row->sumsiz(sa);
	if (siz < 0 || len < AH_HDRLEN + siz)
		return EINVAL;
	uint8_t *h = run.copy(m, off, len);
	if (h == nullptr)
		return ENOBUFS;
	memset(h + AH_HDRLEN, 0, size_t(siz));
	run.feed(h, size_t(len));
	return 0;
}

} // namespace

void
ah_update_mbuf(const mbuf *m, int off, int len, const ah_algorithm *row,
    ah_algorithm_state *state)
{
	for (; m != nullptr && off >= m->len; m = m->next)
		off -= m->len;
	if (m == nullptr && len > 0)
		panic("ah_update_mbuf: wrong offset specified");
	for (; m != nullptr && len > 0; m = m->next) {
		const int n = m->len - off < len ? m->len - off : len;
		row->update(state, bytes(m) + off, size_t(n));
		len -= n;
		off = 0;
	}
}

int
ah4_calccksum(mbuf *m, uint8_t *icv, size_t icv_len, const ah_algorithm *row,
    const xform_sa *sa)
{
	if (!(m->flags & M_PKTHDR))
		return EINVAL;
	const int plen = m_pkthdr(m).len;
	if (plen < IP4_HLEN)
		return EINVAL;
	icv_run run(row);
	if (int e = run.start(sa); e != 0)
		return e;

	// The IPv4 header: TTL, checksum, flags and offset (and the TOS byte
	// unless asked to keep it) are mutable.
	uint8_t h[60];
	m_copydata(m, 0, IP4_HLEN, h);
	const int hlen = (h[0] & 0xf) << 2;
	if (hlen < IP4_HLEN || hlen > plen)
		return EINVAL;
	h[8] = 0;
	h[10] = h[11] = 0;
	if (ip4_ah_cleartos != 0)
		h[1] = 0;
	const uint16_t frag = uint16_t(be16_get(h + 6) & ip4_ah_offsetmask);
	h[6] = uint8_t(frag >> 8);
	h[7] = uint8_t(frag);
	run.feed(h, IP4_HLEN);
	if (hlen > IP4_HLEN) {
		m_copydata(m, IP4_HLEN, hlen - IP4_HLEN, h + IP4_HLEN);
		if (int e = ip4_zero_options(h, hlen); e != 0)
			return e;
		run.feed(h + IP4_HLEN, size_t(hlen - IP4_HLEN));
	}

	int nxt = h[9], off = hlen;
	bool first_ah = true;
	while (off < plen) {
		if (nxt != PROTO_AH) {
			run.feed(m, off, plen - off);
			break;
		}
		if (plen - off < AH_HDRLEN)
			return EMSGSIZE;
		uint8_t ah[2];
		m_copydata(m, off, 2, ah);
		const int len = (ah[1] + 2) << 2;
		if (first_ah) {
			if (int e = feed_first_ah(run, m, off, len, sa); e != 0)
				return e;
			first_ah = false;
		} else {
			if (len > plen - off)
				return EMSGSIZE;
			run.feed(m, off, len);
		}
		nxt = ah[0];
		off += len;
	}
	return run.finish(sa, icv, icv_len);
}

int
ah6_calccksum(mbuf *m, uint8_t *icv, size_t icv_len, const ah_algorithm *row,
    const xform_sa *sa)
{
	if (!(m->flags & M_PKTHDR))
		return EINVAL;
	const int plen = m_pkthdr(m).len;
	if (plen < IP6_HLEN)
		return EINVAL;
	icv_run run(row);
	if (int e = run.start(sa); e != 0)
		return e;

	int proto = PROTO_IPV6, off = 0;
	bool first_ah = true;
	while (off < plen) {
		int nxt = -1;
		int end = ip6_nexthdr(m, off, proto, &nxt);
		if (end < 0)
			end = plen;
		if (end <= off)
			return EINVAL;
		const int len = end - off;
		if (proto == PROTO_IPV6 && off == 0) {
			// Traffic class, flow label and hop limit are mutable; the
			// scope embedded in a link-local address never leaves us.
			if (len != IP6_HLEN)
				return EINVAL;
			uint8_t h[IP6_HLEN];
			m_copydata(m, 0, IP6_HLEN, h);
			memset(h, 0, 4);
			h[0] = 0x60;
			h[7] = 0;
			(void)in6_clearscope(h + 8);
			(void)in6_clearscope(h + 24);
			run.feed(h, IP6_HLEN);
		} else if (proto == PROTO_IPV6) {
			// The inner packet of a tunnel is hashed as it is.
			run.feed(m, off, plen - off);
			break;
		} else if (proto == PROTO_HOPOPTS || proto == PROTO_DSTOPTS) {
			if (len > COPY_MAX)
				return EMSGSIZE;
			if (len > plen - off)
				return EINVAL;
			uint8_t *h = run.copy(m, off, len);
			if (h == nullptr)
				return ENOBUFS;
			if (int e = ip6_zero_options(h, len); e != 0)
				return e;
			run.feed(h, size_t(len));
		} else if (proto == PROTO_AH && first_ah) {
			if (int e = feed_first_ah(run, m, off, len, sa); e != 0)
				return e;
			first_ah = false;
		} else {
			if (len > plen - off)
				return proto == PROTO_AH ? EMSGSIZE : EINVAL;
			run.feed(m, off, len);
		}
		proto = nxt;
		off = end;
	}
	return run.finish(sa, icv, icv_len);
}

int
ah_sa_row(const xform_sa *sa, const ah_algorithm **row, int *alg)
{
	key_blob k;
	if (!key_blob_read(sa->key_auth, sa->key_auth_len, &k))
		return AH_ROW_NO_KEY;
	*alg = k.alg;
	const ah_algorithm *r = ah_algorithm_lookup(k.alg);
	// A row without an ICV would authenticate nothing.
	if (r == nullptr || r->sumsiz(sa) <= 0 || r->mature(sa) != 0)
		return AH_ROW_UNKNOWN;
	*row = r;
	return AH_ROW_OK;
}

uint8_t *
ah4_finaldst(mbuf *m)
{
	if (m == nullptr)
		panic("ah4_finaldst: m == NULL");
	if (m->len < IP4_HLEN) {
		ipseclog(LOG_DEBUG, "ah4_finaldst: parameter mbuf wrong (not pulled up)\n");
		return nullptr;
	}
	auto *ip = reinterpret_cast<uint8_t *>(m->data);
	const int hlen = (ip[0] & 0xf) << 2;
	if (m->len < hlen) {
		ipseclog(LOG_DEBUG, "ah4_finaldst: parameter mbuf wrong (not pulled up)\n");
		return nullptr;
	}
	if (hlen == IP4_HLEN)
		return nullptr;
	if (hlen < IP4_HLEN) {
		ipseclog(LOG_DEBUG, "ah4_finaldst: wrong optlen %d\n", hlen);
		return nullptr;
	}
	uint8_t *q = ip + IP4_HLEN;
	const int optlen = hlen - IP4_HLEN;
	for (int i = 0; i < optlen;) {
		if (q[i] == 0)
			return nullptr;
		if (q[i] == 1) {
			i++;
			continue;
		}
		if (i + 1 >= optlen)
			return nullptr;
		const int len = q[i + 1];
		const bool route = q[i] == 0x83 || q[i] == 0x89;
		if (len < (route ? 6 : 2) || len > optlen - i) {
			ipseclog(LOG_ERR, "ip_finaldst: invalid IP option (code=%02x len=%02x)\n", q[i],
			    len);
			return nullptr;
		}
		if (route)
			return q + i + len - 4;
		i += len;
	}
	return nullptr;
}

} // namespace kernel
