// The scroll-back ring and its shared budget. Positions are cell indexes
// in the ring, always taken modulo its size.

#include "dev/syscons/sc_history.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the scrolled-off lines of a screen in a ring whose tail is both the next line to write and
// the oldest line held. Lines enter through append; browsing moves shown, the position just past
// the bottom row of the view, and history_to_screen copies the rows before it. sc_hist_save puts
// the live screen into the ring before browsing and sc_hist_restore takes it out again. This
// counter is shared by all histories and pays only for lines above each screen's minimum.
int extra_history_size = SC_MAX_HISTORY_SIZE;

namespace {

int
size_of(const sc_history *h)
{
	return h->ring.size;
}

int
pos(const sc_history *h, int p, int off)
{
	return sc_vtb_pos(&h->ring, p, off);
}

int
min_lines(int rows)
{
	return rows > SC_HISTORY_SIZE ? rows : SC_HISTORY_SIZE;
}

// Lines above the minimum, which came from the budget.
int
extra_of(const sc_history *h, int rows)
{
	if (h->ring.buf == nullptr)
		return 0;
	// A ring of 1000 lines on a 25-row screen holds 400 extra lines. The rows must be those the
	// ring was sized for, or the budget gets back a different number than was taken.
	int d = h->ring.rows - min_lines(rows);
	return d > 0 ? d : 0;
}

// A line enters at the tail, blanks after a line narrower than the ring.
void
append(sc_history *h, const uint16_t *line, int cols)
{
	int n = cols < h->ring.cols ? cols : h->ring.cols;
	sc_vtb from;
	sc_vtb_init(&from, n, 1, const_cast<uint16_t *>(line));	// only read
	int at = h->ring.tail;
	sc_vtb_append(&from, 0, &h->ring, n);
	sc_vtb_erase(&h->ring, h->ring.tail, h->ring.cols - n, SC_HIST_BLANK, SC_HIST_BLANK);
	// The tail always advances by one whole line, even for a short one: 60 cells in an 80-column
	// ring are followed by 20 blanks. The other functions count on it resting on a line boundary.
	sc_vtb_seek(&h->ring, at + h->ring.cols);
}

// The screen's rows from the bottom up: the lines that end at the shown
// position.
void
history_to_screen(const sc_history *h, uint16_t *screen, int rows)
{
	for (int r = 0; r < rows; r++) {
		const uint16_t *src = h->ring.buf + pos(h, h->shown, -(rows - r) * h->ring.cols);
		memcpy(screen + r * h->ring.cols, src, size_t(h->ring.cols) * sizeof(uint16_t));
	}
}

} // namespace

int
sc_alloc_history_buffer(sc_history *h, int cols, int rows, int lines, int prev_rows, bool wait,
			sc_hist_alloc_t alloc, sc_hist_free_t release)
{
	if (cols <= 0 || rows <= 0)
		return EINVAL;
	// Every screen may keep the minimum; more comes from the budget.
	int minimum = min_lines(rows);
	if (lines < minimum)
		lines = minimum;
	// The old ring's extra lines count as available: with 100 left and 400 held, a request for 500
	// extra passes. The counter may dip below zero until delta is added back further down.
	int delta = extra_of(h, prev_rows);
	if (lines > minimum && lines - minimum > extra_history_size + delta)
		return EINVAL;
	size_t cells = size_t(cols) * size_t(lines);
	uint16_t *p = alloc(cells, wait);
	if (p == nullptr) {
		sc_free_history_buffer(h, prev_rows, release);
		return ENOMEM;
	}
	if (lines > minimum)
		extra_history_size -= lines - minimum;
	sc_history nh;
	sc_vtb_init(&nh.ring, cols, lines, p, VTB_RINGBUFFER);
	for (size_t i = 0; i < cells; i++)
		p[i] = SC_HIST_BLANK;
	// A smaller new ring wraps during the copy, so the newest lines survive.
	if (h->ring.buf != nullptr) {
		// Oldest first, from the old tail round the ring.
		for (int l = 0; l < h->ring.rows; l++)
			append(&nh, h->ring.buf + pos(h, h->ring.tail, l * h->ring.cols), h->ring.cols);
	}
	nh.shown = nh.ring.tail;
	extra_history_size += delta;
	if (h->ring.buf != nullptr)
		release(h->ring.buf);
	*h = nh;
	return 0;
}

void
sc_free_history_buffer(sc_history *h, int prev_rows, sc_hist_free_t release)
{
	if (h->ring.buf == nullptr)
		return;
	extra_history_size += extra_of(h, prev_rows);
	release(h->ring.buf);
	*h = {};
}

void
sc_hist_add_line(sc_history *h, const uint16_t *line, int cols)
{
	if (h->ring.buf != nullptr)
		append(h, line, cols);
}

void
sc_hist_clear(sc_history *h)
{
	for (int i = 0; h->ring.buf != nullptr && i < size_of(h); i++)
		h->ring.buf[i] = SC_HIST_BLANK;
}

// Afterwards the newest rows lines of the ring are the live screen, at the cost of the oldest
// ones.
void
sc_hist_save(sc_history *h, const uint16_t *screen, int rows)
{
	if (h->ring.buf == nullptr)
		return;
	for (int r = 0; r < rows; r++)
		append(h, screen + r * h->ring.cols, h->ring.cols);
	h->shown = h->ring.tail;
	h->saved = true;
}

int
sc_hist_restore(sc_history *h, uint16_t *screen, int rows)
{
	if (h->ring.buf == nullptr || !h->saved)
		return 1;
	int at_tail = h->shown == h->ring.tail;
	if (!at_tail) {
		h->shown = h->ring.tail;
		// The copy has to precede the seek, which moves the tail back over the saved lines.
		history_to_screen(h, screen, rows);
	}
	sc_vtb_seek(&h->ring, h->ring.tail - rows * h->ring.cols);
	h->shown = h->ring.tail;
	h->saved = false;
	return at_tail;
}

// Shows the newest lines, which are the saved screen while browsing; sc_hist_end goes to the
// oldest.
void
sc_hist_home(sc_history *h, uint16_t *screen, int rows)
{
	h->shown = h->ring.tail;
	history_to_screen(h, screen, rows);
}

void
sc_hist_end(sc_history *h, uint16_t *screen, int rows)
{
	h->shown = pos(h, h->ring.tail, rows * h->ring.cols);
	history_to_screen(h, screen, rows);
}

int
sc_hist_up_line(sc_history *h, uint16_t *screen, int rows)
{
	// The top row is already the oldest line. A 600-line ring under a 25-row screen allows 575
	// steps up from the tail.
	if (pos(h, h->shown, -rows * h->ring.cols) == h->ring.tail)
		return -1;
	h->shown = pos(h, h->shown, -h->ring.cols);
	history_to_screen(h, screen, rows);
	return 0;
}

int
sc_hist_down_line(sc_history *h, uint16_t *screen, int rows)
{
	if (h->shown == h->ring.tail)
		return -1;
	h->shown = pos(h, h->shown, h->ring.cols);
	history_to_screen(h, screen, rows);
	return 0;
}

const uint16_t *
sc_hist_line(const sc_history *h, int n)
{
	if (h->ring.buf == nullptr || n < 0 || n >= h->ring.rows)
		return nullptr;
	return h->ring.buf + pos(h, h->ring.tail, -(n + 1) * h->ring.cols);
}

} // namespace kernel
