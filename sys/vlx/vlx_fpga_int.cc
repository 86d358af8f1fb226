// The FPGA interrupt switches of the Force boards, in their indexed board
// registers (index port 0x100, data port 0x101).

#include "vlx/vlx_fpga_int.h"
#include "machine/cpufunc.h"
#include "sys/types.h"

namespace kernel {

namespace {

constexpr u_int FORCE_INDEX = 0x100, FORCE_DATA = 0x101;
constexpr uint8_t VARNE_INT_REG = 0x02, VARNE_INT_MASKED = 0x80;
constexpr uint8_t DOSSA_INT_REG = 0x0d;

void
force_update(uint8_t reg, uint8_t bits, bool set)
{
	outb(FORCE_INDEX, reg);
	uint8_t v = inb(FORCE_DATA);
	outb(FORCE_INDEX, reg);
	outb(FORCE_DATA, set ? uint8_t(v | bits) : uint8_t(v & ~bits));
}

} // namespace

void
re_varne_enable_fpga_int15(int *, int on)
{
	force_update(VARNE_INT_REG, VARNE_INT_MASKED, on == 0);
}

void
re_dossa_enable_fpga_int15(int *slot, int on)
{
	// Slots 0 and 1 have both bits in the register, slot 2 its upper one.
	if (slot == nullptr || *slot < 0 || *slot > 2)
		return;
	uint8_t bits = uint8_t((6u << (3 * *slot)) & 0xff);
	force_update(DOSSA_INT_REG, bits, on != 0);
}

} // namespace kernel
