// Screen switching. A screen in process mode belongs to a program that
// owns the display: a switch away from it waits until the program,
// told by its release signal, grants the release; a switch to it tells
// the program by its acquire signal and waits for the acknowledgement.
// A program that dies or never answers cannot hold the display: its
// death is noticed at the next request, and the fourth request in a row
// gives up on it.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
refuse_bell(sc_softc *sc)
{
	sc_bell(sc, &sc->vty[sc->cur].scr, SC_BIOS_PITCH, (5 * hz + 99) / 100);
}

bool
process_mode(const sc_vty *v)
{
	return v->smode.mode == VT_PROCESS;
}

// Posts sig to the screen's controlling process, when it still lives.
void
post_signal(sc_vty *v, int sig)
{
	if (v->vtproc == nullptr || sig <= 0)
		return;
	proc *p = pfind(v->pid);
	if (p == nullptr)
		return;
	if (p == v->vtproc)
		psignal(p, sig);
	mtx_unlock(&p->p_mtx);
}

int
signal_vt_rel(sc_vty *v)
{
	if (!process_mode(v))
		return 0;
	v->scr.status |= SWITCH_WAIT_REL;
	post_signal(v, v->smode.relsig);
	return 1;
}

int
signal_vt_acq(sc_vty *v)
{
	if (!process_mode(v))
		return 0;
	v->scr.status |= SWITCH_WAIT_ACQ;
	post_signal(v, v->smode.acqsig);
	return 1;
}

// Makes the new screen of the switch the shown one.
void
exchange_scr(sc_softc *sc)
{
	sc_vty *old = &sc->vty[sc->old_scp];
	sc_vty *nw = &sc->vty[sc->new_scp];
	int locks = kbd_get_locks();
	if (locks >= 0)
		old->locks = locks;
	{
		mtx_spin_guard g(&sc->lock);
		sc->cur = sc->new_scp;
		sc_screen *scp = &nw->scr;
		// Another mode, or a program's display: the adapter is set up
		// for the new screen; its cursor is drawn afresh either way.
		if (old->scr.mode != scp->mode || ((old->scr.status | scp->status) &
						   (GRAPHICS_MODE | UNKNOWN_MODE)))
			(void)set_mode(scp);
		scp->status &= ~VR_CURSOR_ON;
		scp->cursor_oldpos = scp->cursor_pos;
		scp->status |= MOUSE_HIDDEN;
		sc_mark_all(scp);
		refresh_locked(sc);
	}
	if (nw->scr.hooks != nullptr && nw->scr.hooks->set_border != nullptr)
		nw->scr.hooks->set_border(&nw->scr, nw->scr.border);
	if (old->kbd_mode != nw->kbd_mode)
		kbd_set_mode(nw->kbd_mode);
	kbd_set_locks(nw->locks);
}

void
end_switch(sc_softc *sc)
{
	sc->switch_in_progress = 0;
}

int
do_switch_scr(sc_softc *sc)
{
	sc_vty *nw = &sc->vty[sc->new_scp];
	(void)vt_proc_alive(nw);
	exchange_scr(sc);
	if (sc_debugger == 0)
		wakeup(&nw->smode);
	if (!signal_vt_acq(nw))
		end_switch(sc);
	return 0;
}

} // namespace

int
vt_proc_alive(sc_vty *v)
{
	if (v->vtproc != nullptr) {
		proc *p = pfind(v->pid);
		if (p != nullptr) {
			bool same = p == v->vtproc;
			mtx_unlock(&p->p_mtx);
			if (same)
				return 1;
		}
		v->vtproc = nullptr;
		v->pid = 0;
		v->smode.mode = VT_AUTO;
	}
	return 0;
}

int
finish_vt_rel(sc_softc *sc, sc_vty *v, bool release, int *result)
{
	if (v != &sc->vty[sc->old_scp] || !(v->scr.status & SWITCH_WAIT_REL))
		return EINVAL;
	v->scr.status &= ~SWITCH_WAIT_REL;
	if (release)
		*result = do_switch_scr(sc);
	else
		end_switch(sc);
	return 0;
}

int
finish_vt_acq(sc_softc *sc, sc_vty *v)
{
	if (v != &sc->vty[sc->new_scp] || !(v->scr.status & SWITCH_WAIT_ACQ))
		return EINVAL;
	v->scr.status &= ~SWITCH_WAIT_ACQ;
	end_switch(sc);
	return 0;
}

int
sc_switch_scr(sc_softc *sc, int n)
{
	if (sc->switch_locked) {
		refuse_bell(sc);
		return 1;
	}
	if (sc->writing) {
		sc->delayed_next_scr = n + 1;
		return 0;
	}
	sc_vty *cur = &sc->vty[sc->cur];
	if (sc->switch_in_progress && process_mode(cur) && cur->vtproc != nullptr) {
		int result = 0;
		if (!vt_proc_alive(cur)) {
			// Its program is gone: what it owed is taken as given.
			if (cur->scr.status & SWITCH_WAIT_REL) {
				(void)finish_vt_rel(sc, cur, true, &result);
				return EINVAL;
			}
			if (cur->scr.status & SWITCH_WAIT_ACQ)
				(void)finish_vt_acq(sc, cur);
		} else {
			int tries = sc->switch_in_progress++;
			if (tries == 2) {
				if (cur->scr.status & SWITCH_WAIT_REL)
					post_signal(cur, cur->smode.relsig);
				else if (cur->scr.status & SWITCH_WAIT_ACQ)
					post_signal(cur, cur->smode.acqsig);
			} else if (tries >= 4) {
				if (cur->scr.status & SWITCH_WAIT_REL) {
					(void)finish_vt_rel(sc, cur, false, &result);
					return EINVAL;
				}
				if (cur->scr.status & SWITCH_WAIT_ACQ)
					(void)finish_vt_acq(sc, cur);
			}
		}
	}
	if (n < 0 || n >= SC_NVTY || sc->switch_in_progress) {
		refuse_bell(sc);
		return EINVAL;
	}
	sc_vty *target = &sc->vty[n];
	if (!vty_open(target) && n != 0) {
		refuse_bell(sc);
		return EINVAL;
	}
	if (sc_debugger > 0 && process_mode(target))
		return EINVAL;

	sc->switch_in_progress = 1;
	sc->delayed_next_scr = 0;
	sc->old_scp = sc->cur;
	sc->new_scp = n;
	if (sc->new_scp == sc->old_scp) {
		end_switch(sc);
		if (sc_debugger == 0)
			wakeup(&target->smode);
		return 0;
	}
	(void)vt_proc_alive(cur);
	(void)vt_proc_alive(target);
	if (signal_vt_rel(cur))
		return 0;	// the release-display request goes on
	return do_switch_scr(sc);
}

void
sc_vty_closed(sc_softc *sc, sc_vty *v)
{
	int result = 0;
	if (v->scr.status & SWITCH_WAIT_REL)
		(void)finish_vt_rel(sc, v, true, &result);
	if (v->scr.status & SWITCH_WAIT_ACQ)
		(void)finish_vt_acq(sc, v);
	v->smode = {};
	v->vtproc = nullptr;
	v->pid = 0;
	v->kbd_mode = K_XLATE;
	if (vty_index(v) == sc->cur)
		kbd_set_mode(K_XLATE);
}

} // namespace kernel
