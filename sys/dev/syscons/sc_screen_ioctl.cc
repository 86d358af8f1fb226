// The console's requests on fonts, the cursor's shape, the idle state a
// screen saver asks for, and the choice of terminal emulator. Font
// buffers are replaced whole; the shown screen picks a new font up at
// once when it uses that height.

#include "dev/fb/fbreg.h"
#include "dev/syscons/sc_term.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/timepps.h"

namespace kernel {

namespace {

// Serves requests made through a terminal: font_request picks out the font ones for font_ioctl,
// and one switch handles the rest. Setting a font or the cursor's shape, and the redraw after a
// change of emulator, happen under the console's spin lock. The idle state lives in run_saver and
// activity: sc_touch_scrn_saver clears run_saver, and the next sc_idle restarts the clock.
enum : u_long {
	CONIO_SET_CURSOR_TYPE = 0x80046307, CONIO_IDLE = 0x4004630b,
	CONIO_SET_SAVER_MODE = 0x8004630c, CONIO_SAVER_START = 0x8004630d,
	CONIO_GET_CURSOR_SHAPE = 0xc00c630e, CONIO_SET_CURSOR_SHAPE = 0x800c630f,
	CONIO_SET_FONT_8 = 0x88006340, CONIO_GET_FONT_8 = 0x48006341,
	CONIO_SET_FONT_14 = 0x8e006342, CONIO_GET_FONT_14 = 0x4e006343,
	CONIO_SET_FONT_16 = 0x90006344, CONIO_GET_FONT_16 = 0x50006345,
	CONIO_GET_TERMINAL = 0xc0686370, CONIO_SET_TERMINAL = 0x80686371,
	ATIO_GET_ATTRIBUTE = 0x40046100,
};

// The emulator record of CONIO_GET_TERMINAL and CONIO_SET_TERMINAL.
struct term_info {
	int ti_index;
	int ti_flags;
	char ti_name[32];
	char ti_desc[64];
};
// Callers pass this record as raw bytes, so its layout must not shift: 4 + 4 + 32 puts ti_desc at
// 40, and 64 more makes 104.
static_assert(sizeof(term_info) == 104);
static_assert(offsetof(term_info, ti_desc) == 40);

enum : int { SAVER_OFF = 0, SAVER_ON = 1, SAVER_FORCED = -1 };

// The font a request names: its height, the buffer and the loaded bit.
struct font_req {
	int height;
	u_char *buf;
	int bit;
};

bool
font_request(sc_softc *sc, u_long cmd, font_req *f, bool *set)
{
	switch (cmd) {
	case CONIO_SET_FONT_8: case CONIO_GET_FONT_8:
		*f = {8, sc->video.font_8, FONT_8};
		break;
	case CONIO_SET_FONT_14: case CONIO_GET_FONT_14:
		*f = {14, sc->video.font_14, FONT_14};
		break;
	case CONIO_SET_FONT_16: case CONIO_GET_FONT_16:
		*f = {16, sc->video.font_16, FONT_16};
		break;
	default:
		return false;
	}
	*set = cmd == CONIO_SET_FONT_8 || cmd == CONIO_SET_FONT_14 || cmd == CONIO_SET_FONT_16;
	return true;
}

int
font_ioctl(sc_softc *sc, const font_req &f, bool set, void *data)
{
	video_adapter_t *adp = sc->video.adp;
	if (adp == nullptr || !(adp->va_flags & V_ADP_FONT))
		return ENXIO;
	// One byte per scan line for 256 glyphs: height 14 gives 3584 bytes, which both buffers must
	// hold.
	size_t bytes = size_t(f.height) * 256;
	if (!set) {
		if (!(sc->video.fonts_loaded & f.bit))
			return ENXIO;
		memcpy(data, f.buf, bytes);
		return 0;
	}
	// Held across the copy and the load, so the refresh timer cannot draw between them.
	mtx_spin_guard g(&sc->lock);
	memcpy(f.buf, data, bytes);
	sc->video.fonts_loaded |= f.bit;
	// The shown screen may differ from the one the request came through. It is reloaded only in a
	// text mode and when its cell height selects this same font.
	sc_screen *cur = &sc->vty[sc->cur].scr;
	int bit = 0;
	(void)sc_font_for(sc, cur->font_size, &bit);
	if (!(cur->status & (GRAPHICS_MODE | UNKNOWN_MODE)) && bit == f.bit)
		(void)sc_load_font(cur, 0, cur->font_size, 8, f.buf, 0, 256);
	return 0;
}

} // namespace

int
sc_screen_ioctl(tty *tp, u_long cmd, void *data, thread *)
{
	sc_softc *sc = &sc_console;
	sc_vty *v = tp_vty(tp);
	sc_screen *scp = &v->scr;
	int *ip = static_cast<int *>(data);
	font_req f;
	bool set = false;
	if (font_request(sc, cmd, &f, &set))
		return font_ioctl(sc, f, set, data);
	switch (cmd) {
	case CONIO_SET_CURSOR_TYPE: {
		*ip &= 7;
		mtx_spin_guard g(&sc->lock);
		// This request carries flags alone, so base and height go in as -1.
		sc_change_cursor_shape(scp, *ip, -1, -1);
		return 0;
	}
	case CONIO_GET_CURSOR_SHAPE: {
		// ip[0] is input and output: negative selects the screen's own base shape, otherwise the
		// console-wide one. The choice must come before the flags overwrite it.
		const sc_cursor_attr &c = ip[0] < 0 ? scp->base_curs_attr : sc->curs_attr;
		ip[0] = c.flags;
		ip[1] = c.base;
		ip[2] = c.height;
		return 0;
	}
	case CONIO_SET_CURSOR_SHAPE: {
		mtx_spin_guard g(&sc->lock);
		sc_change_cursor_shape(scp, ip[0], ip[1], ip[2]);
		return 0;
	}
	case CONIO_IDLE: {
		// A shown screen in graphics or unknown mode counts as idle only while a saver is marked
		// as running on it.
		const sc_screen *cur = &sc->vty[sc->cur].scr;
		*ip = sc_idle(sc) && (!(cur->status & (GRAPHICS_MODE | UNKNOWN_MODE)) ||
				      (cur->status & SAVER_RUNNING));
		return 0;
	}
	case CONIO_SET_SAVER_MODE:
		switch (*ip) {
		case SAVER_OFF:
			if (sc->saver_mode == SAVER_ON && (scp->status & SAVER_RUNNING))
				scp->status &= ~SAVER_RUNNING;
			sc->saver_mode = SAVER_OFF;
			return 0;
		case SAVER_ON:
		case SAVER_FORCED:
			sc->saver_mode = *ip;
			// Keeps the next sc_idle from taking this for fresh activity and restarting the clock.
			sc->run_saver = true;
			if (*ip == SAVER_ON)
				scp->status |= SAVER_RUNNING;
			else
				scp->status &= ~SAVER_RUNNING;
			return 0;
		default:
			return EINVAL;
		}
	case CONIO_SAVER_START:
		// Backdates the last activity just past the limit: at uptime 1000 with blank_time 300,
		// activity becomes 699, and 699 + 300 < 1000 makes sc_idle true at once.
		sc->run_saver = *ip != 0;
		if (*ip != 0)
			sc->activity = time_uptime - sc->blank_time - 1;
		return 0;
	case CONIO_GET_TERMINAL: {
		term_info *ti = static_cast<term_info *>(data);
		// Index 0 asks for this screen's current emulator, a positive one for that position in the
		// registry.
		const sc_term_sw *t = ti->ti_index == 0 ? scp->tsw : sc_term_match_by_number(ti->ti_index);
		ti->ti_flags = 0;
		if (t == nullptr) {
			ti->ti_name[0] = ti->ti_desc[0] = '\0';
			return EINVAL;
		}
		strlcpy(ti->ti_name, t->te_name, sizeof(ti->ti_name));
		strlcpy(ti->ti_desc, t->te_desc, sizeof(ti->ti_desc));
		return 0;
	}
	case CONIO_SET_TERMINAL: {
		term_info *ti = static_cast<term_info *>(data);
		// The caller's 32 bytes may lack a terminator, and the name is used as a string below.
		ti->ti_name[sizeof(ti->ti_name) - 1] = '\0';
		// The emulator's state is allocated: outside the spin lock.
		int error = sc_init_emulator(scp, ti->ti_name);
		mtx_spin_guard g(&sc->lock);
		// Redraws even when the emulator could not be set; the error is still returned.
		refresh_locked(sc);
		return error;
	}
	case ATIO_GET_ATTRIBUTE:
		return ENOTTY;	// no emulator answered
	default:
		return ENOIOCTL;
	}
}

bool
sc_idle(sc_softc *sc)
{
	if (!sc->run_saver) {
		// Activity since the last look: the clock starts again.
		sc->activity = time_uptime;
		// With blank_time at zero run_saver stays false, so the console does not become idle by
		// itself.
		sc->run_saver = sc->blank_time > 0;
		return false;
	}
	return sc->blank_time > 0 && sc->activity + sc->blank_time < time_uptime;
}

void
sc_touch_scrn_saver()
{
	sc_console.run_saver = false;
}

} // namespace kernel
