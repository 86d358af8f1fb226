// The SCB reset pulses of the boards: each drives the line to reset, waits,
// and gives the line its old level back.

#include "vlx/vlx_scb.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/types.h"

namespace kernel {

namespace {

constexpr u_int KASSO_BOARD_INDEX = 0x55, KASSO_BOARD_DATA = 0x56;
constexpr uint8_t KASSO_SCB_REG = 0x40, KASSO_SCB_RESET = 0x40;
constexpr u_int LUMET_SCB_PORT = 0x4036;
constexpr uint8_t LUMET_SCB_LINE = 0x40;
constexpr u_int FORCE_INDEX = 0x100, FORCE_DATA = 0x101;
constexpr uint8_t FORCE_SCB_REG = 7, FORCE_SCB_LINE = 0x20;

} // namespace

int
re_kasso_scb_restart()
{
	outb(KASSO_BOARD_INDEX, KASSO_SCB_REG);
	uint8_t old = inb(KASSO_BOARD_DATA);
	outb(KASSO_BOARD_DATA, uint8_t(old | KASSO_SCB_RESET));
	DELAY(100);
	outb(KASSO_BOARD_INDEX, KASSO_SCB_REG);
	outb(KASSO_BOARD_DATA, old);
	return 0;
}

int
re_lumet_scb_restart()
{
	uint8_t v = inb(LUMET_SCB_PORT);
	outb(LUMET_SCB_PORT, uint8_t(v & ~LUMET_SCB_LINE));
	DELAY(100);
	outb(LUMET_SCB_PORT, uint8_t(v | LUMET_SCB_LINE));
	return 0;
}

int
re_varne_scb_restart()
{
	outb(FORCE_INDEX, FORCE_SCB_REG);
	uint8_t v = inb(FORCE_DATA);
	outb(FORCE_DATA, uint8_t(v & ~FORCE_SCB_LINE));
	DELAY(200);
	outb(FORCE_INDEX, FORCE_SCB_REG);
	outb(FORCE_DATA, uint8_t(v | FORCE_SCB_LINE));
	return 0;
}

} // namespace kernel
