// The console's keyboard input: key actions into the current screen's
// terminal; the screen keys switch screens; the system keys reboot,
// halt or enter the debugger only while their sysctls allow it.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "dev/random/randomdev.h"
#include "dev/syscons/syscons.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

namespace {

int enable_reboot = 1;
int enable_kdbkey = 1;
int enable_panic_key;

SYSCTL_NODE(_hw, OID_AUTO, vuraviz, CTLFLAG_RD, nullptr, "vuraviz");
SYSCTL_INT(_hw_vuraviz, OID_AUTO, kbd_reboot, CTLFLAG_RW | CTLFLAG_SECURE, &enable_reboot, 0,
	   "enable keyboard reboot");
SYSCTL_INT(_hw_vuraviz, OID_AUTO, kbd_debug, CTLFLAG_RW | CTLFLAG_SECURE, &enable_kdbkey, 0,
	   "enable keyboard debug");
SYSCTL_INT(_machdep, OID_AUTO, enable_panic_key, CTLFLAG_RW, &enable_panic_key, 0,
	   "Enable panic via keypress specified in kbdmap(5)");

// The next (step 1) or previous (step -1) screen whose terminal is open.
void
cycle_screen(sc_softc *sc, int step)
{
	for (int i = 1; i < SC_NVTY; i++) {
		int n = (sc->cur + SC_NVTY + step * i) % SC_NVTY;
		if (vty_open(&sc->vty[n])) {
			(void)sc_switch_scr(sc, n);
			return;
		}
	}
}

// A special action: true when it was consumed here.
bool
special_key(sc_softc *sc, int code)
{
	switch (code) {
	case SLK: {
		int locks = kbd_get_locks();
		sc_scroll_lock(sc, locks >= 0 && (locks & SLKED));
		return true;
	}
	case NEXT:
		cycle_screen(sc, 1);
		return true;
	case PREV:
		cycle_screen(sc, -1);
		return true;
	case RBT:
		if (enable_reboot)
			shutdown_nice(RB_AUTOBOOT);
		return true;
	case HALT:
		if (enable_reboot)
			shutdown_nice(RB_HALT);
		return true;
	case PDWN:
		if (enable_reboot)
			shutdown_nice(RB_HALT | RB_POWEROFF);
		return true;
	case DBG:
		if (enable_kdbkey)
			kdb_enter("manual escape to debugger");
		return true;
	case PNC:
		if (enable_panic_key)
			panic("Forced by the panic key");
		return true;
	case PASTE:
		if (sc->cut.buf != nullptr)
			sc_paste(sc, sc->cut.buf, sc->cut.size);
		return true;
	default:
		if (code >= F_SCR && code <= L_SCR) {
			(void)sc_switch_scr(sc, code - F_SCR);
			return true;
		}
		return code != BTAB;
	}
}

// A key action from the keyboard, in its interrupt thread.
void
sc_key(void *arg, int action, const kbd_xlate *kx)
{
	sc_softc *sc = static_cast<sc_softc *>(arg);
	if (action == NOKEY || action == ERRKEY)
		return;
	random_harvest(&action, sizeof(action), 1, 0, RANDOM_KEYBOARD);
	sc_vty *cur = &sc->vty[sc->cur];
	u_char buf[MAXFK + 3];
	size_t n = 0;
	if (cur->kbd_mode != K_XLATE) {
		buf[n++] = u_char(action);	// raw scan codes or key codes
	} else if (action & RELKEY) {
		return;
	} else if (action & SPCLKEY) {
		int code = action & 0xff;
		if ((action & FKEY) && sc_browse_key(sc, action & 0xff)) {
			return;
		} else if (action & FKEY) {
			size_t len = 0;
			const u_char *s = genkbd_get_fkeystr(kx, code, &len);
			if (s == nullptr)
				return;
			memcpy(buf, s, len);
			n = len;
		} else if ((action & BKEY) || code == BTAB) {
			memcpy(buf, "\033[Z", 3);
			n = 3;
		} else if (special_key(sc, code)) {
			return;
		}
	} else {
		if (action & MKEY)
			buf[n++] = 27;
		buf[n++] = u_char(action);
	}
	// The shown screen's terminal, else the kernel console's.
	tty *tp = sc->vty[sc->cur].tp;
	if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
		tp = sc->consolectl;
	if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
		return;
	for (size_t i = 0; i < n; i++)
		(void)ttyld_rint(tp, buf[i]);
}

const kbd_client sc_kbd_client = {sc_key, &sc_console};

} // namespace

void
sc_kbd_attach(sc_softc *)
{
	kbd_set_client(&sc_kbd_client);
}

} // namespace kernel
