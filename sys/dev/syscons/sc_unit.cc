// The console's units: which hinted unit serves as the kernel console,
// which unit a terminal node belongs to, and which instance serves a
// unit, an adapter or a keyboard. The console has one instance, in
// static storage so that the kernel console can use it before the device
// framework runs; it serves the kernel console's unit, or the first unit
// that attaches when there is no kernel console. A second unit is refused.
// Its request hook ahead of all handlers is here too (never set).

#include "dev/kbd/kbdreg.h"
#include "dev/syscons/sc_ioctl_chain.h"
#include "dev/syscons/sc_unit.h"
#include "dev/syscons/syscons.h"
#include "sys/bus.h"
#include "sys/conf.h"
#include "sys/resource_hints.h"

namespace kernel {

constinit sc_softc sc_console;
int sc_console_unit = -1;
int sc_keyboard = -1;
sc_ioctl_t *sc_user_ioctl;

int
sc_get_cons_priority(int *unit, int *flags)
{
	*unit = -1;
	*flags = 0;
	for (int u = 0; u < SC_MAX_UNITS; u++) {
		const char *at = nullptr;
		if (resource_disabled("sc", u) || resource_string_value("sc", u, "at", &at) != 0)
			continue;
		int f = 0;
		if (resource_int_value("sc", u, "flags", &f) != 0)
			f = 0;
		if (f & SC_KERNEL_CONSOLE) {
			*unit = u;
			*flags = f;
			break;
		}
		if (*unit < 0) {
			*unit = u;
			*flags = f;
		}
	}
	return *unit < 0 ? CN_DEAD : CN_INTERNAL;
}

int
sc_max_unit()
{
	devclass_t dc = devclass_find("sc");
	if (dc == nullptr)
		return -1;
	// The class's unit table may be longer than its highest unit.
	int unit = devclass_get_maxunit(dc) - 1;
	while (unit >= 0 && devclass_get_device(dc, unit) == nullptr)
		unit--;
	return unit;
}

int
scdevtounit(cdev *dev)
{
	int m = dev2unit(dev);
	if (m == SC_CONSOLECTL_MINOR)
		return sc_console_unit;
	if (m >= 0 && m < (sc_max_unit() + 1) * SC_NVTY)
		return m / SC_NVTY;
	return -1;
}

sc_softc *
sc_get_softc(int unit, int flags)
{
	if (unit < 0)
		return nullptr;
	sc_softc *sc = &sc_console;
	if (!(flags & SC_KERNEL_CONSOLE) && sc->unit >= 0 && sc->unit != unit)
		return nullptr;
	sc->unit = unit;
	return sc;
}

sc_softc *
sc_find_softc(const video_adapter_t *adp, const keyboard_t *kbd)
{
	sc_softc *sc = &sc_console;
	if (sc->unit < 0)
		return nullptr;
	if (adp != nullptr && sc->adp != adp)
		return nullptr;
	if (kbd != nullptr && sc_keyboard != kbd->kb_index)
		return nullptr;
	return sc;
}

void
sc_decode_bios_values(u_char cursor_end, u_char cursor_start, u_char kbd_flags,
		      sc_bios_values *v)
{
	v->cursor_start = cursor_start;
	v->cursor_end = cursor_end;
	v->shift_state = ((kbd_flags & 0x40) ? CLKED : 0) | ((kbd_flags & 0x20) ? NLKED : 0) |
			 ((kbd_flags & 0x10) ? SLKED : 0);
	v->bell_pitch = SC_BIOS_PITCH;
}

} // namespace kernel
