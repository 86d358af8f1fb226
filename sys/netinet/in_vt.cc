// IPv4 on virtual-tunnel units, and the next hop and rewrite every
// family of those units shares. Under the network lock.

#include "netinet/in_vt.h"

#include "net/if_fambind.h"
#include "net/if_famnh.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_wan_media.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_config.h"
#include "netinet6/media/in6_media_iff.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr auto in_vt_nhfree = in_media_nhfree;

const iff_procs in_vt_iffprocs = {nullptr, in_vt_nhrequest, nullptr, nullptr, nullptr,
    in_vt_nhfree, vpn_tun_getrewrite, nullptr, nullptr, nullptr};

const char *
nh_error_text(int e)
{
	switch (e) {
	case ENOMEM: return "Cannot allocate memory";
	case EINVAL: return "Invalid argument";
	default: return "Unknown error";
	}
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (int e = in_iff_config_add(l, &in_vt_iffprocs, rq, vpn_tun_mtu(l), filter, out))
		return e;
	vpn_tun_family_nh(*out, "in_vt_iffconfig");
	return 0;
}

int
change(ifl *, iff *f, const iff_config_req *rq, void *filter)
{
	// The request's words replace the family's whole; the MTU stays.
	return in_wan_config_apply(f, f->iff_mtu, in_iff_config_flags(rq->flags, 0), filter,
	    false);
}

void
remove(ifl *, iff *f)
{
	(void)in_media_family_delete(f);
}

} // namespace

uint32_t
vpn_tun_mtu(const ifl *l)
{
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
	return dev != 0 ? dev : IF_TUNNEL_NO_MTU;
}

int
vpn_tun_nh_alloc(iff *f, uint32_t index, int type, rnh **out)
{
	static constexpr iff_nh_kind v4 = {AF_INET_RT, 0, nullptr, nullptr};
	static constexpr iff_nh_kind v6 = {AF_INET6_RT, 0, nullptr, nullptr};
	*out = nullptr;
	if (type != RNH_UNICAST)
		return EINVAL;
	// Each family record keeps its own next hop behind its base.
	if (f->iff_af == AF_INET6_RT)
		return iff_nh_get(f, &in6_iff_of(f)->i6_nh, v6, index, discard_output, out);
	return iff_nh_get(f, &reinterpret_cast<in_iff *>(f)->ii_nh, v4, index, discard_output, out);
}

int
vpn_tun_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (iff_nh_op_bad(op))
		return EINVAL;
	// Labelled next hops of the family's only pop toward the customer.
	if (tag != nullptr)
		return in_media_labelled_request(vpn_tun_nhrequest, f, op, type, index, nullptr, tag,
		    out, true);
	if (type != RNH_UNICAST)
		return 0;
	return vpn_tun_nh_alloc(f, index, type, out);
}

void
vpn_tun_family_nh(iff *f, const char *who)
{
	rnh *nh = nullptr;
	// The family keeps the next hop; the caller's reference goes.
	if (int e = vpn_tun_nh_alloc(f, 0, RNH_UNICAST, &nh))
		kern_log(LOG_ERR, "%s(): error %s during NH creation\n", who, nh_error_text(e));
	else
		rnh_unref(nh);
}

int
vpn_tun_getrewrite(rnh *nh, int path, void *out)
{
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = nullptr;
	if (path != 2)
		return 0;
	// The engines' path: the unit's own tunnel cookie, then its peer's.
	ifl *l = nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
	const if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr)
		return 0;
	static uint8_t rw[4];
	be16_put(rw, c->tc_decap_cookie);
	be16_put(rw + 2, c->tc_encap_cookie);
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = rw;
	return int(sizeof rw);
}

int
in_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove};
	return in_wan_iffconfig_inet(ops, l, f, op, rq, out, filter);
}

int
vpn_tun_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return iff_binding_dispatch(IFF_LINK_VT, l, f, op, rq, out, filter);
}

namespace {

void
in_vt_register(void *)
{
	iff_binding_register_boot(IFF_LINK_VT, AF_INET_RT, in_vt_iffconfig, "in_vt");
}

} // namespace

SYSINIT(in_vt_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_vt_register, nullptr);

} // namespace kernel
