// Renderers draw a screen on its adapter: the text, the cursor, the
// mouse pointer and the border. They are chosen by adapter name and mode
// class (text, or graphics, where the program owning the screen draws).
#pragma once

#include "dev/syscons/sc_screen.h"
#include "sys/linker_set.h"

namespace kernel {

struct module;

struct sc_rndr_sw {
	void (*init)(sc_screen *scp);
	void (*clear)(sc_screen *scp, int c, int attr);
	void (*draw_border)(sc_screen *scp, int colour);
	void (*draw)(sc_screen *scp, int from, int count, int flip);
	void (*set_cursor)(sc_screen *scp, int base, int height, int blink);
	void (*draw_cursor)(sc_screen *scp, int at, int blink, int on, int flip);
	void (*blink_cursor)(sc_screen *scp, int at, int flip);
	void (*set_mouse)(sc_screen *scp);
	void (*draw_mouse)(sc_screen *scp, int x, int y, int on);
};

enum : int { SC_RNDR_TEXT = 0, SC_RNDR_GRAPHICS = 0x8000 };

struct sc_renderer_t {
	const char *name;
	int mode;		// SC_RNDR_TEXT or SC_RNDR_GRAPHICS
	const sc_rndr_sw *rndrsw;
	sc_renderer_t *next;
};

// The renderers compiled in; the registry falls back on them while
// nothing is registered.
} // namespace kernel
SET_DECLARE(scrndr_set, ::kernel::sc_renderer_t);
// The VGA renderers' module's own set: the records of scrndr_set.
SET_DECLARE(vga_set, ::kernel::sc_renderer_t);
namespace kernel {

// The VGA renderers (scvgarndr.cc): text, and graphics (the border only).
extern const sc_rndr_sw txtrndrsw;
extern const sc_rndr_sw grrndrsw;
// The cursor as a block of swapped colours or a glyph with inverted
// lines, and the mouse pointer (x, y in pixels), on the adapter's page.
void draw_txtcharcursor(sc_screen *scp, int at, int c, int attr, int flip);
void draw_txtmouse(sc_screen *scp, int x, int y);

int sc_render_add(sc_renderer_t *rndr);
// Renderers are never removed: EBUSY.
int sc_render_remove(sc_renderer_t *rndr);
// The renderer for the adapter name and mode class; on a match the
// screen's cursor-drawing bits are cleared. Null when none fits.
const sc_rndr_sw *sc_render_match(sc_screen *scp, const char *name, int mode);
// The "scrndr-vga" module: loading registers every renderer of vga_set.
int scrndr_vga_event(module *mod, int type, void *arg);

} // namespace kernel
