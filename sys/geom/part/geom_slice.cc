// The slicer engine: creation, slice and hot-spot configuration, access,
// request translation, orphaning and dump configuration.

#include "geom/part/geom_slice.h"
#include "geom/part/geom_md5.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/stdarg.h"
#include "sys/systm.h"

namespace kernel {

namespace {

g_slicer *slicer_of(g_geom *gp) { return static_cast<g_slicer *>(gp->softc); }

// The pure rules see the slices through these views, one per slice of
// the table, however many the class has.
g_slice_view *
views(g_slicer *gsp)
{
	// The array is shared by all callers and refilled on each call, so the result holds only until
	// the next one. Both callers hold the topology lock, which keeps them apart.
	g_slice_view *v = gsp->views;
	for (u_int i = 0; i < gsp->nslice; i++) {
		g_slice *s = &gsp->slices[i];
		g_provider *pp = s->provider;
		v[i] = {s->offset, s->length, pp != nullptr, pp ? pp->acr : 0, pp ? pp->acw : 0,
		    pp ? pp->ace : 0};
	}
	return v;
}

void
g_slice_free(g_slicer *gsp)
{
	// Spoiling and orphaning both clear gp->softc after calling this, so a later teardown of the
	// same geom arrives with null and does nothing.
	if (gsp == nullptr)
		return;
	free(gsp->slices, M_GEOM);
	free(gsp->views, M_GEOM);
	if (gsp->hotspot != nullptr)
		free(gsp->hotspot, M_GEOM);
	if (gsp->softc != nullptr)
		free(gsp->softc, M_GEOM);
	free(gsp, M_GEOM);
}

int
g_slice_access(g_provider *pp, int dr, int dw, int de)
{
	g_topology_assert();
	g_geom *gp = pp->geom;
	g_consumer *cp = gp->consumer.first();
	g_slicer *gsp = slicer_of(gp);
	// Only requests that raise some count are checked against the other slices. A pure close skips
	// the check, so it cannot be refused by it.
	if (dr > 0 || dw > 0 || de > 0) {
		int error = g_slice_access_check(views(gsp), gsp->nslice, pp->index, dr, dw, de);
		if (error != 0)
			return error;
	}
	// The deltas are passed by address along with the consumer's present counts, so what goes to
	// g_access is what this call leaves in them.
	g_slice_consumer_deltas(cp->acr, cp->acw, cp->ace, &dr, &dw, &de);
	return g_access(cp, dr, dw, de);
}

void
g_slice_start(bio *bp)
{
	g_provider *pp = bp->bio_to;
	g_geom *gp = pp->geom;
	g_slicer *gsp = slicer_of(gp);
	g_consumer *cp = gp->consumer.first();
	u_int idx = pp->index;
	g_slice *gsl = &gsp->slices[idx];
	switch (bp->bio_cmd) {
	case BIO_READ:
	case BIO_WRITE:
	case BIO_DELETE: {
		// A view on the stack leaves gsp->views alone, which is refilled under the topology lock
		// and not for I/O.
		g_slice_view v = {gsl->offset, gsl->length, true, 0, 0, 0};
		int64_t t, len;
		if (g_slice_map(&v, bp->bio_offset, bp->bio_length, &t, &len) != 0) {
			g_io_deliver(bp, EINVAL);
			return;
		}
		g_slice_cmd cmd = bp->bio_cmd == BIO_READ ? G_SLICE_READ :
		    bp->bio_cmd == BIO_DELETE ? G_SLICE_DELETE : G_SLICE_WRITE;
		u_int spot = 0;
		// Hot spots are laid out over the provider below, so the translated offset t is compared,
		// not the offset within the slice.
		switch (g_slice_hot_action(gsp->hotspot, gsp->nhotspot, cmd, t, bp->bio_length,
		    &spot)) {
		case G_SLICE_HOT_ALLOW:
			break;
		case G_SLICE_HOT_DENY:
			g_io_deliver(bp, EROFS);
			return;
		case G_SLICE_HOT_START: {
			int error = gsp->start(bp);
			// The class's start decides what follows: 0 continues with the normal transfer,
			// EJUSTRETURN means it has taken over the request, and any other value is delivered
			// here as the error.
			if (error != 0 && error != EJUSTRETURN)
				g_io_deliver(bp, error);
			if (error != 0)
				return;
			break;
		}
		case G_SLICE_HOT_CALL: {
			// Once the event is posted, the request belongs to its handler, which must complete
			// it. It is delivered here only if posting failed. M_NOWAIT is used because an I/O
			// start routine must not sleep.
			int error = g_post_event(gsp->hot, bp, M_NOWAIT, gp, nullptr);
			if (error != 0)
				g_io_deliver(bp, error);
			return;
		}
		}
		bio *bp2 = g_clone_bio(bp);
		if (bp2 == nullptr) {
			g_io_deliver(bp, ENOMEM);
			return;
		}
		// The clone carries the translated range while bp keeps the caller's own; g_std_done
		// completes bp when the clone finishes.
		bp2->bio_length = len;
		bp2->bio_offset = t;
		bp2->bio_done = g_std_done;
		g_io_request(bp2, cp);
		return;
	}
	case BIO_GETATTR: {
		// Nonzero means the class has already answered, so bp must not be touched again.
		if (gsp->start != nullptr && gsp->start(bp) != 0)
			return;
		bio *bp2 = g_clone_bio(bp);
		if (bp2 == nullptr) {
			g_io_deliver(bp, ENOMEM);
			return;
		}
		// Each slicer on the way down adds its own offset, so nested slices sum up: a slice at 512
		// inside one at 1024 ends with offset 1536 added. The clone is made first, so running out
		// of memory leaves the caller's data unchanged.
		if (strcmp("GEOM::kerneldump", bp->bio_attribute) == 0) {
			auto *gkd = reinterpret_cast<g_kerneldump *>(bp->bio_data);
			gkd->offset += gsl->offset;
			if (gkd->length > gsl->length)
				gkd->length = gsl->length;
		}
		bp2->bio_done = g_std_done;
		g_io_request(bp2, cp);
		return;
	}
	default:
		g_io_deliver(bp, EOPNOTSUPP);
		return;
	}
}

void
g_slice_orphan(g_consumer *cp)
{
	g_trace(G_T_TOPOLOGY, "g_slice_orphan(%p/%s)", static_cast<void *>(cp),
	    cp->provider->name);
	g_topology_assert();
	g_geom *gp = cp->geom;
	g_slice_free(slicer_of(gp));
	gp->softc = nullptr;
	// The provider's own error is passed on here, whereas g_slice_spoiled always withers with
	// ENXIO.
	g_wither_geom(gp, cp->provider->error);
}

int
g_slice_destroy_geom(gctl_req *, g_class *, g_geom *gp)
{
	g_slice_spoiled(gp->consumer.first());
	return 0;
}

} // namespace

void
g_slice_spoiled(g_consumer *cp)
{
	g_trace(G_T_TOPOLOGY, "g_slice_spoiled(%p/%s)", static_cast<void *>(cp),
	    cp->provider->name);
	g_topology_assert();
	g_geom *gp = cp->geom;
	g_slice_free(slicer_of(gp));
	gp->softc = nullptr;
	g_wither_geom(gp, ENXIO);
}

g_geom *
slice_taste_finish(g_geom *gp, g_consumer *cp)
{
	// Giving back the read count that g_slice_new took must come before the geom is withered. When
	// null is returned the class's softc has been freed too. The lock stays held in both cases.
	g_topology_lock();
	(void)g_access(cp, -1, 0, 0);
	if (gp->provider.empty()) {
		g_slice_spoiled(cp);
		return nullptr;
	}
	return gp;
}

void
g_slice_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *, g_provider *pp)
{
	g_slicer *gsp = slicer_of(gp);
	if (indent == nullptr) {
		if (pp != nullptr) {
			sbuf_printf(sb, " i %u", pp->index);
			sbuf_printf(sb, " o %ju", uintmax_t(gsp->slices[pp->index].offset));
		}
		return;
	}
	if (pp != nullptr) {
		g_slice *s = &gsp->slices[pp->index];
		sbuf_printf(sb, "%s<index>%u</index>\n", indent, pp->index);
		sbuf_printf(sb, "%s<length>%ju</length>\n", indent, uintmax_t(s->length));
		sbuf_printf(sb, "%s<seclength>%ju</seclength>\n", indent, uintmax_t(s->length / 512));
		sbuf_printf(sb, "%s<offset>%ju</offset>\n", indent, uintmax_t(s->offset));
		sbuf_printf(sb, "%s<secoffset>%ju</secoffset>\n", indent, uintmax_t(s->offset / 512));
	}
}

int
g_slice_config(g_geom *gp, u_int idx, int how, off_t offset, off_t length, u_int sectorsize,
    const char *fmt, ...)
{
	g_topology_assert();
	g_trace(G_T_TOPOLOGY, "g_slice_config(%s, %d, %d)", gp->name, int(idx), how);
	g_slicer *gsp = slicer_of(gp);
	int error = g_slice_config_check(views(gsp), gsp->nslice, idx, how, offset, length);
	// A check ends here with nothing changed, which lets g_slice_apply try every slice before
	// setting one.
	if (error != 0 || how == G_SLICE_CONFIG_CHECK)
		return error;
	g_slice *gsl = &gsp->slices[idx];
	g_provider *pp = gsl->provider;
	gsl->offset = offset;
	gsl->length = length;
	gsl->sectorsize = sectorsize;
	// Length 0 withdraws the slice. Its provider is orphaned and the slot forgotten, so the slot
	// can later receive a new provider.
	if (length == 0) {
		if (pp == nullptr)
			return 0;
		if (bootverbose)
			printf("GEOM: Deconfigure %s\n", pp->name);
		pp->flags |= G_PF_WITHER;
		g_orphan_provider(pp, ENXIO);
		gsl->provider = nullptr;
		gsp->nprovider--;
		return 0;
	}
	// An existing provider is kept and only resized; the name arguments are not used.
	if (pp != nullptr) {
		if (bootverbose)
			printf("GEOM: Reconfigure %s, start %jd length %jd end %jd\n", pp->name,
			    intmax_t(offset), intmax_t(length), intmax_t(offset + length - 1));
		pp->mediasize = gsl->length;
		return 0;
	}
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	g_provider *below = gp->consumer.first()->provider;
	pp = g_new_providerf(gp, "%s", name);
	pp->flags = below->flags & G_PF_CANDELETE;
	if (below->stripesize > 0) {
		pp->stripesize = below->stripesize;
		// The slice's position within a stripe: with 65536-byte stripes and nothing carried over
		// from below, offset 32256 gives 32256, and offset 1048576 gives 0.
		pp->stripeoffset = u_int((below->stripeoffset + offset) % below->stripesize);
	}
	// g_slice_start and g_slice_access find their slice through this number.
	pp->index = idx;
	pp->mediasize = gsl->length;
	pp->sectorsize = gsl->sectorsize;
	gsl->provider = pp;
	gsp->nprovider++;
	// A new provider refuses access until its error is cleared, so this comes last, once index,
	// size and sector size are set.
	g_error_provider(pp, 0);
	return 0;
}

int
g_slice_conf_hot(g_geom *gp, u_int idx, off_t offset, off_t length, int ract, int dact, int wact)
{
	g_topology_assert();
	g_trace(G_T_TOPOLOGY, "g_slice_conf_hot(%s, idx: %d, off: %jd, len: %jd)", gp->name,
	    int(idx), intmax_t(offset), intmax_t(length));
	g_slicer *gsp = slicer_of(gp);
	// The table grows to just hold idx: the first call with idx 3 makes four entries, with 0 to 2
	// zeroed. Existing entries are copied over.
	if (idx >= gsp->nhotspot) {
		auto *gsl = static_cast<g_slice_hot *>(malloc((idx + 1) * sizeof(g_slice_hot), M_GEOM,
		    M_WAITOK | M_ZERO));
		if (gsp->hotspot != nullptr)
			bcopy(gsp->hotspot, gsl, gsp->nhotspot * sizeof(g_slice_hot));
		free(gsp->hotspot, M_GEOM);
		gsp->hotspot = gsl;
		gsp->nhotspot = idx + 1;
	}
	g_slice_hot *h = &gsp->hotspot[idx];
	*h = {offset, length, ract, dact, wact};
	return 0;
}

void
g_slice_finish_hot(bio *bp)
{
	g_geom *gp = bp->bio_to->geom;
	g_slicer *gsp = slicer_of(gp);
	g_consumer *cp = gp->consumer.first();
	g_slice *gsl = &gsp->slices[bp->bio_to->index];
	bio *bp2 = g_clone_bio(bp);
	if (bp2 == nullptr) {
		g_io_deliver(bp, ENOMEM);
		return;
	}
	// The clip is done in slice terms and so must precede adding the slice offset. In a slice of
	// 4096 bytes, a request for 1024 bytes at 3584 is cut to 512.
	if (bp2->bio_offset + bp2->bio_length > gsl->length)
		bp2->bio_length = gsl->length - bp2->bio_offset;
	bp2->bio_done = g_std_done;
	bp2->bio_offset += gsl->offset;
	// Goes straight to the consumer, so the hot spots are not consulted again for this request.
	g_io_request(bp2, cp);
}

g_geom *
g_slice_new(g_class *mp, u_int slices, g_provider *pp, g_consumer **cpp, void *extrap, int extra,
    g_slice_start_t *start)
{
	g_topology_assert();
	g_geom *gp = g_new_geomf(mp, "%s", pp->name);
	auto *gsp = static_cast<g_slicer *>(malloc(sizeof(g_slicer), M_GEOM, M_WAITOK | M_ZERO));
	gsp->start = start;
	gsp->slices = static_cast<g_slice *>(malloc(sizeof(g_slice) * slices, M_GEOM,
	    M_WAITOK | M_ZERO));
	gsp->views = static_cast<g_slice_view *>(malloc(sizeof(g_slice_view) * slices, M_GEOM,
	    M_WAITOK | M_ZERO));
	gsp->nslice = slices;
	if (extra > 0)
		gsp->softc = malloc(size_t(extra), M_GEOM, M_WAITOK | M_ZERO);
	gp->softc = gsp;
	gp->start = g_slice_start;
	gp->access = g_slice_access;
	gp->orphan = g_slice_orphan;
	gp->spoiled = g_slice_spoiled;
	// A class with its own dumpconf keeps it; both MBR classes do, and call g_slice_dumpconf from
	// theirs.
	if (gp->dumpconf == nullptr)
		gp->dumpconf = g_slice_dumpconf;
	if (mp->destroy_geom == nullptr)
		mp->destroy_geom = g_slice_destroy_geom;
	g_consumer *cp = g_new_consumer(gp);
	int error = g_attach(cp, pp);
	// On success the geom is returned with one read count held on the consumer, for reading the
	// table. The taste must end with slice_taste_finish, which drops it.
	if (error == 0)
		error = g_access(cp, 1, 0, 0);
	if (error != 0) {
		g_wither_geom(gp, ENXIO);
		return nullptr;
	}
	// extrap is declared void * but must be the address of a pointer variable, which receives the
	// class's zeroed state. It and *cpp are set only on success.
	if (extrap != nullptr)
		*static_cast<void **>(extrap) = gsp->softc;
	*cpp = cp;
	return gp;
}

void
g_slice_sum(const uint8_t *raw, size_t len, uint8_t sum[16])
{
	// Sums match only when both sides hash the same number of bytes; the MBR class uses MBR_SECTOR
	// both when storing and when comparing, whatever the sector size.
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, raw, len);
	MD5Final(sum, &ctx);
}

} // namespace kernel
