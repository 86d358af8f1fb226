// Which devices may schedule per unit, shared or hierarchically: by
// product and port type.

#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_type_set.h"

#include "net/if_var.h"

namespace kernel {

extern int vlx_product_type;

bool
if_pfe_check_scheduler_legal(const ifd *d)
{
	if ((vlx_product_type >= 16 && vlx_product_type <= 18) ||
	    (vlx_product_type >= 22 && vlx_product_type <= 32))
		return true;
	return pfe_type_in(d->ifd_type, {29, 39, 40, 41, 42, 43, 45, 64, 73, 77, 79, 82, 84, 88, 89, 99});
}

bool
if_pfe_check_shared_scheduler_legal(const ifd *d)
{
	return pfe_type_in(d->ifd_type, {77, 82, 84, 88, 89, 99});
}

bool
if_pfe_check_hier_scheduler_legal(const ifd *d)
{
	return pfe_type_in(d->ifd_type, {82, 84, 99});
}

} // namespace kernel
