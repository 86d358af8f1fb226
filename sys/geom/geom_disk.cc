// The disk class "DISK": publishes a driver's disk record as a rank-1
// provider, opens and closes the driver on the first and last access,
// cuts requests into pieces of at most d_maxsize and completes the parent
// when every piece is back.

#include "geom/geom.h"
#include "geom/geom_disk.h"
#include "geom/geom_int.h"
#include "sys/devicestat.h"
#include "sys/disk.h"
#include "sys/errno.h"
#include "sys/kerneldump.h"
#include "sys/libkern.h"
#include "sys/sbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Guards the parent's error, byte and piece counts in g_disk_done, since a driver may complete
// several pieces of one request at the same time.
mtx g_disk_done_mtx;

void
g_disk_init(g_class *)
{
	mtx_init(&g_disk_done_mtx, "g_disk_done", nullptr, MTX_DEF);
}

void
g_disk_fini(g_class *)
{
	mtx_destroy(&g_disk_done_mtx);
}

// Calls into the driver, under Giant when it asks for it.
struct giant_if {
	// Remembered at construction, so the unlock matches the lock even if the driver changes
	// d_flags during the call.
	bool held;
	explicit giant_if(const disk *dp) : held(dp->d_flags & DISKFLAG_NEEDSGIANT)
	{
		if (held)
			mtx_lock(&Giant);
	}
	~giant_if()
	{
		if (held)
			mtx_unlock(&Giant);
	}
};

// Sums the read, write and exclusive counts to find the first and last access. Going from 0 to 1
// opens the driver, 1 to 2 does nothing, and 1 to 0 closes it.
int
g_disk_access(g_provider *pp, int r, int w, int e)
{
	g_trace(G_T_ACCESS, "g_disk_access(%s, %d, %d, %d)", pp->name, r, w, e);
	g_topology_assert();
	auto *dp = static_cast<disk *>(pp->geom->softc);
	// Decreases still succeed once the disk is gone, so that holders such as g_dev_orphan can give
	// back their counts. A request that raises a count gets ENXIO.
	if (dp == nullptr || dp->d_destroyed)
		return (r <= 0 && w <= 0 && e <= 0) ? 0 : ENXIO;
	int before = pp->acr + pp->acw + pp->ace;
	int after = before + r + w + e;
	int error = 0;
	if (before == 0 && after > 0) {
		if (dp->d_open != nullptr) {
			giant_if g(dp);
			error = dp->d_open(dp);
		}
		if (error != 0)
			printf("Opened disk %s -> %d\n", pp->name, error);
		// Read again after d_open, because a driver may learn the size of its media only on
		// opening.
		pp->mediasize = dp->d_mediasize;
		pp->sectorsize = dp->d_sectorsize;
		dp->d_flags |= DISKFLAG_OPEN;
		if (dp->d_maxsize == 0) {
			printf("WARNING: Disk drive %s%d has no d_maxsize\n", dp->d_name, dp->d_unit);
			// A limit of 0 would make g_disk_start cut pieces of no length and loop without
			// advancing.
			dp->d_maxsize = 65536;
		}
	} else if (before > 0 && after == 0) {
		if (dp->d_close != nullptr) {
			giant_if g(dp);
			error = dp->d_close(dp);
		}
		if (error != 0)
			printf("Closed disk %s -> %d\n", pp->name, error);
		dp->d_flags &= ~DISKFLAG_OPEN;
	}
	return error;
}

// Called by the driver for each piece. It adds the piece to its parent, keeps the first error, and
// delivers the parent when as many pieces are back as were cloned.
void
g_disk_done(bio *bp)
{
	bio *bp2 = bp->bio_parent;
	mtx_lock(&g_disk_done_mtx);
	// The driver reports what it did not transfer, so a 65536-byte piece with a residue of 512
	// counts as 65024.
	bp->bio_completed = bp->bio_length - bp->bio_resid;
	if (bp2->bio_error == 0)
		bp2->bio_error = bp->bio_error;
	bp2->bio_completed += bp->bio_completed;
	g_destroy_bio(bp);
	bp2->bio_inbed++;
	if (bp2->bio_children == bp2->bio_inbed) {
		bp2->bio_resid = long(bp2->bio_bcount - bp2->bio_completed);
		auto *dp = static_cast<disk *>(bp2->bio_to->geom->softc);
		if (dp != nullptr && dp->d_devstat != nullptr)
			devstat_end_transaction_bio(dp->d_devstat, bp2);
		// Released before delivery, which takes the queue lock and may hand the parent to its
		// owner at once.
		mtx_unlock(&g_disk_done_mtx);
		g_io_deliver(bp2, bp2->bio_error);
		return;
	}
	mtx_unlock(&g_disk_done_mtx);
}

// Answers the "GEOM::kerneldump" attribute by registering the driver's d_dump for the range in the
// record, cut off at the end of the media. A driver without d_dump yields ENODEV.
void
g_disk_kerneldump(bio *bp, disk *dp)
{
	struct gkd {
		off_t offset;
		off_t length;
	};
	auto *gkd = reinterpret_cast<struct gkd *>(bp->bio_data);
	g_trace(G_T_TOPOLOGY, "g_disk_kernedump(%s, %jd, %jd)", bp->bio_to->name,
	    intmax_t(gkd->offset), intmax_t(gkd->length));
	if (dp->d_dump == nullptr) {
		g_io_deliver(bp, ENODEV);
		return;
	}
	off_t length = gkd->length;
	if (gkd->offset + length > dp->d_mediasize)
		length = dp->d_mediasize - gkd->offset;
	dumperinfo di = {};
	di.dumper = dp->d_dump;
	di.priv = dp;
	di.blocksize = dp->d_sectorsize;
	di.mediaoffset = gkd->offset;
	di.mediasize = length;
	int error = set_dumper(&di);
	// The asker checks that the whole record was answered.
	if (error == 0)
		bp->bio_completed = bp->bio_length;
	g_io_deliver(bp, error);
}

void
g_disk_start(bio *bp)
{
	auto *dp = static_cast<disk *>(bp->bio_to->geom->softc);
	if (dp == nullptr || dp->d_destroyed) {
		g_io_deliver(bp, ENXIO);
		return;
	}
	switch (bp->bio_cmd) {
	case BIO_DELETE:
		// A disk that cannot delete reports success without calling the driver, as a delete needs
		// no data moved.
		if (!(dp->d_flags & DISKFLAG_CANDELETE)) {
			g_io_deliver(bp, 0);
			return;
		}
		[[fallthrough]];
	case BIO_READ:
	case BIO_WRITE: {
		bio *bp2 = g_clone_bio(bp);
		// g_io_deliver takes ENOMEM as a reason to queue the same request again, so the caller
		// does not see this error.
		if (bp2 == nullptr) {
			g_io_deliver(bp, ENOMEM);
			return;
		}
		// Counted once for the whole request; g_disk_done ends the transaction with the last
		// piece.
		if (dp->d_devstat != nullptr)
			devstat_start_transaction_bio(dp->d_devstat, bp);
		off_t done = 0;
		// Each clone starts as a copy of the whole request, so done is the total already issued.
		// With d_maxsize 65536, a request of 150000 bytes goes out as 65536, 65536 and 18928, at
		// offsets 0, 65536 and 131072 from its start.
		do {
			bp2->bio_offset += done;
			bp2->bio_length -= done;
			bp2->bio_data += done;
			bio *bp3 = nullptr;
			if (bp2->bio_length > off_t(dp->d_maxsize)) {
				bp2->bio_length = dp->d_maxsize;
				done += dp->d_maxsize;
				// The next clone is made before this piece goes to the driver. It raises
				// bio_children first, so a piece that completes at once cannot finish the parent
				// early.
				bp3 = g_clone_bio(bp);
				// The loop ends after this piece. Once the issued pieces are back, the parent is
				// delivered with ENOMEM and is queued again from the start.
				if (bp3 == nullptr)
					bp->bio_error = ENOMEM;
			}
			bp2->bio_done = g_disk_done;
			// The driver addresses sectors: byte offset 65536 with 512-byte sectors is block 128.
			bp2->bio_pblkno = bp2->bio_offset / dp->d_sectorsize;
			bp2->bio_bcount = long(bp2->bio_length);
			bp2->bio_disk = dp;
			{
				giant_if g(dp);
				dp->d_strategy(bp2);
			}
			bp2 = bp3;
		} while (bp2 != nullptr);
		return;
	}
	case BIO_GETATTR:
		// A nonzero return means the helper has already delivered the request, so it must not be
		// touched again here.
		if (g_handleattr_int(bp, "GEOM::fwsectors", int(dp->d_fwsectors)))
			return;
		if (g_handleattr_int(bp, "GEOM::fwheads", int(dp->d_fwheads)))
			return;
		if (g_handleattr_off_t(bp, "GEOM::frontstuff", 0))
			return;
		if (strcmp(bp->bio_attribute, "GEOM::kerneldump") == 0) {
			g_disk_kerneldump(bp, dp);
			return;
		}
		g_io_deliver(bp, ENOIOCTL_GEOM);
		return;
	default:
		g_io_deliver(bp, EOPNOTSUPP);
		return;
	}
}

int
g_disk_ioctl(g_provider *pp, u_long cmd, void *data, int fflag, thread *td)
{
	auto *dp = static_cast<disk *>(pp->geom->softc);
	if (dp == nullptr || dp->d_ioctl == nullptr)
		return ENOIOCTL_GEOM;
	giant_if g(dp);
	return dp->d_ioctl(dp, cmd, data, fflag, td);
}

void
g_disk_dumpconf(sbuf *sb, const char *indent, g_geom *gp, g_consumer *, g_provider *pp)
{
	auto *dp = static_cast<disk *>(gp->softc);
	if (dp == nullptr)
		return;
	// Without an indent the short one-line form is wanted; otherwise XML elements are written, and
	// just for the provider.
	if (indent == nullptr) {
		sbuf_printf(sb, " hd %u", dp->d_fwheads);
		sbuf_printf(sb, " sc %u", dp->d_fwsectors);
		return;
	}
	if (pp != nullptr) {
		sbuf_printf(sb, "%s<fwheads>%u</fwheads>\n", indent, dp->d_fwheads);
		sbuf_printf(sb, "%s<fwsectors>%u</fwsectors>\n", indent, dp->d_fwsectors);
	}
}

void
g_disk_create(void *arg, int flag)
{
	g_topology_assert();
	// disk_destroy came before this event ran, so there is nothing to publish.
	if (flag == EV_CANCEL)
		return;
	auto *dp = static_cast<disk *>(arg);
	g_geom *gp = g_new_geomf(&g_disk_class, "%s%d", dp->d_name, dp->d_unit);
	gp->softc = dp;
	g_provider *pp = g_new_providerf(gp, "%s", gp->name);
	pp->mediasize = dp->d_mediasize;
	pp->sectorsize = dp->d_sectorsize;
	if (dp->d_flags & DISKFLAG_CANDELETE)
		pp->flags |= G_PF_CANDELETE;
	pp->stripeoffset = dp->d_stripeoffset;
	pp->stripesize = dp->d_stripesize;
	if (bootverbose)
		printf("GEOM: new disk %s\n", gp->name);
	dp->d_geom = gp;
	// Comes last: g_io_check refuses requests while the provider has an error, and by now the
	// sizes are filled in.
	g_error_provider(pp, 0);
}

// The class frees the record here, so a driver must not use it after disk_destroy. Clearing softc
// first makes later starts and accesses fail with ENXIO instead of reaching freed memory.
void
g_disk_destroy(void *arg, int flag)
{
	g_topology_assert();
	if (flag == EV_CANCEL)
		return;
	auto *dp = static_cast<disk *>(arg);
	g_geom *gp = dp->d_geom;
	if (gp != nullptr) {
		gp->softc = nullptr;
		g_wither_geom(gp, ENXIO);
	}
	free(dp, M_GEOM);
}

int
sysctl_disks(sysctl_oid *, void *, int, sysctl_req *req)
{
	sbuf *sb = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
	g_topology_lock();
	const char *sep = "";
	for (g_geom *gp = g_disk_class.geom.first(); gp; gp = g_disk_class.geom.next(gp)) {
		sbuf_printf(sb, "%s%s", sep, gp->name);
		sep = " ";
	}
	// The names are collected in the buffer under the lock and copied out after it is released,
	// because the copy to the user may sleep. The extra byte is the closing null.
	g_topology_unlock();
	sbuf_finish(sb);
	int error = SYSCTL_OUT(req, sbuf_data(sb), sbuf_len(sb) + 1);
	sbuf_delete(sb);
	return error;
}

} // namespace

g_class g_disk_class = {
	.name = "DISK",
	.version = G_VERSION,
	.init = g_disk_init,
	.fini = g_disk_fini,
	.start = g_disk_start,
	.dumpconf = g_disk_dumpconf,
	.access = g_disk_access,
	.ioctl = g_disk_ioctl,
};
DECLARE_GEOM_CLASS(g_disk_class, g_disk);

SYSCTL_PROC(_kern, OID_AUTO, disks, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0, sysctl_disks,
    "A", "names of available disks");

// Waits for memory. The record comes zeroed, so callbacks the driver leaves unset are null and are
// skipped or refused by the code above.
disk *
disk_alloc()
{
	return static_cast<disk *>(malloc(sizeof(disk), M_GEOM, M_WAITOK | M_ZERO));
}

void
disk_create(disk *dp, int version)
{
	if (version != DISK_VERSION) {
		printf("WARNING: Attempt to add disk %s%d %s", dp->d_name, dp->d_unit,
		    " using incompatible ABI version of disk(9)\n");
		printf("WARNING: Ignoring disk %s%d\n", dp->d_name, dp->d_unit);
		return;
	}
	if (dp->d_devstat == nullptr)
		dp->d_devstat = devstat_new_entry(dp->d_name, int(dp->d_unit), dp->d_sectorsize,
		    DEVSTAT_ALL_SUPPORTED, DEVSTAT_TYPE_DIRECT, DEVSTAT_PRIORITY_MAX);
	// Stays null until g_disk_create has run, which disk_gone takes as nothing to orphan. The
	// record is also passed as the event's reference, by which disk_destroy can cancel it.
	dp->d_geom = nullptr;
	(void)g_post_event(g_disk_create, dp, M_WAITOK, dp, nullptr);
}

void
disk_destroy(disk *dp)
{
	// Cancelling first keeps a pending g_disk_create from publishing a record about to be freed.
	// The destroy event is posted without a reference, so a later cancel does not match it.
	g_cancel_event(dp);
	dp->d_destroyed = 1;
	if (dp->d_devstat != nullptr)
		devstat_remove_entry(dp->d_devstat);
	dp->d_devstat = nullptr;
	(void)g_post_event(g_disk_destroy, dp, M_WAITOK, nullptr);
}

// For media that vanished: the providers are orphaned with ENXIO, while the record itself stays
// until disk_destroy.
void
disk_gone(disk *dp)
{
	g_geom *gp = dp->d_geom;
	if (gp == nullptr)
		return;
	for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
		g_orphan_provider(pp, ENXIO);
}

} // namespace kernel
