// The slicer's decisions over slice ranges and open counts.

#include "geom/part/geom_slice_rules.h"

namespace kernel {

// Decides from the ranges and counts passed in and keeps no state, so each answer is only as
// current as the caller's snapshot. Ranges are half-open: slices that merely touch do not overlap.
int
g_slice_config_check(const g_slice_view *s, u_int nslice, u_int index, int how, int64_t offset,
    int64_t length)
{
	if (index >= nslice)
		return 22;
	const g_slice_view &v = s[index];
	bool open = v.has_provider && (v.acr != 0 || v.acw != 0 || v.ace != 0);
	if (open && how != G_SLICE_CONFIG_FORCE) {
		if (length < v.length || offset != v.offset)
			return 16;
	}
	return 0;
}

int
g_slice_access_check(const g_slice_view *s, u_int nslice, u_int index, int dr, int dw, int de)
{
	if (index >= nslice)
		return 22;
	// Deltas that raise no count cannot create a conflict, so a close is never refused here.
	if (dr <= 0 && dw <= 0 && de <= 0)
		return 0;
	const g_slice_view &me = s[index];
	for (u_int i = 0; i < nslice; i++) {
		if (i == index)
			continue;
		const g_slice_view &o = s[i];
		if (o.length == 0 || !o.has_provider)
			continue;
		if (o.offset >= me.offset + me.length || me.offset >= o.offset + o.length)
			continue;
		if (me.acw + dw > 0 && o.ace > 0)
			return 1;
		if (me.ace + de > 0 && o.acw > 0)
			return 1;
	}
	return 0;
}

void
g_slice_consumer_deltas(int cr, int cw, int ce, int *dr, int *dw, int *de)
{
	if (cr == 0 && cw == 0 && ce == 0)
		(*de)++;
	// First open for reading: counts 0,0,0 with deltas 1,0,0 become 1,0,1. Last close: counts
	// 1,0,1 with deltas -1,0,0 become -1,0,-1.
	if (cr + *dr == 0 && cw + *dw == 0 && ce + *de == 1)
		(*de)--;
}

int
g_slice_hot_action(const g_slice_hot *hot, u_int nhot, g_slice_cmd cmd, int64_t t,
    int64_t length, u_int *index)
{
	for (u_int i = 0; i < nhot; i++) {
		const g_slice_hot &h = hot[i];
		if (t >= h.offset + h.length || h.offset >= t + length)
			continue;
		int action = cmd == G_SLICE_READ ? h.ract : cmd == G_SLICE_DELETE ? h.dact : h.wact;
		if (action == G_SLICE_HOT_ALLOW)
			continue;
		if (index != nullptr)
			*index = i;
		return action;
	}
	return G_SLICE_HOT_ALLOW;
}

int
g_slice_map(const g_slice_view *s, int64_t offset, int64_t length, int64_t *abs_offset,
    int64_t *abs_length)
{
	if (offset < 0 || offset > s->length || length < 0)
		return 22;
	// Clamping against the remainder avoids adding offset and length, which could overflow. In a
	// slice of 100, offset 90 and length 20 give 10; offset 100 gives 0.
	int64_t left = s->length - offset;
	*abs_length = length < left ? length : left;
	*abs_offset = offset + s->offset;
	return 0;
}

} // namespace kernel
