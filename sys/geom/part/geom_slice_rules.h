#pragma once
// The slicer's decisions, apart from the graph: whether a slice may be
// reconfigured, whether an open of one slice conflicts with overlapping
// slices, what the consumer below must hold, which hot spot a request
// touches, and how a request maps onto the provider below. The slicer
// engine asks these with the counts it reads from its providers.

#include "geom/part/g_part_bytes.h"

namespace kernel {

// A slice's place and the open counts of its provider (all 0 without one).
struct g_slice_view {
	int64_t offset;
	int64_t length;		// 0: unused
	bool has_provider;
	int acr, acw, ace;
};

enum : int { G_SLICE_CONFIG_CHECK = 0, G_SLICE_CONFIG_SET = 1, G_SLICE_CONFIG_FORCE = 2 };

// 22 for an index past the slices; 16 when the slice is open and the new
// range would shrink it or move its start (unless forced); else 0.
[[nodiscard]] int g_slice_config_check(const g_slice_view *s, u_int nslice, u_int index, int how,
    int64_t offset, int64_t length);

// 1 (EPERM) when opening slice index with the deltas would give it write
// access while an overlapping slice is open exclusively, or exclusive
// access while an overlapping one is open for writing; else 0.
[[nodiscard]] int g_slice_access_check(const g_slice_view *s, u_int nslice, u_int index, int dr,
    int dw, int de);

// The deltas to ask of the consumer below for slice deltas (dr, dw, de),
// given the consumer's counts: the provider below is held exclusively
// while any slice is open.
void g_slice_consumer_deltas(int cr, int cw, int ce, int *dr, int *dw, int *de);

// Hot-spot actions, per command.
enum : int { G_SLICE_HOT_ALLOW = 1, G_SLICE_HOT_DENY = 2, G_SLICE_HOT_START = 4,
	G_SLICE_HOT_CALL = 8 };

struct g_slice_hot {
	int64_t offset;
	int64_t length;
	int ract, dact, wact;
};

enum g_slice_cmd : int { G_SLICE_READ, G_SLICE_DELETE, G_SLICE_WRITE };

// The action of the first hot spot over [t, t + length) that does not
// allow the command, with its index; G_SLICE_HOT_ALLOW when none.
int g_slice_hot_action(const g_slice_hot *hot, u_int nhot, g_slice_cmd cmd, int64_t t,
    int64_t length, u_int *index);

// Maps a request at offset within the slice onto the provider below: 22
// for an offset past the slice's end; else the absolute offset and the
// length cut at the slice's end.
[[nodiscard]] int g_slice_map(const g_slice_view *s, int64_t offset, int64_t length,
    int64_t *abs_offset, int64_t *abs_length);

} // namespace kernel
