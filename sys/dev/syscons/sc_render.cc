// The renderer registry: registered renderers first (newest first); with
// none registered the ones compiled in.

#include "dev/syscons/sc_render.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Registered renderers form a singly linked list threaded through the records themselves, and a
// lookup compares name and mode exactly. Once anything is registered the compiled-in set is no
// longer searched, even when no list entry fits.
sc_renderer_t *registered;

bool
fits(const sc_renderer_t *r, const char *name, int mode)
{
	return strcmp(r->name, name) == 0 && r->mode == mode;
}

// A match also clears the cursor bits, so cursor state left by the previous renderer is not
// carried into the new one.
const sc_rndr_sw *
found(sc_screen *scp, const sc_renderer_t *r)
{
	scp->status &= ~(VR_CURSOR_BLINK | VR_CURSOR_ON);
	return r->rndrsw;
}

} // namespace

int
sc_render_add(sc_renderer_t *rndr)
{
	rndr->next = registered;
	registered = rndr;
	return 0;
}

int
sc_render_remove(sc_renderer_t *)
{
	return EBUSY;
}

const sc_rndr_sw *
sc_render_match(sc_screen *scp, const char *name, int mode)
{
	if (registered != nullptr) {
		for (const sc_renderer_t *r = registered; r != nullptr; r = r->next)
			if (fits(r, name, mode))
				return found(scp, r);
		return nullptr;
	}
	sc_renderer_t **r;
	SET_FOREACH(r, scrndr_set)
		if (fits(*r, name, mode))
			return found(scp, *r);
	return nullptr;
}

int
scrndr_vga_event(module *, int type, void *)
{
	enum : int { LOAD = 0, UNLOAD = 1 };
	int error = 0;
	sc_renderer_t **r;
	switch (type) {
	case LOAD:
		for (r = SET_BEGIN(vga_set); r < SET_LIMIT(vga_set) && error == 0; r++)
			error = sc_render_add(*r);
		return error;
	case UNLOAD:
		// sc_render_remove answers EBUSY, so the loop ends at the first record and a non-empty set
		// refuses to unload.
		for (r = SET_BEGIN(vga_set); r < SET_LIMIT(vga_set) && error == 0; r++)
			error = sc_render_remove(*r);
		return error;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
