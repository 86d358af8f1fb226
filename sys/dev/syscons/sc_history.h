// A screen's scroll-back history: a ring of lines that the emulator fills
// with each line scrolled off the top, browsed a line or a page at a
// time under scroll lock. Histories beyond the minimum size share one
// budget of extra lines.
#pragma once

#include "dev/syscons/sc_vtb.h"
#include "sys/types.h"

namespace kernel {

constexpr int SC_HISTORY_SIZE = 600;	// the minimum, in lines
constexpr int SC_MAX_HISTORY_SIZE = 6400;	// the shared extra lines
constexpr uint16_t SC_HIST_BLANK = 0x0720;

struct sc_history {
	sc_vtb ring{VTB_RINGBUFFER};	// rows are its lines; no cells: no history
	int shown = 0;		// the shown position while browsing
	bool saved = false;	// the screen's contents are in the ring (browsing)
};

// The budget left; histories take from it and give back.
extern int extra_history_size;

// Allocation of a ring's cells; the console passes its malloc, host
// tests theirs. A null result leaves the screen without history.
using sc_hist_alloc_t = uint16_t *(*)(size_t cells, bool wait);
using sc_hist_free_t = void (*)(uint16_t *cells);

// Sizes the history of a cols × rows screen to lines (never below the
// minimum of max(600, rows)), keeping its lines. 0, or EINVAL when the
// budget is short (the old history kept), or ENOMEM (no history left).
int sc_alloc_history_buffer(sc_history *h, int cols, int rows, int lines, int prev_rows,
			    bool wait, sc_hist_alloc_t alloc, sc_hist_free_t release);
void sc_free_history_buffer(sc_history *h, int prev_rows, sc_hist_free_t release);
// A line of cols cells enters the ring.
void sc_hist_add_line(sc_history *h, const uint16_t *line, int cols);
void sc_hist_clear(sc_history *h);

// Browsing over a screen of rows lines (cells rows × cols):
void sc_hist_save(sc_history *h, const uint16_t *screen, int rows);
// 1 when the view was on the saved screen, else 0 with the screen
// redrawn from it; the saved screen leaves the ring either way.
int sc_hist_restore(sc_history *h, uint16_t *screen, int rows);
void sc_hist_home(sc_history *h, uint16_t *screen, int rows);
void sc_hist_end(sc_history *h, uint16_t *screen, int rows);
int sc_hist_up_line(sc_history *h, uint16_t *screen, int rows);
int sc_hist_down_line(sc_history *h, uint16_t *screen, int rows);
// The line n lines before the newest (0 the newest), for screenshots.
const uint16_t *sc_hist_line(const sc_history *h, int n);

} // namespace kernel
