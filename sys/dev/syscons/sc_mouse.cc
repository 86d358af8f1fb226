// Pointer, marking and copying of the console's mouse, and the sysmouse
// encoding. Cell positions are always clipped into the screen, and the
// cut buffer is never written past its size.

#include "dev/syscons/sc_mouse.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
is_blank(const sc_screen *scp, int pos)
{
	int c = sc_vtb_getc(&scp->vtb, pos) & 0xff;
	return c == ' ' || c == 0;
}

int
cells(const sc_screen *scp)
{
	return scp->xsize * scp->ysize;
}

int
font_height(const sc_screen *scp)
{
	return scp->font_size > 0 ? scp->font_size : 16;
}

int
pointer_cell(const sc_screen *scp)
{
	int col = scp->mouse_xpos / SC_FONT_WIDTH;
	int row = scp->mouse_ypos / font_height(scp);
	if (col >= scp->xsize)
		col = scp->xsize - 1;
	if (row >= scp->ysize)
		row = scp->ysize - 1;
	return row * scp->xsize + col;
}

// Whether only blanks follow pos to its line's end.
bool
blank_to_eol(const sc_screen *scp, int pos)
{
	int eol = (pos / scp->xsize + 1) * scp->xsize;
	for (int i = pos; i < eol; i++)
		if (!is_blank(scp, i))
			return false;
	return true;
}

void
mark_range(sc_screen *scp, int from, int to)
{
	if (from > to) {
		int t = from;
		from = to;
		to = t;
	}
	if (from < 0)
		from = 0;
	if (to >= cells(scp))
		to = cells(scp) - 1;
	if (from <= to)
		sc_mark(scp, from, to);
}

// Copies cells from .. to into the cut buffer: a zero character as a
// blank, each line's trailing blanks dropped and a "\r" at its end.
void
mouse_do_cut(sc_screen *scp, sc_cut_buffer *cb, int from, int to)
{
	if (cb->buf == nullptr || cb->size <= 0)
		return;
	int n = 0;
	int limit = cb->size - 1;
	for (int i = from; i <= to && n < limit; i++) {
		int c = sc_vtb_getc(&scp->vtb, i) & 0xff;
		cb->buf[n++] = u_char(c == 0 ? ' ' : c);
		if ((i + 1) % scp->xsize == 0) {
			while (n > 0 && cb->buf[n - 1] == ' ')
				n--;
			if (n < limit)
				cb->buf[n++] = '\r';
		}
	}
	cb->buf[n] = 0;
	if (scp->mouse_cut_end >= 0)
		mark_range(scp, scp->mouse_cut_start, scp->mouse_cut_end);
	mark_range(scp, from, to);
	scp->mouse_cut_start = from;
	scp->mouse_cut_end = to;
}

void
drop_final_cr(sc_cut_buffer *cb)
{
	if (cb->buf == nullptr)
		return;
	int n = int(strlen(reinterpret_cast<const char *>(cb->buf)));
	if (n > 0 && cb->buf[n - 1] == '\r')
		cb->buf[n - 1] = 0;
}

void
set_cut(sc_screen *scp, sc_cut_buffer *cb, int from, int to, const char *text)
{
	if (cb->buf == nullptr || cb->size < 2)
		return;
	if (scp->mouse_cut_end >= 0)
		mark_range(scp, scp->mouse_cut_start, scp->mouse_cut_end);
	scp->mouse_cut_start = from;
	scp->mouse_cut_end = to;
	mark_range(scp, from, to);
	size_t len = strlen(text);
	if (len > size_t(cb->size - 1))
		len = size_t(cb->size - 1);
	memcpy(cb->buf, text, len);
	cb->buf[len] = 0;
}

int
clamp(int v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

// The movement since the status was last read, held at the int's ends:
// a program's events may carry any distance.
void
accumulate(int *sum, int d)
{
	if (__builtin_add_overflow(*sum, d, sum))
		*sum = d < 0 ? -__INT_MAX__ - 1 : __INT_MAX__;
}

} // namespace

bool
sc_cut_buffer_fits(const sc_cut_buffer *cb, const sc_screen *scp)
{
	return cb->buf != nullptr && cb->size >= cells(scp) + 1;
}

void
sc_mouse_move(sc_screen *scp, int x, int y)
{
	scp->mouse_xpos = scp->mouse_oldxpos = int16_t(x);
	scp->mouse_ypos = scp->mouse_oldypos = int16_t(y);
	scp->mouse_pos = scp->mouse_oldpos = clamp(pointer_cell(scp), 0, cells(scp) - 1);
	scp->status |= MOUSE_MOVED;
}

void
set_mouse_pos(sc_screen *scp, sc_cut_buffer *cb)
{
	int maxx = scp->xsize * SC_FONT_WIDTH - 1;
	int maxy = scp->ysize * font_height(scp) - 1;
	scp->mouse_xpos = int16_t(clamp(scp->mouse_xpos, 0, maxx));
	scp->mouse_ypos = int16_t(clamp(scp->mouse_ypos, 0, maxy));
	if (scp->mouse_xpos == scp->mouse_oldxpos && scp->mouse_ypos == scp->mouse_oldypos)
		return;
	scp->status |= MOUSE_MOVED;
	scp->mouse_pos = pointer_cell(scp);
	if ((scp->status & MOUSE_VISIBLE) && (scp->status & MOUSE_CUTTING))
		mouse_cut(scp, cb);
}

bool
sc_inside_cutmark(const sc_screen *scp, int pos)
{
	if (scp->mouse_cut_end < 0)
		return false;
	int start = scp->mouse_cut_start, end = scp->mouse_cut_end;
	if (start <= end)
		return start <= pos && pos <= end;
	return end <= pos && pos < start;
}

void
sc_remove_cutmarking(sc_screen *scp)
{
	if (scp->mouse_cut_end >= 0)
		mark_range(scp, scp->mouse_cut_start, scp->mouse_cut_end);
	scp->mouse_cut_start = cells(scp);
	scp->mouse_cut_end = -1;
	scp->status &= ~MOUSE_CUTTING;
}

void
mouse_cut_start(sc_screen *scp, sc_cut_buffer *cb)
{
	if (!(scp->status & MOUSE_VISIBLE))
		return;
	sc_remove_cutmarking(scp);
	int pos = scp->mouse_pos;
	if (blank_to_eol(scp, pos)) {
		// On trailing blanks: from after the line's last non-blank.
		int bol = pos - pos % scp->xsize;
		int from = pos;
		while (from > bol && is_blank(scp, from - 1))
			from--;
		set_cut(scp, cb, from, bol + scp->xsize - 1, "\r");
	} else {
		char s[2] = {char(sc_vtb_getc(&scp->vtb, pos) & 0xff), 0};
		set_cut(scp, cb, pos, pos, s);
	}
	scp->status |= MOUSE_CUTTING;
}

void
mouse_cut(sc_screen *scp, sc_cut_buffer *cb)
{
	int start = scp->mouse_cut_start;
	if (start >= cells(scp) || start < 0)
		start = scp->mouse_pos;
	int from, to;
	if (scp->mouse_pos >= start) {
		from = start;
		to = scp->mouse_pos;
		if (blank_to_eol(scp, to))
			to = (to / scp->xsize + 1) * scp->xsize - 1;
	} else {
		from = scp->mouse_pos;
		to = start - 1;
		if (blank_to_eol(scp, from))
			from = (from / scp->xsize + 1) * scp->xsize;
	}
	from = clamp(from, 0, cells(scp) - 1);
	to = clamp(to, 0, cells(scp) - 1);
	if (from > to) {
		// Only blanks between: nothing marked, the anchor kept.
		if (scp->mouse_cut_end >= 0)
			mark_range(scp, scp->mouse_cut_start, scp->mouse_cut_end);
		scp->mouse_cut_start = start;
		scp->mouse_cut_end = -1;
		if (cb->buf != nullptr && cb->size > 0)
			cb->buf[0] = 0;
		return;
	}
	mouse_do_cut(scp, cb, from, to);
	// The anchor stays where the marking began.
	if (scp->mouse_pos < start) {
		scp->mouse_cut_start = start;
		scp->mouse_cut_end = from;
	}
}

void
mouse_cut_end(sc_screen *scp)
{
	if (scp->status & MOUSE_VISIBLE)
		scp->status &= ~MOUSE_CUTTING;
}

void
mouse_cut_word(sc_screen *scp, sc_cut_buffer *cb)
{
	if (!(scp->status & MOUSE_VISIBLE))
		return;
	int pos = scp->mouse_pos;
	int bol = pos - pos % scp->xsize;
	int eol = bol + scp->xsize - 1;
	bool blank = is_blank(scp, pos);
	int from = pos, to = pos;
	while (from > bol && is_blank(scp, from - 1) == blank)
		from--;
	while (to < eol && is_blank(scp, to + 1) == blank)
		to++;
	sc_remove_cutmarking(scp);
	mouse_do_cut(scp, cb, from, to);
	drop_final_cr(cb);
}

void
mouse_cut_line(sc_screen *scp, sc_cut_buffer *cb)
{
	if (!(scp->status & MOUSE_VISIBLE))
		return;
	int bol = scp->mouse_pos - scp->mouse_pos % scp->xsize;
	sc_remove_cutmarking(scp);
	mouse_do_cut(scp, cb, bol, bol + scp->xsize - 1);
	drop_final_cr(cb);
	scp->status |= MOUSE_CUTTING;
}

void
mouse_cut_extend(sc_screen *scp, sc_cut_buffer *cb)
{
	if (!(scp->status & MOUSE_VISIBLE) || (scp->status & MOUSE_CUTTING) ||
	    scp->mouse_cut_end < 0)
		return;
	int start = scp->mouse_cut_start, end = scp->mouse_cut_end;
	if (start > end) {
		int t = start;
		start = end;
		end = t;
	}
	int pos = scp->mouse_pos;
	// The end farther from the pointer stays.
	bool keep_start = pos > end || (pos >= start && pos - start >= end - pos);
	scp->mouse_cut_start = keep_start ? start : end + 1;
	mouse_cut(scp, cb);
	scp->status |= MOUSE_CUTTING;
}

int
sysmouse_event(sysmouse_state *sm, const mouse_info_t *info, u_char *buf, int *len)
{
	static constexpr u_char butmap[8] = {
		0x07, 0x03, 0x05, 0x01, 0x06, 0x02, 0x04, 0x00,	// buttons up, inverted
	};
	mousestatus_t *st = &sm->status;
	int x = info->u.data.x, y = info->u.data.y, z = info->u.data.z;
	*len = 0;
	switch (info->operation) {
	case MOUSE_ACTION:
		st->button = info->u.data.buttons;
		[[fallthrough]];
	case MOUSE_MOTION_EVENT:
		accumulate(&st->dx, x);
		accumulate(&st->dy, y);
		accumulate(&st->dz, z);
		if (x != 0 || y != 0 || z != 0)
			st->flags |= MOUSE_POSCHANGED;
		break;
	case MOUSE_BUTTON_EVENT:
		if (info->u.event.value > 0)
			st->button |= info->u.event.id;
		else
			st->button &= ~info->u.event.id;
		x = y = z = 0;
		break;
	default:
		return 0;
	}
	st->flags |= st->obutton ^ st->button;
	if (st->flags == 0)
		return 0;
	int b = st->button;
	x = clamp(x, -256, 255);
	y = -clamp(y, -256, 255);
	buf[0] = u_char(0x80 | butmap[b & 7]);
	buf[1] = u_char(x >> 1);
	buf[3] = u_char(x - (x >> 1));
	buf[2] = u_char(y >> 1);
	buf[4] = u_char(y - (y >> 1));
	*len = 5;
	if (sm->level >= 1) {
		z = clamp(z, -128, 127);
		buf[5] = u_char((z >> 1) & 0x7f);
		buf[6] = u_char((z - (z >> 1)) & 0x7f);
		buf[7] = u_char((~b >> 3) & 0x7f);
		*len = 8;
	}
	return st->flags;
}

} // namespace kernel
