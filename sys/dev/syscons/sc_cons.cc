// The video console as the kernel's console, when the loader asks for it
// ("console" naming "vidconsole" in its environment): kernel messages
// are written on the first screen with their own emulator state (bright
// white), and keys are read from the keyboard by polling. Without the
// loader's word the serial line stays the only console, as every
// automated boot expects. With the loader's multiple-console flag both
// serve, the video console first.

#include "dev/fb/fbreg.h"
#include "dev/kbd/kbd_client.h"
#include "dev/kbd/kbdreg.h"
#include "dev/syscons/syscons.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/kenv.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

void scinit(sc_softc *sc);

namespace {

scterm_state sc_kernel_ts;	// kernel messages keep their attributes apart

// Whether a word of the loader's "console" list is "vidconsole".
bool
loader_asks()
{
	char buf[64];
	if (getenv_string("console", buf, sizeof(buf)) == 0)
		return false;
	static constexpr char want[] = "vidconsole";
	for (const char *p = buf; *p != 0;) {
		while (*p == ' ' || *p == ',')
			p++;
		const char *w = p;
		while (*p != 0 && *p != ' ' && *p != ',')
			p++;
		if (size_t(p - w) == sizeof(want) - 1 && strncmp(w, want, sizeof(want) - 1) == 0)
			return true;
	}
	return false;
}

// An adapter, and a keyboard, for the unit (probe only for the kernel
// console, which looks before the devices are configured).
bool
scvidprobe(int unit, int, bool cons)
{
	(void)vid_configure(cons ? VIO_PROBE_ONLY : 0);
	return vid_find_adapter("*", unit) >= 0;
}

bool
sckbdprobe(int unit, int, bool cons)
{
	(void)kbd_configure(cons ? KB_CONF_PROBE_ONLY : 0);
	return kbd_find_keyboard("*", unit) >= 0;
}

// The hinted console unit, when the loader asks for the video console;
// otherwise the serial line stays the only console.
void
sccnprobe(consdev *cp)
{
	int unit = -1, flags = 0;
	cp->cn_pri = loader_asks() ? sc_get_cons_priority(&unit, &flags) : CN_DEAD;
	if (cp->cn_pri == CN_DEAD)
		return;
	if (!scvidprobe(unit, flags, true)) {
		cp->cn_pri = CN_DEAD;
		return;
	}
	(void)sckbdprobe(unit, flags, true);
	cp->cn_unit = unit;
	strlcpy(cp->cn_name, "consolectl", sizeof(cp->cn_name));
}

void
sccninit(consdev *)
{
	int unit = -1, flags = 0;
	(void)sc_get_cons_priority(&unit, &flags);
	sc_softc *sc = sc_get_softc(unit, flags | SC_KERNEL_CONSOLE);
	if (sc == nullptr)
		return;
	scinit(sc);
	scterm_init(&sc_kernel_ts, 0);
	scterm_default_attr(&sc->vty[0].scr, &sc_kernel_ts, SC_KERNEL_CONS_ATTR,
			    SC_KERNEL_CONS_REV_ATTR);
	sc_console_unit = unit;
}

void
sccnterm(consdev *)
{
	sc_console_unit = -1;
}

void
sccnputc(consdev *, int c)
{
	sc_softc *sc = &sc_console;
	if (sc_console_unit < 0)
		return;
	u_char ch = u_char(c);
	sc_vty *v = &sc->vty[0];
	sc_touch_scrn_saver();
	// A message printed while the console's own output is being drawn
	// (a panic in the middle of it) is drawn without the lock.
	bool take = !mtx_owned(&sc->lock);
	if (take)
		mtx_lock_spin(&sc->lock);
	scterm_puts(&v->scr, &sc_kernel_ts, &ch, 1);
	if (sc->cur == 0 && !sc->writing)
		refresh_locked(sc);
	if (take)
		mtx_unlock_spin(&sc->lock);
}

int
sccncheckc(consdev *)
{
	if (sc_console_unit < 0)
		return -1;
	int action = kbd_poll();
	if (action < 0 || (action & (SPCLKEY | RELKEY | FKEY | BKEY)) || action == NOKEY ||
	    action == ERRKEY)
		return -1;
	return action & 0xff;
}

int
sccngetc(consdev *cp)
{
	int c;
	while ((c = sccncheckc(cp)) == -1)
		;
	return c;
}

void
sccndbctl(consdev *, int on)
{
	if (on) {
		// The debugger's screen shows what was written before it.
		if (sc_debugger == 0)
			scrn_timer(nullptr);
		sc_debugger++;
	}
	else if (sc_debugger > 0)
		sc_debugger--;
}

} // namespace

bool
sc_kernel_console()
{
	return sc_console_unit >= 0;
}

constinit consdev sc_consdev = {sccnprobe, sccninit, sccnterm, sccngetc, sccncheckc, sccnputc,
				sccndbctl, 0, 0, 0, "sc"};
DATA_SET(cons_set, sc_consdev);

} // namespace kernel

