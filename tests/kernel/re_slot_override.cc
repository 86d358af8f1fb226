// The test image's stand-in for the chassis mastership device, which QEMU
// lacks and which tells a routing engine its slot: with the loader
// variable "debug.re_slotid" set to 0 or 1, product identification's
// answer is replaced by it, before mastership, the serial identifier and
// the host name are set up from the slot. So two of our kernels on one
// internal Ethernet can be the engines of slots 0 and 1, and take the
// TNP addresses and names those slots derive.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

void
re_slot_override(void *)
{
	int slot;
	if (getenv_int("debug.re_slotid", &slot) == 0)
		return;
	if (slot != 0 && slot != 1) {
		printf("selftest: debug.re_slotid %d is not a slot, kept %d\n", slot,
		    int(vlx_re_slotid));
		return;
	}
	vlx_re_slotid = slot;
	printf("selftest: RE slot %d from the loader, TNP address %u\n", slot,
	    iri_tnp_addr_my_re());
}

} // namespace

// After product identification (middle), before the slot's users (last).
SYSINIT(re_slot_override, SI_SUB_CONFIGURE, SI_ORDER_MIDDLE + 1, re_slot_override, nullptr);

} // namespace kernel
