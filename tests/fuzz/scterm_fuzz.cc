// Fuzz target for the sc terminal emulator: what any program may write to
// a virtual terminal. The first two bytes pick the screen's columns (1 to
// 132) and rows (1 to 60), so that wraps and scrolls come often; the rest
// is written in pieces whose lengths the third byte picks, since escape
// sequences span writes. After every piece the cursor must lie on the
// screen and agree with its column and row, the dirty region must lie on
// the screen, and the buffer's guard cells must be untouched.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dev/syscons/scterm_sc.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

constexpr uint16_t GUARD = 0xa55a;
int hook_calls;

void
count_bell(sc_screen *, int, int)
{
	hook_calls++;
}

void
count_shape(sc_screen *, int, int, int)
{
	hook_calls++;
}

void
count_int(sc_screen *, int)
{
	hook_calls++;
}

void
count_line(sc_screen *scp, const uint16_t *line, int cols)
{
	// The line handed over is the screen's top line, whole.
	if (line != scp->vtb.buf || cols != scp->xsize)
		abort();
	hook_calls++;
}

const sc_screen_hooks hooks = {
	.bell = count_bell,
	.set_border = count_int,
	.cursor_shape = count_shape,
	.switch_vty = count_int,
	.history_add = count_line,
	.remove_cutmarking = nullptr,
};

void
check(const sc_screen &scr, const std::vector<uint16_t> &cells, int size)
{
	if (scr.xpos < 0 || scr.xpos >= scr.xsize || scr.ypos < 0 || scr.ypos >= scr.ysize)
		abort();
	if (scr.cursor_pos != scr.ypos * scr.xsize + scr.xpos)
		abort();
	if (scr.start <= scr.end && (scr.start < 0 || scr.end >= size))
		abort();
	if (cells.front() != GUARD || cells.back() != GUARD)
		abort();
}

} // namespace

FUZZ_TARGET(nullptr, 3, SIZE_MAX)
{
	int cols = 1 + data[0] % 132;
	int rows = 1 + data[1] % 60;
	size_t piece = 1 + data[2] % 64;
	data += 3;
	size -= 3;
	int cells_n = cols * rows;
	std::vector<uint16_t> cells(size_t(cells_n) + 2, GUARD);
	sc_screen scr;
	sc_screen_init(&scr, cols, rows, cells.data() + 1);
	scr.hooks = &hooks;
	scterm_state ts;
	scterm_init(&ts, 0);
	scterm_default_attr(&scr, &ts, 0x07, 0x70);
	scterm_clear(&scr, &ts);
	check(scr, cells, cells_n);
	while (size > 0) {
		size_t n = size < piece ? size : piece;
		scterm_puts(&scr, &ts, data, int(n));
		check(scr, cells, cells_n);
		if (ts.num_param < 0 || ts.num_param > SC_TERM_MAXPARAM)
			abort();
		data += n;
		size -= n;
	}
}
