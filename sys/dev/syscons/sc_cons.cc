// The video console as the kernel's console, when the loader asks for it
// ("console" naming "vidconsole" in its environment): kernel messages
// are written on the first screen with their own emulator state (bright
// white), and keys are read from the keyboard by polling. Without the
// loader's word the serial line stays the only console, as every
// automated boot expects. With the loader's multiple-console flag both
// serve, the video console first.

#include "dev/kbd/kbd_client.h"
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
bool sc_is_console;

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

void
sccnprobe(consdev *cp)
{
	cp->cn_pri = CN_DEAD;
	if (resource_disabled("sc", 0) || !loader_asks())
		return;
	cp->cn_pri = CN_INTERNAL;
	cp->cn_unit = 0;
	strlcpy(cp->cn_name, "consolectl", sizeof(cp->cn_name));
}

void
sccninit(consdev *)
{
	sc_softc *sc = &sc_console;
	scinit(sc);
	scterm_init(&sc_kernel_ts, 0);
	scterm_default_attr(&sc->vty[0].scr, &sc_kernel_ts, SC_KERNEL_CONS_ATTR,
			    SC_KERNEL_CONS_REV_ATTR);
	sc_is_console = true;
}

void
sccnterm(consdev *)
{
	sc_is_console = false;
}

void
sccnputc(consdev *, int c)
{
	sc_softc *sc = &sc_console;
	if (!sc_is_console)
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
	if (!sc_is_console)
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
	return sc_is_console;
}

} // namespace kernel

CONS_DRIVER(sc, ::kernel::sccnprobe, ::kernel::sccninit, ::kernel::sccnterm, ::kernel::sccngetc,
	    ::kernel::sccncheckc, ::kernel::sccnputc, ::kernel::sccndbctl);
