// A virtual text buffer: rows of 16-bit cells, the character in the low
// byte and the PC text attribute in the high byte, as the adapter's text
// page holds them. The console keeps one per screen in memory and copies
// its changed cells to the adapter.
#pragma once

#include "sys/types.h"

namespace kernel {

// The kinds: a screen's own cells, the adapter's text page (device
// memory), a ring of history lines.
enum : int { VTB_MEMORY = 1, VTB_FRAMEBUFFER = 2, VTB_RINGBUFFER = 3 };

struct sc_vtb {
	int type = VTB_MEMORY;
	int cols = 0;
	int rows = 0;
	int size = 0;		// cols * rows cells
	uint16_t *buf = nullptr;
	bool valid = false;
	int tail = 0;		// a ring's next line (and, once wrapped, its oldest)
};

// Sets the buffer up over cells (cols * rows of them, owned by the caller).
void sc_vtb_init(sc_vtb *vtb, int cols, int rows, uint16_t *cells, int type = VTB_MEMORY);
// Forgets the buffer: no geometry, no cells, not valid (the cells stay
// the caller's).
void sc_vtb_destroy(sc_vtb *vtb);
// Bytes of a buffer of cols x rows.
size_t sc_vtb_size(int cols, int rows);
// The cell (character and attribute); 0 outside the buffer.
uint16_t sc_vtb_getc(const sc_vtb *vtb, int at);
// The attribute of the cell (high byte).
int sc_vtb_geta(const sc_vtb *vtb, int at);
uint16_t *sc_vtb_pointer(sc_vtb *vtb, int at);
// Stores c with attr at p, a cell of a memory buffer; the next cell.
uint16_t *sc_vtb_putchar(sc_vtb *vtb, uint16_t *p, int c, int attr);
// count cells of from (at from_at) to a ring at its tail, wrapping at
// its end; the tail moves past them. Nothing for a buffer of another kind.
void sc_vtb_append(const sc_vtb *from, int from_at, sc_vtb *ring, int count);
// The tail to pos, round the buffer.
void sc_vtb_seek(sc_vtb *vtb, int pos);
// (pos + offset) round the buffer.
int sc_vtb_pos(const sc_vtb *vtb, int pos, int offset);
void sc_vtb_clear(sc_vtb *vtb, int c, int attr);
// count cells from one buffer to another, clipped to both; device
// memory is written a cell at a time.
void sc_vtb_copy(const sc_vtb *from, int from_at, sc_vtb *to, int to_at, int count);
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
