// The console's adapter and mode requests: the adapter's type, index and
// information, the modes it can show, the one shown and changing it, the
// display taken over by a program, the border. Mode numbers from
// programs are looked up in the adapter's table before anything else
// happens: an unknown one leaves the screen as it was.

#include "dev/fb/fbreg.h"
#include "dev/syscons/sc_render.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"

namespace kernel {

namespace {

// Answers a program's requests about the console's video adapter. sc_vid_ioctl finds the screen
// behind the terminal, then answers from the adapter's or screen's fields, hands the request to
// the adapter's driver, or starts a mode change. A mode change goes through sc_set_text_mode or
// sc_set_graphics_mode, which look the mode up and find a renderer before they alter the screen.
// They rewrite the screen's fields under sc->lock with UNKNOWN_MODE raised, call set_mode, and
// only then lower the flag. The terminal's window size is updated last, after the spin lock is
// released.
enum : u_long {
	CONIO_GET_ADAPTER_TYPE = 0x40046301, CONIO_GET_MODE = 0x40046302,
	CONIO_GET_ADAPTER_INDEX = 0x40046364, CONIO_ADAPTER_INFO = 0xc0a46365,
	CONIO_ADAPTER_INFO_48 = 0xc0306365, CONIO_ADAPTER_INFO_88 = 0xc0586365,
	CONIO_MODE_INFO = 0xc0a46366, CONIO_MODE_INFO_52 = 0xc0346366,
	CONIO_FIND_MODE = 0xc0a46367, CONIO_FIND_MODE_52 = 0xc0346367,
	KBIO_SET_BORDER = 0x20004b0d, KBIO_SET_DISPLAY_MODE = 0x20004b0a,
	KBIO_GET_DISPLAY_MODE = 0x40044b09, CONIO_SET_WINDOW_ORIGIN = 0x20006368,
	VIDIO_SWITCH_MODE = 0x20005300,
	FBIO_GETFBTYPE = 0x40184600, FBIO_GETVIDINFO = 0x40584606, FBIO_SETLINEWIDTH = 0x80044670,
	FBIO_SETDISPSTART = 0x8008466e,
};
// KD_TEXT1 restores text as KD_TEXT does, but leaves the palette and the hardware cursor alone.
enum : int { KD_TEXT = 0, KD_GRAPHICS = 1, KD_TEXT1 = 2 };
// The record length of the two _52 requests. BSD request numbers carry it in their upper half:
// 0xc0346366 holds 0x34, which is 52.
constexpr size_t SHORT_INFO = 52;

// The adapter a request names: the console's for a negative index.
video_adapter_t *
pick_adapter(sc_softc *sc, int index)
{
	// The index comes from the program, so callers test the result for null before using it.
	return index < 0 ? sc->adp : vid_get_adapter(index);
}

// The requests a background screen is refused: they drive the adapter.
bool
current_only(u_long cmd)
{
	// Tested before any other case, so a request listed here never reaches the switch in
	// sc_vid_ioctl.
	switch (cmd) {
	case FBIO_GETWINORG: case FBIO_SETWINORG: case FBIO_GETLINEWIDTH: case FBIO_GETDISPSTART:
	case FBIO_SETDISPSTART: case FBIO_SETLINEWIDTH: case FBIO_BLANK: case FBIO_GETFBTYPE:
	case FBIO_GETVIDINFO: case 0x80044607: case 0x8004461a: case 0x8004461b:
	case 0x40044608: case 0x4004461c: case 0x80144603: case 0x80144604: case 0x80184671:
	case 0x80184672: case 0x802c4618: case 0xc02c4619:
		return true;
	default:
		return false;
	}
}

// This set and the graphics one below have no number in common, so their order of testing does not
// matter. Mode 3 is text, 13 is graphics, and 8 is in neither and is answered with ENOIOCTL.
bool
text_switch_mode(int m)
{
	return (m >= 0 && m <= 3) || m == 7 || (m >= 19 && m <= 25) || (m >= 30 && m <= 35) ||
	       (m >= 40 && m <= 49) || m == 112 || m == 113 || (m >= 200 && m <= 204);
}

bool
graphics_switch_mode(int m)
{
	return (m >= 4 && m <= 6) || m == 13 || m == 14 || m == 16 || m == 18 ||
	       (m >= 26 && m <= 28) || m == 37;
}

// A program's terminal learns of a new size.
void
new_window_size(tty *tp, int cols, int rows, int xpixel, int ypixel)
{
	if (tp == nullptr)
		return;
	winsize &ws = tp->t_winsize;
	// An unchanged size returns here, so programs get no signal for a mode change that alters
	// nothing they can see.
	if (ws.ws_col == cols && ws.ws_row == rows && ws.ws_xpixel == xpixel &&
	    ws.ws_ypixel == ypixel)
		return;
	ws.ws_col = uint16_t(cols);
	ws.ws_row = uint16_t(rows);
	ws.ws_xpixel = uint16_t(xpixel);
	ws.ws_ypixel = uint16_t(ypixel);
	// pgsignal needs the group's lock held. That lock is a sleeping mutex, so this function must
	// not be called with the spin lock sc->lock held. A terminal with no foreground group gets the
	// new size and no signal.
	if (pgrp *pg = tp->t_pgrp) {
		mtx_lock(&pg->pg_mtx);
		pgsignal(pg, SIGNO_WINCH, 1);
		mtx_unlock(&pg->pg_mtx);
	}
}

const video_switch_t *
vsw(sc_softc *sc)
{
	return vid_switch_of(sc->video.adp);
}

} // namespace

// Works in steps: check the request, rewrite the geometry under the lock, allocate with the lock
// dropped, then set the mode under the lock again. A size or font argument of zero or less means
// the mode's own value.
int
sc_set_text_mode(sc_vty *v, tty *tp, int mode, int xsize, int ysize, int fontsize, int fontwidth)
{
	sc_softc *sc = &sc_console;
	sc_screen *scp = &v->scr;
	video_info_t info;
	if (vsw(sc)->get_info(sc->video.adp, mode, &info) != 0)
		return ENODEV;
	if (fontwidth <= 0)
		fontwidth = info.vi_cwidth;
	if (fontsize <= 0)
		fontsize = info.vi_cheight;
	int bit = 0;
	u_char *font = sc_font_for(sc, fontsize, &bit);
	// bit starts at 0, so a font size for which sc_font_for sets no bit also fails here with
	// EINVAL.
	if (!(sc->video.fonts_loaded & bit))
		return EINVAL;
	// A request may use less than the mode offers but not more: 132 columns in an 80-column mode
	// become 80.
	if (xsize <= 0 || xsize > info.vi_width)
		xsize = info.vi_width;
	if (ysize <= 0 || ysize > info.vi_height)
		ysize = info.vi_height;
	if (sc_render_match(scp, sc->video.adp->va_name, SC_RNDR_TEXT) == nullptr)
		return ENODEV;
	// Kept because ysize is overwritten below and sc_resize_history still needs the old row count.
	int prev_rows = scp->ysize;
	{
		mtx_spin_guard g(&sc->lock);
		(void)sc_clean_up(scp);
		// The old cells go into the history while vtb and ysize still describe them. After the new
		// geometry is stored, the row count would no longer match the buffer.
		if (v->hist.ring.buf != nullptr && !v->hist.saved)
			sc_hist_save(&v->hist, scp->vtb.buf, scp->ysize);
		scp->status &= ~(GRAPHICS_MODE | MOUSE_VISIBLE);
		// UNKNOWN_MODE stays up across the unlocked allocation until set_mode has run.
		// KBIO_GET_DISPLAY_MODE answers KD_GRAPHICS in the meantime.
		scp->status |= UNKNOWN_MODE | MOUSE_HIDDEN;
		scp->mode = info.vi_mode;
		scp->xsize = xsize;
		scp->ysize = ysize;
		scp->xoff = scp->yoff = 0;
		// Columns count as eight pixels whatever fontwidth is, while rows use the font's height:
		// 80 by 25 with a 16-line font gives 640 by 400.
		scp->xpixel = xsize * 8;
		scp->ypixel = fontsize * ysize;
		scp->font = font;
		scp->font_size = fontsize;
		scp->font_width = fontwidth;
	}
	// A thread holding a spin mutex must not sleep, so the allocations stand between the locked
	// sections.
	if (!sc_alloc_scr_buffer(v, true, true))
		return ENOMEM;
	{
		mtx_spin_guard g(&sc->lock);
		// An empty selection: the start lies past the last cell and the end before the first, 2000
		// and -1 for 80 by 25.
		scp->mouse_cut_start = xsize * ysize;
		scp->mouse_cut_end = -1;
		sc_move_cursor(scp, 0, 0);
		(void)sc_init_emulator(scp, nullptr);
	}
	(void)sc_alloc_cut_buffer(sc, scp, false);
	(void)sc_resize_history(v, 0, prev_rows, false);
	{
		mtx_spin_guard g(&sc->lock);
		(void)set_mode(scp);
		scp->status &= ~UNKNOWN_MODE;
		refresh_locked(sc);
	}
	new_window_size(tp, xsize, ysize, 0, 0);
	return 0;
}

// The cell buffer, xsize and ysize are left alone, so nothing is allocated and one locked section
// is enough.
int
sc_set_graphics_mode(sc_vty *v, tty *tp, int mode)
{
	sc_softc *sc = &sc_console;
	sc_screen *scp = &v->scr;
	video_info_t info;
	if (vsw(sc)->get_info(sc->video.adp, mode, &info) != 0)
		return ENODEV;
	if (sc_render_match(scp, sc->video.adp->va_name, SC_RNDR_GRAPHICS) == nullptr)
		return ENODEV;
	{
		mtx_spin_guard g(&sc->lock);
		(void)sc_clean_up(scp);
		scp->status &= ~MOUSE_VISIBLE;
		scp->status |= GRAPHICS_MODE | UNKNOWN_MODE | MOUSE_HIDDEN;
		scp->mode = info.vi_mode;
		scp->xoff = scp->yoff = 0;
		scp->xpixel = info.vi_width;
		scp->ypixel = info.vi_height;
		scp->font = nullptr;
		// The pointer starts mid-screen, at 320, 240 for a 640 by 480 mode. xpixel and ypixel must
		// be set before this.
		sc_mouse_move(scp, scp->xpixel / 2, scp->ypixel / 2);
		(void)sc_init_emulator(scp, nullptr);
		(void)set_mode(scp);
		scp->status &= ~UNKNOWN_MODE;
	}
	// The columns and rows are passed back as they are, so only the pixel size can differ and
	// cause a signal.
	new_window_size(tp, tp != nullptr ? tp->t_winsize.ws_col : 0,
			tp != nullptr ? tp->t_winsize.ws_row : 0, info.vi_width, info.vi_height);
	return 0;
}

int
sc_set_pixel_mode(sc_vty *, tty *, int, int, int, int)
{
	return ENODEV;	// pixel modes are not offered
}

int
sc_vid_ioctl(tty *tp, u_long cmd, void *data, int, thread *)
{
	sc_softc *sc = &sc_console;
	sc_vty *v = tp_vty(tp);
	if (v == nullptr)
		return ENOIOCTL;
	video_adapter_t *adp = sc->video.adp;
	if (adp == nullptr)
		return ENODEV;
	sc_screen *scp = &v->scr;
	// Whether this screen is the one on show. A background screen may be asked about, but is
	// refused the requests that drive the adapter directly.
	bool current = vty_index(v) == sc->cur;
	if (current_only(cmd))
		return current ? vsw(sc)->dev_ioctl(adp, cmd, data) : ENODEV;
	// The low byte is the mode itself: 0x20005303 masks to VIDIO_SWITCH_MODE and leaves m = 3.
	if ((cmd & ~0xffUL) == VIDIO_SWITCH_MODE) {
		int m = int(cmd & 0xff);
		if (!text_switch_mode(m) && !graphics_switch_mode(m))
			return ENOIOCTL;
		if (!(adp->va_flags & V_ADP_MODECHANGE))
			return ENODEV;
		return text_switch_mode(m) ? sc_set_text_mode(v, tp, m, 0, 0, 0, 0)
					   : sc_set_graphics_mode(v, tp, m);
	}
	switch (cmd) {
	// The mode is the screen's own, so a background screen reports what it will use, not what the
	// adapter now shows.
	case CONIO_GET_ADAPTER_TYPE:
	case CONIO_GET_ADAPTER_INDEX:
	case CONIO_GET_MODE:
		*static_cast<int *>(data) = cmd == CONIO_GET_ADAPTER_TYPE ? adp->va_type :
					    cmd == CONIO_GET_ADAPTER_INDEX ? adp->va_index : scp->mode;
		return 0;
	case CONIO_ADAPTER_INFO:
	case FBIO_ADPINFO: {
		// FBIO_ADPINFO carries no index, so -1 picks the console's adapter. For CONIO_ADAPTER_INFO
		// the index is read from the start of the record before the answer overwrites it.
		int index = cmd == FBIO_ADPINFO ? -1 : *static_cast<int *>(data);
		video_adapter_t *a = pick_adapter(sc, index);
		if (a == nullptr)
			return ENODEV;
		return fb_commonioctl(a, FBIO_ADPINFO, data);
	}
	case CONIO_ADAPTER_INFO_88: {
		video_adapter_t *a = pick_adapter(sc, *static_cast<int *>(data));
		if (a == nullptr)
			return ENODEV;
		// The full record is 164 bytes (0xa4 in CONIO_ADAPTER_INFO's number), but this caller's
		// holds 88. It is built here and only its first 88 bytes are copied out.
		u_char rec[164] = {};
		if (int error = fb_commonioctl(a, FBIO_ADPINFO, rec))
			return error;
		memcpy(data, rec, 88);
		return 0;
	}
	case CONIO_ADAPTER_INFO_48: {
		video_adapter_t *a = pick_adapter(sc, *static_cast<int *>(data));
		if (a == nullptr)
			return ENODEV;
		// The shortest record is twelve ints in a fixed order, with addresses and sizes narrowed
		// to int. The assertion ties it to the 48 bytes (0x30) in the request's number.
		const int rec[12] = {a->va_index, a->va_type, a->va_flags, int(a->va_crtc_addr),
				     int(a->va_window), int(a->va_window_size),
				     int(a->va_window_gran), int(a->va_buffer),
				     int(a->va_buffer_size), a->va_initial_mode,
				     a->va_initial_bios_mode, a->va_mode};
		static_assert(sizeof(rec) == 48);
		memcpy(data, rec, sizeof(rec));
		return 0;
	}
	case CONIO_MODE_INFO:
	case CONIO_MODE_INFO_52:
	case CONIO_FIND_MODE:
	case CONIO_FIND_MODE_52: {
		bool find = cmd == CONIO_FIND_MODE || cmd == CONIO_FIND_MODE_52;
		size_t len = cmd == CONIO_MODE_INFO || cmd == CONIO_FIND_MODE ? sizeof(video_info_t)
									      : SHORT_INFO;
		// Zeroed first, so that after a 52-byte request the fields past the copied part hold zero
		// rather than stack contents. The same len bounds the copy back, and on an error the
		// program's record stays as it was.
		video_info_t info{};
		memcpy(&info, data, len);
		int error = find ? fb_commonioctl(adp, FBIO_FINDMODE, &info)
				 : fb_commonioctl(adp, FBIO_MODEINFO, &info);
		if (error == ENODEV && !find)
			error = EINVAL;	// a mode the adapter does not have
		if (error == 0)
			memcpy(data, &info, len);
		return error;
	}
	case FBIO_MODEINFO:
	case FBIO_FINDMODE:
	case FBIO_ADAPTER:
	case FBIO_ADPTYPE:
		return vsw(sc)->dev_ioctl(adp, cmd, data);
	case FBIO_GETMODE:
		*static_cast<int *>(data) = scp->mode;
		return 0;
	case CONIO_SET_WINDOW_ORIGIN:
		// The same operation as FBIO_SETWINORG under another number, so it is refused to a
		// background screen in the same way.
		return current ? vsw(sc)->dev_ioctl(adp, FBIO_SETWINORG, data) : ENODEV;
	case FBIO_SETMODE: {
		if (!(adp->va_flags & V_ADP_MODECHANGE))
			return ENODEV;
		video_info_t info;
		int mode = *static_cast<int *>(data);
		// Looked up here to learn from vi_flags whether the mode is text or graphics. An unknown
		// mode answers EINVAL here, not the ENODEV of the two setters.
		if (vsw(sc)->get_info(adp, mode, &info) != 0)
			return EINVAL;
		return info.vi_flags & V_INFO_GRAPHICS ? sc_set_graphics_mode(v, tp, mode)
						       : sc_set_text_mode(v, tp, mode, 0, 0, 0, 0);
	}
	case KBIO_SET_DISPLAY_MODE: {
		int m = *static_cast<int *>(data);
		mtx_spin_guard g(&sc->lock);
		switch (m) {
		case KD_TEXT:
		case KD_TEXT1:
			// A screen in a real graphics mode has no font set and cannot return to text this way;
			// it needs a mode change.
			if (scp->status & GRAPHICS_MODE)
				return EINVAL;
			if (m == KD_TEXT) {
				if (adp->va_flags & V_ADP_PALETTE)
					(void)vsw(sc)->load_palette(adp, sc->palette);
				(void)vsw(sc)->set_hw_cursor(adp, -1, -1);
			}
			(void)sc_clean_up(scp);
			scp->status |= UNKNOWN_MODE | MOUSE_HIDDEN;
			(void)set_mode(scp);
			sc_clear_screen(scp);
			// Lowered before the refresh, once the mode is set and the screen cleared.
			scp->status &= ~UNKNOWN_MODE;
			refresh_locked(sc);
			return 0;
		case KD_GRAPHICS:
			(void)sc_clean_up(scp);
			// The adapter's mode is not touched. UNKNOWN_MODE alone records that a program has the
			// display, and it stays up until KD_TEXT, KD_TEXT1 or a mode change lowers it.
			scp->status |= UNKNOWN_MODE | MOUSE_HIDDEN;
			return 0;
		default:
			return EINVAL;
		}
	}
	case KBIO_GET_DISPLAY_MODE:
		// The first byte only, as the request has always answered.
		*static_cast<u_char *>(data) =
		    scp->status & (GRAPHICS_MODE | UNKNOWN_MODE) ? KD_GRAPHICS : KD_TEXT;
		return 0;
	case KBIO_SET_BORDER: {
		int colour = *static_cast<int *>(data);
		// Kept for a background screen too, but drawn only when the screen is on show.
		scp->border = colour;
		if (current) {
			mtx_spin_guard g(&sc->lock);
			sc_set_border(scp, colour);
		}
		return 0;
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel
