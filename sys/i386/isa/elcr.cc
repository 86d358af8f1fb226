// The ISA edge/level control register: one bit per IRQ, set for a
// level-triggered line. The 8259 driver reads and writes trigger modes
// through it.

#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "sys/kernel.h"
#include "machine/cpufunc.h"
#include "machine/intr_machdep.h"

namespace kernel {

bool elcr_found;

namespace {

constexpr u_int ELCR_PORT = 0x4d0;
// IRQ 0, 1, 2, 8 and 13 are edge-triggered on every PC.
constexpr u_int ELCR_MASK_FIXED = 0x2107;
u_int elcr_status;

} // namespace

int
elcr_probe()
{
	elcr_status = inb(ELCR_PORT) | (u_int(inb(ELCR_PORT + 1)) << 8);
	if (elcr_status & ELCR_MASK_FIXED)
		return ENXIO;
	if (bootverbose) {
		printf("ELCR Found.  ISA IRQs programmed as:\n");
		for (int i = 0; i < 16; i++)
			printf(" %2d", i);
		printf("\n");
		for (int i = 0; i < 16; i++)
			printf((elcr_status & (1u << i)) ? "  L" : "  E");
		printf("\n");
	}
	if (resource_disabled("elcr", 0))
		return ENXIO;
	elcr_found = true;
	return 0;
}

int
elcr_read_trigger(u_int irq)
{
	return (elcr_status & (1u << irq)) ? INTR_TRIGGER_LEVEL : INTR_TRIGGER_EDGE;
}

// Called with icu_lock held.
void
elcr_write_trigger(u_int irq, int trigger)
{
	u_int status = trigger == INTR_TRIGGER_LEVEL ? elcr_status | (1u << irq) :
	    elcr_status & ~(1u << irq);
	if (status == elcr_status)
		return;
	elcr_status = status;
	if (irq >= 8)
		outb(ELCR_PORT + 1, elcr_status >> 8);
	else
		outb(ELCR_PORT, elcr_status & 0xff);
}

void
elcr_resume()
{
	outb(ELCR_PORT, elcr_status & 0xff);
	outb(ELCR_PORT + 1, elcr_status >> 8);
}

} // namespace kernel
