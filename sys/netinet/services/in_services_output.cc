// Packets to a services card: the services header of the next hop (or
// of the family) in front of each packet or fragment, the TTL the card
// takes off again raised by one, and the engines' copy of the header.

#include "netinet/services/in_services.h"

#include "net/if_wan_media.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Builds the services header of a next hop, or of a bare family, and uses it in two ways: in front
// of outgoing packets, and as a copy for the engines. Output entry points meet in output(), which
// takes the family differences from an svc_out_ops table; header building meets in setrewrite(),
// which gathers the inputs of svc_hdr_build(). The engines' copies live in these static buffers,
// one per family, so a later request for the same family overwrites the bytes an earlier caller
// was pointed at.
uint8_t in_rw_buf[SVC_HDR_MAX], in6_rw_buf[SVC_HDR_MAX], tag_rw_buf[SVC_HDR_MAX];

void
setrewrite(int af, rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags)
{
	if (hdr == nullptr)
		return;
	iff *fam = nh != nullptr ? nh->rnh_iff : f;
	ifl *l = fam != nullptr ? fam->iff_ifl : nullptr;
	// Early returns leave *len and *flags as they were, so callers set both to 0 beforehand.
	if (l == nullptr || l->ifl_ifd == nullptr)
		return;
	svc_tail *t = svc_tail_of(fam);
	rnh_service_info info = {};
	const bool cookie = nh != nullptr && rnh_service_get_cookie_info(nh, &info) == 0;
	// A services unit keeps its kind (36, 38, 39) in ifl_encaps and its
	// link encapsulation (52 plain, 58 collector, 59 aggregator, 66 DFC),
	// which picks the header's selector, in the link kind.
	const svc_hdr_in in = {af, l->ifl_ifd->ifd_type, l->ifl_ifd->ifd_pictype, l->ifl_unit,
		l->ifl_linkkind, l->ifl_flags, af == AF_INET_RT ? svc_ifl_options(l) : 0,
		nh != nullptr, nh != nullptr && t != nullptr && nh == t->svc_l2tp_nh,
		cookie ? &info : nullptr};
	const int n = svc_hdr_build(in, hdr, flags);
	if (len != nullptr)
		*len = n;
}

// What differs between the two families on the way out.
struct svc_out_ops {
	int af;
	// 0 when the forwarding step took the packet.
	int (*forward)(rnh *nh, mbuf *m);
	// Non-zero, or *taken, when the output features ended the output.
	int (*features)(iff *f, mbuf *m, int flags, bool *taken);
	// The hop count raised by one unless it is 255; false when the
	// header could not be reached (m freed).
	bool (*raise_ttl)(mbuf **m);
	// The fragments behind the header; m taken.
	int (*fragment)(mbuf *m, int flags, uint32_t mtu, int hdrlen, const uint8_t *hdr,
	    mbuf **chain);
};

int
v4_forward(rnh *nh, mbuf *m)
{
	return ip_forward(nh, m);
}

int
v6_forward(rnh *nh, mbuf *m)
{
	return ip6_forward_check(nh, m, 1, nullptr);
}

int
v4_features(iff *f, mbuf *m, int flags, bool *taken)
{
	int consumed = 0;
	const int e = ip_output_features(f, m, flags, &consumed);
	*taken = consumed != 0;
	return e;
}

int
v6_features(iff *f, mbuf *m, int flags, bool *taken)
{
	// An error without handed comes back as 0 with *taken set: output() then stops and reports
	// success.
	uint8_t handed = 0;
	const int e = ip6_output_features(f, m, uint8_t(flags), &handed);
	*taken = e != 0;
	return handed ? e : 0;
}

bool
v4_raise_ttl(mbuf **mp)
{
	mbuf *m = *mp;
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr)
		return false;
	// The low nibble counts 32-bit words: 0x46 gives 6 * 4 = 24 bytes, which must be contiguous
	// before the checksum runs over them.
	const int hl = (m->data[0] & 0x0f) * 4;
	if (m->len < hl && (m = m_pullup(m, hl)) == nullptr)
		return false;
	*mp = m;
	auto *ip = reinterpret_cast<uint8_t *>(m->data);
	// 255 stays, since one more would wrap the byte to 0. The checksum covers the TTL and has to
	// follow the change.
	if (ip[8] != 255) {
		ip[8]++;
		ip_header_cksum(ip);
	}
	return true;
}

bool
v6_raise_ttl(mbuf **mp)
{
	mbuf *m = *mp;
	if (m->len < 40 && (m = m_pullup(m, 40)) == nullptr)
		return false;
	*mp = m;
	// Byte 7 is the hop limit; the IPv6 header has no checksum to redo.
	auto *ip6 = reinterpret_cast<uint8_t *>(m->data);
	if (ip6[7] != 255)
		ip6[7]++;
	return true;
}

int
v4_fragment(mbuf *m, int flags, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	return ip_fragment(m, flags, int(mtu), hdrlen, hdr, chain);
}

int
v6_fragment(mbuf *m, int, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	const int e = ip6_fragment(m, mtu, hdrlen, hdr, chain);
	// ip6_fragment leaves the original with its caller; freeing it here on success and failure
	// alike keeps the table's rule that m is taken.
	m_freem(m);
	return e;
}

constexpr svc_out_ops V4_OUT = {AF_INET_RT, v4_forward, v4_features, v4_raise_ttl, v4_fragment};
constexpr svc_out_ops V6_OUT = {AF_INET6_RT, v6_forward, v6_features, v6_raise_ttl,
	v6_fragment};

uint32_t
word1(const uint8_t *hdr)
{
	return be32_get(hdr + 4);
}

void
mark_internal(mbuf *m, const ifl *l)
{
	if (l->ifl_unit == SVC_UNIT_INTERNAL)
		m->flags |= M_PROTO1 | M_PROTO2;
}

int
output(const svc_out_ops &ops, rnh *nh, mbuf *m, int flags, int use_idx, iff *given)
{
	iff *f = nh != nullptr ? nh->rnh_iff : given;
	if (f == nullptr || f->iff_ifl == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	// From here a non-zero result means m is gone, so it is returned without a free.
	if (int e = in_media_down_check(f, m, false))
		return e;
	if ((flags & 1) && nh != nullptr && ops.forward(nh, m) == 0)
		return 0;
	bool taken = false;
	if (int e = ops.features(f, m, flags, &taken); e != 0 || taken)
		return e;
	ifl *l = f->iff_ifl;
	ifd *d = l->ifl_ifd;
	uint8_t hdr[SVC_HDR_MAX] = {};
	int len = 0;
	uint8_t cflags = 0;
	setrewrite(ops.af, nh, f, hdr, &len, &cflags);
	// Flag 2 of the cookie or the no-cookie mark asks for the raise. It comes before fragmentation
	// so that the fragments inherit the new TTL. On failure m is already freed.
	if (((cflags & 2) || (word1(hdr) & SVC_W1_NOCOOKIE)) && !ops.raise_ttl(&m))
		return ENOBUFS;
	// Read the packet's lookup index now: both branches below overwrite it with the unit's own.
	const uint32_t index = use_idx ? m_pkthdr(m).lookup_ifl_index : l->ifl_index;
	svc_hdr_set_index(hdr, index);
	uint32_t bytes = 0, packets = 0;
	int e;
	// The services header is not counted against the MTU: with an MTU of 1500, a 1500-byte packet
	// goes out whole, as 1508 bytes behind an 8-byte header.
	if (uint32_t(m_pkthdr(m).len) > f->iff_mtu) {
		mark_internal(m, l);
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		mbuf *chain = nullptr;
		if ((e = ops.fragment(m, flags, f->iff_mtu, len, hdr, &chain)) != 0)
			return e;
		for (mbuf *x = chain; x != nullptr; x = x->nextpkt) {
			mark_internal(x, l);
			m_pkthdr(x).lookup_ifl_index = l->ifl_index;
			bytes += uint32_t(m_pkthdr(x).len);
			packets++;
		}
		e = ip_flush(chain, 0, wan_device_output, d);
	} else {
		// Replaces the direction svc_hdr_build() chose, and must precede the prepend. Code 2 sits
		// in bits 24 and 25, so it reads 0x02000000 in the second word.
		if (ops.af == AF_INET_RT && svc_ifl_options(l) == 1)
			svc_hdr_set_direction(hdr, 2);
		if ((m = wan_hdr_prepend(m, hdr, len, 0)) == nullptr)
			return ENOBUFS;
		mark_internal(m, l);
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		bytes = uint32_t(m_pkthdr(m).len);
		packets = 1;
		e = wan_device_output(d, m);
	}
	// Counted on success alone: when ip_flush reports an error, the whole chain goes uncounted.
	if (e == 0)
		in_media_count(l, bytes, packets);
	return e;
}

// The engines' rewrite of a next hop into the family's static buffer.
int
getrewrite(int af, rnh *nh, iff *f, void *out, uint8_t *buf)
{
	if (out == nullptr)
		return 0;
	int len = 0;
	// If setrewrite() returns early, buf keeps its older bytes and the length is 0, so callers
	// must go by the length. The interface index is not filled in here.
	setrewrite(af, nh, f, buf, &len, nullptr);
	*static_cast<const uint8_t **>(out) = buf;
	return len;
}

} // namespace

void
in_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags)
{
	setrewrite(AF_INET_RT, nh, f, hdr, len, flags);
}

void
in6_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags)
{
	setrewrite(AF_INET6_RT, nh, f, hdr, len, flags);
}

void
tag_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags)
{
	setrewrite(AF_TAG_RT, nh, f, hdr, len, flags);
}

int
in_services_tesca_setrewrite(rnh *nh, iff *f, uint8_t *buf)
{
	uint8_t hdr[SVC_HDR_MAX] = {};
	int len = 0;
	in_services_setrewrite(nh, f, hdr, &len, nullptr);
	// Copies just the bytes built: after an 8-byte header, bytes 8 to 11 of buf stay untouched.
	__builtin_memcpy(buf, hdr, size_t(len));
	if (len != 0 && f != nullptr && f->iff_ifl != nullptr)
		svc_hdr_set_index(buf, f->iff_ifl->ifl_index);
	return len;
}

bool
svc_redirects(const ifl *l)
{
	return l != nullptr && (svc_ifl_options(l) != 0 ||
	    (l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == SVC_PT_TESCA));
}

int
in_services_getrewrite(rnh *nh, int kind, void *out)
{
	// Cleared first, so that each refusal below returns 0 with a null pointer.
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = nullptr;
	if (kind != 2 || nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	if (nh->rnh_type != RNH_LOCAL)
		return getrewrite(AF_INET_RT, nh, nullptr, out, in_rw_buf);
	// A local address the card redirects: the family's own header.
	const auto *r = static_cast<const rt *>(nh->rnh_link);
	// The interface comes from the route's index, not from the next hop's own family.
	ifl *l = r != nullptr ? ifl_by_index(r->rt_ifindex) : nullptr;
	if (l == nullptr)
		return 0;
	if (!svc_redirects(l)) {
		kern_log(LOG_ERR, "%s: redirect not set on ifl\n", "in_services_getrewrite");
		return 0;
	}
	iff *f = iff_find(l, AF_INET_RT);
	if (f == nullptr)
		return 0;
	// Passing no next hop leaves out any cookie and shows in the header: on a tesca port without
	// options or the L2TP flag, an ordinary unit gets control byte 0xbb instead of 0x83.
	return getrewrite(AF_INET_RT, nullptr, f, out, in_rw_buf);
}

namespace {

// The engines' rewrite of a next hop of family af: kind 2 only.
int
nh_getrewrite(int af, rnh *nh, int kind, void *out, uint8_t *buf)
{
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = nullptr;
	if (kind != 2 || nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	return getrewrite(af, nh, nullptr, out, buf);
}

} // namespace

int
in6_services_getrewrite(rnh *nh, int kind, void *out)
{
	return nh_getrewrite(AF_INET6_RT, nh, kind, out, in6_rw_buf);
}

int
tag_services_getrewrite(rnh *nh, int kind, void *out)
{
	return nh_getrewrite(AF_TAG_RT, nh, kind, out, tag_rw_buf);
}

int
in_services_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	// Packets for a local address go up to IP input and get no header, though the engines can
	// obtain one for the same next hop.
	if (nh->rnh_type == RNH_LOCAL)
		return ip_input(nh, m, flags);
	return output(V4_OUT, nh, m, flags, 0, nullptr);
}

int
in6_services_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return output(V6_OUT, nh, m, flags, 0, nullptr);
}

int
in_services_moutput(iff *f, mbuf *m, rnh *)
{
	// Without a next hop there is no cookie, and flags of 0 skip the forwarding step.
	return output(V4_OUT, nullptr, m, 0, 0, f);
}

int
in6_services_moutput(iff *f, mbuf *m, rnh *)
{
	return output(V6_OUT, nullptr, m, 0, 0, f);
}

int
in_services_rnhoutput_internal(rnh *nh, mbuf *m, int flags, int use_idx, iff *f)
{
	// A non-zero use_idx puts the packet's lookup index in the header instead of the unit's; f
	// counts only when nh is null.
	return output(V4_OUT, nh, m, flags, use_idx, f);
}

int
in6_services_rnhoutput_internal(rnh *nh, mbuf *m, int flags, int use_idx, iff *f)
{
	return output(V6_OUT, nh, m, flags, use_idx, f);
}

} // namespace kernel
