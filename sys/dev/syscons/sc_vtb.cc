// The console's text buffers. Every index is clipped into the buffer, so
// a caller's miscount loses cells rather than memory.

#include "dev/syscons/sc_vtb.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The part of [at, at + count) inside the buffer, as a start and a count.
bool
clip(const sc_vtb *vtb, int *at, int *count)
{
	if (!vtb->valid || *count <= 0 || *at >= vtb->size)
		return false;
	// A negative start gives up the cells before the buffer: at -3 with count 10 becomes 0 with 7.
	// With count 2 it leaves -1, which the last line turns into false.
	if (*at < 0) {
		*count += *at;
		*at = 0;
	}
	// Compared with size - at, because at + count could overflow for a large count.
	if (*count > vtb->size - *at)
		*count = vtb->size - *at;
	return *count > 0;
}

// The adapter's page is device memory: every access is made.
volatile uint16_t *
dev(uint16_t *p)
{
	return reinterpret_cast<volatile uint16_t *>(p);
}

void
fill_cells(const sc_vtb *vtb, uint16_t *p, int count, int c, int attr)
{
	// The masks keep each half out of the other: c 0x141 with attr 0x0700 gives 0x0741.
	uint16_t cell = uint16_t((c & 0xff) | (attr & 0xff00));
	if (vtb->type == VTB_FRAMEBUFFER) {
		for (int i = 0; i < count; i++)
			dev(p)[i] = cell;
		return;
	}
	for (int i = 0; i < count; i++)
		p[i] = cell;
}

} // namespace

void
sc_vtb_init(sc_vtb *vtb, int cols, int rows, uint16_t *cells, int type)
{
	vtb->type = type;
	vtb->cols = cols;
	vtb->rows = rows;
	vtb->size = cols * rows;
	vtb->buf = cells;
	// The flag the cell functions test before they touch buf; null cells or an empty geometry
	// leave it false.
	vtb->valid = cells != nullptr && cols > 0 && rows > 0;
	vtb->tail = 0;
}

void
sc_vtb_destroy(sc_vtb *vtb)
{
	*vtb = sc_vtb{};
	// A default sc_vtb is of type VTB_MEMORY; 0 matches none of the kinds.
	vtb->type = 0;
}

size_t
sc_vtb_size(int cols, int rows)
{
	// Widened before multiplying, so the product is not computed in int. 80 by 25 takes 4000
	// bytes.
	return size_t(cols) * size_t(rows) * sizeof(uint16_t);
}

uint16_t
sc_vtb_getc(const sc_vtb *vtb, int at)
{
	if (!vtb->valid || at < 0 || at >= vtb->size)
		return 0;
	return vtb->type == VTB_FRAMEBUFFER ? dev(vtb->buf)[at] : vtb->buf[at];
}

int
sc_vtb_geta(const sc_vtb *vtb, int at)
{
	return sc_vtb_getc(vtb, at) & 0xff00;
}

uint16_t *
sc_vtb_pointer(sc_vtb *vtb, int at)
{
	// Makes no check, so the caller must keep at within a valid buffer, as scterm_puts does.
	return vtb->buf + at;
}

uint16_t *
sc_vtb_putchar(sc_vtb *, uint16_t *p, int c, int attr)
{
	*p = uint16_t((c & 0xff) | (attr & 0xff00));
	return p + 1;
}

void
sc_vtb_append(const sc_vtb *from, int from_at, sc_vtb *ring, int count)
{
	if (ring->type != VTB_RINGBUFFER || !ring->valid || !from->valid || from_at < 0 ||
	    count <= 0 || from_at >= from->size)
		return;
	if (count > from->size - from_at)
		count = from->size - from_at;
	while (count > 0) {
		// A copy runs at most to the ring's end. With size 100, tail 90 and count 25, ten cells go
		// to 90 and fifteen to 0, leaving tail at 15. sc_vtb_pos keeps tail below size, so n is at
		// least 1 and the loop ends.
		int n = ring->size - ring->tail;
		if (n > count)
			n = count;
		sc_vtb_copy(from, from_at, ring, ring->tail, n);
		from_at += n;
		count -= n;
		ring->tail = sc_vtb_pos(ring, ring->tail, n);
	}
}

void
sc_vtb_seek(sc_vtb *vtb, int pos)
{
	vtb->tail = sc_vtb_pos(vtb, pos, 0);
}

int
sc_vtb_pos(const sc_vtb *vtb, int pos, int offset)
{
	if (vtb->size <= 0)
		return 0;
	// The remainder takes the sign of the dividend, so a negative one is lifted by size: 5 - 10 in
	// a ring of 100 gives 95.
	int p = (pos + offset) % vtb->size;
	return p < 0 ? p + vtb->size : p;
}

void
sc_vtb_putc(sc_vtb *vtb, int at, int c, int attr)
{
	if (vtb->valid && at >= 0 && at < vtb->size)
		fill_cells(vtb, vtb->buf + at, 1, c, attr);
}

void
sc_vtb_clear(sc_vtb *vtb, int c, int attr)
{
	if (vtb->valid)
		fill_cells(vtb, vtb->buf, vtb->size, c, attr);
}

void
sc_vtb_copy(const sc_vtb *from, int from_at, sc_vtb *to, int to_at, int count)
{
	if (!from->valid || !to->valid || from_at < 0 || to_at < 0 || count <= 0 ||
	    from_at >= from->size || to_at >= to->size)
		return;
	if (count > from->size - from_at)
		count = from->size - from_at;
	if (count > to->size - to_at)
		count = to->size - to_at;
	if (from->type == VTB_FRAMEBUFFER || to->type == VTB_FRAMEBUFFER) {
		for (int i = 0; i < count; i++)
			dev(to->buf)[to_at + i] = dev(from->buf)[from_at + i];
		return;
	}
	// memcpy allows no overlap; moves within one buffer belong to sc_vtb_move.
	memcpy(to->buf + to_at, from->buf + from_at, size_t(count) * sizeof(uint16_t));
}

void
sc_vtb_erase(sc_vtb *vtb, int at, int count, int c, int attr)
{
	if (clip(vtb, &at, &count))
		fill_cells(vtb, vtb->buf + at, count, c, attr);
}

void
sc_vtb_move(sc_vtb *vtb, int from, int to, int count)
{
	if (!vtb->valid || from < 0 || to < 0 || count <= 0 || from >= vtb->size ||
	    to >= vtb->size)
		return;
	// Cut for the source and then for the target, so neither end passes the buffer: with size
	// 2000, 20 cells from 1990 become 10.
	if (count > vtb->size - from)
		count = vtb->size - from;
	if (count > vtb->size - to)
		count = vtb->size - to;
	memmove(vtb->buf + to, vtb->buf + from, size_t(count) * sizeof(uint16_t));
}

void
sc_vtb_delete(sc_vtb *vtb, int at, int count, int c, int attr)
{
	if (!clip(vtb, &at, &count))
		return;
	// The cells behind the gap. With size 2000, deleting 80 at 80 moves 1840 cells down and blanks
	// 1920 to 1999.
	int rest = vtb->size - at - count;
	if (rest > 0)
		memmove(vtb->buf + at, vtb->buf + at + count, size_t(rest) * sizeof(uint16_t));
	fill_cells(vtb, vtb->buf + vtb->size - count, count, c, attr);
}

void
sc_vtb_ins(sc_vtb *vtb, int at, int count, int c, int attr)
{
	if (!clip(vtb, &at, &count))
		return;
	// The cells that survive. They move before the gap is filled, or the blanks would overwrite
	// them. Inserting 80 at 0 in 2000 cells keeps 1920 and loses the last 80.
	int rest = vtb->size - at - count;
	if (rest > 0)
		memmove(vtb->buf + at + count, vtb->buf + at, size_t(rest) * sizeof(uint16_t));
	fill_cells(vtb, vtb->buf + at, count, c, attr);
}

} // namespace kernel
