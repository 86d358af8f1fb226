// IPv4 on vp units. The forwarding engine writes the real link header
// over the 18 zero bytes every unicast packet carries; packets marked
// for its layer-3 output go without them.

#include "netinet/media/in_vp.h"

#include "net/route/route_families.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_config.h"
#include "net/if_wan_media.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

const uint8_t vp_hdr[18] = {};

const iff_procs in_vp_procs = {nullptr, in_vp_unnum_nexthop, nullptr, nullptr, in_vp_ifarequest,
    in_media_nhfree, in_vp_getrewrite, nullptr, nullptr, nullptr};

namespace {

constexpr int VP_HDR_LEN = sizeof vp_hdr;
constexpr uint16_t VP_RT_FLAGS = 0x200;
constexpr uint16_t VP_IFA_FLAGS = 0x513;

const in_media_ifa_member vp_member = {in_vp_rnhoutput, VP_RT_FLAGS, VP_IFA_FLAGS, nullptr, false,
    false};

uint32_t
vp_mtu(const ifl *l)
{
	const uint32_t mtu = wan_ifd_mtu(l->ifl_ifd);
	return mtu > VP_HDR_LEN ? mtu - VP_HDR_LEN : 0;
}

uint32_t
word(const ifa_req *rq, int i)
{
	if (rq->a[i].addr == nullptr || rq->a[i].len == 0)
		return 0xdeadbeef;
	return be32_get(rq->a[i].addr);
}

} // namespace

rnh *
in_vp_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a)
{
	rnh_output_t output;
	switch (kind) {
	case RNH_UNICAST:
		output = in_vp_rnhoutput;
		break;
	case RNH_RECEIVE:
		output = in_recv_output;
		break;
	case RNH_BCAST:
		output = in_bmcast_output;
		break;
	default:
		return nullptr;
	}
	rnh *nh = in_media_nhalloc(output, uint8_t(kind), f, dst, index, a);
	if (nh != nullptr)
		rnh_attach(nh);
	return nh;
}

int
in_vp_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, true, &e))
		return e;
	const int hdrlen = (m->flags & M_PFE_L3OUT) ? 0 : VP_HDR_LEN;
	return in_media_send(f, m, flags, vp_hdr, hdrlen, false);
}

int
in_vp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *, rnh **out)
{
	return in_media_unnum_nexthop(f, op, type, index, in_vp_rnhoutput, out);
}

int
in_vp_getrewrite(rnh *nh, int kind, void *out)
{
	if (kind != 0 || nh->rnh_type != RNH_UNICAST)
		return 0;
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = vp_hdr;
	return VP_HDR_LEN;
}

int
in_vp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	int e = in_media_ifarequest(vp_member, f, op, rq, out);
	if ((op == 1 || op == 3) && rq != nullptr && f->iff_ifl != nullptr) {
		timeval now;
		getmicrotime(&now);
		kern_log(LOG_DEBUG, "%3ld.%06ld %s: ifa request op %d local %08x/%d dest %08x/%d "
		    "cfplen %d; err = %d.\n", long(now.tv_sec % 1000), long(now.tv_usec),
		    f->iff_ifl->ifl_ifd->ifd_name, op, word(rq, 0), int(rq->a[0].len), word(rq, 1),
		    int(rq->a[1].len), int(rq->word), e);
	}
	return e;
}

namespace {

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return in_iff_config_add(l, &in_vp_procs, rq, vp_mtu(l), filter, out);
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	return in_wan_config_apply(f, vp_mtu(l), in_iff_config_flags(rq->flags, f->iff_flags),
	    filter, rq->change != 0);
}

void
remove(ifl *, iff *f)
{
	(void)in_media_family_delete(f);
}

} // namespace

int
in_vp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
