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
	if (*at < 0) {
		*count += *at;
		*at = 0;
	}
	if (*count > vtb->size - *at)
		*count = vtb->size - *at;
	return *count > 0;
}

void
fill(uint16_t *p, int count, int c, int attr)
{
	uint16_t cell = uint16_t((c & 0xff) | (attr & 0xff00));
	for (int i = 0; i < count; i++)
		p[i] = cell;
}

} // namespace

void
sc_vtb_init(sc_vtb *vtb, int cols, int rows, uint16_t *cells)
{
	vtb->cols = cols;
	vtb->rows = rows;
	vtb->size = cols * rows;
	vtb->buf = cells;
	vtb->valid = cells != nullptr && cols > 0 && rows > 0;
}

uint16_t
sc_vtb_getc(const sc_vtb *vtb, int at)
{
	return vtb->valid && at >= 0 && at < vtb->size ? vtb->buf[at] : 0;
}

void
sc_vtb_putc(sc_vtb *vtb, int at, int c, int attr)
{
	if (vtb->valid && at >= 0 && at < vtb->size)
		vtb->buf[at] = uint16_t((c & 0xff) | (attr & 0xff00));
}

void
sc_vtb_erase(sc_vtb *vtb, int at, int count, int c, int attr)
{
	if (clip(vtb, &at, &count))
		fill(vtb->buf + at, count, c, attr);
}

void
sc_vtb_move(sc_vtb *vtb, int from, int to, int count)
{
	if (!vtb->valid || from < 0 || to < 0 || count <= 0 || from >= vtb->size ||
	    to >= vtb->size)
		return;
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
	int rest = vtb->size - at - count;
	if (rest > 0)
		memmove(vtb->buf + at, vtb->buf + at + count, size_t(rest) * sizeof(uint16_t));
	fill(vtb->buf + vtb->size - count, count, c, attr);
}

void
sc_vtb_ins(sc_vtb *vtb, int at, int count, int c, int attr)
{
	if (!clip(vtb, &at, &count))
		return;
	int rest = vtb->size - at - count;
	if (rest > 0)
		memmove(vtb->buf + at + count, vtb->buf + at, size_t(rest) * sizeof(uint16_t));
	fill(vtb->buf + at, count, c, attr);
}

} // namespace kernel
