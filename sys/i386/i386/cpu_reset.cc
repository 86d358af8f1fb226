// Resetting the board: the keyboard controller's reset line first, then a
// triple fault (an empty interrupt table and a breakpoint) if that failed.

#include "sys/types.h"
#include "machine/cpufunc.h"
#include "machine/md_shutdown.h"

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

void
cpu_reset()
{
	disable_intr();
	outb(KBC_STATUS, KBC_PULSE_RESET);
	cpu_spinwait_us(100000);
	static const struct __attribute__((packed)) {
		uint16_t limit;
		uint32_t base;
	} null_idt = {0, 0};
	lidt(&null_idt);
	__asm__ __volatile__("int3");
	halt_forever();
}

} // namespace kernel
