// IPv4 output through an SA: the header split, the tunnel wrapper and the
// hand-off to the transform; and the writable copy ESP output needs.

#include "netipsec/paths/ipsec_xmit.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netipsec/paths/esp_input.h"
#include "netipsec/paths/esp_output.h"
#include "netipsec/paths/ah_output.h"
#include "netipsec/ipsec_log.h"
#include "netkey/key_handlers.h"
#include "sys/endian.h"
#include "netinet/in_pending.h"
#include "netinet6/in6_pending.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Protects outbound IPv4 packets and supplies helpers that IPv6 output shares. ipsec4_protect
// drives the path: for a tunnel SA it splits off the IP header and wraps the packet in an outer
// one, then in either mode it has the header alone in the first buffer before ESP or AH runs.
// Encapsulation panics unless that split came first. A failing split, copy or encapsulation frees
// the packet, so callers must not touch it again.
constexpr uint8_t AF_INET_SA = 2, AF_INET6_SA = 28;
constexpr int IP4_HLEN = 20, IP6_HLEN = 40;

uint8_t *
bytes(mbuf *m)
{
	return reinterpret_cast<uint8_t *>(m->data);
}

} // namespace

// A blob starts with its length and family; one too short to hold both gives 0, which matches
// neither family constant, so callers reject it.
uint8_t
ipsec_blob_family(const uint8_t *blob, uint8_t len)
{
	return len >= 2 ? blob[1] : 0;
}

xform_sa
ipsec_sa_xform(const ipsec_sadb_entry *sa)
{
	// Keys and IV are borrowed from the SA, which must outlive the result; absent ones stay
	// zeroed.
	xform_sa x{};
	x.proto = sa->sadbe_proto;
	if (sa->sadbe_key_auth.len != 0) {
		x.key_auth = sa->sadbe_key_auth.data;
		x.key_auth_len = sa->sadbe_key_auth.len;
	}
	if (sa->sadbe_key_enc.len != 0) {
		x.key_enc = sa->sadbe_key_enc.data;
		x.key_enc_len = sa->sadbe_key_enc.len;
	}
	if (sa->sadbe_iv.len != 0) {
		x.iv = sa->sadbe_iv.data;
		x.iv_len = sa->sadbe_iv.len;
	}
	return x;
}

int
ipsec_hdrsiz(const ipsec_sadb_entry *sa)
{
	int size = 0;
	if (sa->sadbe_proto == SADB_PROTO_ESP)
		size = esp_hdrsiz(sa);
	else if (sa->sadbe_proto == SADB_PROTO_AH)
		size = ah_hdrsiz(sa);
	else
		return 0;
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		uint8_t af = ipsec_blob_family(sa->sadbe_dst, sa->dst_len);
		if (af == AF_INET_SA)
			size += IP4_HLEN;
		else if (af == AF_INET6_SA)
			size += IP6_HLEN;
		else
			ipseclog(LOG_ERR, "ipsec_hdrsiz: unknown AF %d in IPsec tunnel SA\n", af);
	}
	return size;
}

// Leaves exactly hlen bytes in the first buffer. With hlen 20 and a 60-byte buffer, a new header
// buffer takes 20 and the old one keeps 40; a shorter buffer is pulled up instead. Null means the
// packet is gone.
mbuf *
ipsec_splithdr(mbuf *m, int hlen)
{
	if (m->len > hlen) {
		mbuf *h = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (h == nullptr) {
			m_freem(m);
			return nullptr;
		}
		m_move_pkthdr(h, m);
		// The header sits at the end of its buffer, leaving the space before it for prepended
		// headers.
		h->data += MHLEN - hlen;
		memcpy(h->data, m->data, size_t(hlen));
		h->len = hlen;
		m->data += hlen;
		m->len -= hlen;
		h->next = m;
		return h;
	}
	if (m->len < hlen)
		return m_pullup(m, hlen);
	return m;
}

mbuf *
ipsec4_splithdr(mbuf *m)
{
	if (m->len < IP4_HLEN)
		panic("ipsec4_splithdr: first mbuf too short");
	return ipsec_splithdr(m, (bytes(m)[0] & 0xf) << 2);
}

// Makes hlen unfilled bytes right after the first buffer. The caller fills them and corrects the
// packet length; on null the chain is unchanged and still the caller's.
uint8_t *
ipsec_inner_header_room(mbuf *m, int hlen)
{
	mbuf *n = m->next;
	if (n != nullptr && m_leadingspace(n) >= hlen) {
		n->data -= hlen;
		n->len += hlen;
	} else {
		n = m_get(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return nullptr;
		n->len = hlen;
		n->next = m->next;
		m->next = n;
	}
	return reinterpret_cast<uint8_t *>(n->data);
}

mbuf *
ipsec_copypkt(mbuf *m)
{
	// pp points at the link to the current buffer, so replacing the first one updates m itself.
	for (mbuf **pp = &m; *pp != nullptr;) {
		mbuf *old = *pp;
		if (!(old->flags & M_EXT) || m_writable(old)) {
			pp = &old->next;
			continue;
		}
		// Copy the shared buffer into private ones.
		const bool hdr = old->flags & M_PKTHDR;
		mbuf *first = hdr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (first == nullptr) {
			m_freem(m);
			return nullptr;
		}
		if (hdr && m_dup_pkthdr(first, old, M_DONTWAIT) == 0) {
			m_freem(first);
			m_freem(m);
			return nullptr;
		}
		int room = hdr ? MHLEN : MLEN;
		if (old->len > room) {
			m_clget(first, M_DONTWAIT);
			if (!(first->flags & M_EXT)) {
				m_freem(first);
				m_freem(m);
				return nullptr;
			}
			room = MCLBYTES;
		}
		mbuf *last = first;
		int done = 0;
		// With 2048-byte clusters, a shared 3000-byte buffer becomes pieces of 2048 and 952.
		for (;;) {
			int n = old->len - done < room ? old->len - done : room;
			memcpy(last->data, old->data + done, size_t(n));
			last->len = n;
			done += n;
			if (done == old->len)
				break;
			mbuf *more = m_getcl(M_DONTWAIT, MT_DATA, 0);
			if (more == nullptr) {
				last->next = nullptr;
				*pp = old;
				m_freem(first);
				m_freem(m);
				return nullptr;
			}
			last->next = more;
			last = more;
			room = MCLBYTES;
		}
		last->next = old->next;
		*pp = first;
		// The copy is already linked in, so the old buffer is detached before it is freed; the
		// walk resumes after the copy.
		old->next = nullptr;
		m_free(old);
		pp = &last->next;
	}
	return m;
}

int
ipsec4_encapsulate(mbuf *m, const ipsec_sadb_entry *sa)
{
	if (ipsec_blob_family(sa->sadbe_src, sa->src_len) != AF_INET_SA ||
	    ipsec_blob_family(sa->sadbe_dst, sa->dst_len) != AF_INET_SA) {
		m_freem(m);
		return EINVAL;
	}
	uint8_t *ip = bytes(m);
	const int hlen = (ip[0] & 0xf) << 2;
	if (m->len != hlen)
		panic("ipsec4_encapsulate: assumption failed (first mbuf length)");
	ip_header_cksum(ip);
	// Taken before the packet grows: the inner packet's full length, header included.
	const int plen = m_pkthdr(m).len;

	uint8_t *inner = ipsec_inner_header_room(m, hlen);
	if (inner == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	memcpy(inner, ip, size_t(hlen));

	// The outer header: no options, addresses from the SA.
	m->len = IP4_HLEN;
	// Keeps the version and sets a five-word header: 0x46 becomes 0x45.
	ip[0] = uint8_t((ip[0] & 0xf0) | 5);
	// Fragment offset and more-fragments are dropped from the outer header, while the inner copy
	// keeps them. Don't-fragment is cleared for setting 0, set for 1, and otherwise copied from
	// the inner header.
	uint16_t off = be16_get(ip + 6) & 0xc000;
	if (ip4_ipsec_dfbit == 0)
		off &= ~0x4000;
	else if (ip4_ipsec_dfbit == 1)
		off |= 0x4000;
	ip[6] = uint8_t(off >> 8);
	ip[7] = uint8_t(off);
	ip[9] = 4;
	if (plen + IP4_HLEN <= 65534) {
		ip[2] = uint8_t((plen + IP4_HLEN) >> 8);
		ip[3] = uint8_t(plen + IP4_HLEN);
	} else {
		ipseclog(LOG_ERR, "IPv4 ipsec: size exceeds limit: leave ip_len as is (invalid packet)\n");
	}
	const uint16_t id = ip_id++;
	ip[4] = uint8_t(id >> 8);
	ip[5] = uint8_t(id);
	memcpy(ip + 12, sa->sadbe_src + 4, 4);
	memcpy(ip + 16, sa->sadbe_dst + 4, 4);
	ip[8] = 64;
	// Right with inner options too: a 100-byte packet with a 24-byte header becomes 20 outer, 24
	// inner and 76 payload bytes, 120 in all.
	m_pkthdr(m).len += IP4_HLEN;
	return 0;
}

int
ipsec4_protect(mbuf **mp, rt *, void *sav)
{
	if (mp == nullptr || *mp == nullptr)
		panic("null mbuf passed to ipsec4_output");
	auto *sa = static_cast<ipsec_sadb_entry *>(sav);
	mbuf *m = *mp;
	*mp = nullptr;
	if (sa == nullptr) {
		ipsecstat_v4.out_no_sa++;
		m_freem(m);
		return EINVAL;
	}
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		if (ipsec_blob_family(sa->sadbe_src, sa->src_len) != AF_INET_SA) {
			ipseclog(LOG_ERR,
			    "Ipsec4 Output: family mismatched between inner and outer spi=%u\n",
			    unsigned(be32_get(&sa->sadbe_spi)));
			m_freem(m);
			return EAFNOSUPPORT;
		}
		if ((m = ipsec4_splithdr(m)) == nullptr)
			return ENOMEM;
		if (int e = ipsec4_encapsulate(m, sa); e != 0)
			return e;
	}
	// After encapsulation the first buffer is already just the 20-byte outer header, so this
	// changes nothing; for other modes it is the first split.
	if ((m = ipsec4_splithdr(m)) == nullptr)
		return ENOMEM;
	// The transforms take m by value and the same pointer is handed back, so they must keep the
	// first buffer as head of the chain.
	int e;
	if (sa->sadbe_proto == SADB_PROTO_ESP) {
		e = esp4_output(m, sa);
	} else if (sa->sadbe_proto == SADB_PROTO_AH) {
		e = ah4_output(m, sa);
	} else {
		ipseclog(LOG_ERR, "Ipsec4 Output: unknown ipsec protocol %d\n", sa->sadbe_proto);
		m_freem(m);
		return EINVAL;
	}
	if (e != 0)
		return e;
	*mp = m;
	return 0;
}

// Returns 1 when the inner header fits in the packet at off and the outer destination is the SA's
// own. The outer header must have no options, as ipsec4_encapsulate builds it. Only transport mode
// is excluded, so an SA whose mode is left at 0 can pass.
int
ipsec4_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa)
{
	if (nxt != 4 || m_pkthdr(m).len < off + IP4_HLEN || sa->sadbe_mode == SADB_MODE_TRANSPORT)
		return 0;
	if (m->len < IP4_HLEN || (bytes(m)[0] & 0xf) != 5)
		return 0;
	if (ipsec_blob_family(sa->sadbe_dst, sa->dst_len) != AF_INET_SA || sa->dst_len < 8)
		return 0;
	return memcmp(bytes(m) + 16, sa->sadbe_dst + 4, 4) == 0 ? 1 : 0;
}

int
ipsec_invalpcbcacheall()
{
	keydb::key_sp_release_dead_sas();
	return 0;
}

namespace {

void
ipsec_paths_attach(void *)
{
	ipsec4_output_hook = ipsec4_protect;
	ip_esp_input_hook = esp4_input;
	ipsec6_output_trans_hook = ipsec6_protect_trans;
	ipsec6_output_tunnel_hook = ipsec6_protect_tunnel;
	esp6_input_hook = esp6_input;
}

} // namespace

SYSINIT(ipsec_paths_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, ipsec_paths_attach, nullptr);

} // namespace kernel
