// One virtual screen: its text buffer, cursor and dirty region, and what
// the terminal emulator asks of the console. The console (the machine
// side) fills the hooks; a hook left null does nothing.
#pragma once

#include "dev/syscons/sc_vtb.h"
#include "sys/types.h"

namespace kernel {

struct sc_screen;
struct sc_rndr_sw;
struct sc_term_sw;
struct video_adapter_t;

// What the screens of one console share for drawing: the adapter, the
// fonts and the two font positions the renderer overwrites.
struct sc_video {
	video_adapter_t *adp = nullptr;
	int cursor_char = 7;		// the character cursor's glyph
	int mouse_char = 0xd0;		// the first of the pointer's four glyphs
	int fonts_loaded = 0;		// FONT_8, FONT_14, FONT_16
	u_char *font_8 = nullptr;	// 256 glyphs of 8, 14 and 16 lines
	u_char *font_14 = nullptr;
	u_char *font_16 = nullptr;
};
enum : int { FONT_8 = 0x2, FONT_14 = 0x4, FONT_16 = 0x8 };

// Cursor attributes: flags (SC_CURSOR_*), first line from the bottom, lines.
struct sc_cursor_attr {
	int flags;
	int base;
	int height;
};

struct sc_screen_hooks {
	void (*bell)(sc_screen *scp, int pitch, int duration);
	void (*set_border)(sc_screen *scp, int colour);
	// The cursor-shape request of the console: flags, base and height as
	// the console's change_cursor_shape takes them.
	void (*cursor_shape)(sc_screen *scp, int flags, int base, int height);
	void (*switch_vty)(sc_screen *scp, int vty);
	// The top line is about to scroll off the screen.
	void (*history_add)(sc_screen *scp, const uint16_t *line, int cols);
	void (*remove_cutmarking)(sc_screen *scp);
};

// Screen status bits of the mouse, the mode and the cursor.
enum : int {
	MOUSE_MOVED = 0x1000, MOUSE_CUTTING = 0x2000, MOUSE_VISIBLE = 0x4000,
	MOUSE_HIDDEN = 0x100000, UNKNOWN_MODE = 0x10, CURSOR_ENABLED = 0x400,
	GRAPHICS_MODE = 0x8000, SAVER_RUNNING = 0x20000, VR_CURSOR_BLINK = 0x40000,
	VR_CURSOR_ON = 0x80000,
};

struct sc_screen {
	int index = 0;
	sc_vtb vtb;
	int xpos = 0, ypos = 0;		// cursor column and row
	int xsize = 0, ysize = 0;	// columns and rows
	int font_size = 16;		// cell height in scan lines
	int cursor_pos = 0;		// ypos * xsize + xpos
	int start = 0, end = -1;	// dirty cells; start > end: none
	int bell_pitch = 800;
	int bell_duration = 5;		// ticks
	int border = 0;
	int hz = 100;
	const u_char *scr_map = nullptr;	// byte to font character, null: identity
	int status = 0;			// MOUSE_* bits below
	// The mouse pointer in pixels and in cells, and the cut marking.
	int16_t mouse_xpos = 0, mouse_ypos = 0;
	int16_t mouse_oldxpos = 0, mouse_oldypos = 0;
	int mouse_pos = 0, mouse_oldpos = 0;
	int16_t mouse_buttons = 0;
	int mouse_cut_start = 0;	// xsize * ysize: no marking
	int mouse_cut_end = -1;
	int mouse_signal = 0;		// sent to mouse_pid on every event, 0 none
	int mouse_pid = 0;
	void *ts = nullptr;		// the emulator's state
	const sc_term_sw *tsw = nullptr;	// the emulator
	// Drawing: the adapter-side buffer, the renderer and what it keeps.
	sc_vtb scr;
	const sc_rndr_sw *rndr = nullptr;
	sc_video *video = nullptr;
	int mode = 0;
	int xoff = 0, yoff = 0;		// of the text in the pixel area
	int xpixel = 0, ypixel = 0;
	const u_char *font = nullptr;	// none in graphics modes
	int font_width = 8;
	int cursor_oldpos = 0;
	int cursor_saveunder_char = 0, cursor_saveunder_attr = 0;
	sc_cursor_attr dflt_curs_attr{}, base_curs_attr{}, curr_curs_attr{};
	const sc_screen_hooks *hooks = nullptr;
	void *owner = nullptr;		// the console's record of the screen
};

inline int
sc_map(const sc_screen *scp, int c)
{
	return scp->scr_map != nullptr ? scp->scr_map[c & 0xff] : c & 0xff;
}

// Widens the dirty region to cover [from, to].
inline void
sc_mark(sc_screen *scp, int from, int to)
{
	if (from < scp->start)
		scp->start = from;
	if (to > scp->end)
		scp->end = to;
}

inline void
sc_mark_all(sc_screen *scp)
{
	scp->start = 0;
	scp->end = scp->xsize * scp->ysize - 1;
}

inline void
sc_mark_clean(sc_screen *scp)
{
	scp->start = scp->xsize * scp->ysize - 1;
	scp->end = 0;
}

// Sets up a screen of cols x rows over cells.
void sc_screen_init(sc_screen *scp, int cols, int rows, uint16_t *cells);
// Moves the cursor, clipped into the screen.
void sc_move_cursor(sc_screen *scp, int x, int y);

} // namespace kernel
