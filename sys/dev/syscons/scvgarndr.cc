// The text renderer of the PC adapters: the screen's cells copied into
// the adapter's text page, the cursor as the hardware cursor, a block of
// swapped colours or a glyph with inverted lines, the mouse pointer drawn
// into four glyphs of font page 0. The graphics renderer only sets the
// border: the program owning a graphics screen draws it.

#include "dev/fb/fbreg.h"
#include "dev/syscons/sc_render.h"
#include "dev/syscons/scterm_sc.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

const video_switch_t *
sw(const sc_screen *scp)
{
	return vid_switch_of(scp->video->adp);
}

video_adapter_t *
adp(const sc_screen *scp)
{
	return scp->video->adp;
}

// A cell of the adapter's page, device memory; the pointer's lower
// cells may lie below the screen, inside the adapter's window.
volatile uint16_t *
fb_cell(const sc_screen *scp, int at)
{
	return reinterpret_cast<volatile uint16_t *>(scp->scr.buf) + at;
}

uint16_t
fb_get(const sc_screen *scp, int at)
{
	return *fb_cell(scp, at);
}

void
fb_put(const sc_screen *scp, int at, int cell)
{
	*fb_cell(scp, at) = uint16_t(cell);
}

// The cells of the adapter's text window: the pointer's lower glyphs may
// lie below the screen, never beyond the window.
int
window_cells(const sc_screen *scp)
{
	return int(adp(scp)->va_window_size / 2);
}

int
flip_attr(int a)
{
	return (a & 0x8800) | ((a & 0x7000) >> 4) | ((a & 0x0700) << 4);
}

void
vga_txtclear(sc_screen *scp, int c, int attr)
{
	sc_vtb_clear(&scp->scr, c, attr);
}

void
vga_txtborder(sc_screen *scp, int colour)
{
	(void)sw(scp)->set_border(adp(scp), colour);
}

void
vga_txtdraw(sc_screen *scp, int from, int count, int flip)
{
	if (!flip) {
		sc_vtb_copy(&scp->vtb, from, &scp->scr, from, count);
		return;
	}
	int size = scp->xsize * scp->ysize;
	if (from < 0 || from >= size)
		return;
	if (count > size - from)
		count = size - from;
	for (int i = from; i < from + count; i++) {
		int cell = sc_vtb_getc(&scp->vtb, i);
		sc_vtb_putc(&scp->scr, i, cell, flip_attr(cell & 0xff00));
	}
}

void
vga_txtcursor_shape(sc_screen *scp, int base, int height, int blink)
{
	if (base < 0 || base >= scp->font_size)
		return;
	(void)sw(scp)->set_hw_cursor_shape(adp(scp), base, height, scp->font_size, blink);
}

u_char *
font_of_height(const sc_screen *scp, int *height)
{
	const sc_video *v = scp->video;
	if (scp->font_size < 14) {
		*height = 8;
		return v->font_8;
	}
	if (scp->font_size < 16) {
		*height = 14;
		return v->font_14;
	}
	*height = 16;
	return v->font_16;
}

} // namespace

void
draw_txtcharcursor(sc_screen *scp, int at, int c, int a, int flip)
{
	scp->cursor_saveunder_char = c;
	scp->cursor_saveunder_attr = a;
	if (scp->curr_curs_attr.flags & SC_CURSOR_CHAR) {
		int h = 0;
		u_char *font = font_of_height(scp, &h);
		int base = scp->curr_curs_attr.base;
		if (font == nullptr || base >= h)
			return;
		int cc = scp->video->cursor_char;
		u_char *slot = font + cc * h;
		memcpy(slot, font + (c & 0xff) * h, size_t(h));
		int first = h - base - scp->curr_curs_attr.height;
		for (int i = first < 0 ? 0 : first; i < h - base; i++)
			slot[i] ^= 0xff;
		(void)sw(scp)->load_font(adp(scp), 0, h, 8, slot, cc, 1);
		sc_vtb_putc(&scp->scr, at, cc, flip ? flip_attr(a) : a);
		return;
	}
	// A block: the colours swapped to a light grey background.
	if ((a & 0x7000) == 0x7000) {
		a &= 0x8f00;
		if ((a & 0x0700) == 0)
			a |= 0x0700;
	} else {
		a |= 0x7000;
		if ((a & 0x0700) == 0x0700)
			a &= 0xf000;
	}
	sc_vtb_putc(&scp->scr, at, c, flip ? flip_attr(a) : a);
}

namespace {

void
vga_txtcursor(sc_screen *scp, int at, int blink, int on, int flip)
{
	if (scp->curr_curs_attr.height <= 0)
		return;
	if (blink) {
		scp->status |= VR_CURSOR_BLINK;
		if (on) {
			scp->status |= VR_CURSOR_ON;
			(void)sw(scp)->set_hw_cursor(adp(scp), at % scp->xsize, at / scp->xsize);
		} else if (scp->status & VR_CURSOR_ON) {
			(void)sw(scp)->set_hw_cursor(adp(scp), -1, -1);
			scp->status &= ~VR_CURSOR_ON;
		}
		return;
	}
	scp->status &= ~VR_CURSOR_BLINK;
	if (on) {
		scp->status |= VR_CURSOR_ON;
		draw_txtcharcursor(scp, at, sc_vtb_getc(&scp->vtb, at) & 0xff, sc_vtb_geta(&scp->vtb, at),
				   flip);
	} else if (scp->status & VR_CURSOR_ON) {
		int a = scp->cursor_saveunder_attr;
		sc_vtb_putc(&scp->scr, at, scp->cursor_saveunder_char, flip ? flip_attr(a) : a);
		scp->status &= ~VR_CURSOR_ON;
	}
}

void
vga_txtblink(sc_screen *, int, int)
{
}

// The pointer, 16 rows of 16 pixels, leftmost pixel in bit 15.
constexpr uint16_t mouse_and_mask[16] = {0xc000, 0xe000, 0xf000, 0xf800, 0xfc00, 0xfe00,
					  0xff00, 0xff80, 0xfe00, 0x1e00, 0x1f00, 0x0f00,
					  0x0f00, 0x0000, 0x0000, 0x0000};
constexpr uint16_t mouse_or_mask[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7c00,
					 0x7e00, 0x6800, 0x0c00, 0x0c00, 0x0600, 0x0600,
					 0x0000, 0x0000, 0x0000, 0x0000};
// Pointer colours without fonts: red, magenta and brown backgrounds get
// a green pointer, which stays readable on them.
constexpr u_char col_conv[16] = {6, 6, 6, 6, 2, 2, 2, 6, 14, 14, 14, 14, 10, 10, 10, 14};

constexpr int RETRACE_WAIT = 100000;	// input status reads at most

void
wait_retrace(const sc_screen *scp)
{
	u_int status = adp(scp)->va_crtc_addr + 6;
	for (int i = 0; i < RETRACE_WAIT && !(inb(status) & 0x08); i++)
		;
}

} // namespace

void
draw_txtmouse(sc_screen *scp, int x, int y)
{
	int h = scp->font_size;
	int at = (y / h - scp->yoff) * scp->xsize + x / 8 - scp->xoff;
	int limit = window_cells(scp);
	if (h <= 0 || at < 0 || at + scp->xsize + 1 >= limit)
		return;
	const u_char *font = scp->font;
	if ((adp(scp)->va_flags & V_ADP_FONT) && font != nullptr && h <= 16) {
		const int cells[4] = {at, at + 1, at + scp->xsize, at + scp->xsize + 1};
		u_char buf[128] = {};
		for (int k = 0; k < 4; k++)
			memcpy(buf + k * 32, font + (fb_get(scp, cells[k]) & 0xff) * h, size_t(h));
		uint16_t rows[32];
		for (int i = 0; i < h; i++) {
			rows[i] = uint16_t(buf[i] << 8 | buf[32 + i]);
			rows[h + i] = uint16_t(buf[64 + i] << 8 | buf[96 + i]);
		}
		int xo = x % 8, yo = y % h;
		for (int j = 0; j < 16 && yo + j < 2 * h; j++) {
			uint16_t &r = rows[yo + j];
			r = uint16_t((r & ~(mouse_and_mask[j] >> xo)) | (mouse_or_mask[j] >> xo));
		}
		for (int i = 0; i < h; i++) {
			buf[i] = u_char(rows[i] >> 8);
			buf[32 + i] = u_char(rows[i]);
			buf[64 + i] = u_char(rows[h + i] >> 8);
			buf[96 + i] = u_char(rows[h + i]);
		}
		wait_retrace(scp);
		int mc = scp->video->mouse_char;
		(void)sw(scp)->load_font(adp(scp), 0, 32, 8, buf, mc, 4);
		bool last_col = x >= (scp->xsize - 1) * 8;
		for (int k = 0; k < 4; k++) {
			if (last_col && (k & 1))
				continue;
			fb_put(scp, cells[k], (fb_get(scp, cells[k]) & 0xff00) | (mc + k));
		}
		return;
	}
	int a = fb_get(scp, at) & 0xff00;
	if (adp(scp)->va_flags & V_ADP_COLOR)
		a = (col_conv[(a >> 12) & 0x0f] << 12) | ((((a >> 8) & 0x0f) | 0x08) << 8);
	else
		a = ((a & 0xf000) >> 4) | ((a & 0x0f00) << 4);
	fb_put(scp, at, (fb_get(scp, at) & 0xff) | a);
}

namespace {

void
vga_txtmouse(sc_screen *scp, int x, int y, int on)
{
	// Removal needs nothing: the next draw of those cells replaces it.
	if (on)
		draw_txtmouse(scp, x, y);
}

void
vga_grborder(sc_screen *scp, int colour)
{
	(void)sw(scp)->set_border(adp(scp), colour);
}

void nothing_init(sc_screen *) {}
void nothing_clear(sc_screen *, int, int) {}
void nothing_draw(sc_screen *, int, int, int) {}
void nothing_cursor_shape(sc_screen *, int, int, int) {}
void nothing_cursor(sc_screen *, int, int, int, int) {}
void nothing_blink(sc_screen *, int, int) {}
void nothing_mouse(sc_screen *, int, int, int) {}

} // namespace

const sc_rndr_sw txtrndrsw = {
	.init = nothing_init,
	.clear = vga_txtclear,
	.draw_border = vga_txtborder,
	.draw = vga_txtdraw,
	.set_cursor = vga_txtcursor_shape,
	.draw_cursor = vga_txtcursor,
	.blink_cursor = vga_txtblink,
	.set_mouse = nothing_init,
	.draw_mouse = vga_txtmouse,
};

const sc_rndr_sw grrndrsw = {
	.init = nothing_init,
	.clear = nothing_clear,
	.draw_border = vga_grborder,
	.draw = nothing_draw,
	.set_cursor = nothing_cursor_shape,
	.draw_cursor = nothing_cursor,
	.blink_cursor = nothing_blink,
	.set_mouse = nothing_init,
	.draw_mouse = nothing_mouse,
};

sc_renderer_t scrndr_mda_0 = {"mda", SC_RNDR_TEXT, &txtrndrsw, nullptr};
sc_renderer_t scrndr_cga_0 = {"cga", SC_RNDR_TEXT, &txtrndrsw, nullptr};
sc_renderer_t scrndr_ega_0 = {"ega", SC_RNDR_TEXT, &txtrndrsw, nullptr};
sc_renderer_t scrndr_vga_0 = {"vga", SC_RNDR_TEXT, &txtrndrsw, nullptr};
sc_renderer_t scrndr_cga_GRAPHICS_MODE = {"cga", SC_RNDR_GRAPHICS, &grrndrsw, nullptr};
sc_renderer_t scrndr_ega_GRAPHICS_MODE = {"ega", SC_RNDR_GRAPHICS, &grrndrsw, nullptr};
sc_renderer_t scrndr_vga_GRAPHICS_MODE = {"vga", SC_RNDR_GRAPHICS, &grrndrsw, nullptr};

DATA_SET(scrndr_set, scrndr_mda_0);
DATA_SET(scrndr_set, scrndr_cga_0);
DATA_SET(scrndr_set, scrndr_ega_0);
DATA_SET(scrndr_set, scrndr_vga_0);
DATA_SET(scrndr_set, scrndr_cga_GRAPHICS_MODE);
DATA_SET(scrndr_set, scrndr_ega_GRAPHICS_MODE);
DATA_SET(scrndr_set, scrndr_vga_GRAPHICS_MODE);
// The same records again for the "scrndr-vga" module, which registers
// them at load.
DATA_SET(vga_set, scrndr_mda_0);
DATA_SET(vga_set, scrndr_cga_0);
DATA_SET(vga_set, scrndr_ega_0);
DATA_SET(vga_set, scrndr_vga_0);
DATA_SET(vga_set, scrndr_cga_GRAPHICS_MODE);
DATA_SET(vga_set, scrndr_ega_GRAPHICS_MODE);
DATA_SET(vga_set, scrndr_vga_GRAPHICS_MODE);

} // namespace kernel
