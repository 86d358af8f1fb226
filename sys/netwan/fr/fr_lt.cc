// Frames of frame-relay logical-tunnel units take the frame-relay receive
// path.

#include "netpfe/if/if_lt.h"
#include "netwan/fr/fr_var.h"
#include "sys/kernel.h"

namespace kernel {

namespace {

void
fr_lt_boot(void *)
{
	lt_fr_input = fr_input;
}

} // namespace

SYSINIT(fr_lt, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, fr_lt_boot, nullptr);

} // namespace kernel
