// The VPLS layer's procedures for the engine messages (set by that layer).

#include "netpfe/if/if_pfe_vpls.h"

namespace kernel {

const if_pfe_vpls_procs *if_pfe_vpls;

} // namespace kernel
