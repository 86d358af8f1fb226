// The refresh timer: output only writes a screen's buffer in memory;
// 25 times a second the timer copies the changed cells of the shown
// screen to the adapter, so that a burst of scrolling output costs one
// redraw per tick rather than one per write. It also turns the absence
// of activity into the idle state the saver requests report.

#include "dev/syscons/syscons.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

bool sc_shutting_down;

namespace {

callout sc_refresh_callout;

int
ticks_at_least_one(int t)
{
	return t > 0 ? t : 1;
}

} // namespace

void
scrn_timer(void *arg)
{
	// A null argument asks for one refresh now (the debugger's entry).
	sc_softc *sc = arg != nullptr ? static_cast<sc_softc *>(arg) : &sc_console;
	int later = hz / 25;
	// The debugger may enter while this processor draws (the lock held).
	bool take = !mtx_owned(&sc->lock);
	if (take)
		mtx_lock_spin(&sc->lock);
	if (sc->font_loading || sc->videoio) {
		later = hz / 10;
	} else {
		if (sc_debugger > 0 || panicstr != nullptr || sc_shutting_down)
			sc_touch_scrn_saver();
		(void)sc_idle(sc);
		if (sc->blink_in_progress || sc->switch_in_progress || sc->writing)
			later = hz / 10;
		else
			refresh_locked(sc);
	}
	if (take)
		mtx_unlock_spin(&sc->lock);
	if (arg != nullptr)
		callout_reset(&sc_refresh_callout, ticks_at_least_one(later), scrn_timer, sc);
}

void
sc_start_refresh(sc_softc *sc)
{
	callout_init(&sc_refresh_callout, 0);
	scrn_timer(sc);
}

} // namespace kernel
