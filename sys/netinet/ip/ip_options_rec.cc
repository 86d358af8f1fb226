// Option records of the socket interfaces: their checks, their storage in
// an mbuf and the reversal of a received source route for a reply.

#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"

#include "netinet/in_pending.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "netinet/in_rtable.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

ip_optrec
rec_head(const uint8_t *record)
{
	ip_optrec h;
	memcpy(&h, record, sizeof h);
	return h;
}

bool
is_source_route(uint8_t type)
{
	return type == IPOPT_LSRR || type == IPOPT_SSRR;
}

} // namespace

int
ip_invertoptions(uint8_t *record, uint8_t *options)
{
	ip_optrec h = rec_head(record);
	uint8_t *o = options != nullptr ? options : record + sizeof h;
	int n = h.ior_len;
	h.ior_srpos = 0;
	for (int off = 0, len; (len = ip_opt_len(o, off, n)) > 0; off += len) {
		if (!is_source_route(o[off]) || len < 3)
			continue;
		uint8_t *sr = o + off;
		int last = len - 4;
		int first = 3;
		if (last >= first)
			first += (last - first) % 4;
		sr[2] = uint8_t(first + 1);
		if (last < first)
			continue;
		h.ior_srpos = uint16_t(off + last);
		// The final destination stays for the caller to exchange with the
		// header's; the hops before it are reversed.
		for (int a = first, b = last - 4; a < b; a += 4, b -= 4) {
			uint8_t tmp[4];
			memcpy(tmp, sr + a, 4);
			memcpy(sr + a, sr + b, 4);
			memcpy(sr + b, tmp, 4);
		}
	}
	memcpy(record, &h, sizeof h);
	return 0;
}

mbuf *
ip_saveoptions(const uint8_t *record, const uint8_t *bytes, mbuf *m, int wait, int invert)
{
	ip_optrec h = rec_head(record);
	if (h.ior_len == 0 || h.ior_len + sizeof h > size_t(MLEN)) {
		// Nothing to keep, or more than one buffer holds: the old record
		// goes either way.
		if (m != nullptr)
			m_free(m);
		return nullptr;
	}
	if (m == nullptr && (m = m_get(wait, MT_SOOPTS)) == nullptr)
		return nullptr;
	m->data = m_storage(m);
	memcpy(m->data, &h, sizeof h);
	memcpy(m->data + sizeof h, bytes != nullptr ? bytes : record + sizeof h, h.ior_len);
	m->len = int32_t(h.ior_len + sizeof h);
	if (invert)
		(void)ip_invertoptions(mtod<uint8_t *>(m), nullptr);
	return m;
}

int
ip_checkoptions(const uint8_t *record, const uint8_t *bytes)
{
	ip_optrec h = rec_head(record);
	const uint8_t *o = bytes != nullptr ? bytes : record + sizeof h;
	int n = h.ior_len, x = h.ior_srpos;
	if (n == 0)
		return x == 0 ? 0 : EINVAL;
	// A header holds at most 40 option bytes: a longer list could never
	// be sent.
	if (n % 4 != 0 || n > IP_MAXOPTLEN || (x != 0 && n < x + 4))
		return EINVAL;
	bool seen_sr = false;
	for (int off = 0; off < n;) {
		int len = ip_opt_len(o, off, n);
		if (len == 0)
			break;
		if (len < 0)
			return EINVAL;
		const uint8_t *p = o + off;
		if (p[0] == IPOPT_RR && (len < 3 || p[2] < 4))
			return EINVAL;
		if (is_source_route(p[0])) {
			if (seen_sr || len < 3 || p[2] < 4 || p[2] > 7)
				return EINVAL;
			seen_sr = true;
			int start = p[2] - 1;
			if (len < start || (len - start) % 4 != 0)
				return EINVAL;
			if (len > start) {
				if (x != 0 && off + len != x + 4)
					return EINVAL;
			} else if (x != 0) {
				return EINVAL;
			}
		}
		off += len;
	}
	// An offset without a route to point into would move a byte of some
	// other option into the destination.
	if (!seen_sr && x != 0)
		return EINVAL;
	return 0;
}

int
ip_checkopts(const uint8_t *record)
{
	ip_optrec h = rec_head(record);
	const uint8_t *o = record + sizeof h;
	int n = h.ior_len;
	if (n < 4 || n > IP_MAXOPTLEN || n % 4 != 0)
		return EINVAL;
	int last = -1;		// offset of the route's final address
	bool seen_sr = false;
	for (int off = 0; off < n;) {
		int len = ip_opt_len(o, off, n);
		if (len == 0)
			break;
		if (len < 0)
			return EMSGSIZE;
		const uint8_t *p = o + off;
		if (is_source_route(p[0])) {
			if (seen_sr || len % 4 != 3 || p[2] != 4)
				return EINVAL;
			seen_sr = true;
			for (int a = 3; a + 4 <= len; a += 4)
				if (p[a] > 223)
					return EADDRNOTAVAIL;
			if (len > 3)
				last = off + len - 4;
		}
		off += len;
	}
	if (h.ior_srpos != (last < 0 ? 0 : last))
		return EINVAL;
	return 0;
}

} // namespace kernel
