// IPv4 on PIM decapsulation units: the Register routes, and addresses
// that are only the unit's local addresses (a Register is sent to one).

#include "net/tunnel/if_pimd.h"

#include "netinet/in_loop.h"
#include "netinet/in_procs.h"

namespace kernel {

int
pimd_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_loop_ifa_request(f, op, rq, out, false, true);
}

const iff_procs pimd_iffprocs_v4 = {.rt_proc = pimd_rtrequest, .ifa_proc = pimd_ifarequest};

} // namespace kernel
