// Character-device records: preparing switches, creating, linking,
// numbering and destroying devices, and counting threads inside drivers.

#include "sys/conf.h"
#include "fs/devfs/devfs.h"
#include "sys/bio.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the records that tie a device to its driver's switch, with devmtx guarding the lists,
// flags and counts. A switch is prepared on first use: missing entries get defaults, and for
// drivers needing Giant the entries are swapped for wrappers that lock it and call a saved copy.
// Devices are then found by minor number in the switch's list, named and handed to devfs.
// Destroying one cuts it off from its switch and frees it at once or, if references remain, when
// dev_rel drops the last one; a switch that loses its last device is put back as it was.
MALLOC_DEFINE(M_CDEVSW, "cdev", "cdev");

static list_head<cdev, &cdev::si_list> dead_devs;	// of dead_cdevsw

void dev_lock() { mtx_lock(&devmtx); }
void dev_unlock() { mtx_unlock(&devmtx); }

// The caller holds devmtx; dev_ref is the form that takes the lock itself.
void
dev_refl(cdev *dev)
{
	dev->si_refcount++;
}

void
dev_ref(cdev *dev)
{
	dev_lock();
	dev->si_refcount++;
	dev_unlock();
}

void
dev_rel(cdev *dev)
{
	bool flag = false;
	dev_lock();
	dev->si_refcount--;
	KASSERT(dev->si_refcount >= 0, ("dev_rel(%s) gave negative count", devtoname(dev)));
	// A null si_devsw with no references left means destroy_devl parked the record on dead_devs,
	// so it is unlinked here. The free waits until devmtx has been released.
	if (dev->si_devsw == nullptr && dev->si_refcount == 0) {
		list_head<cdev, &cdev::si_list>::remove(dev);
		flag = true;
	}
	dev_unlock();
	if (flag)
		devfs_free(dev);
}

// Enters the driver: a non-null result has raised si_threadcount and must be matched by
// dev_relthread. Null means the device has no switch; nothing was counted, so dev_relthread must
// not be called.
cdevsw *
dev_refthread(cdev *dev)
{
	dev_lock();
	cdevsw *csw = dev->si_devsw;
	if (csw != nullptr)
		dev->si_threadcount++;
	dev_unlock();
	return csw;
}

void
dev_relthread(cdev *dev)
{
	dev_lock();
	dev->si_threadcount--;
	dev_unlock();
}

int nullop() { return 0; }
int eopnotsupp() { return EOPNOTSUPP; }
int enxio() { return ENXIO; }
int enodev() { return ENODEV; }

void
dead_strategy(bio *bp)
{
	// The request is finished with an error and not just dropped, since whoever issued it may be
	// waiting for it to complete.
	biofinish(bp, nullptr, ENXIO);
}

void
no_strategy(bio *bp)
{
	biofinish(bp, nullptr, ENODEV);
}

int
no_poll(cdev *, int events, thread *)
{
	// Event bits outside the standard set are refused; for the rest the device claims to be ready
	// at once, so a poller does not sleep on a driver that could never wake it.
	if (events & ~POLLSTANDARD)
		return POLLNVAL;
	return events & (POLLIN | POLLOUT | POLLRDNORM);
}

// Entry points of disabled and dead switches.
static int enxio_open(cdev *, int, int, thread *) { return ENXIO; }
static int enxio_close(cdev *, int, int, thread *) { return ENXIO; }
static int enxio_rw(cdev *, uio *, int) { return ENXIO; }
static int enxio_ioctl(cdev *, u_long, caddr_t, int, thread *) { return ENXIO; }
static int enodev_poll(cdev *, int, thread *) { return ENODEV; }
static int enodev_mmap(cdev *, vm_offset_t, vm_paddr_t *, int) { return ENODEV; }
static int enxio_dump(void *, void *, vm_offset_t, off_t, size_t) { return ENXIO; }
static int enxio_kqfilter(cdev *, struct knote *) { return ENXIO; }
// Defaults for missing entries.
static int nullop_open(cdev *, int, int, thread *) { return 0; }
static int nullop_close(cdev *, int, int, thread *) { return 0; }
static int enodev_rw(cdev *, uio *, int) { return ENODEV; }
static int enodev_ioctl(cdev *, u_long, caddr_t, int, thread *) { return ENODEV; }
static int enodev_dump(void *, void *, vm_offset_t, off_t, size_t) { return ENODEV; }
static int enodev_kqfilter(cdev *, struct knote *) { return ENODEV; }

cdevsw dead_cdevsw = {
	D_VERSION, D_NEEDGIANT, "dead",
	enxio_open, nullptr, enxio_close, enxio_rw, enxio_rw, enxio_ioctl,
	enodev_poll, enodev_mmap, dead_strategy, enxio_dump, enxio_kqfilter, nullptr, nullptr,
	0, 0, 0, 0, {}, nullptr, 0, nullptr,
};

// Minor numbers keep bits 0-7 and 16-31; units pack them together.

int minor(cdev *dev) { return dev == nullptr ? -1 : int(dev->si_drv0); }
int dev2unit(cdev *dev) { return dev == nullptr ? -1 : minor2unit(dev->si_drv0); }
// Closes the gap at bits 8-15: minor 0x120034 becomes unit 0x1234, and unit2minor turns that back
// into 0x120034. A unit therefore has at most 24 bits.
int minor2unit(u_int m) { return int((m & 0xff) | ((m >> 8) & 0xffff00)); }
int unit2minor(int u) { return int((u & 0xff) | ((u_int(u) << 8) & 0xffff0000)); }
int uminor(dev_t d) { return int(d & 0xffff00ff); }
// The major sits in the gap that minors leave: 0x120534 has major 5 and minor 0x120034.
int umajor(dev_t d) { return int((d >> 8) & 0xff); }

// Giant wrappers: the driver's own table is the Giant copy.

static cdevsw *
giant_sw(cdev *dev)
{
	// The wrappers must call through this copy. The device's own switch holds the wrappers
	// themselves, so using it would recurse without end.
	return dev->si_devsw->d_gianttrick;
}

// The argument types are deduced from both the function pointer and the arguments, so a wrapper's
// parameters must match the driver entry's types exactly.
template <class R, class... A>
static R
with_giant(R (*fn)(A...), A... args)
{
	mtx_lock(&Giant);
	R r = fn(args...);
	mtx_unlock(&Giant);
	return r;
}

static int giant_open(cdev *dev, int oflags, int devtype, thread *td)
{ return with_giant(giant_sw(dev)->d_open, dev, oflags, devtype, td); }
static int giant_fdopen(cdev *dev, int oflags, thread *td, file *fp)
{ return with_giant(giant_sw(dev)->d_fdopen, dev, oflags, td, fp); }
static int giant_close(cdev *dev, int fflag, int devtype, thread *td)
{ return with_giant(giant_sw(dev)->d_close, dev, fflag, devtype, td); }
static int giant_read(cdev *dev, uio *uio, int ioflag)
{ return with_giant(giant_sw(dev)->d_read, dev, uio, ioflag); }
static int giant_write(cdev *dev, uio *uio, int ioflag)
{ return with_giant(giant_sw(dev)->d_write, dev, uio, ioflag); }
static int giant_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td)
{ return with_giant(giant_sw(dev)->d_ioctl, dev, cmd, data, fflag, td); }
static int giant_poll(cdev *dev, int events, thread *td)
{ return with_giant(giant_sw(dev)->d_poll, dev, events, td); }
static int giant_mmap(cdev *dev, vm_offset_t offset, vm_paddr_t *paddr, int nprot)
{ return with_giant(giant_sw(dev)->d_mmap, dev, offset, paddr, nprot); }
static int giant_kqfilter(cdev *dev, struct knote *kn)
{ return with_giant(giant_sw(dev)->d_kqfilter, dev, kn); }
static void
giant_strategy(bio *bp)
{
	mtx_lock(&Giant);
	bp->bio_dev->si_devsw->d_gianttrick->d_strategy(bp);
	mtx_unlock(&Giant);
}

// Safe to call again on a prepared switch, where it changes nothing. The caller must not hold
// devmtx, which is taken here after an allocation that may sleep.
void
prep_cdevsw(cdevsw *csw)
{
	cdevsw *dsw = nullptr;
	if (csw->d_flags & D_NEEDGIANT)
		dsw = static_cast<cdevsw *>(malloc(sizeof(*dsw), M_CDEVSW, M_WAITOK));
	dev_lock();
	// Another thread may have prepared the switch during the allocation, so the flag is tested
	// again under the lock and the unused copy given back.
	if (csw->d_flags & D_INIT) {
		dev_unlock();
		free(dsw, M_CDEVSW);
		return;
	}
	if (csw->d_version != D_VERSION) {
		printf("WARNING: Device driver \"%s\" has wrong version %s\n",
		    csw->d_name, "and is disabled.  Recompile KLD module.");
		// The entries are replaced before the Giant copy is made, so the copy holds the failing
		// ones too and no driver code is reached through either table.
		csw->d_open = enxio_open;
		csw->d_close = enxio_close;
		csw->d_read = enxio_rw;
		csw->d_write = enxio_rw;
		csw->d_ioctl = enxio_ioctl;
		csw->d_poll = enodev_poll;
		csw->d_mmap = enodev_mmap;
		csw->d_strategy = dead_strategy;
		csw->d_dump = enxio_dump;
		csw->d_kqfilter = enxio_kqfilter;
	}
	// Terminal switches would get the terminal layer's defaults here
	// once it exists.
	if (csw->d_flags & D_NEEDGIANT) {
		// The copy must be taken before the defaults go in: its null entries show later which ones
		// the driver left out, and they let fini_cdevsw restore the table.
		if (csw->d_gianttrick == nullptr) {
			*dsw = *csw;
			csw->d_gianttrick = dsw;
			dsw = nullptr;
		}
	}
	if (csw->d_open == nullptr) csw->d_open = nullop_open;
	if (csw->d_close == nullptr) csw->d_close = nullop_close;
	if (csw->d_read == nullptr) csw->d_read = enodev_rw;
	if (csw->d_write == nullptr) csw->d_write = enodev_rw;
	if (csw->d_ioctl == nullptr) csw->d_ioctl = enodev_ioctl;
	if (csw->d_poll == nullptr) csw->d_poll = no_poll;
	if (csw->d_mmap == nullptr) csw->d_mmap = enodev_mmap;
	if (csw->d_strategy == nullptr) csw->d_strategy = no_strategy;
	if (csw->d_kqfilter == nullptr) csw->d_kqfilter = enodev_kqfilter;
	if (csw->d_dump == nullptr) csw->d_dump = enodev_dump;
	if (csw->d_flags & D_NEEDGIANT) {
		// Present entries of the driver's table go through Giant; the
		// defaults filled in above do not need it.
		cdevsw *g = csw->d_gianttrick;
		if (g->d_open) csw->d_open = giant_open;
		if (g->d_fdopen) csw->d_fdopen = giant_fdopen;
		if (g->d_close) csw->d_close = giant_close;
		if (g->d_read) csw->d_read = giant_read;
		if (g->d_write) csw->d_write = giant_write;
		if (g->d_ioctl) csw->d_ioctl = giant_ioctl;
		if (g->d_poll) csw->d_poll = giant_poll;
		if (g->d_mmap) csw->d_mmap = giant_mmap;
		if (g->d_strategy) csw->d_strategy = giant_strategy;
		if (g->d_kqfilter) csw->d_kqfilter = giant_kqfilter;
	}
	csw->d_devs = nullptr;
	csw->d_flags |= D_INIT;
	// D_INIT is set last, still under the lock. What dsw still points to was not needed as the
	// Giant copy.
	dev_unlock();
	free(dsw, M_CDEVSW);
}

void
fini_cdevsw(cdevsw *csw)
{
	cdevsw *gt = csw->d_gianttrick;
	if (gt != nullptr) {
		*csw = *gt;
		csw->d_gianttrick = nullptr;
		free(gt, M_CDEVSW);
	}
	csw->d_flags &= ~D_INIT;
}

// The switch's device list, through the head pointer in the switch.
static void
devsw_insert(cdevsw *csw, cdev *dev)
{
	// The switch declares a bare pointer; the cast relies on list_head being nothing more than
	// that first-element pointer.
	auto *head = reinterpret_cast<list_head<cdev, &cdev::si_list> *>(&csw->d_devs);
	head->insert_head(dev);
}

// Called with devmtx held and a spare record. If the switch already has minor y, the spare is
// freed, with the lock dropped meanwhile, and the existing record returned. The caller must go on
// with the result, not with the record it passed in.
cdev *
newdev(cdevsw *csw, int y, cdev *si)
{
	for (cdev *si2 = csw->d_devs; si2; si2 = si2->si_list.le_next) {
		if (int(si2->si_drv0) == y) {
			dev_unlock();
			devfs_free(si);
			dev_lock();
			return si2;
		}
	}
	si->si_drv0 = u_int(y);
	si->si_devsw = csw;
	devsw_insert(csw, si);
	return si;
}

cdev *
make_dev_credv(cdevsw *csw, int minornr, ucred *cr, uid_t uid, gid_t gid, int mode,
    const char *fmt, va_list ap)
{
	if (!(csw->d_flags & D_INIT))
		prep_cdevsw(csw);
	// Allocated before the lock is taken, even though newdev may find it is not needed.
	cdev *dev = devfs_alloc();
	dev_lock();
	dev = newdev(csw, minornr, dev);
	// A cheap clone that already has its name is complete, so it is returned without being named
	// or entered in devfs again.
	if ((dev->si_flags & (SI_CHEAPCLONE | SI_NAMED)) == (SI_CHEAPCLONE | SI_NAMED)) {
		dev_unlock();
		return dev;
	}
	int i = vsnrprintf(dev->si_namebuf, sizeof(dev->si_namebuf), 32, fmt, ap);
	// The result is the length the full name would have had, so anything above the buffer size
	// less one for the terminator was cut.
	if (i > int(sizeof(dev->si_namebuf)) - 1)
		printf("WARNING: Device name truncated! (%s)\n", dev->si_namebuf);
	dev->si_flags |= SI_NAMED;
	dev->si_cred = cr;	// credentials are not counted yet
	dev->si_owner = uid;
	dev->si_group = gid;
	dev->si_mode = uint16_t(mode);
	devfs_create(dev);
	dev_unlock();
	return dev;
}

cdev *
make_dev(cdevsw *csw, int minornr, uid_t uid, gid_t gid, int mode, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	cdev *dev = make_dev_credv(csw, minornr, nullptr, uid, gid, mode, fmt, ap);
	va_end(ap);
	return dev;
}

cdev *
make_dev_cred(cdevsw *csw, int minornr, ucred *cr, uid_t uid, gid_t gid, int mode,
    const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	cdev *dev = make_dev_credv(csw, minornr, cr, uid, gid, mode, fmt, ap);
	va_end(ap);
	return dev;
}

// Needs devmtx held. Linking the child here is what makes destroy_devl on the parent take the
// child down as well.
void
dev_dependsl(cdev *pdev, cdev *cdev_)
{
	cdev_->si_parent = pdev;
	cdev_->si_flags |= SI_CHILD;
	auto *head = reinterpret_cast<list_head<cdev, &cdev::si_siblings> *>(&pdev->si_children);
	head->insert_head(cdev_);
}

void
dev_depends(cdev *pdev, cdev *cdev_)
{
	dev_lock();
	dev_dependsl(pdev, cdev_);
	dev_unlock();
}

cdev *
make_dev_alias(cdev *pdev, const char *fmt, ...)
{
	cdev *dev = devfs_alloc();
	dev_lock();
	// An alias joins no switch's device list; SI_ALIAS tells destroy_devl not to unlink it from
	// one.
	dev->si_flags |= SI_ALIAS | SI_NAMED;
	va_list ap;
	va_start(ap, fmt);
	int i = vsnrprintf(dev->si_namebuf, sizeof(dev->si_namebuf), 32, fmt, ap);
	va_end(ap);
	if (i > int(sizeof(dev->si_namebuf)) - 1)
		printf("WARNING: Device name truncated! (%s)\n", dev->si_namebuf);
	devfs_create(dev);
	dev_dependsl(pdev, dev);
	dev_unlock();
	return dev;
}

// Called with devmtx held and returns with it held, but the lock is released during the purge
// sleep and the final free, so callers must not rely on list positions seen earlier.
void
destroy_devl(cdev *dev)
{
	devfs_destroy(dev);
	dev->si_flags &= ~SI_NAMED;

	if (dev->si_flags & SI_CHILD) {
		list_head<cdev, &cdev::si_siblings>::remove(dev);
		dev->si_flags &= ~SI_CHILD;
	}
	// Each child unlinks itself through SI_CHILD above, so the head moves on and the loop ends.
	while (dev->si_children != nullptr)
		destroy_devl(dev->si_children);
	if (dev->si_flags & SI_CLONELIST) {
		list_head<cdev, &cdev::si_clone>::remove(dev);
		dev->si_flags &= ~SI_CLONELIST;
	}

	cdevsw *csw = dev->si_devsw;
	dev->si_devsw = nullptr;	// new dev_refthread calls fail from here
	if (csw != nullptr && csw->d_purge != nullptr) {
		// A switch with d_purge is asked again about every tenth of a second until its threads
		// have left; msleep releases devmtx so that dev_relthread can lower the count. The
		// driver's private pointers are cleared after that.
		while (dev->si_threadcount) {
			printf("Purging %lu threads from %s\n", dev->si_threadcount,
			    devtoname(dev));
			csw->d_purge(dev);
			(void)msleep(csw, &devmtx, PRIBIO, "devprg", hz / 10);
		}
		printf("All threads purged from %s\n", devtoname(dev));
	}
	dev->si_drv1 = nullptr;
	dev->si_drv2 = nullptr;
	dev->si_snapdata = nullptr;

	if (!(dev->si_flags & SI_ALIAS)) {
		// Must come before the record can go on dead_devs, which uses the same link field.
		list_head<cdev, &cdev::si_list>::remove(dev);
		if (csw != nullptr && csw->d_devs == nullptr)
			fini_cdevsw(csw);
	}
	dev->si_flags &= ~SI_ALIAS;

	// Holders still have a pointer to the record, so it is kept until dev_rel sees the last
	// reference go.
	if (dev->si_refcount > 0) {
		dead_devs.insert_head(dev);
	} else {
		dev_unlock();
		devfs_free(dev);
		dev_lock();
	}
}

void
destroy_dev(cdev *dev)
{
	dev_lock();
	destroy_devl(dev);
	dev_unlock();
}

const char *
devtoname(cdev *dev)
{
	// A device without a proper name gets one written into its record, so later calls return it as
	// it is. Minor 5 of switch foo becomes "(foo)/5" and minor 256 becomes "(foo)/0x100"; without
	// a switch just the part from the slash is left.
	if (dev->si_name[0] == '#' || dev->si_name[0] == '\0') {
		char *p = dev->si_name;
		size_t left = sizeof(dev->si_namebuf);
		int n = 0;
		if (dev->si_devsw != nullptr)
			n = snprintf(p, left, "(%s)", dev->si_devsw->d_name);
		int mynor = minor(dev);
		if (mynor >= 0 && mynor <= 255)
			snprintf(p + n, left - size_t(n), "/%d", mynor);
		else
			snprintf(p + n, left - size_t(n), "/%#x", u_int(mynor));
	}
	return dev->si_name;
}

// Splits a name into stem and unit. With stem "foo", "foo12" gives unit 12 and returns 1, "foo12a"
// gives 12 and returns 2 with *namep at the "a", and "foo" or "foo012" returns 0. On 0 neither
// *unit nor *namep is written.
int
dev_stdclone(char *name, char **namep, const char *stem, int *unit)
{
	int i = 0;
	while (stem[i] == name[i] && stem[i])
		i++;
	if (stem[i])
		return 0;
	if (name[i] < '0' || name[i] > '9')
		return 0;
	if (name[i] == '0' && name[i + 1] >= '0' && name[i + 1] <= '9')
		return 0;
	int u = 0;
	while (name[i] >= '0' && name[i] <= '9') {
		u = u * 10 + (name[i++] - '0');
		// The bound is the largest 24-bit unit; testing it after each digit also keeps u from
		// overflowing.
		if (u > 0xffffff)
			return 0;
	}
	*unit = u;
	if (namep)
		*namep = &name[i];
	return name[i] ? 2 : 1;
}

void
clone_setup(clonedevs **cdp)
{
	*cdp = static_cast<clonedevs *>(malloc(sizeof(**cdp), M_DEVBUF, M_WAITOK | M_ZERO));
}

// Returns 0 with an existing device in *dp, or 1 with a new one that has no name yet. A later
// make_dev with the same switch and minor finds that record through newdev and names it. A unit of
// -1 asks for the first free one.
int
clone_create(clonedevs **cdp, cdevsw *csw, int *up, cdev **dp, int extra)
{
	if (!(csw->d_flags & D_INIT))
		prep_cdevsw(csw);
	clonedevs *cd = *cdp;
	cdev *ndev = devfs_alloc();
	dev_lock();
	int low = extra;
	int unit = *up;
	cdev *dl = nullptr;	// the device to insert after, or null for the head
	cdev *de = nullptr;
	for (cdev *d = cd->head; d; d = d->si_clone.le_next) {
		int u = dev2unit(d);
		if (u == (unit | extra)) {
			*dp = d;
			dev_unlock();
			devfs_free(ndev);
			return 0;
		}
		// With extra 0 and units 0, 1 and 3 listed, low climbs to 2 and the walk stops at 3, so
		// unit 2 is taken and goes in after 1. This depends on the list being sorted by unit.
		if (unit == -1 && u == low) {
			low++;
			de = d;
			continue;
		} else if (u < (unit | extra)) {
			de = d;
			continue;
		} else if (u > (unit | extra)) {
			dl = d;
			break;
		}
	}
	if (unit == -1)
		unit = low & CLONE_UNITMASK;
	cdev *dev = newdev(csw, unit2minor(unit | extra), ndev);
	// newdev can return a record that already existed for this minor. If it is on a clone list,
	// linking it again would corrupt that list.
	if (dev->si_flags & SI_CLONELIST) {
		printf("dev %p (%s) is on clonelist\n", static_cast<void *>(dev), dev->si_name);
		printf("unit=%d, low=%d, extra=0x%x\n", unit, low, u_int(extra));
		for (cdev *d = cd->head; d; d = d->si_clone.le_next)
			printf("\t%p %s\n", static_cast<void *>(d), d->si_name);
		panic("foo");
	}
	KASSERT(!(dev->si_flags & SI_CLONELIST), ("Dev %p(%s) should not be on clonelist",
	    static_cast<void *>(dev), dev->si_name));
	auto *head = reinterpret_cast<list_head<cdev, &cdev::si_clone> *>(&cd->head);
	if (de != nullptr) {
		// After de.
		dev->si_clone.le_next = de->si_clone.le_next;
		// le_prev holds the address of the pointer that leads to an element, so the follower must
		// now point back at the new device's le_next.
		if (de->si_clone.le_next)
			de->si_clone.le_next->si_clone.le_prev = &dev->si_clone.le_next;
		de->si_clone.le_next = dev;
		dev->si_clone.le_prev = &de->si_clone.le_next;
	} else {
		(void)dl;
		head->insert_head(dev);
	}
	dev->si_flags |= SI_CLONELIST;
	*up = unit;
	*dp = dev;
	dev_unlock();
	return 1;
}

void
clone_cleanup(clonedevs **cdp)
{
	clonedevs *cd = *cdp;
	if (cd == nullptr)
		return;
	dev_lock();
	// destroy_devl takes the device off the clone list, which moves the head on. Clearing *cdp at
	// the end makes a second call do nothing.
	while (cd->head != nullptr) {
		cdev *dev = cd->head;
		KASSERT(dev->si_flags & SI_CLONELIST, ("Dev %p(%s) should be on clonelist",
		    static_cast<void *>(dev), dev->si_name));
		KASSERT(dev->si_flags & SI_NAMED, ("Driver has goofed in cloning underways udev %x",
		    dev->si_drv0));
		destroy_devl(dev);
	}
	dev_unlock();
	free(cd, M_DEVBUF);
	*cdp = nullptr;
}

// Both answer no, whatever CPU number is passed.
int pmc_cpu_is_disabled(int) { return 0; }
int pmc_cpu_is_logical(int) { return 0; }

} // namespace kernel
