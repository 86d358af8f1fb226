// Controller-wide settings of the glue: interrupt moderation, the ports'
// permission to transmit, and the masks left at detach.

#include "dev/yukon/if_ykvar.h"

namespace kernel {

bool
yk_is_yukon2(uint8_t chip_id)
{
	return chip_id == 0xB3 || chip_id == 0xB4 || chip_id == 0xB6 || chip_id == 0xB7;
}

void
SetOrClearIntMod(yk_context *c)
{
	if (c->int_mod_rate == 0) {
		yk_write_4(c, YK_REG_IMOD_CTRL, YK_IMOD_STOP);
		return;
	}
	uint32_t clock = yk_is_yukon2(c->chip_id) ? 125000000 : c->chip_id == 10 ? 53215000 : 78215000;
	yk_write_4(c, YK_REG_IMOD_INIT, clock / c->int_mod_rate);
	yk_write_4(c, YK_REG_IMOD_MASK, yk_is_yukon2(c->chip_id) ? YK2_IMASK : 0xBFFFFFFF);
	yk_write_4(c, YK_REG_IMOD_CTRL, YK_IMOD_START);
}

void
SkGeOperation(yk_context *c, int operation, int port)
{
	bool on = operation == 2;
	if (c->dual) {
		if (port == 0 || port == 1)
			c->operational[port] = on;
		return;
	}
	c->operational[0] = c->operational[1] = on;
}

void
yk_detach_masks(yk_context *c)
{
	// The chips whose mask writes start work keep their masks set.
	if (c->chip_id == 0xB3 || c->chip_id == 0xB6 || c->chip_id == 0xB7) {
		yk_write_4(c, YK_REG_IMASK, YK2_IMASK);
		yk_write_4(c, YK_REG_HWE_IMASK, YK2_HWE_IMASK);
		return;
	}
	yk_write_4(c, YK_REG_IMASK, 0);
}

} // namespace kernel
