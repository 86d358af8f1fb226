// The device-node class "DEV": every provider becomes a character device
// of the same name. Opens and closes change the node's consumer's access
// counts, raw reads and writes become requests, and the disk ioctls are
// answered from the provider or passed to its geom.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "geom/geom_int.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kerneldump.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/unr.h"

namespace kernel {

extern g_class g_dev_class;

namespace {

// g_dev_taste draws a unit from here for each node and g_dev_orphan gives it back.
unrhdr *unithdr;
cdev *g_dev_dumpdev;	// the node registered as the dump device
constexpr int GID_OPERATOR = 5;
// Stored in si_iosize_max, so it bounds a single raw transfer at 128 * 1024 bytes.
constexpr int G_DEV_MAXIO = 131072;

// A tenth of a second in ticks, at least 1: with hz at 5 the division gives 0, and tsleep takes 0
// as no time-out at all.
int
tenth()
{
	return hz / 10 > 0 ? hz / 10 : 1;
}

void
g_dev_init(g_class *)
{
	unithdr = new_unrhdr(0, 0xffffff, nullptr);	// every unit of the minor space
}

int g_dev_open(cdev *dev, int flags, int fmt, thread *td);
int g_dev_close(cdev *dev, int flags, int fmt, thread *td);
int g_dev_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td);
void g_dev_strategy(bio *bp);

// physio cuts the user's transfer into requests and hands each to g_dev_strategy through the
// switch table below.
int
g_dev_rw(cdev *dev, uio *uio, int ioflag)
{
	return physio(dev, uio, ioflag);
}

// D_TRACKCLOSE asks for a close call per close, not just the last one. Each open adds to the
// consumer's counts, so each close has to subtract its own share.
cdevsw g_dev_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_DISK | D_TRACKCLOSE,
	.d_name = "g_dev",
	.d_open = g_dev_open,
	.d_close = g_dev_close,
	.d_read = g_dev_rw,
	.d_write = g_dev_rw,
	.d_ioctl = g_dev_ioctl,
	.d_strategy = g_dev_strategy,
};

g_geom *
g_dev_taste(g_class *mp, g_provider *pp, int)
{
	g_trace(G_T_TOPOLOGY, "dev_taste(%s,%s)", mp->name, pp->name);
	g_topology_assert();
	// One geom of this class per provider: a repeated taste finds the earlier consumer and
	// declines.
	for (g_consumer *cp = pp->consumers.first(); cp; cp = pp->consumers.next(cp))
		if (cp->geom->geom_class == mp)
			return nullptr;
	g_geom *gp = g_new_geomf(mp, "%s", pp->name);
	g_consumer *cp = g_new_consumer(gp);
	if (g_attach(cp, pp) != 0) {
		g_destroy_consumer(cp);
		g_destroy_geom(gp);
		return nullptr;
	}
	int unit = alloc_unr(unithdr);
	// The topology lock is given up before Giant is taken and regained after Giant is released, so
	// the two are not held together here.
	g_topology_unlock();
	mtx_lock(&Giant);
	cdev *dev = make_dev(&g_dev_cdevsw, unit2minor(unit), 0, GID_OPERATOR, 0640, "%s",
	    gp->name);
	mtx_unlock(&Giant);
	g_topology_lock();
	dev->si_iosize_max = G_DEV_MAXIO;
	// The node is already visible to openers at this point. Until softc, si_drv1 and si_drv2 are
	// all set, g_dev_open answers ENXIO.
	gp->softc = dev;
	dev->si_drv1 = gp;
	dev->si_drv2 = cp;
	return gp;
}

int
g_dev_open(cdev *dev, int flags, int, thread *td)
{
	auto *gp = static_cast<g_geom *>(dev->si_drv1);
	auto *cp = static_cast<g_consumer *>(dev->si_drv2);
	if (gp == nullptr || cp == nullptr || gp->softc != dev)
		return ENXIO;
	g_trace(G_T_ACCESS, "g_dev_open(%s, %d, %d, %p)", gp->name, flags, 0, td);
	// The two low flag bits become access count deltas: flags 3 gives r = 1 and w = 1. Exclusive
	// access is not requested.
	int r = (flags & 0x1) ? 1 : 0;
	int w = (flags & 0x2) ? 1 : 0;
	if (w) {
		// Opening for writing is refused once the security level is 2 or higher. Read-only opens
		// skip the test.
		int error = securelevel_ge(td != nullptr ? td->td_ucred : nullptr, 2);
		if (error)
			return error;
	}
	g_topology_lock();
	int error;
	if (dev->si_devsw == nullptr)
		error = ENXIO;
	else
		error = g_access(cp, r, w, 0);
	g_topology_unlock();
	return error;
}

int
g_dev_close(cdev *dev, int flags, int, thread *td)
{
	auto *gp = static_cast<g_geom *>(dev->si_drv1);
	auto *cp = static_cast<g_consumer *>(dev->si_drv2);
	if (gp == nullptr || cp == nullptr)
		return ENXIO;
	g_trace(G_T_ACCESS, "g_dev_close(%s, %d, %d, %p)", gp->name, flags, 0, td);
	// The mirror of g_dev_open: the same flag bits yield negative deltas, so flags must match
	// those of the open being undone.
	int r = (flags & 0x1) ? -1 : 0;
	int w = (flags & 0x2) ? -1 : 0;
	g_topology_lock();
	int error;
	if (dev->si_devsw == nullptr)
		error = ENXIO;
	else
		error = g_access(cp, r, w, 0);
	// After the last close, requests may still be under way. Up to 100 sleeps of a tenth of a
	// second make the 10 seconds of the warning. The topology lock is dropped for each sleep so
	// that others can work on the graph meanwhile.
	for (int i = 0; i < 100 && cp->acr == 0 && cp->acw == 0 && cp->nstart != cp->nend; i++) {
		g_topology_unlock();
		(void)tsleep(&i, G_PRI, "gdevwclose", tenth());
		g_topology_lock();
	}
	if (cp->acr == 0 && cp->acw == 0 && cp->nstart != cp->nend)
		printf("WARNING: Final close of geom_dev(%s) %s %s\n", gp->name,
		    "still has outstanding I/O after 10 seconds.",
		    "Completing close anyway, panic may happen later.");
	g_topology_unlock();
	return error;
}

int
g_dev_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td)
{
	auto *gp = static_cast<g_geom *>(dev->si_drv1);
	auto *cp = static_cast<g_consumer *>(dev->si_drv2);
	if (gp == nullptr || cp == nullptr || cp->provider == nullptr)
		return ENXIO;
	g_provider *pp = cp->provider;
	int error = 0;
	switch (cmd) {
	case DIOCGSECTORSIZE:
		*reinterpret_cast<u_int *>(data) = pp->sectorsize;
		// The value is stored even when it is 0; the error tells the caller that no size is known.
		if (pp->sectorsize == 0)
			error = ENOENT;
		break;
	case DIOCGMEDIASIZE:
		*reinterpret_cast<off_t *>(data) = pp->mediasize;
		if (pp->mediasize == 0)
			error = ENOENT;
		break;
	// The provider's geom answers the attribute, a disk for instance from d_fwsectors in
	// g_disk_start. A successful answer of 0 means unknown geometry and becomes ENOENT.
	case DIOCGFWSECTORS:
		error = g_getattr("GEOM::fwsectors", cp, reinterpret_cast<u_int *>(data));
		if (error == 0 && *reinterpret_cast<u_int *>(data) == 0)
			error = ENOENT;
		break;
	case DIOCGFWHEADS:
		error = g_getattr("GEOM::fwheads", cp, reinterpret_cast<u_int *>(data));
		if (error == 0 && *reinterpret_cast<u_int *>(data) == 0)
			error = ENOENT;
		break;
	case DIOCGFRONTSTUFF:
		error = g_getattr("GEOM::frontstuff", cp, reinterpret_cast<off_t *>(data));
		break;
	case DIOCSKERNELDUMP: {
		u_int arg = *reinterpret_cast<u_int *>(data);
		// Zero removes the current dumper, whichever node the call came through.
		if (arg == 0) {
			(void)set_dumper(nullptr);
			g_dev_dumpdev = nullptr;
			break;
		}
		// The layout must match the record g_disk_kerneldump reads from bio_data: offset, then
		// length. The length starts as the largest off_t, meaning "as much as there is", and the
		// disk trims it to its media size.
		struct {
			off_t offset, length;
		} kd = {0, off_t(~(uint64_t(1) << 63))};
		error = g_getattr("GEOM::kerneldump", cp, &kd);
		if (error == 0)
			g_dev_dumpdev = dev;
		break;
	}
	default:
		// Commands not known here belong to the geom that owns the provider, such as g_disk_ioctl
		// for a disk.
		if (pp->geom->ioctl != nullptr)
			error = pp->geom->ioctl(pp, cmd, data, fflag, td);
		else
			error = ENOIOCTL_GEOM;
		break;
	}
	return error;
}

// Completion of the clone made in g_dev_strategy. The results are copied to the parent before the
// clone is freed, and biodone comes last because the parent's owner may reuse it from then on.
void
g_dev_done(bio *bp2)
{
	bio *bp = bp2->bio_parent;
	bp->bio_error = bp2->bio_error;
	if (bp->bio_error != 0) {
		g_trace(G_T_BIO, "g_dev_done(%p) had error %d", bp2, bp->bio_error);
		bp->bio_flags |= BIO_ERROR;
	} else {
		g_trace(G_T_BIO, "g_dev_done(%p/%p) resid %ld completed %jd", bp2, bp,
		    bp->bio_resid, intmax_t(bp2->bio_completed));
	}
	// The parent keeps its full length even if the clone was shortened at the end of the media.
	// With 65536 bytes asked and 61440 completed, the residue is 4096.
	bp->bio_resid = long(bp->bio_length - bp2->bio_completed);
	bp->bio_completed = bp2->bio_completed;
	g_destroy_bio(bp2);
	biodone(bp);
}

void
g_dev_strategy(bio *bp)
{
	cdev *dev = bp->bio_dev;
	auto *cp = static_cast<g_consumer *>(dev->si_drv2);
	g_provider *pp = cp->provider;
	bp->bio_length = bp->bio_bcount;
	// A sector size of 0 is caught before the remainders divide by it. With 512-byte sectors, a
	// count of 1000 leaves 488 and fails with EINVAL.
	if (pp == nullptr || pp->sectorsize == 0 || (bp->bio_offset % pp->sectorsize) != 0 ||
	    (bp->bio_bcount % pp->sectorsize) != 0) {
		biofinish(bp, nullptr, pp == nullptr ? ENXIO : EINVAL);
		return;
	}
	bio *bp2;
	// g_clone_bio does not wait for memory, so the request is retried every tenth of a second
	// until a clone can be had. Nothing wakes this sleep; the time-out ends it.
	for (;;) {
		bp2 = g_clone_bio(bp);
		if (bp2 != nullptr)
			break;
		(void)tsleep(&bp, G_PRI, "gdstrat", tenth());
	}
	bp2->bio_done = g_dev_done;
	g_trace(G_T_BIO, "g_dev_strategy(%p/%p) offset %jd length %jd data %p cmd %d", bp, bp2,
	    intmax_t(bp->bio_offset), intmax_t(bp2->bio_length), bp2->bio_data, bp2->bio_cmd);
	g_io_request(bp2, cp);
}

// Takes the node down when its provider goes away: first the dump registration, then the node,
// then the wait for I/O, and last the consumer and geom. Must be entered with the topology lock
// held.
void
g_dev_orphan(g_consumer *cp)
{
	g_topology_assert();
	g_geom *gp = cp->geom;
	auto *dev = static_cast<cdev *>(gp->softc);
	g_trace(G_T_TOPOLOGY, "g_dev_orphan(%p(%s))", cp, gp->name);
	if (dev != nullptr) {
		if (dev == g_dev_dumpdev) {
			(void)set_dumper(nullptr);
			g_dev_dumpdev = nullptr;
		}
		gp->softc = nullptr;
		// The unit is read while the node still exists and freed after destroy_dev, so a new node
		// cannot get the same minor number while this one is in place.
		int unit = dev2unit(dev);
		dev->si_drv1 = nullptr;
		dev->si_drv2 = nullptr;
		destroy_dev(dev);
		free_unr(unithdr, u_int(unit));
	}
	// Requests in flight still refer to the consumer, so it must stay until ends have caught up
	// with starts. This wait has no limit.
	while (cp->nstart != cp->nend) {
		g_topology_unlock();
		(void)tsleep(&cp, G_PRI, "gdevorphan", tenth());
		g_topology_lock();
	}
	// Gives back whatever openers still held: counts of 2, 1 and 0 become deltas of -2, -1 and 0.
	// g_disk_access accepts such decreases even for a disk that is gone.
	if (cp->acr || cp->acw || cp->ace)
		(void)g_access(cp, -cp->acr, -cp->acw, -cp->ace);
	g_detach(cp);
	g_destroy_consumer(cp);
	g_destroy_geom(gp);
}

} // namespace

// There is no start method because these geoms have a consumer and no provider, so no request is
// addressed to them.
g_class g_dev_class = {
	.name = "DEV",
	.version = G_VERSION,
	.taste = g_dev_taste,
	.init = g_dev_init,
	.orphan = g_dev_orphan,
};
DECLARE_GEOM_CLASS(g_dev_class, g_dev);

g_provider *
g_dev_getprovider(cdev *dev)
{
	// The switch table identifies the class. It is compared before si_drv2 is read because other
	// drivers keep their own data in that field.
	if (dev == nullptr || dev->si_devsw != &g_dev_cdevsw)
		return nullptr;
	auto *cp = static_cast<g_consumer *>(dev->si_drv2);
	return cp != nullptr ? cp->provider : nullptr;
}

void
g_dev_print()
{
	const char *sep = "";
	for (g_geom *gp = g_dev_class.geom.first(); gp; gp = g_dev_class.geom.next(gp)) {
		printf("%s%s", sep, gp->name);
		sep = " ";
	}
	printf("\n");
}

} // namespace kernel
