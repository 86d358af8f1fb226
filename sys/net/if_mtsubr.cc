// Multicast tunnels: the software device "mtun" from the module's load.
// Their units (a GRE header to a group, routes the routing daemon adds to
// take the group's packets back) are not made yet: every unit and family
// request is refused.

#include "net/if_mt.h"

#include "net/if_tunnel_unit.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

ifd *mt_dev;

int
mt_iflconfig(ifd *, ifl *, int, const void *, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	return EOPNOTSUPP;
}

int
mt_iffconfig(ifl *, iff *, int, const void *, iff **out, void *)
{
	if (out != nullptr)
		*out = nullptr;
	return EOPNOTSUPP;
}

namespace {

ifd mt_software;

void
mt_initialize(void *)
{
	if ((mt_dev = tun_soft_attach(&mt_software, "mtun", 0, mt_iflconfig, mt_iffconfig)) ==
	    nullptr)
		panic("mt_initialize can't attach");
}

} // namespace

int
if_mt_modevent(module_t, int event, void *)
{
	return tun_modevent("if_mt", event, mt_initialize);
}

namespace {

moduledata_t if_mt_mod = {"if_mt", if_mt_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_mt, if_mt_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
