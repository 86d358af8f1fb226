#pragma once
// IPv6 on the GRE and IP-IP units.

#include "net/if_fambind.h"

namespace kernel {

// The IPv6 family of a GRE or IP-IP unit (the tunnel link's binding for
// family 28): 1 add, 2 change, 3 delete; a requested MTU from 1 to 67 is
// refused (22), another family's request too (43).
int in6_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

} // namespace kernel
