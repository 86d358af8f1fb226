// ISO on loopback units: the family takes addresses and nothing else; each
// address is a local next hop of the unit's table, the table's primary
// address, which is how the router's own PDUs reach its NSAP.

#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_wan_config.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

const iso_link_procs iso_loop_procs = {
    {nullptr, nullptr, nullptr, nullptr, iso_loop_ifarequest, nullptr, nullptr, nullptr,
	nullptr, nullptr},
    iso_null_output, iso_null_sdl,
};

namespace {

// The loopback carries PDUs of any length.
constexpr uint32_t ISO_LOOP_MTU = 0xffffffff;

uint32_t
family_mtu(uint32_t asked)
{
	return asked != 0 ? asked : ISO_LOOP_MTU;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return iso_p2p_family_add(l, &iso_loop_procs, rq, family_mtu(rq->mtu), filter, false, out);
}

int
change(ifl *, iff *f, const iff_config_req *rq, void *filter)
{
	in_iff_config_change(f, rq, rq->mtu != 0 ? rq->mtu : f->iff_mtu, filter);
	return 0;
}

void
remove(ifl *, iff *f)
{
	iso_p2p_family_remove(f, false);
}

} // namespace

int
iso_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, nullptr};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

namespace {

void
iso_loop_register(void *)
{
	iff_binding_register_boot(IFF_LINK_LOOP, AF_ISO_RT, iso_loop_iffconfig, "iso_loop");
}

} // namespace

SYSINIT(iso_loop_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_loop_register, nullptr);

} // namespace kernel
