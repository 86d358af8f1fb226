// The "sc" terminal emulator. Its input is whatever a program writes to
// a virtual terminal, so every count and position a sequence carries is
// clipped to the screen before it moves cells, and parameters stop
// growing at six digits.

#include "dev/syscons/scterm_sc.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/timepps.h"

namespace kernel {

namespace {

// ANSI colour number to PC colour.
constexpr u_char ansi_col[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The cursor-shape flags ESC [ = p C selects.
constexpr int cattrs[6] = {0, SC_CURSOR_BLINK, SC_CURSOR_CHAR, SC_CURSOR_BLINK | SC_CURSOR_CHAR,
			   SC_CURSOR_RESET, SC_CURSOR_HIDDEN};

constexpr int PARAM_DIGITS_LIMIT = 100000;	// a parameter stays below 10^6

// Builds the attribute in a cell's high byte from the colours and the mask. In reverse, an
// unchanged colour comes from rev_color: with {0, 7} the result is 0x7000. With red on blue chosen
// (4 on 1), the two swap and give 0x4100.
int
mask2attr(const scterm_state *tcp)
{
	int attr;
	if (tcp->attr_mask & SC_MASK_REVERSE) {
		attr = (tcp->attr_mask & SC_MASK_FG_CHANGED) ? tcp->cur_color.bg : tcp->rev_color.fg;
		attr |= ((tcp->attr_mask & SC_MASK_BG_CHANGED) ? tcp->cur_color.fg : tcp->rev_color.bg)
			<< 4;
	} else {
		attr = tcp->cur_color.fg | tcp->cur_color.bg << 4;
	}
	// Bold and underline share the intensity bit, and it is flipped rather than set: 0x07 becomes
	// 0x0f, but an already bright 0x0f becomes 0x07. Blink flips the top bit likewise.
	if (tcp->attr_mask & (SC_MASK_BOLD | SC_MASK_UNDERLINE))
		attr ^= 0x08;
	if (tcp->attr_mask & SC_MASK_BLINK)
		attr ^= 0x80;
	return (attr & 0xff) << 8;
}

void
set_attr(scterm_state *tcp)
{
	// Cells are written with the cached cur_attr, so a change to the mask or colours shows only
	// after this call.
	tcp->cur_attr = mask2attr(tcp);
}

int
blank(const sc_screen *scp)
{
	// The space goes through sc_map like any other character, so erased cells hold the code the
	// screen's map gives it.
	return sc_map(scp, 0x20);
}

void
erase(sc_screen *scp, const scterm_state *tcp, int from, int count)
{
	// An empty range must stop here, or sc_mark would be given an end before its start.
	if (count <= 0)
		return;
	sc_vtb_erase(&scp->vtb, from, count, blank(scp), tcp->cur_attr);
	sc_mark(scp, from, from + count - 1);
}

void
remove_cutmarking(sc_screen *scp)
{
	// A screen may have no hooks, or lack some of them, so both pointers are tested before a call,
	// here and for the other hooks.
	if (scp->hooks != nullptr && scp->hooks->remove_cutmarking != nullptr)
		scp->hooks->remove_cutmarking(scp);
}

void
cursor_shape(sc_screen *scp, int flags, int base, int height)
{
	if (scp->hooks != nullptr && scp->hooks->cursor_shape != nullptr)
		scp->hooks->cursor_shape(scp, flags, base, height);
}

int
at_least_one(int n)
{
	return n < 1 ? 1 : n;
}

int
min_int(int a, int b)
{
	return a < b ? a : b;
}

void
start_params(scterm_state *tcp, int esc)
{
	tcp->esc = esc;
	// -1 means no digit has been read yet. Parameters start at 1, so an omitted count acts as one:
	// ESC [ A moves up one row. Commands whose default is 0 must test num_param instead.
	tcp->last_param = -1;
	for (int &p : tcp->param)
		p = 1;
	tcp->num_param = 0;
}

void
reset_colours(scterm_state *tcp)
{
	// Also undoes changes programs made to the standard and reverse colours. cur_attr is left
	// stale; both callers follow with set_attr.
	tcp->attr_mask = 0;
	tcp->std_color = tcp->dflt_std_color;
	tcp->cur_color = tcp->std_color;
	tcp->rev_color = tcp->dflt_rev_color;
}

void
save_cursor(const sc_screen *scp, scterm_state *tcp)
{
	tcp->saved_xpos = scp->xpos;
	tcp->saved_ypos = scp->ypos;
}

void
restore_cursor(sc_screen *scp, const scterm_state *tcp)
{
	// Positions are -1 until a save, and then this does nothing. sc_move_cursor clips a position
	// saved on a larger screen.
	if (tcp->saved_xpos >= 0 && tcp->saved_ypos >= 0)
		sc_move_cursor(scp, tcp->saved_xpos, tcp->saved_ypos);
}

void
scan_esc_start(sc_screen *scp, scterm_state *tcp, u_char c)
{
	// The sequence ends here unless a case below sets another state.
	tcp->esc = SC_ESC_NONE;
	switch (c) {
	case '(':
		// One more byte, naming a character set, follows the parenthesis; it is dropped instead of
		// printed.
		tcp->esc = SC_ESC_SWALLOW;
		break;
	case '7':
		save_cursor(scp, tcp);
		break;
	case '8':
		restore_cursor(scp, tcp);
		break;
	case 'M':	// reverse index
		// On the top row the screen scrolls down instead: a blank row goes in at cell 0 and the
		// last row falls off.
		if (scp->ypos == 0) {
			sc_vtb_ins(&scp->vtb, 0, scp->xsize, blank(scp), tcp->cur_attr);
			sc_mark_all(scp);
		} else {
			sc_move_cursor(scp, scp->xpos, scp->ypos - 1);
		}
		break;
	case '[':
		start_params(tcp, SC_ESC_CSI);
		break;
	case 'c':
		reset_colours(tcp);
		// Must come before the clear, which fills the screen with cur_attr.
		set_attr(tcp);
		cursor_shape(scp, SC_CURSOR_LOCAL | SC_CURSOR_RESET, -1, -1);
		scterm_clear(scp, tcp);
		break;
	default:
		break;
	}
}

void
graphic_rendition(scterm_state *tcp)
{
	// No parameters mean the same as a single 0. This returns to std_color, which colour_control
	// or scan_console may have changed, not to the defaults.
	if (tcp->num_param == 0) {
		tcp->attr_mask = 0;
		tcp->cur_color = tcp->std_color;
		set_attr(tcp);
		return;
	}
	// Applied left to right. With standard colours {7, 0}, ESC [ 0 ; 1 ; 31 m goes through 0x0700
	// and 0x0f00 to 0x0c00: red 4 with the intensity bit flipped.
	for (int i = 0; i < tcp->num_param; i++) {
		int p = tcp->param[i];
		switch (p) {
		case 0:
			tcp->attr_mask = 0;
			tcp->cur_color = tcp->std_color;
			break;
		case 1: tcp->attr_mask |= SC_MASK_BOLD; break;
		case 4: tcp->attr_mask |= SC_MASK_UNDERLINE; break;
		case 5: tcp->attr_mask |= SC_MASK_BLINK; break;
		case 7: tcp->attr_mask |= SC_MASK_REVERSE; break;
		case 22: tcp->attr_mask &= ~SC_MASK_BOLD; break;
		case 24: tcp->attr_mask &= ~SC_MASK_UNDERLINE; break;
		case 25: tcp->attr_mask &= ~SC_MASK_BLINK; break;
		case 27: tcp->attr_mask &= ~SC_MASK_REVERSE; break;
		case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
			// Records that the colour was chosen, so reverse video swaps the chosen colours
			// instead of using rev_color.
			tcp->attr_mask |= SC_MASK_FG_CHANGED;
			tcp->cur_color.fg = ansi_col[p - 30];
			break;
		case 39:
			// Going back to the standard foreground drops bold as well.
			tcp->attr_mask &= ~(SC_MASK_FG_CHANGED | SC_MASK_BOLD);
			tcp->cur_color.fg = tcp->std_color.fg;
			break;
		case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
			tcp->attr_mask |= SC_MASK_BG_CHANGED;
			tcp->cur_color.bg = ansi_col[p - 40];
			break;
		case 49:
			tcp->attr_mask &= ~SC_MASK_BG_CHANGED;
			tcp->cur_color.bg = tcp->std_color.bg;
			break;
		default:
			continue;
		}
		set_attr(tcp);
	}
}

void
colour_control(scterm_state *tcp)
{
	// The first parameter picks what to set and the second is the colour. 1, 2, 5 and 6 take an
	// ANSI number through ansi_col; 3 and 7 take PC colours packed as an attribute, so 23 (0x17)
	// is foreground 7 on background 1.
	int sel = tcp->num_param == 0 ? 0 : tcp->param[0];
	int p2 = tcp->param[1];
	switch (sel) {
	case 0:
		reset_colours(tcp);
		break;
	case 1:
		tcp->attr_mask &= ~SC_MASK_BG_CHANGED;
		// Changing std_color too makes the colour last: a later ESC [ m returns to it until
		// colours are reset.
		tcp->cur_color.bg = tcp->std_color.bg = ansi_col[p2 & 15];
		break;
	case 2:
		tcp->attr_mask &= ~SC_MASK_FG_CHANGED;
		tcp->cur_color.fg = tcp->std_color.fg = ansi_col[p2 & 15];
		break;
	case 3:
		tcp->attr_mask &= ~(SC_MASK_FG_CHANGED | SC_MASK_BG_CHANGED);
		tcp->cur_color.fg = tcp->std_color.fg = uint16_t(p2 & 15);
		tcp->cur_color.bg = tcp->std_color.bg = uint16_t(p2 >> 4 & 15);
		break;
	case 5:
		tcp->rev_color.bg = ansi_col[p2 & 15];
		break;
	case 6:
		tcp->rev_color.fg = ansi_col[p2 & 15];
		break;
	case 7:
		tcp->rev_color.fg = uint16_t(p2 & 15);
		tcp->rev_color.bg = uint16_t(p2 >> 4 & 15);
		break;
	default:
		break;
	}
	set_attr(tcp);
}

void
scan_csi(sc_screen *scp, scterm_state *tcp, u_char c)
{
	int n = at_least_one(tcp->param[0]);
	int line = scp->cursor_pos - scp->xpos;
	int line_left = scp->xsize - scp->xpos;
	int size = scp->xsize * scp->ysize;
	switch (c) {
	case '=':
		// A second introducer, not a command. It returns because the end of the function would
		// close the sequence.
		start_params(tcp, SC_ESC_CONSOLE);
		return;
	case '@': {
		// Moves the row's tail right before blanking the gap. At column 70 of 80 with n = 3, cells
		// 70 to 76 go to 73 to 79. With n equal to line_left nothing is left to move.
		n = min_int(n, line_left);
		sc_vtb_move(&scp->vtb, scp->cursor_pos, scp->cursor_pos + n, line_left - n);
		erase(scp, tcp, scp->cursor_pos, n);
		sc_mark(scp, scp->cursor_pos, line + scp->xsize - 1);
		break;
	}
	case 'A':
		// Cursor movements stop at the screen's edge and never scroll.
		sc_move_cursor(scp, scp->xpos, scp->ypos - min_int(n, scp->ypos));
		break;
	case 'B':
	case 'e':
		sc_move_cursor(scp, scp->xpos, scp->ypos + min_int(n, scp->ysize - 1 - scp->ypos));
		break;
	case 'C':
	case 'a':
		// May reach one column past the row, which sc_move_cursor brings back to the last one.
		sc_move_cursor(scp, scp->xpos + min_int(n, line_left), scp->ypos);
		break;
	case 'D':
		sc_move_cursor(scp, scp->xpos - min_int(n, scp->xpos), scp->ypos);
		break;
	case 'E':
		sc_move_cursor(scp, 0, scp->ypos + min_int(n, scp->ysize));
		break;
	case 'F':
		sc_move_cursor(scp, 0, scp->ypos - min_int(n, scp->ypos));
		break;
	case 'H':
	case 'f':
		// The row comes first and both count from 1: ESC [ 5 ; 10 H goes to x 9, y 4.
		if (tcp->num_param == 0)
			sc_move_cursor(scp, 0, 0);
		else if (tcp->num_param == 2)
			sc_move_cursor(scp, tcp->param[1] - 1, tcp->param[0] - 1);
		break;
	case 'J': {
		// Tested through num_param because an omitted parameter reads as 1, which here would erase
		// the wrong side of the cursor.
		int how = tcp->num_param == 0 ? 0 : tcp->param[0];
		if (how == 0)
			erase(scp, tcp, scp->cursor_pos, size - scp->cursor_pos);
		else if (how == 1)
			erase(scp, tcp, 0, scp->cursor_pos + 1);
		else if (how == 2)
			erase(scp, tcp, 0, size);
		else
			break;
		// Reached only after an erase; an unknown kind leaves the selection alone.
		remove_cutmarking(scp);
		break;
	}
	case 'K': {
		int how = tcp->num_param == 0 ? 0 : tcp->param[0];
		if (how == 0)
			erase(scp, tcp, scp->cursor_pos, line_left);
		else if (how == 1)
			erase(scp, tcp, line, scp->xpos + 1);
		else if (how == 2)
			erase(scp, tcp, line, scp->xsize);
		break;
	}
	case 'L':
		// Capped at the rows from the cursor down, so the insertion works on whole rows and leaves
		// those above untouched.
		n = min_int(n, scp->ysize - scp->ypos);
		sc_vtb_ins(&scp->vtb, line, n * scp->xsize, blank(scp), tcp->cur_attr);
		sc_mark(scp, line, size - 1);
		break;
	case 'M':
		n = min_int(n, scp->ysize - scp->ypos);
		sc_vtb_delete(&scp->vtb, line, n * scp->xsize, blank(scp), tcp->cur_attr);
		sc_mark(scp, line, size - 1);
		break;
	case 'P':
		// Closes the gap and blanks the row's end: at column 70 of 80 with n = 3, cells 73 to 79
		// go to 70 to 76 and 77 to 79 are erased.
		n = min_int(n, line_left);
		sc_vtb_move(&scp->vtb, scp->cursor_pos + n, scp->cursor_pos, line_left - n);
		erase(scp, tcp, line + scp->xsize - n, n);
		sc_mark(scp, scp->cursor_pos, line + scp->xsize - 1);
		break;
	case 'S':
		// Rows scrolled out by this command are not added to the history; scroll_if_needed does
		// that for ordinary output.
		n = min_int(n, scp->ysize);
		sc_vtb_delete(&scp->vtb, 0, n * scp->xsize, blank(scp), tcp->cur_attr);
		sc_mark_all(scp);
		break;
	case 'T':
		n = min_int(n, scp->ysize);
		sc_vtb_ins(&scp->vtb, 0, n * scp->xsize, blank(scp), tcp->cur_attr);
		sc_mark_all(scp);
		break;
	case 'X':
		erase(scp, tcp, scp->cursor_pos, min_int(n, line_left));
		break;
	case 'Z': {
		// Tab stops lie every eight columns. From a column between stops, reaching the stop below
		// uses up one count: from 20, one tab back gives 16 and two give 8; from 16, one gives 8.
		int stop = scp->xpos & ~7;
		if (stop != scp->xpos)
			n--;
		stop -= min_int(n, scp->xsize) * 8;
		sc_move_cursor(scp, stop < 0 ? 0 : stop, scp->ypos);
		break;
	}
	case '`':
		sc_move_cursor(scp, tcp->param[0] < 1 ? 0 : tcp->param[0] - 1, scp->ypos);
		break;
	case 'd':
		sc_move_cursor(scp, scp->xpos, tcp->param[0] < 1 ? 0 : tcp->param[0] - 1);
		break;
	case 'm':
		graphic_rendition(tcp);
		break;
	case 's':
		save_cursor(scp, tcp);
		break;
	case 'u':
		restore_cursor(scp, tcp);
		break;
	case 'x':
		colour_control(tcp);
		break;
	case 'z':
		// Needs an explicit number, since the default of 1 would otherwise switch screens.
		if (tcp->num_param == 1 && scp->hooks != nullptr && scp->hooks->switch_vty != nullptr)
			scp->hooks->switch_vty(scp, tcp->param[0]);
		break;
	default:
		break;
	}
	tcp->esc = SC_ESC_NONE;
}

void
scan_console(sc_screen *scp, scterm_state *tcp, u_char c)
{
	int p1 = tcp->param[0];
	int p2 = tcp->param[1];
	switch (c) {
	case 'A':
		if (tcp->num_param == 1) {
			scp->border = p1 & 0xff;
			if (scp->hooks != nullptr && scp->hooks->set_border != nullptr)
				scp->hooks->set_border(scp, scp->border);
		}
		break;
	case 'B':
		if (tcp->num_param == 2) {
			scp->bell_pitch = p1 & 0xffff;
			// Turns hundredths of a second into clock ticks, rounded up so a short bell is not
			// lost: 1 at hz 128 gives 2 ticks.
			scp->bell_duration = ((p2 * scp->hz + 99) / 100) & 0xffff;
		}
		break;
	case 'C':
		if (tcp->num_param == 1) {
			// Parameters are never negative, and anything above 5 is cut to its low two bits, so
			// the index stays inside cattrs: 6 selects entry 2.
			cursor_shape(scp, cattrs[p1 <= 5 ? p1 : (p1 & 3)], -1, -1);
			break;
		}
		{
			int p3 = tcp->param[2];
			if (tcp->num_param == 2) {
				// Two parameters are the cursor's first and last scan lines from the top of the
				// cell, while the hook takes a base from the bottom and a height. With a 16-line
				// font, 14 and 15 give base 0 and height 2. A third parameter of 1 says the lines
				// already count from the bottom.
				p1 &= 0x1f;
				p2 &= 0x1f;
				p3 = 0;
			} else if (tcp->num_param != 3) {
				break;
			}
			if (p3 == 0)
				cursor_shape(scp, -1, scp->font_size - p2 - 1, p2 - p1 + 1);
			else if (p3 == 1)
				cursor_shape(scp, -1, p1, p2 - p1 + 1);
		}
		break;
	case 'F':
		if (tcp->num_param == 1) {
			tcp->attr_mask &= ~SC_MASK_FG_CHANGED;
			// A PC colour number, not passed through ansi_col. It becomes the standard foreground
			// too, so it outlasts ESC [ m.
			tcp->cur_color.fg = tcp->std_color.fg = uint16_t(p1 & 15);
			set_attr(tcp);
		}
		break;
	case 'G':
		if (tcp->num_param == 1) {
			tcp->attr_mask &= ~SC_MASK_BG_CHANGED;
			tcp->cur_color.bg = tcp->std_color.bg = uint16_t(p1 & 15);
			set_attr(tcp);
		}
		break;
	case 'H':
		if (tcp->num_param == 1) {
			// Shows only while reverse video is on and no foreground has been chosen.
			tcp->rev_color.fg = uint16_t(p1 & 15);
			set_attr(tcp);
		}
		break;
	case 'I':
		if (tcp->num_param == 1) {
			tcp->rev_color.bg = uint16_t(p1 & 15);
			set_attr(tcp);
		}
		break;
	case 'S': {
		// The SC_CURSOR_LOCAL forms of the shape requests; no parameter means reset.
		int kind = tcp->num_param == 0 ? 0 : p1;
		if (kind == 0)
			cursor_shape(scp, SC_CURSOR_LOCAL | SC_CURSOR_RESET, -1, -1);
		else if (kind == 1)
			cursor_shape(scp, SC_CURSOR_LOCAL | SC_CURSOR_HIDDEN, -1, -1);
		else if (kind == 2)
			cursor_shape(scp, SC_CURSOR_LOCAL | SC_CURSOR_BLINK, -1, -1);
		break;
	}
	default:
		break;
	}
	tcp->esc = SC_ESC_NONE;
}

void
scterm_scan_esc(sc_screen *scp, scterm_state *tcp, u_char c)
{
	if (tcp->esc == SC_ESC_START) {
		scan_esc_start(scp, tcp, c);
		return;
	}
	if (tcp->esc == SC_ESC_SWALLOW) {
		tcp->esc = SC_ESC_NONE;
		return;
	}
	if (c >= '0' && c <= '9' && tcp->num_param < SC_TERM_MAXPARAM) {
		// The first digit of a parameter clears its default of 1. For 12;5 the digits build 12 in
		// param[0], the semicolon raises num_param to 1, and 5 then starts param[1].
		if (tcp->last_param != tcp->num_param) {
			tcp->last_param = tcp->num_param;
			tcp->param[tcp->last_param] = 0;
		}
		int &p = tcp->param[tcp->last_param];
		// Tested before the digit is added: 99999 can still grow to 999999, and further digits are
		// read and dropped, so the int cannot overflow.
		if (p < PARAM_DIGITS_LIMIT)
			p = p * 10 + (c - '0');
		return;
	}
	tcp->num_param = tcp->last_param + 1;
	if (c == ';') {
		// A semicolon after the last parameter there is room for abandons the sequence, which
		// keeps the index within param.
		if (tcp->num_param < SC_TERM_MAXPARAM)
			return;
		tcp->esc = SC_ESC_NONE;
		return;
	}
	if (tcp->esc == SC_ESC_CSI)
		scan_csi(scp, tcp, c);
	else
		scan_console(scp, tcp, c);
}

bool
printable(u_char c)
{
	// Bytes 7 to 13 and ESC are acted on; any other, even a lower control code, is drawn as a
	// character.
	return !(c >= 7 && c <= 13) && c != 27;
}

// Scrolls one line up when the cursor has left the screen.
void
scroll_if_needed(sc_screen *scp, const scterm_state *tcp)
{
	int size = scp->xsize * scp->ysize;
	// Each pass scrolls one row. On 80 by 25, cursor_pos 2005 becomes 1925 and ypos 24, so
	// position and row stay in step.
	while (scp->cursor_pos >= size && scp->ysize > 0) {
		remove_cutmarking(scp);
		// The top row must be handed to the history before the delete below overwrites it.
		if (scp->hooks != nullptr && scp->hooks->history_add != nullptr)
			scp->hooks->history_add(scp, scp->vtb.buf, scp->xsize);
		sc_vtb_delete(&scp->vtb, 0, scp->xsize, blank(scp), tcp->cur_attr);
		scp->cursor_pos -= scp->xsize;
		scp->ypos--;
		sc_mark_all(scp);
	}
}

} // namespace

void
sc_screen_init(sc_screen *scp, int cols, int rows, uint16_t *cells)
{
	sc_vtb_init(&scp->vtb, cols, rows, cells);
	scp->xsize = cols;
	scp->ysize = rows;
	scp->xpos = scp->ypos = scp->cursor_pos = 0;
	scp->mouse_cut_start = cols * rows;
	scp->mouse_cut_end = -1;
	// Nothing is marked as changed, so the cells are taken as they are.
	sc_mark_clean(scp);
}

void
sc_move_cursor(sc_screen *scp, int x, int y)
{
	if (x < 0)
		x = 0;
	if (y < 0)
		y = 0;
	if (x >= scp->xsize)
		x = scp->xsize - 1;
	if (y >= scp->ysize)
		y = scp->ysize - 1;
	scp->xpos = x;
	scp->ypos = y;
	// cursor_pos repeats what x and y say, so all three must change together: x 5, y 2 on 80
	// columns is 165.
	scp->cursor_pos = y * scp->xsize + x;
}

void
scterm_init(scterm_state *tcp, int code)
{
	// Code 0 builds the state from nothing, grey on black. Any other code keeps the standard and
	// reverse colours and the mask, but drops a half-read sequence and the saved cursor.
	if (code == 0) {
		*tcp = scterm_state{};
		tcp->used = 1;
		tcp->dflt_std_color = {7, 0};
		tcp->dflt_rev_color = {0, 7};
		tcp->std_color = tcp->dflt_std_color;
		tcp->rev_color = tcp->dflt_rev_color;
	}
	tcp->esc = SC_ESC_NONE;
	tcp->saved_xpos = tcp->saved_ypos = -1;
	tcp->cur_color = tcp->std_color;
	set_attr(tcp);
}

void
scterm_default_attr(sc_screen *, scterm_state *tcp, int normal, int reverse)
{
	// Each argument is a PC attribute byte: 0x17 gives foreground 7 on background 1.
	tcp->dflt_std_color = {uint16_t(normal & 0x0f), uint16_t(normal >> 4 & 0x0f)};
	tcp->dflt_rev_color = {uint16_t(reverse & 0x0f), uint16_t(reverse >> 4 & 0x0f)};
	tcp->std_color = tcp->dflt_std_color;
	tcp->cur_color = tcp->std_color;
	tcp->rev_color = tcp->dflt_rev_color;
	set_attr(tcp);
}

void
scterm_clear(sc_screen *scp, scterm_state *tcp)
{
	sc_move_cursor(scp, 0, 0);
	sc_vtb_erase(&scp->vtb, 0, scp->xsize * scp->ysize, blank(scp), tcp->cur_attr);
	sc_mark_all(scp);
}

void
scterm_puts(sc_screen *scp, scterm_state *tcp, const u_char *buf, int len)
{
	if (scp->xsize <= 0 || scp->ysize <= 0)
		return;
	while (len > 0) {
		u_char c = *buf;
		// The state outlives the call, so a sequence may be split between two writes.
		if (tcp->esc != SC_ESC_NONE) {
			scterm_scan_esc(scp, tcp, c);
			buf++, len--;
		} else if (printable(c)) {
			// A run up to the line's end, stored at the cursor.
			int from = scp->cursor_pos;
			// The cells left in the buffer from the cursor on. With none, the run below still
			// advances the cursor but stores nothing.
			int room = scp->vtb.valid && from >= 0 && from < scp->vtb.size
				       ? scp->vtb.size - from
				       : 0;
			uint16_t *p = room > 0 ? sc_vtb_pointer(&scp->vtb, from) : nullptr;
			// The run stops at the row's end, so wrapping and scrolling are dealt with between
			// runs.
			while (len > 0 && printable(*buf) && scp->xpos < scp->xsize) {
				if (scp->cursor_pos - from < room)
					p = sc_vtb_putchar(&scp->vtb, p, sc_map(scp, *buf),
							   tcp->cur_attr);
				scp->cursor_pos++;
				scp->xpos++;
				buf++, len--;
			}
			sc_mark(scp, from, scp->cursor_pos - 1);
			// cursor_pos has already stepped to the next row's first cell, so only the column and
			// row need changing.
			if (scp->xpos >= scp->xsize) {
				scp->xpos = 0;
				scp->ypos++;
			}
		} else {
			buf++, len--;
			switch (c) {
			case 7:
				if (scp->hooks != nullptr && scp->hooks->bell != nullptr)
					scp->hooks->bell(scp, scp->bell_pitch, scp->bell_duration);
				break;
			case 8:
				// At column 0 it backs up to the last column of the row above, and at the first
				// cell it stays.
				if (scp->cursor_pos > 0) {
					scp->cursor_pos--;
					if (scp->xpos > 0) {
						scp->xpos--;
					} else {
						scp->xpos = scp->xsize - 1;
						scp->ypos--;
					}
				}
				break;
			case 9: {
				// The next multiple of eight: 5 goes to 8 and 8 to 16. From 76 on 80 columns it
				// would be 80, so the cursor starts the next row.
				int next = (scp->xpos + 8) & ~7;
				if (next >= scp->xsize) {
					scp->xpos = 0;
					scp->ypos++;
				} else {
					scp->xpos = next;
				}
				scp->cursor_pos = scp->ypos * scp->xsize + scp->xpos;
				break;
			}
			case 10:
				// Keeps the column; only a carriage return goes back to the first one.
				scp->ypos++;
				scp->cursor_pos += scp->xsize;
				break;
			case 12:
				scterm_clear(scp, tcp);
				break;
			case 13:
				scp->cursor_pos -= scp->xpos;
				scp->xpos = 0;
				break;
			case 27:
				tcp->esc = SC_ESC_START;
				tcp->num_param = 0;
				break;
			default:	// VT
				break;
			}
		}
		// A run, tab or line feed may leave the cursor one row below the screen. This must bring
		// it back before the next byte, because the escape commands compute cells from it.
		scroll_if_needed(scp, tcp);
	}
}

} // namespace kernel

// The emulator as the registry offers it: its state is the screen's.
namespace kernel {

namespace {

enum : u_long { ATIO_GET_ATTRIBUTE = 0x40046100, CONIO_GET_INFO = 0xc0186349 };
// The size the record must state in its first field, the same 24 (0x18) that CONIO_GET_INFO's
// number holds.
constexpr short VID_INFO_SIZE = 24;
// The colour bytes of the console information record.
constexpr int VID_INFO_COLOURS = 16;

// The state of the first screen that needs one before kernel malloc
// works: the kernel console's.
scterm_state reserved_term;

scterm_state *
state(sc_screen *scp)
{
	return static_cast<scterm_state *>(scp->ts);
}

} // namespace

int
scterm_init(sc_screen *, void **tcp, int code)
{
	scterm_state *t = static_cast<scterm_state *>(*tcp);
	if (t == nullptr) {
		// A screen without its own state gets the reserved one, which serves one screen at a time.
		// used is set by the initialisation below with code 0 and cleared by scterm_term.
		if (reserved_term.used)
			return EINVAL;
		t = &reserved_term;
		*tcp = t;
	}
	scterm_init(t, code);
	// Only a fresh start counts as a new user; a restart of the same state does not. scterm_term
	// takes the count down again, and the module cannot unload while it is above zero.
	if (code == 0)
		sc_term_sc.te_refcount++;
	return 0;
}

int
scterm_term(sc_screen *, void **tcp)
{
	// Clearing the reserved state also clears used, so another screen may take it. State supplied
	// by the caller is left to the caller.
	if (*tcp == &reserved_term) {
		reserved_term = scterm_state{};
		*tcp = nullptr;
	}
	sc_term_sc.te_refcount--;
	return 0;
}

void
scterm_puts(sc_screen *scp, const u_char *buf, int len)
{
	scterm_puts(scp, state(scp), buf, len);
}

int
scterm_ioctl(sc_screen *scp, tty *, u_long cmd, void *data, int, thread *)
{
	const scterm_state *t = state(scp);
	switch (cmd) {
	case ATIO_GET_ATTRIBUTE:
		*static_cast<int *>(data) = t->cur_attr >> 8;
		return 0;
	case CONIO_GET_INFO: {
		u_char *r = static_cast<u_char *>(data);
		short size;
		// Copied out because the record arrives as bytes. A wrong size is refused before any byte
		// is written.
		memcpy(&size, r, sizeof(size));
		if (size != VID_INFO_SIZE)
			return EINVAL;
		r[VID_INFO_COLOURS] = u_char(t->std_color.fg);
		r[VID_INFO_COLOURS + 1] = u_char(t->std_color.bg);
		r[VID_INFO_COLOURS + 2] = u_char(t->rev_color.fg);
		r[VID_INFO_COLOURS + 3] = u_char(t->rev_color.bg);
		return ENOIOCTL;	// the console fills in the rest
	}
	default:
		return ENOIOCTL;
	}
}

int
scterm_reset(sc_screen *, int)
{
	return 0;
}

void
scterm_default_attr(sc_screen *scp, int norm, int rev)
{
	scterm_default_attr(scp, state(scp), norm, rev);
}

void
scterm_clear(sc_screen *scp)
{
	scterm_clear(scp, state(scp));
}

void
scterm_notify(sc_screen *, int)
{
}

int
scterm_input(sc_screen *, int, tty *)
{
	return 0;	// keys are never consumed
}

// Several of these names are overloaded; each member's type selects the form that takes the screen
// alone and finds the state through it. te_size is the size of the state behind scp->ts.
sc_term_sw sc_term_sc = {
	.te_next = nullptr,
	.te_prev = nullptr,
	.te_name = "sc",
	.te_desc = "vuraviz terminal",
	.te_renderer = "*",
	.te_size = sizeof(scterm_state),
	.te_refcount = 0,
	.te_init = scterm_init,
	.te_term = scterm_term,
	.te_puts = scterm_puts,
	.te_ioctl = scterm_ioctl,
	.te_reset = scterm_reset,
	.te_default_attr = scterm_default_attr,
	.te_clear = scterm_clear,
	.te_notify = scterm_notify,
	.te_input = scterm_input,
};

int
scterm_sc_event(module *, int type, void *)
{
	enum : int { LOAD = 0, UNLOAD = 1 };
	switch (type) {
	case LOAD:
		return sc_term_add(&sc_term_sc);
	case UNLOAD:
		// Removing the entry while a screen still uses it would leave that screen calling through
		// a table that is gone.
		return sc_term_sc.te_refcount > 0 ? EBUSY : sc_term_remove(&sc_term_sc);
	default:
		return EOPNOTSUPP;
	}
}

// Puts the entry into a linker set, where it can be found without the load event above.
DATA_SET(scterm_set, sc_term_sc);

} // namespace kernel
