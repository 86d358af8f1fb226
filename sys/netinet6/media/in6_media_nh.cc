// Next hops of the IPv6 WAN bindings.

#include "netinet6/media/in6_media_nh.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_pending.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "sys/errno.h"
#include "netinet6/in6_rtb.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

rnh *
in6_media_nhalloc(size_t size, iff *f, int type, const uint8_t *dst, uint16_t plen,
    uint32_t index, rnh_output_t output)
{
	rnh_output_t out;
	switch (type) {
	case RNH_DISCARD: out = ifoutput_discard; break;
	case RNH_REJECT: out = in6_reject_output; break;
	case RNH_UNICAST: out = output; break;
	case RNH_RECEIVE: out = in6_recv_output; break;
	case RNH_BCAST: out = discard_output; break;
	default: return nullptr;
	}
	const bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(size, index, priv);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_output = out;
	nh->rnh_type = uint8_t(type);
	nh->rnh_iff = f;
	nh->rnh_table = f->iff_rtbindex;
	if (dst != nullptr) {
		uint8_t *s = in6_media_nh_of(nh)->mn_sin6;
		s[0] = 28;
		s[1] = AF_INET6_RT;
		unsigned whole = plen / 8, rest = plen % 8;
		memcpy(s + 8, dst, whole);
		if (rest != 0)
			s[8 + whole] = uint8_t(dst[whole] & (0xff << (8 - rest)));
		nh->rnh_addr = s;
	}
	return nh;
}

int
in6_media_shared_nh(iff *f, int op, int type, uint32_t index, in6_own_nh_fn make, rnh **out)
{
	*out = nullptr;
	if (op != 1)
		return EINVAL;
	if (type != RNH_UNICAST)
		return 0;
	return in6_media_own_nh(f, index, make, nullptr, out);
}

int
in6_media_own_nh(iff *f, uint32_t index, in6_own_nh_fn make, const void *ctx, rnh **out)
{
	in6_iff *i6 = in6_iff_of(f);
	if (i6->i6_nh == nullptr) {
		rnh *nh = make(ctx, f, index);
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_refcnt = 1;	// the family's
		nh->rnh_kflags |= RNHKF_REQUESTED;
		i6->i6_nh = nh;
	}
	*out = i6->i6_nh;
	return 0;
}

void
in6_media_nhfree(rnh *nh)
{
	if (iff *f = nh->rnh_iff; f != nullptr && in6_iff_of(f)->i6_nh == nh)
		in6_iff_of(f)->i6_nh = nullptr;
	if (nh->rnh_index != 0)
		rnh_derived_detach(nh->rnh_index);
	in6_media_nhrelease(nh);
}

int
in6_media_labelled_twin(iff *f, rnh *parent, const void *tag, rnh **out)
{
	*out = nullptr;
	if (rnh_derived == nullptr || rnh_derived->inet6_request == nullptr)
		return EOPNOTSUPP;
	return rnh_derived->inet6_request(f, parent, out, tag);
}

int
in6_media_labelled_resolve(rtb *t, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag)
{
	*out = nullptr;
	if (tag == nullptr) {
		const rt_procs *tp = t != nullptr ? t->rtb_rtprocs : nullptr;
		return tp != nullptr && tp->nh_resolve != nullptr ?
		    tp->nh_resolve(t, found, plen, addr, out, tag) : ENOENT;
	}
	if (rnh_derived == nullptr || rnh_derived->inet6_resolve == nullptr)
		return EOPNOTSUPP;
	return rnh_derived->inet6_resolve(t, found, plen, addr, out, tag);
}

int
in6_media_with_twin(int e, iff *f, const void *tag, rnh **out)
{
	if (e != 0 || *out == nullptr || tag == nullptr)
		return e;
	rnh *parent = *out;
	return in6_media_labelled_twin(f, parent, tag, out);
}

} // namespace kernel
