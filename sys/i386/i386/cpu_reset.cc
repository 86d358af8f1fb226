// Resetting the board: the Geode's own reset register, then the keyboard
// controller's reset line, and a triple fault if neither worked.

#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/md_shutdown.h"
#include "machine/md_var.h"
#include "machine/pmap.h"

namespace kernel {

static constexpr u_int KBC_STATUS = 0x64;
static constexpr u_char KBC_PULSE_RESET = 0xfe;
// Reads of an unused port take about a microsecond on the ISA bus.
static constexpr u_int DELAY_PORT = 0x80;

void
cpu_spinwait_us(unsigned us)
{
	while (us-- > 0)
		(void)inb(DELAY_PORT);
}

[[noreturn]] static void
cpu_reset_real()
{
	if (cpu == CPU_GEODE1100) {
		// Bus 0, device 18, function 0, register 0x44: the chip's reset.
		outl(0xcf8, 0x80009044u);
		outl(0xcfc, 0xf);
	}
	outb(KBC_STATUS, KBC_PULSE_RESET);
	DELAY(500000);
	printf("Keyboard reset did not work, attempting CPU shutdown\n");
	DELAY(1000000);
	// With no page directory the next fetch faults, and so does every
	// fault after it: the processor shuts down and the board resets.
	bzero(reinterpret_cast<void *>(PTD), PAGE_SIZE);
	invltlb();
	for (;;)
		;
}

void
cpu_reset()
{
	cpu_reset_real();
}

} // namespace kernel
