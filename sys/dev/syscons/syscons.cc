// The video console: sixteen virtual terminals "ttyv0" to "ttyvf" on the
// VGA text page. Output written to a terminal runs through the "sc"
// emulator into the screen's own buffer in memory; the cells it changed
// on the current screen are then copied to the adapter and the hardware
// cursor follows. The first screen lives in static storage, so that the
// kernel console can use it long before the device framework runs.

#include "dev/fb/vga.h"
#include "dev/kbd/kbd_client.h"
#include "dev/syscons/syscons.h"
#include "dev/syscons/sysmouse.h"
#include "sys/bus_private.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"
#include "sys/priv.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

constinit sc_softc sc_console;
int sc_debugger;
MALLOC_DEFINE(M_SYSCONS, "syscons", "video console screens");

namespace {

constexpr int SC_PUTS_CHUNK = 128;

// The BIOS data area's view of the display.
constexpr vm_offset_t BDA_COLUMNS = 0x44a;	// 16 bits
constexpr vm_offset_t BDA_CRTC_PORT = 0x463;	// 16 bits
constexpr vm_offset_t BDA_ROWS = 0x484;		// rows - 1
constexpr vm_offset_t COLOUR_TEXT_PAGE = 0xb8000;
constexpr vm_offset_t MONO_TEXT_PAGE = 0xb0000;
constexpr u_int MONO_CRTC = 0x3b4;
constexpr u_int COLOUR_CRTC = 0x3d4;
constexpr u_char CRTC_CURSOR_HIGH = 0x0e;
constexpr u_char CRTC_CURSOR_LOW = 0x0f;
// The speaker: timer 2 in square-wave mode, gated by port 0x61.
constexpr u_int TIMER_CNTR2 = 0x42, IO_PPI = 0x61;
constexpr int TIMER_SQWAVE_16BIT = 0x36;

// The first screen's cells, until and after kernel malloc works.
uint16_t sc_static_cells[SC_MAX_CELLS];
bool sc_hw_ready;
callout sc_bell_callout;
bool sc_bell_callout_ready;

template <typename T>
T
bios_read(vm_offset_t off)
{
	return *reinterpret_cast<volatile T *>(NEXUS_ISA_HOLE_VA + off);
}

void
set_hw_cursor_locked(sc_softc *sc, int pos)
{
	outb(sc->crtc, CRTC_CURSOR_HIGH);
	outb(sc->crtc + 1, u_char(pos >> 8));
	outb(sc->crtc, CRTC_CURSOR_LOW);
	outb(sc->crtc + 1, u_char(pos));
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
	// The overscan register of the attribute controller: a read of the
	// input status register resets its flip-flop to the index.
	scp->border = colour;
	if (scp->index != sc_console.cur)
		return;
	(void)inb(sc_console.crtc + 6);
	outb(0x3c0, 0x31);
	outb(0x3c0, u_char(colour));
	outb(0x3c0, 0x20);	// the palette back on the screen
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
	.cursor_shape = nullptr,
	.switch_vty = hook_switch,
	.history_add = hook_history,
	.remove_cutmarking = sc_remove_cutmarking,
};

void
sc_puts_locked(sc_softc *sc, sc_vty *v, scterm_state *ts, const u_char *buf, int len)
{
	sc->writing = true;
	scterm_puts(&v->scr, ts, buf, len);
	sc->writing = false;
	if (vty_index(v) == sc->cur)
		refresh_locked(sc);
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
			sc_puts_locked(&sc_console, v, &v->ts, buf, n);
		}
		run_delayed_switch(&sc_console);
	}
	tp->t_state &= ~TS_BUSY;
	ttwwakeup(tp);
}

} // namespace

int
sc_tty_param(tty *tp, termios *t)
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
scopen_hook(tty *tp, cdev *)
{
	sc_vty *v = tp_vty(tp);
	if (v->hist.cells == nullptr)
		(void)sc_set_history(v, 0);
	if (tp->t_winsize.ws_col == 0 && tp->t_winsize.ws_row == 0) {
		tp->t_winsize.ws_col = uint16_t(v->scr.xsize);
		tp->t_winsize.ws_row = uint16_t(v->scr.ysize);
	}
	return 0;
}

void
scclose_hook(tty *tp)
{
	sc_vty_closed(&sc_console, tp_vty(tp));
}

// A request on a virtual terminal: the mouse's, then the console's own
// (with the keyboard's); the rest goes on to the terminal layer.
int
scioctl(tty *tp, u_long cmd, void *data, int flag, thread *td)
{
	int error = sc_vid_ioctl(tp, cmd, data, flag, td);
	if (error != ENOIOCTL)
		return error;
	error = sc_mouse_ioctl(tp, cmd, data, flag, td);
	if (error != ENOIOCTL)
		return error;
	return sc_console_ioctl(tp, cmd, data, flag, td);
}

void
init_vty(sc_softc *sc, int i, uint16_t *cells)
{
	sc_vty *v = &sc->vty[i];
	v->cells = cells;
	v->scr.index = i;
	v->scr.hz = hz > 0 ? hz : 100;
	v->scr.owner = v;
	v->scr.hooks = &sc_hooks;
	sc_screen_init(&v->scr, sc->cols, sc->rows, v->cells);
	scterm_init(&v->ts, 0);
	scterm_default_attr(&v->scr, &v->ts, SC_NORM_ATTR, SC_REV_ATTR);
	if (i == 0) {
		// What the firmware and the loader left on the screen stays,
		// with the cursor where the hardware had it.
		for (int c = 0; c < v->scr.xsize * v->scr.ysize; c++)
			v->cells[c] = sc->window[c];
		outb(sc->crtc, CRTC_CURSOR_HIGH);
		int pos = inb(sc->crtc + 1) << 8;
		outb(sc->crtc, CRTC_CURSOR_LOW);
		pos |= inb(sc->crtc + 1);
		int x = pos % sc->cols, y = pos / sc->cols;
		sc_move_cursor(&v->scr, x, y >= sc->rows ? sc->rows - 1 : y);
	} else {
		scterm_clear(&v->scr, &v->ts);
	}
	sc_mouse_move(&v->scr, sc->cols * SC_FONT_WIDTH / 2, sc->rows * v->scr.font_size / 2);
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
refresh_locked(sc_softc *sc)
{
	sc_screen *scp = &sc->vty[sc->cur].scr;
	int last = scp->xsize * scp->ysize - 1;
	if (scp->end > last)
		scp->end = last;
	if (scp->start < 0)
		scp->start = 0;
	bool pointer = sc->mouse_enabled && !(scp->status & MOUSE_HIDDEN);
	for (int i = scp->start; i <= scp->end; i++) {
		uint16_t cell = scp->vtb.buf[i];
		// The marking and the pointer show in swapped colours.
		bool inv = sc_inside_cutmark(scp, i) != (pointer && i == scp->mouse_pos);
		if (inv)
			cell = uint16_t((cell & 0x88ff) | ((cell & 0x7000) >> 4) | ((cell & 0x0700) << 4));
		sc->window[i] = cell;
	}
	if (pointer) {
		scp->status |= MOUSE_VISIBLE;
		scp->mouse_oldpos = scp->mouse_pos;
	} else {
		scp->status &= ~MOUSE_VISIBLE;
	}
	sc_mark_clean(scp);
	set_hw_cursor_locked(sc, scp->cursor_pos);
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

// The quiet bell keeps background screens silent; the visual bell is not
// drawn (the console has no blink timer), it only rings no tone.
void
sc_bell(sc_softc *sc, sc_screen *scp, int pitch, int duration)
{
	if (sc_debugger > 0 || sc->visual_bell || pitch <= 0 || duration <= 0)
		return;
	if (sc->quiet_bell && scp->index != sc->cur)
		return;
	if (!sc_bell_callout_ready) {
		callout_init(&sc_bell_callout, CALLOUT_MPSAFE);
		sc_bell_callout_ready = true;
	}
	if (sc_tone(pitch) == 0)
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

int
sc_set_history(sc_vty *v, int lines)
{
	int rows = v->scr.ysize;
	if (v->hist.saved)
		return EBUSY;
	// Sized outside the lock (it may sleep) and swapped in under it; the
	// old ring is freed only then, as kernel messages may append to it.
	uint16_t *old = v->hist.cells;
	sc_history h = v->hist;
	int error = sc_alloc_history_buffer(&h, v->scr.xsize, rows, lines, rows, true, hist_alloc,
					    [](uint16_t *) {});
	{
		mtx_spin_guard g(&sc_console.lock);
		v->hist = h;
	}
	if (old != nullptr && h.cells != old)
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
		if (v->hist.cells != nullptr && !v->hist.saved)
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

// The adapter and the first screen: the BIOS data area tells the text
// mode the firmware left; the screen keeps what it shows.
void
sc_hw_init(sc_softc *sc)
{
	if (sc_hw_ready)
		return;
	int cols = bios_read<uint16_t>(BDA_COLUMNS);
	int rows = bios_read<uint8_t>(BDA_ROWS) + 1;
	u_int crtc = bios_read<uint16_t>(BDA_CRTC_PORT);
	if (cols <= 0 || rows <= 1 || cols * rows > SC_MAX_CELLS) {
		cols = 80;
		rows = 25;
	}
	sc->crtc = crtc == MONO_CRTC ? MONO_CRTC : COLOUR_CRTC;
	sc->colour = sc->crtc == COLOUR_CRTC;
	sc->window = reinterpret_cast<volatile uint16_t *>(
	    NEXUS_ISA_HOLE_VA + (sc->crtc == MONO_CRTC ? MONO_TEXT_PAGE : COLOUR_TEXT_PAGE));
	sc->cols = cols;
	sc->rows = rows;
	for (int i = 0; i < 256; i++)
		sc->scr_map[i] = sc->scr_rmap[i] = u_char(i);
	if (vga_configure() > 0)
		sc->adp = vid_get_adapter(vid_allocate("*", 0, sc));
	mtx_init(&sc->lock, "syscons", nullptr, MTX_SPIN);
	init_vty(sc, 0, sc_static_cells);
	sc->cur = 0;
	sc_hw_ready = true;
	mtx_spin_guard g(&sc->lock);
	sc_mark_all(&sc->vty[0].scr);
	refresh_locked(sc);
}

void sc_kbd_attach(sc_softc *sc);

namespace {

tty *
alloc_tty(sc_vty *v)
{
	tty *tp = ttyalloc();
	tp->t_oproc = scstart;
	tp->t_param = sc_tty_param;
	tp->t_modem = sc_tty_modem;
	tp->t_open = scopen_hook;
	tp->t_ioctl = scioctl;
	tp->t_sc = v;
	return tp;
}

// "consolectl": the terminal behind /dev/console, writing on the
// kernel console's screen.
void
make_consolectl(sc_softc *sc)
{
	tty *tp = alloc_tty(&sc->vty[0]);
	ttyconsolemode(tp, 0);
	cdev *dev = make_dev(&tty_cdevsw, 255, 0, 0, 0600, "consolectl");
	dev->si_drv1 = tp;
	dev->si_drv2 = tp->t_sc;
	tp->t_dev = dev;
	sc->consolectl = tp;
}

int
sc_isa_probe(device_t dev)
{
	device_set_desc(dev, "System console");
	return 0;
}

int
sc_isa_attach(device_t dev)
{
	sc_softc *sc = &sc_console;
	sc_hw_init(sc);
	size_t cells = 0;
	if (!mul_checked(size_t(sc->cols) * size_t(sc->rows), sizeof(uint16_t), &cells))
		return ENXIO;
	for (int i = 1; i < SC_NVTY; i++)
		init_vty(sc, i, static_cast<uint16_t *>(malloc(cells, M_SYSCONS, M_WAITOK | M_ZERO)));
	for (int i = 0; i < SC_NVTY; i++) {
		tty *tp = alloc_tty(&sc->vty[i]);
		tp->t_close = scclose_hook;
		ttyinitmode(tp, 1, 0);
		sc->vty[i].tp = tp;
		int error = ttycreate(tp, nullptr, 0, 0, "v%r", i);
		if (error != 0)
			return error;
	}
	if (sc_kernel_console())
		make_consolectl(sc);
	sc_kbd_attach(sc);
	sm_attach_mouse();
	printf("sc%d: VGA <%d virtual consoles, flags=0x%x>\n", device_get_unit(dev), SC_NVTY,
	       device_get_flags(dev));
	return 0;
}

kobj_method sc_isa_methods[] = {
	KOBJMETHOD(device_probe, sc_isa_probe),
	KOBJMETHOD(device_attach, sc_isa_attach),
	KOBJMETHOD_END,
};

devclass_t sc_devclass;

} // namespace

constinit driver_t sc_isa_driver = {"sc", sc_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(sc, isa, ::kernel::sc_isa_driver, ::kernel::sc_devclass, nullptr, nullptr);
