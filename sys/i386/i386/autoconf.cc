// Device configuration at start-up: the nexus under the root bus, then the
// probe and attach of the whole tree, then the end of the cold period.

#include "sys/bus.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "isa/isavar.h"
#include "machine/cpufunc.h"
#include "vlx/vlx_bootdev.h"

namespace kernel {

static void
configure_first(void *)
{
	device_add_child(root_bus, "nexus", 0);
}

static void
configure(void *)
{
	enable_intr();
	root_bus_configure();
	// ISA devices without plug-and-play come last, once the rest of the
	// tree has claimed its resources.
	if (isa_bus_device != nullptr)
		isa_probe_children(isa_bus_device);
}

static void
configure_final(void *)
{
	cninit_finish();
	if (bootverbose)
		printf("Device configuration finished.\n");
	vlhost_determine_currbootdev(0);
	cold = 0;
}

SYSINIT(configure1, SI_SUB_CONFIGURE, SI_ORDER_FIRST, configure_first, nullptr);
SYSINIT(configure2, SI_SUB_CONFIGURE, SI_ORDER_THIRD, configure, nullptr);
SYSINIT(configure3, SI_SUB_CONFIGURE, SI_ORDER_ANY, configure_final, nullptr);

} // namespace kernel
