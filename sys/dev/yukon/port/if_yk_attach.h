#pragma once
// The "mykc" controller: its bus resources, its port children and the
// adapter context they share.

#include "dev/yukon/port/if_yk_port.h"
#include "sys/bus.h"

namespace kernel {

struct resource;

struct ykc_softc {
	int unit;
	device_t dev;
	resource *mem;		// memory BAR 0x10
	int mem_rid;
	resource *irq;
	int irq_rid;
	device_t port[2];	// port A and port B
	yk_context ctx;
};

// A port child's instance variable: 0 port A, 1 port B.
struct yk_ivars {
	int index;
};

// The kit's modules at levels 0 and 1 (EIO, printed, when the chip's
// init fails), the yellow LED on, init level 1.
[[nodiscard]] int InitCommonModules(yk_context *c);
// The part of attach that needs no bus, on a context whose register
// window is set: the kit's modules, the chip table, the DMA tags, the
// memory, the chip's settings and the jumbo pool. An error leaves
// nothing allocated.
[[nodiscard]] int yk_controller_setup(yk_context *c);
// Undoes a setup after the driver's initialisation may have run.
void yk_controller_release(yk_context *c);
// Detach in two steps around the children's removal: first the context
// marked detaching, the interrupt masks left by chip and the driver
// un-initialised; then the chip stopped and, unless jumbo buffers are
// still lent out (EBUSY, nothing more released), the LED off, the kit
// de-initialised and the memory and tags freed.
void yk_controller_quiesce(yk_context *c);
[[nodiscard]] int yk_controller_teardown(yk_context *c);
// The chip stopped, and port A's (and in dual-network mode port B's)
// running, link-down and output-busy flags cleared.
void yk_controller_shutdown(yk_context *c);

extern driver_t ykc_driver, yk_driver;

} // namespace kernel
