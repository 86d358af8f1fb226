#pragma once
// The slicer: the shared engine of the partition-table classes. A geom with
// one consumer, a fixed array of slices (each a byte range of the provider
// below, offered as a provider of its own), optional hot spots over the
// provider below, and request translation. Its decisions are the pure
// functions of geom_slice_rules.h.

#include "geom/geom.h"
#include "geom/part/geom_slice_rules.h"

namespace kernel {

// How a class is asked to taste: normally, insisting, or as a transparent
// insert (which the partition classes never take).
enum : int { G_TF_NORMAL = 0, G_TF_INSIST = 1, G_TF_TRANSPARENT = 2 };

// The "GEOM::kerneldump" attribute: the dump area, narrowed by each slice
// on its way down.
struct g_kerneldump {
	off_t offset;
	off_t length;
};

struct g_slice {
	off_t offset;
	off_t length;		// 0: unused
	u_int sectorsize;
	g_provider *provider;	// its index word holds the slice number
};

using g_slice_start_t = int(bio *bp);

struct g_slicer {
	u_int nslice;
	u_int nprovider;
	g_slice *slices;
	u_int nhotspot;
	g_slice_hot *hotspot;
	void *softc;		// the class's own state
	g_slice_start_t *start;
	g_event_t *hot;		// called for hot spots with G_SLICE_HOT_CALL
};

g_geom *g_slice_new(g_class *mp, u_int slices, g_provider *pp, g_consumer **cpp, void *extrap,
    int extra, g_slice_start_t *start);
[[nodiscard]] int g_slice_config(g_geom *gp, u_int idx, int how, off_t offset, off_t length,
    u_int sectorsize, const char *fmt, ...) __printflike(7, 8);
[[nodiscard]] int g_slice_conf_hot(g_geom *gp, u_int idx, off_t offset, off_t length, int ract,
    int dact, int wact);
void g_slice_finish_hot(bio *bp);
void g_slice_spoiled(g_consumer *cp);
void g_slice_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp,
    g_provider *pp);

} // namespace kernel
