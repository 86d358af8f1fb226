// The bundles' IPv6 procedures (in6_bundle.h).

#include "netinet6/media/in6_bundle.h"

#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/media/in_media.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

const in6_bundle_kind &
kind_of(const iff *f)
{
	return *reinterpret_cast<const in6_bundle_kind *>(f->iff_proc);
}

int
ipv6_fragment(mbuf *m, int, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	const int e = ip6_fragment(m, mtu, hdrlen, hdr, chain);
	m_freem(m);
	return e;
}

rnh *
unicast_nh(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index, size_t size)
{
	return in6_media_nhalloc(size, f, RNH_UNICAST, dst, plen, index, in6_bundle_rnhoutput);
}

rnh *
dest_nhalloc(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	return unicast_nh(f, dst, plen, index, sizeof(in6_media_nh));
}

rnh *
shared_nh(const void *, iff *f, uint32_t index)
{
	rnh *nh = unicast_nh(f, nullptr, 0, index, sizeof(rnh));
	if (nh != nullptr)
		rnh_attach(nh);
	return nh;
}

} // namespace

int
in6_bundle_send_packet(iff *f, mbuf *m, int flags)
{
	uint8_t handed = 0;
	const int r = ip6_output_features(f, m, uint8_t(flags), &handed);
	if (handed)
		return r;
	if (r != 0)
		return 0;
	const in6_bundle_kind &k = kind_of(f);
	// A multilink device fragments on its own links: the packet goes whole.
	const bool whole = wan_kind_of(f->iff_ifl->ifl_ifd) == WAN_ML;
	return in_media_cookie_out(f, m, AF_INET6_RT, 0, k.builder(f->iff_ifl), k.rcvidx, whole,
	    ipv6_fragment);
}

int
in6_bundle_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = in6_media_down(f, m, in6_down_bundle))
		return e;
	if ((flags & 1) && ip6_forward_check(nh, m, 1, nullptr) == 0)
		return 0;
	return in6_bundle_send_packet(f, m, flags);
}

int
in6_bundle_moutput(iff *f, mbuf *m, rnh *)
{
	if (int e = in6_media_down(f, m, in6_down_p2p))
		return e;
	return in6_bundle_send_packet(f, m, 0);
}

int
in6_bundle_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	return in6_media_with_twin(in6_media_shared_nh(f, op, type, index, shared_nh, out), f, tag,
	    out);
}

int
in6_bundle_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_p2p_ops ops = {dest_nhalloc};
	return in6_p2p_ifarequest(&ops, f, op, rq, out);
}

const iff_procs &in6_mlppp_procs = in6_mlppp_kind.procs;
const iff_procs &in6_mfr_procs = in6_mfr_kind.procs;

int
in6_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&in6_mlppp_kind.member, l, f, op, rq, out, filter);
}

int
in6_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&in6_mfr_kind.member, l, f, op, rq, out, filter);
}

} // namespace kernel
