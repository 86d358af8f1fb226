// The video console: sixteen virtual terminals "ttyv0" to "ttyvf" on the
// VGA text page. Output written to a terminal runs through the "sc"
// emulator into the screen's own buffer in memory; the cells it changed
// on the current screen are then copied to the adapter and the hardware
// cursor follows. A mouse daemon's events move a pointer over the current
// screen, mark text into the shared cut buffer and paste it.

#include "dev/kbd/kbd_client.h"
#include "dev/random/randomdev.h"
#include "dev/syscons/scterm_sc.h"
#include "dev/syscons/sysmouse.h"
#include "sys/bus_private.h"
#include "sys/conf.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/timepps.h"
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
constexpr int SC_MOUSE_CHAR = 0xd0;	// the first of the pointer's four glyphs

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
	bool mouse_enabled = false;	// the pointer is shown
	int mouse_char = SC_MOUSE_CHAR;
	sc_cut_buffer cut{};		// shared by all screens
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
	.remove_cutmarking = sc_remove_cutmarking,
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

// Grows the shared cut buffer to the screen's text; false when memory
// is short and the caller may not wait.
bool
sc_alloc_cut_buffer(sc_softc *sc, sc_screen *scp, bool wait)
{
	if (sc_cut_buffer_fits(&sc->cut, scp))
		return true;
	int size = scp->xsize * scp->ysize + 1;
	auto *p = static_cast<u_char *>(malloc(size_t(size), M_SYSCONS, wait ? M_WAITOK : M_NOWAIT));
	if (p == nullptr)
		return false;
	p[0] = 0;
	if (sc->cut.buf != nullptr)
		free(sc->cut.buf, M_SYSCONS);
	sc->cut = {p, size};
	return true;
}

// The cut buffer typed into the current screen's terminal; a "\r" ends
// each copied line, as the Enter key would.
void
sc_paste(sc_softc *sc)
{
	tty *tp = sc->vty[sc->cur].tp;
	if (tp == nullptr || !(tp->t_state & TS_ISOPEN) || sc->cut.buf == nullptr)
		return;
	for (const u_char *p = sc->cut.buf; *p != 0; p++)
		(void)ttyld_rint(tp, *p);
}

void
sc_remove_all_cutmarkings(sc_softc *sc)
{
	for (sc_vty &v : sc->vty)
		sc_remove_cutmarking(&v.scr);
}

// Posts the screen's mouse signal; false when it has none (a process
// that has gone is forgotten).
bool
mouse_signal(sc_screen *scp)
{
	if (scp->mouse_signal == 0)
		return false;
	proc *p = pfind(scp->mouse_pid);
	if (p == nullptr) {
		scp->mouse_signal = 0;
		return false;
	}
	psignal(p, scp->mouse_signal);
	mtx_unlock(&p->p_mtx);
	return true;
}

// The cut-and-paste actions of a button change on the current screen;
// returns whether the cut buffer is to be pasted.
bool
mouse_buttons_locked(sc_softc *sc, sc_screen *scp, const mouse_info_t *mi, int changed)
{
	if (mi->operation == MOUSE_ACTION) {
		if (changed == 0)
			return false;
		if (changed & mi->u.data.buttons & MOUSE_BUTTON1DOWN) {
			sc_remove_all_cutmarkings(sc);
			mouse_cut_start(scp, &sc->cut);
		} else if (changed & MOUSE_BUTTON1DOWN) {
			mouse_cut_end(scp);
		}
		return (changed & mi->u.data.buttons & (MOUSE_BUTTON2DOWN | MOUSE_BUTTON3DOWN)) != 0;
	}
	int value = mi->u.event.value;
	switch (mi->u.event.id) {
	case MOUSE_BUTTON1DOWN:
		switch (value % 4) {
		case 0: mouse_cut_end(scp); break;
		case 1: sc_remove_all_cutmarkings(sc); mouse_cut_start(scp, &sc->cut); break;
		case 2: mouse_cut_word(scp, &sc->cut); mouse_cut_end(scp); break;
		case 3: mouse_cut_line(scp, &sc->cut); mouse_cut_end(scp); break;
		}
		return false;
	case MOUSE_BUTTON2DOWN:
		return value > 0;
	case MOUSE_BUTTON3DOWN:
		if (value > 0)
			mouse_cut_extend(scp, &sc->cut);
		else if (!(scp->mouse_buttons & MOUSE_BUTTON1DOWN))
			mouse_cut_end(scp);
		return false;
	default:
		return false;
	}
}

// An event of the mouse daemon on the current screen: the pointer moves,
// sysmouse hears of it, and the buttons mark or paste text, unless the
// screen's owner asked for a signal instead.
int
mouse_event(sc_softc *sc, mouse_info_t *mi)
{
	if (mi->operation == MOUSE_BUTTON_EVENT &&
	    ((mi->u.event.id & 0x7fffffff) == 0 || mi->u.event.id < 0 || mi->u.event.value < 0))
		return EINVAL;
	sc_screen *scp;
	int changed = 0;
	{
		mtx_spin_guard g(&sc->lock);
		scp = &sc->vty[sc->cur].scr;
		if (mi->operation != MOUSE_BUTTON_EVENT &&
		    (mi->u.data.x != 0 || mi->u.data.y != 0)) {
			sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
			scp->mouse_xpos = int16_t(scp->mouse_xpos + mi->u.data.x);
			scp->mouse_ypos = int16_t(scp->mouse_ypos + mi->u.data.y);
			set_mouse_pos(scp, &sc->cut);
			sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
		}
		if (mi->operation == MOUSE_ACTION) {
			changed = scp->mouse_buttons ^ mi->u.data.buttons;
			scp->mouse_buttons = int16_t(mi->u.data.buttons);
		} else if (mi->operation == MOUSE_BUTTON_EVENT) {
			if (mi->u.event.value > 0)
				scp->mouse_buttons = int16_t(scp->mouse_buttons | mi->u.event.id);
			else
				scp->mouse_buttons = int16_t(scp->mouse_buttons & ~mi->u.event.id);
		}
		scp->status &= ~MOUSE_HIDDEN;
		refresh_locked(sc);
	}
	if (sysmouse_deliver(mi) == 0 || mouse_signal(scp))
		return 0;
	bool paste = false;
	if (sc->cut.buf != nullptr && mi->operation != MOUSE_MOTION_EVENT) {
		mtx_spin_guard g(&sc->lock);
		paste = mouse_buttons_locked(sc, scp, mi, changed);
		refresh_locked(sc);
	}
	if (paste)
		sc_paste(sc);
	return 0;
}

// The console mouse requests (the mouse daemon's and the programs'); any
// other request goes on down the chain.
int
sc_mouse_ioctl(tty *tp, u_long cmd, void *data, int, thread *td)
{
	static constexpr int butmap[8] = {0, 4, 2, 6, 1, 5, 3, 7};	// old form: 1 and 3 swapped
	if (cmd != CONIO_MOUSE && cmd != CONIO_MOUSE_OLD)
		return ENOIOCTL;
	mouse_info_t mi{};
	if (cmd == CONIO_MOUSE_OLD) {
		const old_mouse_info_t *o = static_cast<const old_mouse_info_t *>(data);
		if (o->operation < MOUSE_SHOW || o->operation > MOUSE_ACTION)
			return EINVAL;
		mi.operation = o->operation;
		mi.u.data = {o->x, o->y, 0, butmap[o->buttons & 7]};
	} else {
		mi = *static_cast<const mouse_info_t *>(data);
	}
	random_harvest(&mi, sizeof(mi), 2, 0, RANDOM_MOUSE);
	sc_softc *sc = &sc_console;
	sc_vty *self = tp_vty(tp);
	sc_screen *scp = &self->scr;
	if (!sc_alloc_cut_buffer(sc, scp, true))
		return ENOMEM;
	switch (mi.operation) {
	case MOUSE_SHOW: {
		mtx_spin_guard g(&sc->lock);
		if (!sc->mouse_enabled) {
			sc->mouse_enabled = true;
			sc_screen *cur = &sc->vty[sc->cur].scr;
			cur->status &= ~MOUSE_HIDDEN;
			sc_mark(cur, cur->mouse_pos, cur->mouse_pos);
			refresh_locked(sc);
		}
		return 0;
	}
	case MOUSE_HIDE: {
		mtx_spin_guard g(&sc->lock);
		if (sc->mouse_enabled) {
			sc->mouse_enabled = false;
			for (sc_vty &v : sc->vty) {
				v.scr.status &= ~MOUSE_VISIBLE;
				sc_mark(&v.scr, v.scr.mouse_pos, v.scr.mouse_pos);
			}
			refresh_locked(sc);
		}
		return 0;
	}
	case MOUSE_MOVEABS:
	case MOUSE_MOVEREL: {
		mtx_spin_guard g(&sc->lock);
		sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
		if (mi.operation == MOUSE_MOVEABS) {
			scp->mouse_xpos = int16_t(mi.u.data.x);
			scp->mouse_ypos = int16_t(mi.u.data.y);
		} else {
			scp->mouse_xpos = int16_t(scp->mouse_xpos + mi.u.data.x);
			scp->mouse_ypos = int16_t(scp->mouse_ypos + mi.u.data.y);
		}
		set_mouse_pos(scp, &sc->cut);
		sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
		if (vty_index(self) == sc->cur)
			refresh_locked(sc);
		return 0;
	}
	case MOUSE_GETINFO: {
		mi.u.data = {scp->mouse_xpos, scp->mouse_ypos, 0, scp->mouse_buttons};
		if (cmd == CONIO_MOUSE_OLD) {
			old_mouse_info_t *o = static_cast<old_mouse_info_t *>(data);
			*o = {mi.operation, mi.u.data.x, mi.u.data.y, butmap[mi.u.data.buttons & 7]};
		} else {
			*static_cast<mouse_info_t *>(data) = mi;
		}
		return 0;
	}
	case MOUSE_MODE:
		if (mi.u.mode.signal > 0 && mi.u.mode.signal <= 31) {
			scp->mouse_signal = mi.u.mode.signal;
			scp->mouse_pid = td->td_proc->p_pid;
		} else {
			scp->mouse_signal = 0;
			scp->mouse_pid = 0;
		}
		return 0;
	case MOUSE_ACTION:
	case MOUSE_MOTION_EVENT:
	case MOUSE_BUTTON_EVENT:
		return mouse_event(sc, &mi);
	case MOUSE_MOUSECHAR:
		if (mi.u.mouse_char < 0) {
			static_cast<mouse_info_t *>(data)->u.mouse_char = sc->mouse_char;
			return 0;
		}
		if (mi.u.mouse_char > 252)
			return EINVAL;
		sc->mouse_char = mi.u.mouse_char;
		return 0;
	default:
		return EINVAL;
	}
}

// A request on a virtual terminal: the mouse's, then the keyboard's; the
// rest goes on to the terminal layer.
int
scioctl(tty *tp, u_long cmd, void *data, int flag, thread *td)
{
	int error = sc_mouse_ioctl(tp, cmd, data, flag, td);
	if (error != ENOIOCTL)
		return error;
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
