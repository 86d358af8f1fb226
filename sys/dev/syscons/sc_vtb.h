// A virtual text buffer: rows of 16-bit cells, the character in the low
// byte and the PC text attribute in the high byte, as the adapter's text
// page holds them. The console keeps one per screen in memory and copies
// its changed cells to the adapter.
#pragma once

#include "sys/types.h"

namespace kernel {

struct sc_vtb {
	int cols = 0;
	int rows = 0;
	int size = 0;		// cols * rows cells
	uint16_t *buf = nullptr;
	bool valid = false;
};

// Sets the buffer up over cells (cols * rows of them, owned by the caller).
void sc_vtb_init(sc_vtb *vtb, int cols, int rows, uint16_t *cells);
uint16_t sc_vtb_getc(const sc_vtb *vtb, int at);
void sc_vtb_putc(sc_vtb *vtb, int at, int c, int attr);
// count cells from `at` set to c with attr (attr is already shifted left 8).
void sc_vtb_erase(sc_vtb *vtb, int at, int count, int c, int attr);
// Copies count cells within the buffer, overlapping ranges allowed.
void sc_vtb_move(sc_vtb *vtb, int from, int to, int count);
// Removes count cells at `at`; the rest of the buffer moves down and
// blanks fill its end.
void sc_vtb_delete(sc_vtb *vtb, int at, int count, int c, int attr);
// Opens count blank cells at `at`; the rest moves up and its end falls off.
void sc_vtb_ins(sc_vtb *vtb, int at, int count, int c, int attr);

} // namespace kernel
