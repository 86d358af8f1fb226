// The MPLS family on virtual-tunnel and label-switched units: records
// with no next hops of their own, the first with the device's MTU, the
// second bounded to what the engines' label-switched path carries.

#include "nettag/tag_tunnel.h"

#include "nettag/tag_member.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/in_vt.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

// Binds the MPLS family to the two kinds of unit through one add, change and remove table each,
// which in_wan_binding turns into the exported configuration functions. Adds pick an MTU, create
// the record through in_iff_config_add and then announce it with tag_iffadd; both kinds share one
// removal. Label-switched next hops are made apart from this, by tag_lsi_nhrequest checking the
// parent and tag_lsi_nhalloc building on it.
const iff_procs tag_vt_procs = {.nh_resolve = tag_vt_nhresolve, .nh_request = tag_vt_nhR,
    .nh_free = tag_vt_nhfree, .getrewrite = vpn_tun_getrewrite};
const iff_procs tag_lsi_procs = {};

namespace {

constexpr uint32_t LSI_MAX_UNIT = 32767;
constexpr uint32_t LSI_MTU_MAX = 4458;

int
added(ifl *l, int error)
{
	// A failed add has no family to announce, so its error passes straight through.
	if (error == 0)
		tag_iffadd(l);
	return error;
}

int
vt_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return added(l, in_iff_config_add(l, &tag_vt_procs, rq, vpn_tun_mtu(l), filter, out,
	    sizeof(iff), AF_TAG_RT));
}

int
vt_change(ifl *, iff *, const iff_config_req *, void *)
{
	return EOPNOTSUPP;
}

void
remove(ifl *, iff *f)
{
	// False skips the PPP cleanup; f is detached and freed here, so it must not be used
	// afterwards.
	tag_wan_family_remove(f, false);
}

// Label-switched devices may give no MTU: no limit then.
uint32_t
lsi_dev_mtu(const ifl *l)
{
	const uint32_t d = wan_ifd_mtu(l->ifl_ifd);
	return d != 0 ? d : 0xffffffff;
}

uint32_t
lsi_default_mtu(const ifl *l)
{
	const uint32_t d = lsi_dev_mtu(l);
	return d < LSI_MTU_MAX ? d : LSI_MTU_MAX;
}

int
lsi_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	if (l->ifl_unit > LSI_MAX_UNIT)
		return EOPNOTSUPP;
	const uint32_t d = lsi_dev_mtu(l);
	// The 4458 bound applies only to the default: with a device MTU of 9192, a request of 0 gives
	// 4458, 6000 stays 6000 and 10000 gives 9192.
	const uint32_t mtu = rq->mtu == 0 ? lsi_default_mtu(l) : rq->mtu < d ? rq->mtu : d;
	return added(l,
	    in_iff_config_add(l, &tag_lsi_procs, rq, mtu, filter, out, sizeof(iff), AF_TAG_RT));
}

int
lsi_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	// Unlike on add, a request above the device's MTU takes the default: 10000 on a 9192 device
	// gives 4458.
	const uint32_t mtu = rq->mtu == 0 || rq->mtu > lsi_dev_mtu(l) ? lsi_default_mtu(l) : rq->mtu;
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    false);
}

constexpr in_wan_config_ops vt_ops = {vt_add, vt_change, remove, nullptr};
constexpr in_wan_config_ops lsi_ops = {lsi_add, lsi_change, remove, nullptr};

} // namespace

const iff_config_fn tag_vt_iffconfig = in_wan_binding<vt_ops>;
const iff_config_fn tag_lsi_iffconfig = in_wan_binding<lsi_ops>;

int
tag_lsi_nhalloc(rnh *parent, const void *tag, rnh **out)
{
	// Every failure of the shared allocator is reported as ENOMEM, whatever its own code.
	if (tag_member_nhalloc(parent, static_cast<const uint8_t *>(tag), AF_INET, nullptr, 0,
	    discard_output, out) != 0)
		return ENOMEM;
	return 0;
}

int
tag_lsi_nhrequest(iff *, rnh *parent, rnh **out, const void *tag)
{
	*out = nullptr;
	if (parent == nullptr || tag == nullptr || parent->rnh_type != RNH_UNICAST)
		return EINVAL;
	return tag_lsi_nhalloc(parent, tag, out);
}

} // namespace kernel
