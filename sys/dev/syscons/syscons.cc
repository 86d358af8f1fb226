// The video console: sixteen virtual terminals "ttyv0" to "ttyvf" on the
// VGA text page. Output written to a terminal runs through the "sc"
// emulator into the screen's own buffer in memory; the cells it changed
// on the current screen are then copied to the adapter and the hardware
// cursor follows. The first screen lives in static storage, so that the
// kernel console can use it long before the device framework runs.

#include "dev/fb/vga.h"
#include "dev/syscons/sc_ioctl_chain.h"
#include "dev/syscons/sc_render.h"
#include "dev/kbd/kbd_client.h"
#include "dev/syscons/syscons.h"
#include "dev/syscons/sysmouse.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mul_checked.h"
#include "sys/priv.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

int sc_debugger;
bool sc_malloc_ready;
MALLOC_DEFINE(M_SYSCONS, "syscons", "video console screens");
int sc_saver_keybonly = 1;
int sc_enable_bell = 1;
int sc_no_suspend_vtswitch;

namespace {

constexpr int SC_PUTS_CHUNK = 128;

// The BIOS data area's cursor lines and keyboard flags.
constexpr vm_offset_t BDA_CURSOR_END = 0x460, BDA_CURSOR_START = 0x461, BDA_KBD_FLAGS = 0x417;
// The speaker: timer 2 in square-wave mode, gated by port 0x61.
constexpr u_int TIMER_CNTR2 = 0x42, IO_PPI = 0x61;
constexpr int TIMER_SQWAVE_16BIT = 0x36;

// The first screen's cells, until and after kernel malloc works.
uint16_t sc_static_cells[SC_MAX_CELLS];
bool sc_hw_ready;

bool
is_static_cells(const uint16_t *p)
{
	return p == sc_static_cells;
}
callout sc_bell_callout;
bool sc_bell_callout_ready;

template <typename T>
T
bios_read(vm_offset_t off)
{
	return *reinterpret_cast<volatile T *>(NEXUS_ISA_HOLE_VA + off);
}

void
hook_switch(sc_screen *scp, int vty)
{
	// Output is being written: the switch waits for its end (scstart).
	sc_softc *sc = &sc_console;
	(void)scp;
	if (vty >= 0 && vty < SC_NVTY)
		sc->delayed_next_scr = vty + 1;
}

void
hook_border(sc_screen *scp, int colour)
{
	scp->border = colour;
	if (scp->index == sc_console.cur)
		sc_set_border(scp, colour);
}

void
hook_history(sc_screen *scp, const uint16_t *line, int cols)
{
	sc_hist_add_line(&static_cast<sc_vty *>(scp->owner)->hist, line, cols);
}

void
hook_bell(sc_screen *scp, int pitch, int duration)
{
	sc_bell(&sc_console, scp, pitch, duration);
}

const sc_screen_hooks sc_hooks = {
	.bell = hook_bell,
	.set_border = hook_border,
	.cursor_shape = sc_change_cursor_shape,
	.switch_vty = hook_switch,
	.history_add = hook_history,
	.remove_cutmarking = sc_remove_cutmarking,
};

void
sc_puts(sc_softc *sc, sc_vty *v, const u_char *buf, int len)
{
	if (v->scr.tsw == nullptr)
		return;
	sc->writing = true;
	v->scr.tsw->te_puts(&v->scr, buf, len);
	sc->writing = false;
}

// A switch asked for while output was written.
void
run_delayed_switch(sc_softc *sc)
{
	int to = sc->delayed_next_scr;
	if (to == 0)
		return;
	sc->delayed_next_scr = 0;
	(void)sc_switch_scr(sc, to - 1);
}

void
scstart(tty *tp)
{
	sc_vty *v = tp_vty(tp);
	// Under scroll lock the output waits (sc_scroll_lock starts it again).
	if ((tp->t_state & (TS_BUSY | TS_TTSTOP)) || (v->scr.status & SLKED))
		return;
	tp->t_state |= TS_BUSY;
	u_char buf[SC_PUTS_CHUNK];
	while (tp->t_outq.c_cc > 0) {
		int n = q_to_b(&tp->t_outq, reinterpret_cast<char *>(buf), sizeof(buf));
		if (n <= 0)
			break;
		{
			mtx_spin_guard g(&sc_console.lock);
			sc_puts(&sc_console, v, buf, n);
		}
		run_delayed_switch(&sc_console);
	}
	tp->t_state &= ~TS_BUSY;
	ttwwakeup(tp);
}

} // namespace

int
scparam(tty *tp, termios *t)
{
	tp->t_ispeed = t->c_ispeed;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	return 0;
}

// A screen has its carrier always.
int
sc_tty_modem(tty *, int, int)
{
	return SER_DCD | SER_DSR;
}

namespace {

uint16_t *
hist_alloc(size_t cells, bool wait)
{
	size_t bytes = 0;
	if (!mul_checked(cells, sizeof(uint16_t), &bytes))
		return nullptr;
	return static_cast<uint16_t *>(malloc(bytes, M_SYSCONS, wait ? M_WAITOK : M_NOWAIT));
}

void
hist_free(uint16_t *cells)
{
	free(cells, M_SYSCONS);
}

int
scopen(tty *tp, cdev *dev)
{
	if (dev != nullptr && scdevtounit(dev) < 0)
		return ENXIO;
	sc_vty *v = tp_vty(tp);
	if (v->hist.ring.buf == nullptr)
		(void)sc_set_history(v, 0);
	if (tp->t_winsize.ws_col == 0 && tp->t_winsize.ws_row == 0) {
		tp->t_winsize.ws_col = uint16_t(v->scr.xsize);
		tp->t_winsize.ws_row = uint16_t(v->scr.ysize);
	}
	return 0;
}

void
scclose(tty *tp)
{
	sc_vty_closed(&sc_console, tp_vty(tp));
}

// The screen's emulator's requests.
int
sc_te_ioctl(tty *tp, u_long cmd, void *data, int flag, thread *td)
{
	sc_screen *scp = &tp_vty(tp)->scr;
	if (scp->tsw == nullptr)
		return ENOIOCTL;
	return scp->tsw->te_ioctl(scp, tp, cmd, data, flag, td);
}

// A request on a virtual terminal: the hook's, the video's, the
// history's, the mouse's, the emulator's, then the console's own (with
// the keyboard's); the rest goes on to the terminal layer.
int
scioctl(tty *tp, u_long cmd, void *data, int flag, thread *td)
{
	sc_ioctl_t *const chain[] = {sc_user_ioctl, sc_vid_ioctl, sc_hist_ioctl, sc_mouse_ioctl,
				     sc_te_ioctl, sc_console_ioctl};
	return sc_ioctl_chain(chain, int(sizeof(chain) / sizeof(chain[0])), tp, cmd, data, flag,
			      td);
}

// A screen in the console's initial mode.
void
init_scp(sc_softc *sc, int i, uint16_t *cells)
{
	sc_vty *v = &sc->vty[i];
	sc_screen *scp = &v->scr;
	v->cells = cells;
	scp->index = i;
	scp->hz = hz > 0 ? hz : 100;
	scp->owner = v;
	scp->hooks = &sc_hooks;
	scp->video = &sc->video;
	scp->scr_map = sc->scr_map;
	scp->mode = sc->initial_mode;
	video_info_t info{};
	const video_switch_t *sw = sc->video.adp != nullptr ? vid_switch_of(sc->video.adp) : nullptr;
	if (sw != nullptr && sw->get_info(sc->video.adp, scp->mode, &info) == 0 &&
	    (info.vi_flags & V_INFO_GRAPHICS)) {
		scp->status |= GRAPHICS_MODE;
		scp->xpixel = info.vi_width;
		scp->ypixel = info.vi_height;
		scp->font = nullptr;
		scp->font_size = info.vi_cheight;
		sc_screen_init(scp, info.vi_width / info.vi_cwidth, info.vi_height / info.vi_cheight,
			       cells);
	} else {
		int cheight = info.vi_cheight > 0 ? info.vi_cheight : 16;
		sc_screen_init(scp, sc->cols, sc->rows, cells);
		scp->font_size = cheight;
		scp->font_width = 8;
		int bit = 0;
		scp->font = sc_font_for(sc, cheight, &bit);
		scp->xpixel = sc->cols * 8;
		scp->ypixel = sc->rows * cheight;
	}
	if (sc->video.adp != nullptr)
		sc_vtb_init(&scp->scr, scp->xsize, scp->ysize,
			    reinterpret_cast<uint16_t *>(NEXUS_ISA_HOLE_VA + sc->video.adp->va_window),
			    VTB_FRAMEBUFFER);
	scp->status |= CURSOR_ENABLED | MOUSE_HIDDEN;
	scp->dflt_curs_attr = scp->base_curs_attr = scp->curr_curs_attr = sc->curs_attr;
	(void)sc_init_emulator(scp, "*");
	if (scp->tsw != nullptr)
		scp->tsw->te_default_attr(scp, SC_NORM_ATTR, SC_REV_ATTR);
	if (i == 0) {
		// What the firmware and the loader left on the screen stays,
		// with the cursor where the hardware had it.
		for (int c = 0; c < scp->xsize * scp->ysize; c++)
			v->cells[c] = scp->scr.buf[c];
		int x = 0, y = 0;
		if (sw != nullptr && sw->read_hw_cursor(sc->video.adp, &x, &y) == 0)
			sc_move_cursor(scp, x >= scp->xsize ? 0 : x, y >= scp->ysize ? scp->ysize - 1 : y);
	} else {
		sc_clear_screen(scp);
	}
	sc_mouse_move(scp, scp->xpixel / 2, scp->ypixel / 2);
}

void
bell_off(void *)
{
	(void)sc_tone(0);
}

} // namespace

sc_vty *
tp_vty(tty *tp)
{
	return static_cast<sc_vty *>(tp->t_sc);
}

int
vty_index(const sc_vty *v)
{
	return int(v - sc_console.vty);
}

bool
vty_open(const sc_vty *v)
{
	return v->tp != nullptr && (v->tp->t_state & TS_ISOPEN);
}

void
sc_redraw(sc_softc *sc)
{
	mtx_spin_guard g(&sc->lock);
	sc_mark_all(&sc->vty[sc->cur].scr);
	refresh_locked(sc);
}

int
sc_tone(int freq)
{
	if (freq != 0) {
		if (acquire_timer2(TIMER_SQWAVE_16BIT) != 0)
			return EBUSY;
		u_int div = timer_freq / u_int(freq);
		outb(TIMER_CNTR2, u_char(div));
		outb(TIMER_CNTR2, u_char(div >> 8));
		outb(IO_PPI, inb(IO_PPI) | 3);
	} else {
		outb(IO_PPI, inb(IO_PPI) & ~3);
		(void)release_timer2();
	}
	return 0;
}

namespace {

callout sc_blink_callout;
bool sc_blink_callout_ready;

// The visual bell: the shown screen drawn reversed and back, every tenth
// of a second, until the count runs out (the spin lock held).
void
blink_screen(sc_softc *sc)
{
	sc_screen *scp = &sc->vty[sc->cur].scr;
	bool text = !(scp->status & (GRAPHICS_MODE | UNKNOWN_MODE)) && scp->rndr != nullptr;
	if (text && sc->blink_in_progress > 1) {
		scp->rndr->draw(scp, 0, scp->xsize * scp->ysize, sc->blink_in_progress & 1);
		sc->blink_in_progress--;
		callout_reset(&sc_blink_callout, hz / 10 > 0 ? hz / 10 : 1,
			      [](void *) {
				      mtx_spin_guard g(&sc_console.lock);
				      blink_screen(&sc_console);
			      },
			      nullptr);
		return;
	}
	sc->blink_in_progress = 0;
	sc_mark_all(scp);
	refresh_locked(sc);
}

} // namespace

// The quiet bell keeps background screens silent, which otherwise ring
// an octave higher; the visual bell blinks the shown screen instead.
void
sc_bell(sc_softc *sc, sc_screen *scp, int pitch, int duration)
{
	if (sc_debugger > 0 || sc_shutting_down || cold || !sc_enable_bell)
		return;
	bool background = scp->index != sc->cur;
	if (sc->quiet_bell && background)
		return;
	if (sc->visual_bell) {
		if (sc->blink_in_progress != 0)
			return;
		if (!sc_blink_callout_ready) {
			callout_init(&sc_blink_callout, CALLOUT_MPSAFE);
			sc_blink_callout_ready = true;
		}
		sc->blink_in_progress = background ? 5 : 3;
		bool take = !mtx_owned(&sc->lock);
		if (take)
			mtx_lock_spin(&sc->lock);
		blink_screen(sc);
		if (take)
			mtx_unlock_spin(&sc->lock);
		return;
	}
	if (pitch <= 0 || duration <= 0)
		return;
	if (!sc_bell_callout_ready) {
		callout_init(&sc_bell_callout, CALLOUT_MPSAFE);
		sc_bell_callout_ready = true;
	}
	if (sc_tone(background ? pitch * 2 : pitch) == 0)
		callout_reset(&sc_bell_callout, duration, bell_off, nullptr);
}

void
sc_paste(sc_softc *sc, const u_char *p, int len)
{
	tty *tp = sc->vty[sc->cur].tp;
	if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
		return;
	for (int i = 0; i < len && p[i] != 0; i++)
		(void)ttyld_rint(tp, sc->scr_rmap[p[i]]);
}

bool
sc_alloc_scr_buffer(sc_vty *v, bool wait, bool discard)
{
	sc_screen *scp = &v->scr;
	size_t bytes = 0;
	if (!mul_checked(size_t(scp->xsize) * size_t(scp->ysize), sizeof(uint16_t), &bytes))
		return false;
	auto *buf = static_cast<uint16_t *>(malloc(bytes, M_SYSCONS,
						   (wait ? M_WAITOK : M_NOWAIT) | M_ZERO));
	if (buf == nullptr)
		return false;
	uint16_t *old = v->cells;
	{
		mtx_spin_guard g(&sc_console.lock);
		if (!discard && old != nullptr) {
			int n = scp->vtb.size < scp->xsize * scp->ysize ? scp->vtb.size
									 : scp->xsize * scp->ysize;
			memcpy(buf, old, size_t(n) * sizeof(uint16_t));
			scp->cursor_oldpos = scp->cursor_pos;
		}
		v->cells = buf;
		sc_vtb_init(&scp->vtb, scp->xsize, scp->ysize, buf);
		sc_mouse_move(scp, scp->xpixel / 2, scp->ypixel / 2);
	}
	// The first screen's boot buffer stays: the kernel console began there.
	if (old != nullptr && !is_static_cells(old))
		free(old, M_SYSCONS);
	return true;
}

int
sc_set_history(sc_vty *v, int lines)
{
	return sc_resize_history(v, lines, v->scr.ysize, true);
}

int
sc_resize_history(sc_vty *v, int lines, int prev_rows, bool wait)
{
	int rows = prev_rows;
	if (v->hist.saved)
		return EBUSY;
	// Sized outside the lock (it may sleep) and swapped in under it; the
	// old ring is freed only then, as kernel messages may append to it.
	uint16_t *old = v->hist.ring.buf;
	sc_history h = v->hist;
	int error = sc_alloc_history_buffer(&h, v->scr.xsize, v->scr.ysize, lines, rows, wait,
					    hist_alloc, [](uint16_t *) {});
	{
		mtx_spin_guard g(&sc_console.lock);
		v->hist = h;
	}
	if (old != nullptr && h.ring.buf != old)
		hist_free(old);
	return error;
}

void
sc_scroll_lock(sc_softc *sc, bool on)
{
	sc_vty *v = &sc->vty[sc->cur];
	sc_screen *scp = &v->scr;
	if (on) {
		scp->status |= SLKED;
		mtx_spin_guard g(&sc->lock);
		if (v->hist.ring.buf != nullptr && !v->hist.saved)
			sc_hist_save(&v->hist, scp->vtb.buf, scp->ysize);
		return;
	}
	if (!(scp->status & SLKED))
		return;
	scp->status &= ~SLKED;
	{
		mtx_spin_guard g(&sc->lock);
		if (v->hist.saved && sc_hist_restore(&v->hist, scp->vtb.buf, scp->ysize) == 0) {
			sc_remove_cutmarking(scp);
			sc_mark_all(scp);
			refresh_locked(sc);
		}
	}
	if (v->tp != nullptr)
		(void)ttstart(v->tp);
}

bool
sc_browse_key(sc_softc *sc, int code)
{
	enum : int { HOME = 0x4b, UP = 0x4c, PGUP = 0x4d, END = 0x53, DOWN = 0x54, PGDN = 0x55 };
	sc_vty *v = &sc->vty[sc->cur];
	sc_screen *scp = &v->scr;
	if (!(scp->status & SLKED) || !v->hist.saved)
		return false;
	int rows = scp->ysize;
	bool bell = false;
	{
		mtx_spin_guard g(&sc->lock);
		sc_history *h = &v->hist;
		uint16_t *cells = scp->vtb.buf;
		switch (code) {
		case HOME: sc_hist_home(h, cells, rows); break;
		case END: sc_hist_end(h, cells, rows); break;
		case UP: bell = sc_hist_up_line(h, cells, rows) != 0; break;
		case DOWN: bell = sc_hist_down_line(h, cells, rows) != 0; break;
		case PGUP:
			for (int i = 0; i < rows; i++)
				if ((bell = sc_hist_up_line(h, cells, rows) != 0))
					break;
			break;
		case PGDN:
			for (int i = 0; i < rows; i++)
				if ((bell = sc_hist_down_line(h, cells, rows) != 0))
					break;
			break;
		default:
			return false;
		}
		sc_remove_cutmarking(scp);
		sc_mark_all(scp);
		refresh_locked(sc);
	}
	if (bell)
		sc_bell(sc, scp, SC_BIOS_PITCH, (5 * hz + 99) / 100);
	return true;
}

void
sc_get_bios_values(sc_bios_values *v)
{
	sc_decode_bios_values(bios_read<uint8_t>(BDA_CURSOR_END), bios_read<uint8_t>(BDA_CURSOR_START),
			      bios_read<uint8_t>(BDA_KBD_FLAGS), v);
}

// The adapter and the first screen: the BIOS data area tells the text
// mode the firmware left; the screen keeps what it shows.
void
scinit(sc_softc *sc)
{
	if (sc_hw_ready)
		return;
	for (int i = 0; i < 256; i++)
		sc->scr_map[i] = sc->scr_rmap[i] = u_char(i);
	sc->video.font_8 = sc->font_8;
	sc->video.font_14 = sc->font_14;
	sc->video.font_16 = sc->font_16;
	mtx_init(&sc->lock, "syscons", nullptr, MTX_SPIN);
	(void)vid_configure(0);
	sc->video.adp = sc->adp = vid_get_adapter(vid_allocate("*", 0, sc));
	video_adapter_t *adp = sc->video.adp;
	const video_switch_t *sw = adp != nullptr ? vid_switch_of(adp) : nullptr;
	video_info_t info{};
	if (sw == nullptr || sw->get_info(adp, adp->va_initial_mode, &info) != 0)
		return;	// no adapter: nothing is drawn
	sc->initial_mode = adp->va_initial_mode;
	sc->colour = adp->va_flags & V_ADP_COLOR;
	bool graphics = info.vi_flags & V_INFO_GRAPHICS;
	sc->cols = graphics ? info.vi_width / info.vi_cwidth : info.vi_width;
	sc->rows = graphics ? info.vi_height / info.vi_cheight : info.vi_height;
	// The default cursor from the lines the BIOS set.
	int fh = info.vi_cheight;
	sc_bios_values bios{};
	sc_get_bios_values(&bios);
	int start = bios.cursor_start, end = bios.cursor_end;
	int height = end - start + 1;
	sc->dflt_curs_attr = {0, end < fh ? fh - end - 1 : 0,
			      height < 1 ? 1 : height > fh ? fh : height};
	sc->curs_attr = sc->dflt_curs_attr;
	(void)sw->set_hw_cursor(adp, -1, -1);
	sc_vty *v = &sc->vty[0];
	// Only the font shown at boot is known.
	if (!graphics && (adp->va_flags & V_ADP_FONT)) {
		int bit = 0;
		u_char *font = sc_font_for(sc, fh, &bit);
		if (sc_save_font(&v->scr, 0, fh, 8, font, 0, 256) == 0)
			sc->video.fonts_loaded = bit;
		(void)sc_show_font(&v->scr, 0);
	}
	if (adp->va_flags & V_ADP_PALETTE)
		(void)sw->save_palette(adp, sc->palette);
	init_scp(sc, 0, sc_static_cells);
	sc->cur = 0;
	sc_hw_ready = true;
	mtx_spin_guard g(&sc->lock);
	if (!graphics)
		sc_set_cursor_image(&v->scr);
	sc_mark_all(&v->scr);
	refresh_locked(sc);
}

void sc_kbd_attach(sc_softc *sc);

// Kernel malloc works: the kernel console's screen leaves its boot buffer
// for one of its own (keeping what it shows) and gets its cut buffer and
// history, none of them waiting; what cannot be had is done without.
void
scmeminit(void *)
{
	static bool done;
	if (done || !sc_kernel_console())
		return;
	done = true;
	sc_malloc_ready = true;
	sc_vty *v = &sc_console.vty[0];
	(void)sc_alloc_scr_buffer(v, false, false);
	(void)sc_alloc_cut_buffer(&sc_console, &v->scr, false);
	if (v->hist.ring.buf == nullptr)
		(void)sc_resize_history(v, 0, v->scr.ysize, false);
}
SYSINIT(scmem, SI_SUB_KMEM, SI_ORDER_ANY, scmeminit, nullptr);

namespace {

} // namespace

sc_screen *
sc_get_stat(cdev *dev)
{
	if (dev == nullptr)
		return &sc_console.vty[0].scr;
	tty *tp = static_cast<tty *>(dev->si_drv1);
	return tp != nullptr ? &tp_vty(tp)->scr : nullptr;
}

namespace {

// A read is activity too, unless only input counts.
int
scread(cdev *dev, uio *uio, int flag)
{
	if (!sc_saver_keybonly)
		sc_touch_scrn_saver();
	return ttyread(dev, uio, flag);
}

// The adapter's memory, to a program on the screen shown.
int
scmmap(cdev *dev, vm_offset_t offset, vm_paddr_t *paddr, int prot)
{
	sc_softc *sc = &sc_console;
	sc_screen *scp = sc_get_stat(dev);
	video_adapter_t *adp = sc->video.adp;
	if (scp == nullptr || adp == nullptr || scp->index != sc->cur)
		return -1;
	const video_switch_t *sw = vid_switch_of(adp);
	if (sw->mmap_buf == nullptr)
		return -1;
	return sw->mmap_buf(adp, offset, paddr, prot);
}

cdevsw sc_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "sc",
	.d_open = ttyopen,
	.d_close = ttyclose,
	.d_read = scread,
	.d_write = ttywrite,
	.d_ioctl = ttyioctl,
	.d_poll = ttypoll,
	.d_mmap = scmmap,
	.d_kqfilter = ttykqfilter,
};

tty *
sc_alloc_tty(sc_vty *v)
{
	tty *tp = ttyalloc();
	tp->t_oproc = scstart;
	tp->t_param = scparam;
	tp->t_modem = sc_tty_modem;
	tp->t_open = scopen;
	tp->t_ioctl = scioctl;
	tp->t_sc = v;
	return tp;
}

// "consolectl": the terminal behind /dev/console, writing on the
// kernel console's screen.
void
make_consolectl(sc_softc *sc)
{
	tty *tp = sc_alloc_tty(&sc->vty[0]);
	ttyconsolemode(tp, 0);
	cdev *dev = make_dev(&tty_cdevsw, 255, 0, 0, 0600, "consolectl");
	dev->si_drv1 = tp;
	dev->si_drv2 = tp->t_sc;
	tp->t_dev = dev;
	sc->consolectl = tp;
}

// Before the disks are synced: the console's screen comes to the front
// for the shutdown messages, unless a program controls the screen shown
// or the console's.
void
scshutdown(void *arg, int)
{
	sc_softc *sc = static_cast<sc_softc *>(arg);
	sc_touch_scrn_saver();
	if (!cold && sc->vty[sc->cur].smode.mode != VT_PROCESS &&
	    sc->vty[0].smode.mode != VT_PROCESS)
		(void)sc_switch_scr(sc, 0);
	sc_shutting_down = true;
}

// A screen of the console's initial mode on a buffer of its own.
void
alloc_scp(sc_softc *sc, int vty, size_t bytes)
{
	uint16_t *buf = static_cast<uint16_t *>(malloc(bytes, M_SYSCONS, M_WAITOK | M_ZERO));
	init_scp(sc, vty, buf);
	sc_set_cursor_image(&sc->vty[vty].scr);
}

// The flags a unit's instance is asked for with: the kernel console's
// unit is served by the kernel console's instance.
int
unit_flags(int unit, int flags)
{
	return unit == sc_console_unit ? flags | SC_KERNEL_CONSOLE : flags;
}

} // namespace

int
sc_probe_unit(int unit, int flags)
{
	sc_softc *sc = sc_get_softc(unit, unit_flags(unit, flags));
	if (sc == nullptr) {
		printf("%s%d: the console already serves %s%d\n", "sc", unit, "sc", sc_console.unit);
		return ENXIO;
	}
	scinit(sc);
	if (sc->video.adp == nullptr) {
		if (bootverbose)
			printf("%s%d: no video adapter found.\n", "sc", unit);
		return ENXIO;
	}
	return 0;
}

int
sc_attach_unit(int unit, int flags)
{
	sc_softc *sc = sc_get_softc(unit, unit_flags(unit, flags));
	if (sc == nullptr)
		return ENXIO;
	scinit(sc);
	if (sc->video.adp == nullptr)
		return ENXIO;
	size_t cells = 0;
	if (!mul_checked(size_t(sc->cols) * size_t(sc->rows), sizeof(uint16_t), &cells))
		return ENXIO;
	sc_malloc_ready = true;
	(void)TUNABLE_INT_FETCH("hw.vuraviz.sc_no_suspend_vtswitch", &sc_no_suspend_vtswitch);
	for (int i = 1; i < SC_NVTY; i++)
		alloc_scp(sc, i, cells);
	for (int i = 0; i < SC_NVTY; i++) {
		tty *tp = sc_alloc_tty(&sc->vty[i]);
		tp->t_close = scclose;
		ttyinitmode(tp, 1, 0);
		sc->vty[i].tp = tp;
		int minr = unit * SC_NVTY + i;
		int error = ttycreate(tp, &sc_cdevsw, minr, 0, "v%r", minr);
		if (error != 0)
			return error;
	}
	if (sc_kernel_console())
		make_consolectl(sc);
	sc_kbd_attach(sc);
	sm_attach_mouse();
	sc_start_refresh(sc);
	if (sc_kernel_console())
		(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, scshutdown, static_cast<void *>(sc),
					    SHUTDOWN_PRI_DEFAULT);
	printf("sc%d: VGA <%d virtual consoles, flags=0x%x>\n", unit, SC_NVTY, flags);
	return 0;
}

} // namespace kernel
