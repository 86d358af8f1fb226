// ISO on label-switched interfaces: the family is configured, with its
// addresses, but offers no next hops and no output (the link table is
// empty: labelled traffic leaves through the label layer).

#include "netiso/iso_lsi.h"

#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint32_t ISO_LSI_MTU_MIN = 64;
// Label-switched devices keep no MTU of their own.
constexpr uint32_t LSI_DEVICE_MTU = 0xffffffff;

uint32_t
family_mtu(uint32_t asked)
{
	return asked != 0 && asked < LSI_DEVICE_MTU ? asked : LSI_DEVICE_MTU;
}

bool
refused(const iff_config_req *rq)
{
	return rq->mtu >= 1 && rq->mtu < ISO_LSI_MTU_MIN;
}

const iso_link_procs iso_lsi_linkprocs = {
    {nullptr, nullptr, iso_rtrequest, nullptr, iso_ifarequest, nullptr, nullptr, nullptr,
	nullptr, nullptr},
    nullptr, nullptr,
};

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (refused(rq))
		return EINVAL;
	if (iff_find(l, AF_ISO_RT) != nullptr)
		return EISCONN;
	return in_iff_config_add(l, &iso_lsi_linkprocs.base, rq, family_mtu(rq->mtu), filter, out,
	    sizeof(iff), AF_ISO_RT);
}

int
change(ifl *, iff *f, const iff_config_req *rq, void *filter)
{
	if (refused(rq))
		return EINVAL;
	in_iff_config_change(f, rq, family_mtu(rq->mtu), filter);
	return 0;
}

void
remove(ifl *, iff *f)
{
	iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

int
iso_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, nullptr};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

namespace {

void
iso_lsi_register(void *)
{
	iff_binding_register_boot(IFF_LINK_LSI, AF_ISO_RT, iso_lsi_iffconfig, "iso_lsi");
}

} // namespace

SYSINIT(iso_lsi_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_lsi_register, nullptr);

} // namespace kernel
