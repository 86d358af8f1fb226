// The scroll-back ring and its shared budget. Positions are cell indexes
// in the ring, always taken modulo its size.

#include "dev/syscons/sc_history.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

int extra_history_size = SC_MAX_HISTORY_SIZE;

namespace {

int
size_of(const sc_history *h)
{
	return h->cols * h->lines;
}

int
pos(const sc_history *h, int p, int off)
{
	int size = size_of(h);
	int r = (p + off) % size;
	return r < 0 ? r + size : r;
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
	if (h->cells == nullptr)
		return 0;
	int d = h->lines - min_lines(rows);
	return d > 0 ? d : 0;
}

void
append(sc_history *h, const uint16_t *line, int cols)
{
	int n = cols < h->cols ? cols : h->cols;
	uint16_t *dst = h->cells + h->tail;
	for (int i = 0; i < n; i++)
		dst[i] = line[i];
	for (int i = n; i < h->cols; i++)
		dst[i] = SC_HIST_BLANK;
	h->tail = pos(h, h->tail, h->cols);
}

// The screen's rows from the bottom up: the lines that end at the shown
// position.
void
history_to_screen(const sc_history *h, uint16_t *screen, int rows)
{
	for (int r = 0; r < rows; r++) {
		const uint16_t *src = h->cells + pos(h, h->shown, -(rows - r) * h->cols);
		memcpy(screen + r * h->cols, src, size_t(h->cols) * sizeof(uint16_t));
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
	nh.cells = p;
	nh.cols = cols;
	nh.lines = lines;
	for (size_t i = 0; i < cells; i++)
		p[i] = SC_HIST_BLANK;
	if (h->cells != nullptr) {
		// Oldest first, from the old tail round the ring.
		for (int l = 0; l < h->lines; l++)
			append(&nh, h->cells + pos(h, h->tail, l * h->cols), h->cols);
	}
	nh.shown = nh.tail;
	extra_history_size += delta;
	if (h->cells != nullptr)
		release(h->cells);
	*h = nh;
	return 0;
}

void
sc_free_history_buffer(sc_history *h, int prev_rows, sc_hist_free_t release)
{
	if (h->cells == nullptr)
		return;
	extra_history_size += extra_of(h, prev_rows);
	release(h->cells);
	*h = {};
}

void
sc_hist_add_line(sc_history *h, const uint16_t *line, int cols)
{
	if (h->cells != nullptr)
		append(h, line, cols);
}

void
sc_hist_clear(sc_history *h)
{
	for (int i = 0; h->cells != nullptr && i < size_of(h); i++)
		h->cells[i] = SC_HIST_BLANK;
}

void
sc_hist_save(sc_history *h, const uint16_t *screen, int rows)
{
	if (h->cells == nullptr)
		return;
	for (int r = 0; r < rows; r++)
		append(h, screen + r * h->cols, h->cols);
	h->shown = h->tail;
	h->saved = true;
}

int
sc_hist_restore(sc_history *h, uint16_t *screen, int rows)
{
	if (h->cells == nullptr || !h->saved)
		return 1;
	int at_tail = h->shown == h->tail;
	if (!at_tail) {
		h->shown = h->tail;
		history_to_screen(h, screen, rows);
	}
	h->tail = pos(h, h->tail, -rows * h->cols);
	h->shown = h->tail;
	h->saved = false;
	return at_tail;
}

void
sc_hist_home(sc_history *h, uint16_t *screen, int rows)
{
	h->shown = h->tail;
	history_to_screen(h, screen, rows);
}

void
sc_hist_end(sc_history *h, uint16_t *screen, int rows)
{
	h->shown = pos(h, h->tail, rows * h->cols);
	history_to_screen(h, screen, rows);
}

int
sc_hist_up_line(sc_history *h, uint16_t *screen, int rows)
{
	if (pos(h, h->shown, -rows * h->cols) == h->tail)
		return -1;
	h->shown = pos(h, h->shown, -h->cols);
	history_to_screen(h, screen, rows);
	return 0;
}

int
sc_hist_down_line(sc_history *h, uint16_t *screen, int rows)
{
	if (h->shown == h->tail)
		return -1;
	h->shown = pos(h, h->shown, h->cols);
	history_to_screen(h, screen, rows);
	return 0;
}

const uint16_t *
sc_hist_line(const sc_history *h, int n)
{
	if (h->cells == nullptr || n < 0 || n >= h->lines)
		return nullptr;
	return h->cells + pos(h, h->tail, -(n + 1) * h->cols);
}

} // namespace kernel
