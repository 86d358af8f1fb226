#pragma once
// IPv6 on label-switched interfaces: a family with no procedures of its
// own (no next hops, addresses or outputs); only its MTU is kept.

#include "net/if_fambind.h"
#include "net/if_var.h"

namespace kernel {

extern const iff_procs in6_lsi_procs;
[[nodiscard]] int in6_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

} // namespace kernel
