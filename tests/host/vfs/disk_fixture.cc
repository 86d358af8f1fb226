// The test disk: see disk_fixture.h.

#include "disk_fixture.h"

#include <cstdio>

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "geom/geom_int.h"
#include "geom/geom_vfs.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vfs_boot.h"

namespace kernel {

namespace {

// Serves reads and writes of an in-memory image as a provider in the storage graph. test_disk_boot
// loads the classes once, attach publishes the image and waits for the device class to make a node
// for it, and each request then reaches test_disk_start, which finds its disk through the geom's
// softc. That pointer is the test_disk itself, so the object must stay at its address until detach
// has withered the geom and the graph has settled.
void
test_disk_start(bio *bp)
{
	auto *d = static_cast<test_disk *>(bp->bio_to->geom->softc);
	uint64_t off = uint64_t(bp->bio_offset), len = uint64_t(bp->bio_length);
	if (bp->bio_cmd != BIO_READ && bp->bio_cmd != BIO_WRITE) {
		g_io_deliver(bp, EOPNOTSUPP);
		return;
	}
	// The whole request fails if its end crosses a limit: with fail_writes_from at 4096, a
	// 512-byte write at 3584 passes and a 1024-byte one there copies nothing. Failed requests are
	// not counted.
	if (d->fail_all || off + len > d->image.size() ||
	    (bp->bio_cmd == BIO_WRITE && off + len > d->fail_writes_from)) {
		g_io_deliver(bp, EIO);
		return;
	}
	if (bp->bio_cmd == BIO_READ) {
		d->reads++;
		memcpy(bp->bio_data, d->image.data() + off, len);
		// Runs before delivery, so the requester is still waiting, but after the copy, so a hook
		// that changes the image affects later reads only.
		if (d->on_read != nullptr)
			d->on_read(d->on_read_arg);
	} else {
		d->writes++;
		memcpy(d->image.data() + off, bp->bio_data, len);
	}
	bp->bio_completed = bp->bio_length;
	g_io_deliver(bp, 0);
}

g_class test_disk_class = {
	.name = "TESTDISK",
	.version = G_VERSION,
	.start = test_disk_start,
	.access = g_std_access,
};

void
load_class(g_class *mp)
{
	g_hh00 hh = {mp, 0, 0};
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	if (hh.error != 0)
		panic("test_disk_boot: class %s: %d", mp->name, hh.error);
}

// A device vnode needs no operations of its own: its blocks go through
// the buffer object the attachment sets up.
vnodeops test_devvp_ops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_fsync = vop_stdfsync;
	o.vop_inactive = vop_null;
	o.vop_reclaim = vop_null;
	return o;
}();

} // namespace

void
test_disk_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	vfs_test_boot();
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
	g_init();
	load_class(&g_dev_class);
	load_class(&g_vfs_class);
	load_class(&test_disk_class);
}

vnode *
test_disk::attach(const char *name)
{
	test_disk_boot();
	detach();
	g_topology_lock();
	geom = g_new_geomf(&test_disk_class, "%s", name);
	// Set before the provider exists, because test_disk_start follows it on the first request.
	geom->softc = this;
	provider = g_new_providerf(geom, "%s", name);
	provider->sectorsize = DEV_BSIZE;
	// Rounded down to whole sectors: an image of 1300 bytes gives a media size of 1024.
	provider->mediasize = off_t(image.size() / DEV_BSIZE * DEV_BSIZE);
	g_error_provider(provider, 0);
	g_topology_unlock();
	// Waits with the topology lock released, since the graph's event thread needs it to offer the
	// provider to the device class.
	g_waitidle();
	node = nullptr;
	g_topology_lock();
	for (g_consumer *cp = provider->consumers.first(); cp; cp = provider->consumers.next(cp))
		if (cp->geom->geom_class == &g_dev_class)
			node = static_cast<cdev *>(cp->geom->softc);
	g_topology_unlock();
	if (node == nullptr)
		panic("test_disk: %s has no device node", name);
	devvp = test_device_vnode(node);
	return devvp;
}

void
test_disk_settle()
{
	for (int round = 0; round < 1000; round++) {
		g_waitidle();
		if (g_wither_work == 0)
			return;
		static int chan;
		(void)tsleep(&chan, 0, "settle", 1);
	}
	panic("test_disk_settle: the graph never settles");
}

vnode *
test_device_vnode(cdev *dev)
{
	vnode *vp;
	if (getnewvnode("testdisk", nullptr, &test_devvp_ops, &vp) != 0)
		panic("test_disk: no vnode");
	vp->v_type = VCHR;
	vp->v_rdev = dev;
	return vp;
}

void
test_disk::detach()
{
	thread *td = curthread;
	if (devvp != nullptr) {
		(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
		vgone(devvp);
		vput(devvp);
		devvp = nullptr;
	}
	if (geom != nullptr) {
		g_topology_lock();
		g_wither_geom(geom, ENXIO);
		g_topology_unlock();
		// Must finish before detach returns: the destructor calls it, and the graph may use softc
		// until the geom is gone.
		test_disk_settle();
		geom = nullptr;
		provider = nullptr;
		node = nullptr;
	}
}

std::vector<uint8_t>
read_file(const std::string &path)
{
	// In blocks: the images are megabytes, read again by each test, and
	// a byte at a time the reading took most of a disk test's time.
	std::vector<uint8_t> v;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return v;
	uint8_t block[1 << 16];
	size_t n;
	while ((n = fread(block, 1, sizeof block, f)) > 0)
		v.insert(v.end(), block, block + n);
	fclose(f);
	return v;
}

} // namespace kernel
