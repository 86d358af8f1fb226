// The console mouse requests of the mouse daemon and of programs on a
// virtual terminal: the pointer shown, hidden and moved, the events that
// mark and paste text and reach sysmouse, the signal mode.

#include "dev/random/randomdev.h"
#include "dev/syscons/syscons.h"
#include "dev/syscons/sysmouse.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "sys/tty.h"

namespace kernel {

MALLOC_DECLARE(M_SYSCONS);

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

void
sc_remove_all_mouse(sc_softc *sc)
{
	for (sc_vty &v : sc->vty) {
		if (!(v.scr.status & MOUSE_VISIBLE))
			continue;
		v.scr.status &= ~MOUSE_VISIBLE;
		sc_mark_all(&v.scr);
	}
}

void
sc_mouse_paste(sc_softc *sc)
{
	sc_paste(sc, sc->cut.buf, sc->cut.size);
}

namespace {

// The pointer's new place from a program's numbers, which may be any: held
// in the record's sixteen bits here, at the screen's edges by
// set_mouse_pos.
void
move_pointer(sc_screen *scp, int64_t x, int64_t y)
{
	auto held = [](int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
	scp->mouse_xpos = held(x);
	scp->mouse_ypos = held(y);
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
			move_pointer(scp, int64_t(scp->mouse_xpos) + mi->u.data.x,
				     int64_t(scp->mouse_ypos) + mi->u.data.y);
			set_mouse_pos(scp, &sc->cut);
			sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
		}
		// Presses and moves of twenty pixels or more are activity.
		int dx = mi->u.data.x, dy = mi->u.data.y;
		bool press = mi->operation == MOUSE_ACTION ? mi->u.data.buttons != 0
			   : mi->operation == MOUSE_BUTTON_EVENT && mi->u.event.value > 0;
		if (press || (mi->operation != MOUSE_BUTTON_EVENT &&
			      (long long)dx * dx + (long long)dy * dy >= 400))
			sc_touch_scrn_saver();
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
		sc_mouse_paste(sc);
	return 0;
}

} // namespace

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
			sc_remove_all_mouse(sc);
			refresh_locked(sc);
		}
		return 0;
	}
	case MOUSE_MOVEABS:
	case MOUSE_MOVEREL: {
		mtx_spin_guard g(&sc->lock);
		sc_mark(scp, scp->mouse_pos, scp->mouse_pos);
		if (mi.operation == MOUSE_MOVEABS)
			move_pointer(scp, mi.u.data.x, mi.u.data.y);
		else
			move_pointer(scp, int64_t(scp->mouse_xpos) + mi.u.data.x,
				     int64_t(scp->mouse_ypos) + mi.u.data.y);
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
			static_cast<mouse_info_t *>(data)->u.mouse_char = sc->video.mouse_char;
			return 0;
		}
		if (mi.u.mouse_char > 252)
			return EINVAL;
		{
			// The pointer's glyphs go back to the font's own.
			mtx_spin_guard g(&sc->lock);
			sc_remove_all_mouse(sc);
			sc_screen *cur = &sc->vty[sc->cur].scr;
			int old = sc->video.mouse_char;
			if (!(cur->status & (GRAPHICS_MODE | UNKNOWN_MODE)) && cur->font != nullptr)
				(void)sc_load_font(cur, 0, cur->font_size, 8,
						   cur->font + old * cur->font_size, old, 4);
			sc->video.mouse_char = mi.u.mouse_char;
			refresh_locked(sc);
		}
		return 0;
	default:
		return EINVAL;
	}
}


} // namespace kernel
