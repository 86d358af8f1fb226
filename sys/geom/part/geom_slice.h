#pragma once
// The slicer: the shared engine of the partition-table classes. A geom with
// one consumer, a fixed array of slices (each a byte range of the provider
// below, offered as a provider of its own), optional hot spots over the
// provider below, and request translation. Its decisions are the pure
// functions of geom_slice_rules.h.

#include "geom/geom.h"
#include "geom/part/g_part_bytes.h"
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
	g_slice_view *views;	// room for the rules' view of every slice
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

// Changes every slice of a decoded table, the topology lock held: each slice
// i is checked against slice[i] (after note(i), which may tell of it), and
// only when all may change are they all set, a new provider taking the name
// name(i, buf, size) writes. 0, or the first refusal with nothing changed.
template <typename Note, typename Name>
[[nodiscard]] int
g_slice_apply(g_geom *gp, u_int n, const g_part_range *slice, u_int sectorsize, Note note,
    Name name)
{
	for (u_int i = 0; i < n; i++) {
		note(i);
		int error = g_slice_config(gp, i, G_SLICE_CONFIG_CHECK, slice[i].offset,
		    slice[i].length, sectorsize, "%s", "");
		if (error != 0)
			return error;
	}
	for (u_int i = 0; i < n; i++) {
		char buf[64];
		name(i, buf, sizeof(buf));
		(void)g_slice_config(gp, i, G_SLICE_CONFIG_SET, slice[i].offset, slice[i].length,
		    sectorsize, "%s", buf);
	}
	return 0;
}
// The MD5 sum of a table's raw bytes, by which a class knows a table a geom
// below it serves already.
void g_slice_sum(const uint8_t *raw, size_t len, uint8_t sum[16]);
void g_slice_spoiled(g_consumer *cp);
// How a slicer's taste ends, topology lock not held: the lock taken again
// and the taste's read access on cp dropped; the geom when it made a
// provider, otherwise it is spoiled and nullptr.
g_geom *slice_taste_finish(g_geom *gp, g_consumer *cp);
void g_slice_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *cp,
    g_provider *pp);

} // namespace kernel
