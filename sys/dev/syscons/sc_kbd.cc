// The console's keyboard input: the console allocates a keyboard of the
// registry and reads its key actions through the keyboard switch, into
// the current screen's terminal; the screen keys switch screens; the
// system keys reboot, halt or enter the debugger only while their sysctls
// allow it. The same reader serves the kernel console.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "dev/kbd/kbdreg.h"
#include "dev/random/randomdev.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timepps.h"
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
SYSCTL_INT(_hw_vuraviz, OID_AUTO, bell, CTLFLAG_RW, &sc_enable_bell, 0, "enable bell");
SYSCTL_INT(_hw_vuraviz, OID_AUTO, sc_no_suspend_vtswitch, CTLFLAG_RW, &sc_no_suspend_vtswitch, 0,
	   "Disable VT switch before suspend.");
SYSCTL_NODE(_hw_vuraviz, OID_AUTO, saver, CTLFLAG_RD, nullptr, "saver");
SYSCTL_INT(_hw_vuraviz_saver, OID_AUTO, keybonly, CTLFLAG_RW, &sc_saver_keybonly, 0,
	   "screen saver interrupted by input only");

enum : u_long { CONIO_SET_KEYBOARD = 0x2000636e, CONIO_RELEASE_KEYBOARD = 0x2000636f };

// Read flags.
enum : int { SCGETC_CN = 0x1, SCGETC_NONBLOCK = 0x2 };

// The console instance's keyboard record (sc_keyboard, its registry
// index, is also the token it was allocated with).
keyboard_t *sc_kbd;

// A function-key string the kernel console delivers a byte at a time.
struct {
	u_char str[MAXFK];
	u_char len;
	u_char next;
} cn_fkey;

sc_vty *
cur_vty(sc_softc *sc)
{
	return &sc->vty[sc->cur];
}

int
kbd_ioctl(u_long cmd, void *data)
{
	if (sc_kbd == nullptr)
		return ENODEV;
	int error = kbd_switch(sc_kbd)->ioctl(sc_kbd, cmd, data);
	return error == ENOIOCTL ? ENODEV : error;
}

int sckbdevent(keyboard_t *kbd, int event, void *arg);

int
sc_allocate_keyboard(sc_softc *sc, int unit)
{
	int idx = kbd_allocate("kbdmux", -1, &sc_keyboard, sckbdevent, sc);
	if (idx >= 0) {
		// The multiplexer gathers every other keyboard that is free.
		keyboard_t *mux = kbd_get_keyboard(idx);
		for (int i = kbd_find_keyboard2("*", -1, 0); i >= 0; i = kbd_find_keyboard2("*", -1, i + 1)) {
			keyboard_t *k = kbd_get_keyboard(i);
			if (k == nullptr || k == mux || kbd_is_busy(k))
				continue;
			keyboard_info_t ki{};
			strlcpy(ki.kb_name, k->kb_name, sizeof(ki.kb_name));
			ki.kb_unit = k->kb_unit;
			(void)kbd_switch(mux)->ioctl(mux, KBIO_ADD_KEYBOARD, &ki);
		}
	} else {
		idx = kbd_allocate("*", unit, &sc_keyboard, sckbdevent, sc);
	}
	return idx;
}

int
save_kbd_state(sc_vty *v)
{
	int locks = 0;
	if (sc_kbd == nullptr)
		return ENODEV;
	int error = kbd_ioctl(KBIO_GET_LOCKS, &locks);
	if (error == 0)
		v->locks = (v->locks & ~LOCK_MASK) | (locks & LOCK_MASK);
	return error;
}

int
update_kbd_state(sc_vty *, int value, int mask)
{
	if (sc_kbd == nullptr)
		return ENODEV;
	int locks = value & LOCK_MASK;
	if (mask != LOCK_MASK) {
		int now = 0;
		if (int error = kbd_ioctl(KBIO_GET_LOCKS, &now))
			return error;
		locks = (now & ~mask) | (value & mask);
	}
	return kbd_ioctl(KBIO_SET_LOCKS, &locks);
}

int
update_kbd_leds(sc_vty *, int which)
{
	int leds = which & LOCK_MASK;
	return kbd_ioctl(KBIO_SET_LEDS, &leds);
}

// The shown screen as it is now, for the kernel console's reads.
void
sccnupdate(sc_softc *sc)
{
	bool take = !mtx_owned(&sc->lock);
	if (take)
		mtx_lock_spin(&sc->lock);
	refresh_locked(sc);
	if (take)
		mtx_unlock_spin(&sc->lock);
}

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

// A special action: true when it was consumed here, false when the
// reader returns it.
bool
special_key(sc_softc *sc, int code)
{
	switch (code) {
	case NOP: case LSH: case RSH: case CLK: case NLK: case LALT: case LCTR:
	case RCTR: case RALT: case ALK: case ASH: case META: case SPSC:
		return true;	// the keyboard tracks these
	case SLK: {
		int locks = 0;
		sc_scroll_lock(sc, kbd_ioctl(KBIO_GET_LOCKS, &locks) == 0 && (locks & SLKED));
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
		return false;
	}
}

// The next key action the console does not consume itself, NOKEY when
// none is waiting (or no keyboard is allocated).
int
scgetc(sc_softc *sc, int flags)
{
	if (sc_kbd == nullptr)
		return NOKEY;
	for (;;) {
		if (flags & SCGETC_CN)
			sccnupdate(sc);
		int c = kbd_switch(sc_kbd)->read_char(sc_kbd, !(flags & SCGETC_NONBLOCK));
		if (c == ERRKEY) {
			if (!(flags & SCGETC_CN)) {
				sc_screen *scr = &cur_vty(sc)->scr;
				sc_bell(sc, scr, scr->bell_pitch, (5 * hz + 99) / 100);
			}
			continue;
		}
		if (c == NOKEY)
			return NOKEY;
		if (!(flags & SCGETC_CN))
			random_harvest(&c, sizeof(c), 1, 0, RANDOM_KEYBOARD);
		// Every key action but a release is activity for the saver.
		if (!(c & RELKEY))
			sc_touch_scrn_saver();
		if (cur_vty(sc)->kbd_mode != K_XLATE)
			return c & 0xff;	// scan codes or key codes, releases too
		if ((c & (SPCLKEY | FKEY)) == (SPCLKEY | FKEY) && !(c & RELKEY) &&
		    sc_browse_key(sc, c & 0xff))
			continue;
		if (c & RELKEY)
			continue;
		if ((c & SPCLKEY) && !(c & (FKEY | BKEY)) && special_key(sc, c & 0xff))
			continue;
		return c;
	}
}

// Key input is waiting (event 0), or the keyboard goes away (event 1).
int
sckbdevent(keyboard_t *kbd, int event, void *arg)
{
	sc_softc *sc = static_cast<sc_softc *>(arg);
	switch (event) {
	case KBDIO_KEYINPUT:
		break;
	case KBDIO_UNLOADING:
		sc_kbd = nullptr;
		sc_keyboard = -1;
		(void)kbd_release(kbd, &sc_keyboard);
		return 0;
	default:
		return EINVAL;
	}
	int c;
	while ((c = scgetc(sc, SCGETC_NONBLOCK)) != NOKEY) {
		// The shown screen's terminal, else the kernel console's.
		tty *tp = cur_vty(sc)->tp;
		if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
			tp = sc->consolectl;
		if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
			continue;
		u_char buf[MAXFK + 2];
		size_t n = 0;
		if (c & FKEY) {
			size_t len = 0;
			const u_char *s = kbd_switch(kbd)->get_fkeystr(kbd, c & 0xff, &len);
			if (s != nullptr) {
				memcpy(buf, s, len);
				n = len;
			}
		} else if (c & MKEY) {
			buf[n++] = 0x1b;
			buf[n++] = u_char(c);
		} else if (c & BKEY) {
			memcpy(buf, "\033[Z", 3);
			n = 3;
		} else if (c < NOKEY) {
			buf[n++] = u_char(c);
		}
		for (size_t i = 0; i < n; i++)
			(void)ttyld_rint(tp, buf[i]);
	}
	mtx_spin_guard g(&sc->lock);
	cur_vty(sc)->scr.status |= MOUSE_HIDDEN;
	return 0;
}

// A character for the kernel console, -1 when none; function keys give
// their strings a byte at a time.
int
sccngetch(sc_softc *sc, int flags)
{
	sccnupdate(sc);
	if (cn_fkey.next < cn_fkey.len)
		return cn_fkey.str[cn_fkey.next++];
	if (sc_kbd == nullptr)
		return -1;
	keyboard_switch_t *sw = kbd_switch(sc_kbd);
	(void)sw->enable(sc_kbd);
	(void)sw->poll(sc_kbd, 1);
	sc_vty *v = cur_vty(sc);
	int mode = v->kbd_mode;
	if (mode != K_XLATE) {
		int x = K_XLATE;
		(void)sw->ioctl(sc_kbd, KBIO_SET_MODE, &x);
		v->kbd_mode = K_XLATE;
	}
	int c = scgetc(sc, SCGETC_CN | flags);
	(void)sw->poll(sc_kbd, 0);
	if (mode != K_XLATE) {
		v->kbd_mode = mode;
		(void)sw->ioctl(sc_kbd, KBIO_SET_MODE, &mode);
	}
	(void)sw->disable(sc_kbd);
	if (c < NOKEY)
		return c;
	if ((c & ~0xff) == (SPCLKEY | FKEY) || (c & 0xff00) == FKEY) {
		size_t len = 0;
		const u_char *s = sw->get_fkeystr(sc_kbd, c & 0xff, &len);
		if (s != nullptr && len > 0) {
			cn_fkey.len = u_char(len > MAXFK ? MAXFK : len);
			memcpy(cn_fkey.str, s, cn_fkey.len);
			cn_fkey.next = 1;
			return cn_fkey.str[0];
		}
		return c;
	}
	return -1;
}

// Takes the keyboard at a registry index for the console: its state
// follows the current screen, the old one's locks go to the screen.
int
set_keyboard(sc_softc *sc, int index)
{
	keyboard_t *k = kbd_get_keyboard(index);
	if (k == nullptr)
		return EINVAL;
	if (k == sc_kbd)
		return 0;
	int old = sc_keyboard;
	if (kbd_allocate(k->kb_name, k->kb_unit, &sc_keyboard, sckbdevent, sc) != index) {
		sc_keyboard = old;
		return EPERM;
	}
	if (sc_kbd != nullptr) {
		(void)save_kbd_state(cur_vty(sc));
		(void)kbd_release(sc_kbd, &sc_keyboard);
	}
	sc_keyboard = index;
	sc_kbd = k;
	int mode = cur_vty(sc)->kbd_mode;
	(void)kbd_ioctl(KBIO_SET_MODE, &mode);
	(void)update_kbd_state(cur_vty(sc), cur_vty(sc)->locks, LOCK_MASK);
	return 0;
}

int
release_keyboard(sc_softc *sc)
{
	if (sc_kbd == nullptr)
		return 0;
	(void)save_kbd_state(cur_vty(sc));
	int error = kbd_release(sc_kbd, &sc_keyboard);
	if (error == 0) {
		sc_kbd = nullptr;
		sc_keyboard = -1;
	}
	return error;
}

} // namespace

void
sc_kbd_attach(sc_softc *sc)
{
	(void)kbd_configure(0);
	sc_keyboard = sc_allocate_keyboard(sc, -1);
	sc_kbd = kbd_get_keyboard(sc_keyboard);
	if (sc_kbd != nullptr) {
		int mode = K_XLATE;
		(void)kbd_ioctl(KBIO_SET_MODE, &mode);
		(void)update_kbd_state(cur_vty(sc), cur_vty(sc)->locks, LOCK_MASK);
	}
}

kbd_maps *
kbd_get_maps()
{
	return sc_kbd;
}

void
kbd_set_mode(int mode)
{
	(void)kbd_ioctl(KBIO_SET_MODE, &mode);
}

int
kbd_get_locks()
{
	int locks = 0;
	return kbd_ioctl(KBIO_GET_LOCKS, &locks) == 0 ? locks & LOCK_MASK : -1;
}

void
kbd_set_locks(int locks)
{
	(void)update_kbd_state(cur_vty(&sc_console), locks, LOCK_MASK);
}

int
kbd_poll()
{
	return sccngetch(&sc_console, SCGETC_NONBLOCK);
}

int
kbd_keymap_ioctl(kbd_maps *kbd, u_long cmd, void *data, int (*)(void *), void *)
{
	switch (cmd) {
	case CONIO_SET_KEYBOARD:
		return set_keyboard(&sc_console, *static_cast<int *>(data));
	case CONIO_RELEASE_KEYBOARD:
		return release_keyboard(&sc_console);
	case KBIO_ADD_KEYBOARD:
	case KBIO_REMOVE_KEYBOARD: {
		int error = kbd_switch(kbd)->ioctl(kbd, cmd, data);
		return error == ENOIOCTL ? ENODEV : error;
	}
	default:
		// The keyboard's requests check the calling thread's privilege.
		return kbd_switch(kbd)->ioctl(kbd, cmd, data);
	}
}

} // namespace kernel
