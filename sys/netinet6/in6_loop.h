#pragma once
// IPv6 on loopback units: the family has an address request and nothing
// else; its addresses are local next hops of the unit's table, with no
// destination route, which is how the router's own sockets reach ::1.

#include "net/if_fambind.h"
#include "net/if_var.h"

namespace kernel {

extern const iff_procs in6_loop_procs;

// Address requests: 1 add, 2 change flags, 3 delete, 4 get, 5 get-next;
// 22 for a malformed request, 48 for an address present, 2 for one
// missing, 12 without memory, 45 for another operation.
[[nodiscard]] int in6_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// Family configurations (1 add, 2 change, 3 delete; others 45).
[[nodiscard]] int in6_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

} // namespace kernel
