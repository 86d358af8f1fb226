// The video console: sixteen virtual terminals "ttyv0" to "ttyvf" on the
// VGA text page. Output written to a terminal runs through the "sc"
// emulator into the screen's own buffer in memory; the cells it changed
// on the current screen are then copied to the adapter and the hardware
// cursor follows.

#include "dev/kbd/kbd_client.h"
#include "dev/syscons/scterm_sc.h"
#include "sys/bus_private.h"
#include "sys/conf.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/timepps.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

namespace {

constexpr int SC_NVTY = 16;
constexpr int SC_MAX_CELLS = 30000;	// 200 columns by 150 rows
constexpr int SC_PUTS_CHUNK = 128;
constexpr int SC_NORM_ATTR = 0x07;
constexpr int SC_REV_ATTR = 0x70;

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

struct sc_vty {
	sc_screen scr;
	scterm_state ts{};
	uint16_t *cells = nullptr;
	tty *tp = nullptr;
};

struct sc_softc {
	mtx lock{};
	int cols = 0, rows = 0;
	volatile uint16_t *window = nullptr;	// the adapter's text page
	u_int crtc = 0;
	int cur = 0;			// the screen shown
	int pending_switch = 0;		// screen + 1 asked for during output, 0 none
	bool writing = false;
	sc_vty vty[SC_NVTY];
};

constinit sc_softc sc_console;
MALLOC_DEFINE(M_SYSCONS, "syscons", "video console screens");

template <typename T>
T
bios_read(vm_offset_t off)
{
	return *reinterpret_cast<volatile T *>(NEXUS_ISA_HOLE_VA + off);
}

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

void
set_hw_cursor_locked(sc_softc *sc, int pos)
{
	outb(sc->crtc, CRTC_CURSOR_HIGH);
	outb(sc->crtc + 1, u_char(pos >> 8));
	outb(sc->crtc, CRTC_CURSOR_LOW);
	outb(sc->crtc + 1, u_char(pos));
}

// Copies the dirty cells of the current screen to the adapter.
void
refresh_locked(sc_softc *sc)
{
	sc_screen *scp = &sc->vty[sc->cur].scr;
	int last = scp->xsize * scp->ysize - 1;
	if (scp->end > last)
		scp->end = last;
	if (scp->start < 0)
		scp->start = 0;
	for (int i = scp->start; i <= scp->end; i++)
		sc->window[i] = scp->vtb.buf[i];
	sc_mark_clean(scp);
	set_hw_cursor_locked(sc, scp->cursor_pos);
}

void
switch_locked(sc_softc *sc, int vty)
{
	if (vty < 0 || vty >= SC_NVTY || vty == sc->cur)
		return;
	if (sc->writing) {
		sc->pending_switch = vty + 1;
		return;
	}
	sc->cur = vty;
	sc_mark_all(&sc->vty[vty].scr);
	refresh_locked(sc);
}

void
hook_switch(sc_screen *, int vty)
{
	switch_locked(&sc_console, vty);
}

void
hook_border(sc_screen *scp, int colour)
{
	// The overscan register of the attribute controller: a read of the
	// input status register resets its flip-flop to the index.
	if (scp->index != sc_console.cur)
		return;
	(void)inb(sc_console.crtc + 6);
	outb(0x3c0, 0x31);
	outb(0x3c0, u_char(colour));
}

const sc_screen_hooks sc_hooks = {
	.bell = nullptr,
	.set_border = hook_border,
	.cursor_shape = nullptr,
	.switch_vty = hook_switch,
	.history_add = nullptr,
	.remove_cutmarking = nullptr,
};

void
sc_puts_locked(sc_softc *sc, sc_vty *v, const u_char *buf, int len)
{
	sc->writing = true;
	scterm_puts(&v->scr, &v->ts, buf, len);
	sc->writing = false;
	if (vty_index(v) == sc->cur)
		refresh_locked(sc);
	if (sc->pending_switch != 0) {
		int to = sc->pending_switch - 1;
		sc->pending_switch = 0;
		switch_locked(sc, to);
	}
}

void
scstart(tty *tp)
{
	sc_vty *v = tp_vty(tp);
	if (tp->t_state & (TS_BUSY | TS_TTSTOP))
		return;
	tp->t_state |= TS_BUSY;
	u_char buf[SC_PUTS_CHUNK];
	while (tp->t_outq.c_cc > 0) {
		int n = q_to_b(&tp->t_outq, reinterpret_cast<char *>(buf), sizeof(buf));
		if (n <= 0)
			break;
		mtx_spin_guard g(&sc_console.lock);
		sc_puts_locked(&sc_console, v, buf, n);
	}
	tp->t_state &= ~TS_BUSY;
	ttwwakeup(tp);
}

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
scmodem(tty *, int, int)
{
	return SER_DCD | SER_DSR;
}

int
scopen_hook(tty *tp, cdev *)
{
	sc_vty *v = tp_vty(tp);
	if (tp->t_winsize.ws_col == 0 && tp->t_winsize.ws_row == 0) {
		tp->t_winsize.ws_col = uint16_t(v->scr.xsize);
		tp->t_winsize.ws_row = uint16_t(v->scr.ysize);
	}
	return 0;
}

int
caller_privileged(void *td)
{
	return suser(static_cast<thread *>(td));
}

// The keyboard's requests on a virtual terminal; the rest goes on to the
// terminal layer.
int
scioctl(tty *, u_long cmd, void *data, int, thread *td)
{
	kbd_maps *maps = kbd_get_maps();
	if (maps == nullptr)
		return ENOIOCTL;
	return kbd_keymap_ioctl(maps, cmd, data, caller_privileged, td);
}

void
init_vty(sc_softc *sc, int i)
{
	sc_vty *v = &sc->vty[i];
	v->scr.index = i;
	v->scr.hz = hz;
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
		sc_move_cursor(&v->scr, pos % sc->cols, pos / sc->cols);
	} else {
		scterm_clear(&v->scr, &v->ts);
	}
}

// A key action from the keyboard: characters and function-key strings go
// to the current screen's terminal, the screen keys switch screens. The
// system keys (reboot, debugger, halt ...) do nothing here.
void
sc_key(void *arg, int action, const kbd_xlate *kx)
{
	sc_softc *sc = static_cast<sc_softc *>(arg);
	if (action == NOKEY || action == ERRKEY || (action & RELKEY))
		return;
	u_char buf[MAXFK + 1];
	size_t n = 0;
	if (action & SPCLKEY) {
		int code = action & 0xff;
		if (action & FKEY) {
			size_t len = 0;
			const u_char *s = genkbd_get_fkeystr(kx, code, &len);
			if (s == nullptr)
				return;
			memcpy(buf, s, len);
			n = len;
		} else if (action & BKEY) {
			memcpy(buf, "\033[Z", 3);
			n = 3;
		} else if (code >= F_SCR && code <= L_SCR) {
			mtx_spin_guard g(&sc->lock);
			switch_locked(sc, code - F_SCR);
			return;
		} else if (code == NEXT || code == PREV) {
			mtx_spin_guard g(&sc->lock);
			int step = code == NEXT ? 1 : SC_NVTY - 1;
			switch_locked(sc, (sc->cur + step) % SC_NVTY);
			return;
		} else {
			return;
		}
	} else {
		if (action & MKEY)
			buf[n++] = 27;
		buf[n++] = u_char(action);
	}
	tty *tp;
	{
		mtx_spin_guard g(&sc->lock);
		tp = sc->vty[sc->cur].tp;
	}
	if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
		return;
	for (size_t i = 0; i < n; i++)
		(void)ttyld_rint(tp, buf[i]);
}

const kbd_client sc_kbd_client = {sc_key, &sc_console};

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
	int cols = bios_read<uint16_t>(BDA_COLUMNS);
	int rows = bios_read<uint8_t>(BDA_ROWS) + 1;
	u_int crtc = bios_read<uint16_t>(BDA_CRTC_PORT);
	if (cols <= 0 || rows <= 1 || cols * rows > SC_MAX_CELLS) {
		cols = 80;
		rows = 25;
	}
	sc->crtc = crtc == MONO_CRTC ? MONO_CRTC : COLOUR_CRTC;
	sc->window = reinterpret_cast<volatile uint16_t *>(
	    NEXUS_ISA_HOLE_VA + (sc->crtc == MONO_CRTC ? MONO_TEXT_PAGE : COLOUR_TEXT_PAGE));
	sc->cols = cols;
	sc->rows = rows;
	mtx_init(&sc->lock, "syscons", nullptr, MTX_SPIN);
	size_t cells = 0;
	if (!mul_checked(size_t(cols) * size_t(rows), sizeof(uint16_t), &cells))
		return ENXIO;
	for (int i = 0; i < SC_NVTY; i++) {
		sc->vty[i].cells = static_cast<uint16_t *>(malloc(cells, M_SYSCONS, M_WAITOK | M_ZERO));
		init_vty(sc, i);
	}
	{
		mtx_spin_guard g(&sc->lock);
		sc->cur = 0;
		sc_mark_all(&sc->vty[0].scr);
		refresh_locked(sc);
	}
	for (int i = 0; i < SC_NVTY; i++) {
		tty *tp = ttyalloc();
		tp->t_oproc = scstart;
		tp->t_param = scparam;
		tp->t_modem = scmodem;
		tp->t_open = scopen_hook;
		tp->t_ioctl = scioctl;
		tp->t_sc = &sc->vty[i];
		ttyinitmode(tp, 1, 0);
		sc->vty[i].tp = tp;
		int error = ttycreate(tp, nullptr, 0, 0, "v%r", i);
		if (error != 0)
			return error;
	}
	kbd_set_client(&sc_kbd_client);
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
