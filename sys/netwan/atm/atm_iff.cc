// Families of ATM units: each family request goes to its family's
// binding on the ATM link type; of the families' information only VPLS
// has any.

#include "netwan/atm/atm_var.h"

#include "net/if_fambind.h"
#include "net/if_var.h"

namespace kernel {

namespace {

constexpr uint8_t AF_VPLS_RT = 50;

} // namespace

int
atm_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return iff_config_dispatch(IFF_LINK_ATM, l, f, op, rq, out, filter);
}

int
atm_iffinfo(int op, iff *f, void *buf, int)
{
	if (f == nullptr || f->iff_af != AF_VPLS_RT || op == 3)
		return 0;
	iff_info_fn fn = iff_info_binding_find(IFF_LINK_ATM, AF_VPLS_RT);
	return fn != nullptr ? fn(op, f, static_cast<uint8_t *>(buf)) : 0;
}

} // namespace kernel
