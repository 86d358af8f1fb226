// Drawing a screen through its renderer: the dirty cells (the cut
// marking reversed), the cursor image and the mouse pointer; the cursor
// shapes; loading a screen's mode on the adapter; choosing a screen's
// emulator and renderer.

#include "dev/fb/fbreg.h"
#include "dev/syscons/sc_render.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/nexusvar.h"

namespace kernel {

// Turns a screen's cell state into renderer calls. scrn_update is the centre: it draws the dirty
// range start to end, then the cursor, then the pointer, and marks the screen clean;
// refresh_locked runs it for the shown screen. The image helpers keep cursor_oldpos, mouse_oldpos
// and MOUSE_VISIBLE in step with what was last drawn, and later removals depend on them.
// sc_init_emulator picks the emulator and renderer, and set_mode needs that renderer when it
// programs the adapter for the shown screen.
MALLOC_DECLARE(M_SYSCONS);
// While this is false, sc_init_emulator allocates no state and hands te_init a null pointer to
// start from.
extern bool sc_malloc_ready;

namespace {

sc_softc *
sc_of(const sc_screen *)
{
	return &sc_console;
}

const video_switch_t *
vsw(const sc_softc *sc)
{
	return sc->video.adp != nullptr ? vid_switch_of(sc->video.adp) : nullptr;
}

bool
text_mode(const sc_screen *scp)
{
	return !(scp->status & (GRAPHICS_MODE | UNKNOWN_MODE));
}

bool
is_current(const sc_screen *scp)
{
	return scp->index == sc_of(scp)->cur;
}

bool
overlaps(int s1, int e1, int s2, int e2)
{
	return s1 <= e2 && s2 <= e1;
}

int
cursor_blink(const sc_screen *scp)
{
	return scp->curr_curs_attr.flags & SC_CURSOR_BLINK;
}

// The dirty cells; the marked part reversed.
void
draw_region(sc_screen *scp)
{
	int s = scp->start, e = scp->end;
	if (scp->mouse_cut_end < 0) {
		scp->rndr->draw(scp, s, e - s + 1, 0);
		return;
	}
	int ms = scp->mouse_cut_start, me = scp->mouse_cut_end;
	// A cut whose start lies past its end leaves the start cell out: start 10, end 4 marks 4 to 9.
	// With cells 2 to 12 dirty, the draws below cover 2 to 3 plain, 4 to 9 reversed and 10 to 12
	// plain.
	if (ms > me) {
		int t = ms;
		ms = me;
		me = t - 1;
	}
	if (s < ms)
		scp->rndr->draw(scp, s, (e < ms - 1 ? e : ms - 1) - s + 1, 0);
	int rs = s > ms ? s : ms, re = e < me ? e : me;
	if (rs <= re)
		scp->rndr->draw(scp, rs, re - rs + 1, 1);
	if (e > me) {
		int ns = s > me + 1 ? s : me + 1;
		scp->rndr->draw(scp, ns, e - ns + 1, 0);
	}
}

} // namespace

void
scrn_update(sc_screen *scp, int show_cursor)
{
	sc_softc *sc = sc_of(scp);
	if (scp->rndr == nullptr || scp->xsize <= 0 || scp->ysize <= 0)
		return;
	sc->videoio = true;
	int size = scp->xsize * scp->ysize;
	if (scp->status & MOUSE_VISIBLE) {
		// The pointer can reach into the next cell and the row below, so its range runs one row
		// and one cell on: position 100 on 80 columns gives 100 to 181.
		int ms = scp->mouse_pos, me = scp->mouse_pos + scp->xsize + 1;
		bool cursor_near = (scp->status & CURSOR_ENABLED) &&
				   scp->cursor_pos != scp->cursor_oldpos &&
				   (overlaps(ms, me, scp->cursor_oldpos, scp->cursor_oldpos) ||
				    overlaps(ms, me, scp->cursor_pos, scp->cursor_pos));
		if ((scp->status & (MOUSE_MOVED | MOUSE_HIDDEN)) ||
		    overlaps(ms, me, scp->start, scp->end) || cursor_near) {
			// This must come before the cells are drawn: it marks the cells under the pointer
			// dirty, so draw_region repaints them, and clears MOUSE_VISIBLE, so the pointer is
			// drawn again at the end.
			sc_remove_mouse_image(scp);
			if (scp->end >= size)
				scp->end = size - 1;
		}
	}
	if (scp->end >= size) {
		printf("scrn_update(): scp->end %d > size_of_screen!!\n", scp->end);
		scp->end = size - 1;
	}
	if (scp->start < 0) {
		printf("scrn_update(): scp->start %d < 0\n", scp->start);
		scp->start = 0;
	}
	// An empty dirty range has start past end; the cursor and the pointer are still brought up to
	// date.
	bool drawn = scp->start <= scp->end;
	if (drawn)
		draw_region(scp);
	if (show_cursor && (scp->status & CURSOR_ENABLED)) {
		bool cell_drawn = drawn && overlaps(scp->start, scp->end, scp->cursor_pos,
						    scp->cursor_pos);
		if (scp->cursor_pos != scp->cursor_oldpos) {
			// Repainting the old cell has already wiped the cursor from it, so the image is
			// removed only when that cell lay outside the drawn range.
			if (!(drawn && overlaps(scp->start, scp->end, scp->cursor_oldpos,
						scp->cursor_oldpos)))
				sc_remove_cursor_image(scp);
			sc_draw_cursor_image(scp);
		} else if (cell_drawn) {
			// The cursor stayed where it was but its cell has just been painted over, so it is
			// drawn again; only an untouched cell gets the blink step.
			sc_draw_cursor_image(scp);
		} else if (cursor_blink(scp)) {
			scp->rndr->blink_cursor(scp, scp->cursor_pos,
						sc_inside_cutmark(scp, scp->cursor_pos));
		}
	}
	// The pointer comes last so that it lies over both the cells and the cursor.
	if (sc->mouse_enabled && !(scp->status & (MOUSE_VISIBLE | MOUSE_HIDDEN))) {
		scp->status &= ~MOUSE_MOVED;
		sc_draw_mouse_image(scp);
	}
	sc_mark_clean(scp);
	sc->videoio = false;
}

// Screens in a graphics or unknown mode are left alone. sccnputc calls this with sc->lock held.
void
refresh_locked(sc_softc *sc)
{
	sc_screen *scp = &sc->vty[sc->cur].scr;
	if (text_mode(scp))
		scrn_update(scp, 1);
}

void
sc_draw_cursor_image(sc_screen *scp)
{
	scp->rndr->draw_cursor(scp, scp->cursor_pos, cursor_blink(scp), 1,
			       sc_inside_cutmark(scp, scp->cursor_pos));
	scp->cursor_oldpos = scp->cursor_pos;
}

void
sc_remove_cursor_image(sc_screen *scp)
{
	scp->rndr->draw_cursor(scp, scp->cursor_oldpos, cursor_blink(scp), 0,
			       sc_inside_cutmark(scp, scp->cursor_oldpos));
}

// Derives the shape in use from base_curs_attr, which keeps the requested values so that a later
// font change can fit them anew. With a 16-line font, base 14 and height 5 become 14 and 2; base
// 20 becomes 15 with at most one line. A hidden cursor is a character cursor of height 0, and a
// block cursor fills the cell.
void
sc_set_cursor_image(sc_screen *scp)
{
	sc_cursor_attr c = scp->base_curs_attr;
	int fh = scp->font_size;
	if (c.flags & SC_CURSOR_HIDDEN) {
		c = {SC_CURSOR_CHAR, 0, 0};
	} else if (c.flags & SC_CURSOR_CHAR) {
		if (c.base > fh - 1)
			c.base = fh - 1;
		if (c.height > fh - c.base)
			c.height = fh - c.base;
	} else {
		c.base = 0;
		c.height = fh;
	}
	scp->curr_curs_attr = c;
	if (scp->rndr != nullptr)
		scp->rndr->set_cursor(scp, c.base, c.height, c.flags & SC_CURSOR_BLINK);
}

void
update_cursor_image(sc_screen *scp)
{
	// Removal reads the blink flag from curr_curs_attr, so it has to run before the new shape
	// replaces it.
	sc_remove_cursor_image(scp);
	sc_set_cursor_image(scp);
	sc_draw_cursor_image(scp);
}

namespace {

void
change_cursor_shape(sc_screen *scp, int flags, int base, int height)
{
	// A screen that is not shown only records the request; set_mode applies the shape when it
	// loads that screen.
	bool shown = is_current(scp) && text_mode(scp) && scp->rndr != nullptr;
	if (shown)
		sc_remove_cursor_image(scp);
	if (base >= 0)
		scp->base_curs_attr.base = base;
	if (height >= 0)
		scp->base_curs_attr.height = height;
	// A reset is applied after base and height and so overrides both.
	if (flags & SC_CURSOR_RESET)
		scp->base_curs_attr = scp->dflt_curs_attr;
	else
		scp->base_curs_attr.flags = flags & 7;
	if (shown) {
		sc_set_cursor_image(scp);
		sc_draw_cursor_image(scp);
	}
}

} // namespace

// The emulator's and the programs' cursor requests: a local one (flags
// with the top bit) for this screen, else for every screen as default.
void
sc_change_cursor_shape(sc_screen *scp, int flags, int base, int height)
{
	sc_softc *sc = sc_of(scp);
	if (flags != -1 && (flags & SC_CURSOR_LOCAL)) {
		change_cursor_shape(scp, flags, base, height);
		return;
	}
	if (base >= 0)
		sc->curs_attr.base = base;
	if (height >= 0)
		sc->curs_attr.height = height;
	if (flags != -1) {
		if (flags & SC_CURSOR_RESET)
			sc->curs_attr = sc->dflt_curs_attr;
		else
			sc->curs_attr.flags = flags & 7;
	}
	// The reset replaces each allocated screen's own shape, including one set earlier by a local
	// request.
	for (sc_vty &v : sc->vty) {
		if (v.cells == nullptr)
			continue;
		v.scr.dflt_curs_attr = sc->curs_attr;
		change_cursor_shape(&v.scr, SC_CURSOR_RESET, -1, -1);
	}
}

void
sc_draw_mouse_image(sc_screen *scp)
{
	if (!text_mode(scp))
		return;
	scp->rndr->draw_mouse(scp, scp->mouse_xpos, scp->mouse_ypos, 1);
	scp->mouse_oldpos = scp->mouse_pos;
	scp->mouse_oldxpos = scp->mouse_xpos;
	scp->mouse_oldypos = scp->mouse_ypos;
	scp->status |= MOUSE_VISIBLE;
}

// Rebuilds the pixel position from the cell index last drawn at: cell 165 on 80 columns with a
// 16-line font and no offsets gives x 40, y 32. The cells it covered, 165 to 246, are marked dirty
// for the next update, cut off at the last cell.
void
sc_remove_mouse_image(sc_screen *scp)
{
	if (!text_mode(scp))
		return;
	int at = scp->mouse_oldpos;
	int x = (at % scp->xsize + scp->xoff) * 8;
	int y = (at / scp->xsize + scp->yoff) * scp->font_size;
	scp->rndr->draw_mouse(scp, x, y, 0);
	int size = scp->xsize * scp->ysize;
	int last = at + scp->xsize + 1;
	sc_mark(scp, at, last < size ? last : size - 1);
	scp->status &= ~MOUSE_VISIBLE;
}

void
sc_set_border(sc_screen *scp, int colour)
{
	if (scp->rndr == nullptr)
		return;
	sc_of(scp)->videoio = true;
	scp->rndr->draw_border(scp, colour);
	sc_of(scp)->videoio = false;
}

void
sc_clear_screen(sc_screen *scp)
{
	if (scp->tsw != nullptr)
		scp->tsw->te_clear(scp);
	// With both positions equal, the next scrn_update does not try to remove a cursor from a cell
	// that has been cleared.
	scp->cursor_oldpos = scp->cursor_pos;
	sc_remove_cutmarking(scp);
}

int
sc_clean_up(sc_screen *scp)
{
	// The flag keeps scrn_update from drawing the pointer again once it has been removed here.
	scp->status |= MOUSE_HIDDEN;
	if (scp->status & MOUSE_VISIBLE)
		sc_remove_mouse_image(scp);
	sc_remove_cutmarking(scp);
	return 0;
}

namespace {

// The adapter's font operation with the font-loading flag raised, so
// that the refresh leaves the adapter alone meanwhile.
template <typename F>
int
font_op(sc_screen *scp, F op)
{
	sc_softc *sc = sc_of(scp);
	const video_switch_t *sw = vsw(sc);
	if (sw == nullptr)
		return ENODEV;
	sc->font_loading = true;
	int error = op(sw, sc->video.adp);
	sc->font_loading = false;
	return error;
}

} // namespace

int
sc_load_font(sc_screen *scp, int page, int size, int width, const u_char *font, int c, int count)
{
	return font_op(scp, [&](const video_switch_t *sw, video_adapter_t *adp) {
		return sw->load_font(adp, page, size, width, font, c, count);
	});
}

int
sc_save_font(sc_screen *scp, int page, int size, int width, u_char *font, int c, int count)
{
	return font_op(scp, [&](const video_switch_t *sw, video_adapter_t *adp) {
		return sw->save_font(adp, page, size, width, font, c, count);
	});
}

int
sc_show_font(sc_screen *scp, int page)
{
	const video_switch_t *sw = vsw(sc_of(scp));
	return sw != nullptr ? sw->show_font(sc_of(scp)->video.adp, page) : ENODEV;
}

// Heights up to 13 take the 8-line font, 14 and 15 the 14-line one, and the rest the 16-line one.
// The bit is the one to test in fonts_loaded before the returned font is used.
u_char *
sc_font_for(sc_softc *sc, int height, int *bit)
{
	if (height < 14) {
		*bit = FONT_8;
		return sc->video.font_8;
	}
	if (height < 16) {
		*bit = FONT_14;
		return sc->video.font_14;
	}
	*bit = FONT_16;
	return sc->video.font_16;
}

// Returns 1 when there is no adapter or it does not know the mode. A screen that is not shown
// passes that check and returns 0 with the adapter untouched.
int
set_mode(sc_screen *scp)
{
	sc_softc *sc = sc_of(scp);
	const video_switch_t *sw = vsw(sc);
	video_info_t info;
	if (sw == nullptr || sw->get_info(sc->video.adp, scp->mode, &info) != 0)
		return 1;
	if (!is_current(scp))
		return 0;
	video_adapter_t *adp = sc->video.adp;
	sc->videoio = true;
	(void)sw->set_mode(adp, scp->mode);
	scp->rndr->init(scp);
	// From here scr addresses the adapter's memory window, while the screen's own cells stay in
	// vtb.
	sc_vtb_init(&scp->scr, scp->xsize, scp->ysize,
		    reinterpret_cast<uint16_t *>(NEXUS_ISA_HOLE_VA + adp->va_window),
		    VTB_FRAMEBUFFER);
	if (!(scp->status & GRAPHICS_MODE)) {
		int bit = 0;
		u_char *font = sc_font_for(sc, scp->font_size, &bit);
		if (sc->video.fonts_loaded & bit)
			(void)sc_load_font(scp, 0, scp->font_size, 8, font, 0, 256);
		(void)sc_show_font(scp, 0);
		sc_mark_all(scp);
	}
	// Lowered before the border is drawn because sc_set_border raises and lowers the same flag
	// itself.
	sc->videoio = false;
	sc_set_border(scp, scp->border);
	sc_set_cursor_image(scp);
	return 0;
}

int
sc_init_emulator(sc_screen *scp, const char *name)
{
	sc_softc *sc = sc_of(scp);
	// A null name keeps the current emulator and initialises it again; a screen that has none yet
	// gets EINVAL.
	sc_term_sw *sw = name == nullptr ? const_cast<sc_term_sw *>(scp->tsw) : sc_term_match(name);
	if (sw == nullptr)
		return EINVAL;
	int mode = scp->status & GRAPHICS_MODE ? SC_RNDR_GRAPHICS : SC_RNDR_TEXT;
	const sc_rndr_sw *rndr = nullptr;
	if (strcmp(sw->te_renderer, "*") != 0)
		rndr = sc_render_match(scp, sw->te_renderer, mode);
	// The adapter's own renderer serves both an emulator that accepts any ("*") and one whose
	// named renderer has no match for this mode.
	if (rndr == nullptr && sc->video.adp != nullptr)
		rndr = sc_render_match(scp, sc->video.adp->va_name, mode);
	if (rndr == nullptr)
		return ENODEV;
	int error;
	if (sw == scp->tsw) {
		error = sw->te_init(scp, &scp->ts, 1);
		scp->rndr = rndr;
		scp->rndr->init(scp);
	} else {
		void *p = nullptr;
		if (sc_malloc_ready && sw->te_size > 0) {
			p = malloc(sw->te_size, M_SYSCONS, M_NOWAIT | M_ZERO);
			if (p == nullptr)
				return ENOMEM;
		}
		// The new emulator starts on its own state while the screen still holds the old one, so a
		// failure here leaves the screen as it was.
		error = sw->te_init(scp, &p, 0);
		if (error != 0) {
			if (sc_malloc_ready && p != nullptr)
				free(p, M_SYSCONS);
			return error;
		}
		if (scp->tsw != nullptr) {
			// te_term may change the pointer it is given, so the old value is kept; it is freed
			// here only if te_term leaves the pointer set.
			void *old = scp->ts;
			(void)scp->tsw->te_term(scp, &scp->ts);
			if (scp->ts != nullptr && old != nullptr)
				free(old, M_SYSCONS);
		}
		scp->tsw = sw;
		scp->ts = p;
		scp->rndr = rndr;
		scp->rndr->init(scp);
		sw->te_default_attr(scp, SC_NORM_ATTR, SC_REV_ATTR);
	}
	sc_clear_screen(scp);
	return error;
}

} // namespace kernel
