// The console's own requests on a virtual terminal: virtual terminals
// and their switch modes, the keyboard's mode and locks, the bell and
// the tone, the screen map, the console information. Every number a
// program gives is checked before it is used; the keymap requests go on
// to the keyboard.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"
#include "sys/uaccess.h"
#include "machine/frame.h"

namespace kernel {

namespace {

// Serves the ioctl requests made on a virtual terminal. sc_console_ioctl handles the commands
// listed here itself, then offers the rest to sc_screen_ioctl and finally to the keymap code, with
// ENOIOCTL meaning that a handler does not know the command. Requests act on the screen of the tty
// they came through, and keyboard settings are stored per screen and reach the keyboard only while
// that screen is shown. Programs number screens from 1, the code from 0.
enum : u_long {
	VTIO_OPEN_QUERY = 0x40047601, VTIO_SET_MODE = 0x80087602, VTIO_GET_MODE = 0x40087603,
	VTIO_RELEASE_DISPLAY = 0x20007604, VTIO_ACTIVATE = 0x20007605,
	VTIO_WAIT_ACTIVE = 0x20007606, VTIO_GET_ACTIVE = 0x40047607, VTIO_GET_INDEX = 0x40047608,
	VTIO_LOCK_SWITCH = 0x80047609,
	KBIO_GET_MODE = 0x40044b06, KBIO_SET_MODE = 0x20004b07, KBIO_GET_LOCKS = 0x40044b13,
	KBIO_SET_LOCKS = 0x20004b14, KBIO_GET_LEDS = 0x40044b41, KBIO_SET_LEDS = 0x20004b42,
	KBIO_SET_RATE_BYTE = 0x20004b43, KBIO_GET_TYPE = 0x40044b40, KBIO_BELL = 0x20004b08,
	KBIO_TONE = 0x20004b3f, KBIO_ENABLE_IO = 0x20004b3c, KBIO_DISABLE_IO = 0x20004b3d,
	KMIO_GET_SCREEN_MAP = 0x41006b02, KMIO_SET_SCREEN_MAP = 0x81006b03,
	CONIO_GET_COLOR = 0x40046300, CONIO_SET_BLANK_TIME = 0x80046304,
	CONIO_SET_BELL_TYPE = 0x80046308, CONIO_GET_INFO = 0xc0186349,
	CONIO_GET_VERSION = 0x4004634a, CONIO_SCREENSHOT = 0xc0146369,
};

// The answers release_display takes: 0 refuses a pending switch, 1 lets the screen go, 2
// acknowledges having acquired it.
enum : int { VT_FALSE = 0, VT_TRUE = 1, VT_ACKACQ = 2 };
constexpr int MAX_BLANK_TIME = 600000;
constexpr int CONS_VERSION = 0x200;

// The console information record (CONIO_GET_INFO).
struct vid_info_t {
	// Set by the caller to the size of the record; CONIO_GET_INFO refuses any other value.
	short size;
	short m_num;
	uint16_t font_size;
	uint16_t mv_row, mv_col;
	uint16_t mv_rsz, mv_csz;
	uint16_t mv_hsz;
	struct {
		u_char fore, back;
	} mv_norm, mv_rev;
	u_char mv_grfc_fore, mv_grfc_back;
	u_char mv_ovscan;
	u_char mk_keylock;
};
// Programs share this layout, and its 24 bytes are also the length encoded in CONIO_GET_INFO
// (0x18).
static_assert(sizeof(vid_info_t) == 24);
static_assert(offsetof(vid_info_t, mv_hsz) == 14 && offsetof(vid_info_t, mk_keylock) == 23);

// A rectangle in cells, with y counted upwards from the bottom line; buf receives xsize × ysize
// cells in top-to-bottom order.
struct scrshot_t {
	int x, y, xsize, ysize;
	user_ptr<uint16_t> buf;
};
static_assert(sizeof(scrshot_t) == 20);

// Has the signature kbd_keymap_ioctl wants for its privilege callback, hence the untyped thread.
int
caller_privileged(void *td)
{
	return suser(static_cast<thread *>(td));
}

int
int_arg(const void *data)
{
	return *static_cast<const int *>(data);
}

// The screen a switch request names: this one for 0, else number n - 1,
// and -1 for a number the console has no screen for.
int
target_vty(const sc_vty *v, int n)
{
	if (n == 0)
		return vty_index(v);
	return n >= 1 && n <= SC_NVTY ? n - 1 : -1;
}

// The lock bits of a screen: the keyboard's when it is shown.
int
screen_locks(sc_softc *sc, sc_vty *v)
{
	// The keyboard holds the current locks of the shown screen, so they are fetched and
	// remembered; a negative answer leaves the last known ones.
	if (vty_index(v) == sc->cur) {
		int l = kbd_get_locks();
		if (l >= 0)
			v->locks = l;
	}
	return v->locks & LOCK_MASK;
}

// Another living process controls the screen.
bool
process_mode_owned_elsewhere(sc_vty *v, thread *td)
{
	// A controlling process that has died does not count, so its screen can be taken over.
	return v->smode.mode == VT_PROCESS && vt_proc_alive(v) && v->vtproc != td->td_proc;
}

int
set_vt_mode(sc_softc *sc, sc_vty *v, const vt_mode *m, thread *td)
{
	if (process_mode_owned_elsewhere(v, td))
		return EPERM;
	// Control is dropped first, then any switch still waiting for the process is completed, since
	// no process is left to answer it.
	if (m->mode == VT_AUTO) {
		v->smode = {};
		v->vtproc = nullptr;
		v->pid = 0;
		int result = 0;
		if (v->scr.status & SWITCH_WAIT_REL)
			(void)finish_vt_rel(sc, v, true, &result);
		if (v->scr.status & SWITCH_WAIT_ACQ)
			(void)finish_vt_acq(sc, v);
		return 0;
	}
	// All three signals must be valid, 1 to 31, even if a program means to use only some of them.
	auto sig_ok = [](short s) { return s >= 1 && s <= 31; };
	if (m->mode != VT_PROCESS || !sig_ok(m->relsig) || !sig_ok(m->acqsig) || !sig_ok(m->frsig))
		return EINVAL;
	v->smode = *m;
	v->vtproc = td->td_proc;
	v->pid = td->td_proc->p_pid;
	return 0;
}

int
release_display(sc_softc *sc, sc_vty *v, int value, thread *td)
{
	// Only the shown screen under process control has a switch to answer for.
	if (vty_index(v) != sc->cur || v->smode.mode != VT_PROCESS)
		return EINVAL;
	if (v->vtproc != td->td_proc)
		return EPERM;
	int result = 0;
	switch (value) {
	case VT_FALSE:
		return finish_vt_rel(sc, v, false, &result);
	case VT_TRUE: {
		int error = finish_vt_rel(sc, v, true, &result);
		// An error from finish_vt_rel itself takes precedence over the result it stores.
		return error != 0 ? error : result;
	}
	case VT_ACKACQ:
		return finish_vt_acq(sc, v);
	default:
		return EINVAL;
	}
}

// Rows counted from the screen's bottom line upwards, continuing into
// the history, newest line first.
int
screenshot(sc_vty *v, const scrshot_t *s)
{
	const sc_screen *scp = &v->scr;
	// While browsing, the newest ring lines are a copy of the screen, so history is left out and
	// only the screen itself can be captured.
	int hist = v->hist.ring.buf != nullptr && !v->hist.saved ? v->hist.ring.rows : 0;
	if (s->x < 0 || s->y < 0 || s->xsize < 0 || s->ysize < 0)
		return EINVAL;
	// The sums are made in long long because two large int values from the program could overflow
	// and slip past the bounds.
	if ((long long)s->x + s->xsize > scp->xsize ||
	    (long long)s->y + s->ysize > (long long)scp->ysize + hist)
		return EINVAL;
	// On a 25-row screen, y 24 and ysize 2 first copy the top screen row into row 1 of the buffer,
	// then the newest history line into row 0.
	for (int r = 0; r < s->ysize; r++) {
		int from_bottom = s->y + r;
		const uint16_t *line = from_bottom < scp->ysize
		    ? scp->vtb.buf + (scp->ysize - 1 - from_bottom) * scp->xsize
		    : sc_hist_line(&v->hist, from_bottom - scp->ysize);
		if (line == nullptr)
			return EINVAL;
		user_ptr<uint16_t> dst = s->buf + ptrdiff_t(s->ysize - 1 - r) * s->xsize;
		if (int error = copyout(line + s->x, dst, size_t(s->xsize) * sizeof(uint16_t)))
			return error;
	}
	return 0;
}

} // namespace

int
sc_console_ioctl(tty *tp, u_long cmd, void *data, int, thread *td)
{
	sc_softc *sc = &sc_console;
	sc_vty *v = tp_vty(tp);
	switch (cmd) {
	case VTIO_OPEN_QUERY:
		// Reports the first screen that is not open, counted from 1, or EINVAL when all are in
		// use.
		for (int i = 0; i < SC_NVTY; i++) {
			if (!vty_open(&sc->vty[i])) {
				*static_cast<int *>(data) = i + 1;
				return 0;
			}
		}
		return EINVAL;
	case VTIO_SET_MODE:
		return set_vt_mode(sc, v, static_cast<const vt_mode *>(data), td);
	case VTIO_GET_MODE:
		*static_cast<vt_mode *>(data) = v->smode;
		return 0;
	case VTIO_RELEASE_DISPLAY:
		return release_display(sc, v, int_arg(data), td);
	case VTIO_ACTIVATE:
		return sc_switch_scr(sc, target_vty(v, int_arg(data)));
	case VTIO_WAIT_ACTIVE: {
		int n = target_vty(v, int_arg(data));
		if (n < 0)
			return EINVAL;
		int error = 0;
		// A wakeup alone proves nothing, as another switch may have followed it, so cur is tested
		// again after each sleep.
		while (error == 0 && sc->cur != n) {
			error = tsleep(&sc->vty[n].smode, PZERO | PCATCH, "waitvt", 0);
			if (error == ERESTART)
				error = 0;
		}
		return error;
	}
	case VTIO_GET_ACTIVE:
		*static_cast<int *>(data) = sc->cur + 1;
		return 0;
	case VTIO_GET_INDEX:
		*static_cast<int *>(data) = vty_index(v) + 1;
		return 0;
	case VTIO_LOCK_SWITCH:
		sc->switch_locked = int_arg(data) & 1;
		return 0;

	case KBIO_GET_MODE:
		*static_cast<int *>(data) = v->kbd_mode;
		return 0;
	case KBIO_SET_MODE: {
		int mode = int_arg(data);
		if (mode != K_RAW && mode != K_XLATE && mode != K_CODE)
			return EINVAL;
		// Stored even for a screen that is not shown; only the shown one may change the keyboard
		// itself.
		v->kbd_mode = mode;
		if (vty_index(v) == sc->cur)
			kbd_set_mode(mode);
		return 0;
	}
	case KBIO_GET_LOCKS:
		*static_cast<int *>(data) = screen_locks(sc, v);
		return 0;
	case KBIO_SET_LOCKS: {
		int locks = int_arg(data);
		if (locks & ~LOCK_MASK)
			return EINVAL;
		v->locks = locks;
		if (vty_index(v) == sc->cur)
			kbd_set_locks(locks);
		return 0;
	}
	case KBIO_GET_LEDS:
		*static_cast<int *>(data) = screen_locks(sc, v) & 7;
		return 0;
	case KBIO_SET_LEDS: {
		int leds = int_arg(data);
		if (leds & ~7)
			return EINVAL;
		// The LEDs are the low three lock bits, and the others are kept: locks 9 with LEDs 2 give
		// 10.
		v->locks = (v->locks & ~7) | leds;
		if (vty_index(v) == sc->cur)
			kbd_set_locks(v->locks);
		return 0;
	}
	case KBIO_SET_RATE_BYTE:
		// Only the range is checked here; the request then goes on to the handlers after the
		// switch.
		if (int_arg(data) & ~0x7f)
			return EINVAL;
		break;	// the keyboard sets its own rate
	case KBIO_GET_TYPE:
		if (kbd_get_maps() != nullptr)
			*static_cast<int *>(data) = KB_101;
		return 0;
	case KBIO_BELL: {
		int value = int_arg(data);
		// Zero rings the screen's own bell. Otherwise the low half is the pitch and the high half
		// the length in milliseconds, turned into ticks: 0x00c80320 is pitch 800 for 200 ms, or 20
		// ticks at hz 100.
		if (value == 0)
			sc_bell(sc, &v->scr, v->scr.bell_pitch, v->scr.bell_duration);
		else
			sc_bell(sc, &v->scr, value & 0xffff, ((value >> 16) & 0xffff) * hz / 1000);
		return 0;
	}
	case KBIO_TONE: {
		int freq = int_arg(data);
		// A tone from a screen that is not shown is dropped, yet reported as success.
		if (vty_index(v) != sc->cur || freq < 0)
			return 0;
		return sc_tone(freq);
	}
	case KBIO_ENABLE_IO: {
		// Raising the I/O privilege level opens the hardware ports to the process, so it takes
		// both the superuser and a securelevel of at most 1. The saved frame is changed, so it
		// takes effect on return to user mode.
		if (int error = suser(td))
			return error;
		if (int error = securelevel_gt(td->td_ucred, 1))
			return error;
		td->td_frame->tf_eflags |= PSL_IOPL;
		return 0;
	}
	case KBIO_DISABLE_IO:
		// Giving the privilege up needs no check.
		td->td_frame->tf_eflags &= ~PSL_IOPL;
		return 0;
	case KMIO_GET_SCREEN_MAP:
		memcpy(data, sc->scr_map, sizeof(sc->scr_map));
		return 0;
	case KMIO_SET_SCREEN_MAP:
		memcpy(sc->scr_map, data, sizeof(sc->scr_map));
		// The reverse map follows the new map; where several codes share one value, the highest
		// code wins.
		for (int i = 0; i < 256; i++)
			sc->scr_rmap[sc->scr_map[i]] = u_char(i);
		return 0;

	case CONIO_GET_COLOR:
		*static_cast<int *>(data) = sc->colour ? 1 : 0;
		return 0;
	case CONIO_SET_BLANK_TIME: {
		int t = int_arg(data);
		if (t < 0 || t > MAX_BLANK_TIME)
			return EINVAL;
		sc->blank_time = t;
		return 0;
	}
	case CONIO_SET_BELL_TYPE: {
		int t = int_arg(data);
		// The two bits are independent, so 3 sets both flags.
		sc->visual_bell = t & 1;
		sc->quiet_bell = t & 2;
		return 0;
	}
	case CONIO_GET_INFO: {
		vid_info_t *vi = static_cast<vid_info_t *>(data);
		if (vi->size != sizeof(vid_info_t))
			return EINVAL;
		vi->m_num = short(sc->cur);
		vi->font_size = uint16_t(v->scr.font_size);
		vi->mv_row = uint16_t(v->scr.ypos);
		vi->mv_col = uint16_t(v->scr.xpos);
		vi->mv_rsz = uint16_t(v->scr.ysize);
		vi->mv_csz = uint16_t(v->scr.xsize);
		vi->mv_hsz = uint16_t(v->hist.ring.buf != nullptr ? v->hist.ring.rows : 0);
		// The colours are the emulator's, filled in before.
		vi->mv_grfc_fore = vi->mv_grfc_back = 0;
		vi->mv_ovscan = u_char(v->scr.border);
		vi->mk_keylock = u_char(screen_locks(sc, v));
		return 0;
	}
	case CONIO_GET_VERSION:
		*static_cast<int *>(data) = CONS_VERSION;
		return 0;
	case CONIO_SCREENSHOT:
		return screenshot(v, static_cast<const scrshot_t *>(data));
	default:
		break;
	}
	// Any answer but ENOIOCTL, success included, ends the search here.
	if (int error = sc_screen_ioctl(tp, cmd, data, td); error != ENOIOCTL)
		return error;
	kbd_maps *maps = kbd_get_maps();
	// With no keyboard there are no maps to work on, so the request is reported as unknown.
	if (maps == nullptr)
		return ENOIOCTL;
	return kbd_keymap_ioctl(maps, cmd, data, caller_privileged, td);
}

// The history requests of a screen.
int
sc_hist_ioctl(tty *tp, u_long cmd, void *data, int, thread *)
{
	enum : u_long { CONIO_SET_HISTORY = 0x80046309, CONIO_CLEAR_HISTORY = 0x2000630a };
	sc_softc *sc = &sc_console;
	sc_vty *v = tp_vty(tp);
	switch (cmd) {
	case CONIO_SET_HISTORY: {
		int lines = int_arg(data);
		if (lines <= 0)
			return EINVAL;
		// A history shorter than the screen is raised to the screen's height.
		return sc_set_history(v, lines < v->scr.ysize ? v->scr.ysize : lines);
	}
	case CONIO_CLEAR_HISTORY: {
		// Console output is written under this same lock, so lines cannot enter the ring while it
		// is being blanked.
		mtx_spin_guard g(&sc->lock);
		sc_hist_clear(&v->hist);
		return 0;
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel
