// Device nodes of providers and the file-system attachment: a node per
// provider with its owner and mode, opens as access counts, the disk
// ioctls answered from the provider, raw requests checked against the
// sector size, nodes gone with their providers, and exclusive mounts.

#include "geom/geom_dev.h"
#include "geom/geom_vfs.h"
#include "geom_fixture.h"
#include "sys/conf.h"
#include "sys/proc.h"
#include "sys/vnode.h"

using namespace kernel;

namespace {

std::vector<bio *> reached;
void
disk_start(bio *bp)
{
	reached.push_back(bp);
	// The full length is reported before delivery, so a request that gets this far ends with
	// nothing left over; the raw read test checks this as a bio_resid of 0.
	bp->bio_completed = bp->bio_length;
	g_io_deliver(bp, 0);
}
g_class fake_disk = {.name = "FAKEDISK", .version = G_VERSION, .start = disk_start,
	.access = g_std_access};

class DevNodes : public GeomTest {
protected:
	g_provider *pp = nullptr;

	void SetUp() override
	{
		GeomTest::SetUp();
		// The vector is global and outlives the fixture, so entries of an earlier test would spoil
		// the checks that nothing reached the provider.
		reached.clear();
		load(&fake_disk);
		load(&g_dev_class);
		pp = disk("ad0", 512);
	}
	void TearDown() override
	{
		g_topology_lock();
		for (g_geom *gp = fake_disk.geom.first(); gp; gp = fake_disk.geom.next(gp))
			g_wither_geom(gp, ENXIO);
		g_topology_unlock();
		GeomTest::TearDown();
	}

	g_provider *disk(const char *name, u_int sectorsize)
	{
		g_topology_lock();
		g_geom *gp = g_new_geomf(&fake_disk, "%s", name);
		g_provider *p = g_new_providerf(gp, "%s", name);
		p->mediasize = 1 << 20;
		p->sectorsize = sectorsize;
		// A new provider starts out with an error set and refuses I/O; setting 0 opens it for
		// requests, so the sizes are filled in first.
		g_error_provider(p, 0);
		g_topology_unlock();
		// The lock is dropped before run() handles the pending events. Callers look for the node
		// only after this.
		run();
		return p;
	}

	// Finds the node from the provider's side: the device class attaches a consumer, and the softc
	// of that consumer's geom is the cdev. Other classes may be attached as well, so the class is
	// compared. Returns null when no device geom is attached.
	static cdev *node_of(g_provider *p)
	{
		for (g_consumer *cp = p->consumers.first(); cp; cp = p->consumers.next(cp))
			if (cp->geom->geom_class == &g_dev_class)
				return static_cast<cdev *>(cp->geom->softc);
		return nullptr;
	}
};

} // namespace

TEST_F(DevNodes, EveryProviderGetsANodeOfItsName)
{
	cdev *dev = node_of(pp);
	ASSERT_NE(dev, nullptr);
	EXPECT_STREQ(devtoname(dev), "ad0");
	EXPECT_EQ(dev->si_owner, 0u);
	EXPECT_EQ(dev->si_group, 5u);
	EXPECT_EQ(dev->si_mode, 0640);
	EXPECT_EQ(dev->si_iosize_max, 131072);
	EXPECT_EQ(g_dev_getprovider(dev), pp);
	EXPECT_EQ(g_dev_getprovider(nullptr), nullptr);

	// A provider with sector size 0 gets a node too, and the printed list puts the newer one
	// first.
	disk("da1", 0);
	host_console_clear();
	g_dev_print();
	EXPECT_STREQ(host_console_text(), "da1 ad0\n");
}

TEST_F(DevNodes, OpenCloseAndDiskIoctls)
{
	cdev *dev = node_of(pp);
	cdevsw *sw = dev->si_devsw;
	// The two flag bits become one read and one write count on the consumer. The close at the end
	// passes the same bits, so that both counts fall back to 0.
	ASSERT_EQ(sw->d_open(dev, 0x1 | 0x2, 0, &thread0), 0);
	g_consumer *cp = static_cast<g_consumer *>(dev->si_drv2);
	EXPECT_EQ(cp->acr, 1);
	EXPECT_EQ(cp->acw, 1);
	u_int secsize = 0;
	kernel::off_t size = 0;
	EXPECT_EQ(sw->d_ioctl(dev, DIOCGSECTORSIZE, reinterpret_cast<caddr_t>(&secsize), 0,
	    &thread0), 0);
	EXPECT_EQ(secsize, 512u);
	EXPECT_EQ(sw->d_ioctl(dev, DIOCGMEDIASIZE, reinterpret_cast<caddr_t>(&size), 0,
	    &thread0), 0);
	EXPECT_EQ(size, 1 << 20);
	EXPECT_EQ(sw->d_ioctl(dev, 0x2000aaaa, nullptr, 0, &thread0), ENOIOCTL_GEOM)
	    << "unknown ioctls fall to the geom below, which has none";

	// A raw request that is not whole sectors ends at the node.
	bio b = {};
	b.bio_cmd = BIO_READ;
	b.bio_bcount = 100;
	b.bio_dev = dev;
	// 100 bytes is not a multiple of 512. The refusal is complete when d_strategy returns, so no
	// run() is needed before the checks.
	sw->d_strategy(&b);
	EXPECT_EQ(b.bio_error, EINVAL);
	EXPECT_TRUE(b.bio_flags & BIO_ERROR);
	EXPECT_TRUE(reached.empty());

	static char buf[1024];
	b = {};
	b.bio_cmd = BIO_READ;
	// Offset 512 and length 1024 cover sectors 1 and 2 exactly, so this request passes the check
	// that stopped the one above.
	b.bio_offset = 512;
	b.bio_bcount = sizeof buf;
	b.bio_data = buf;
	b.bio_dev = dev;
	sw->d_strategy(&b);
	run();
	ASSERT_EQ(reached.size(), 1u);
	EXPECT_EQ(reached[0]->bio_offset, 512);
	EXPECT_TRUE(b.bio_flags & BIO_DONE);
	EXPECT_EQ(b.bio_error, 0);
	EXPECT_EQ(b.bio_resid, 0);

	ASSERT_EQ(sw->d_close(dev, 0x1 | 0x2, 0, &thread0), 0);
	EXPECT_EQ(cp->acr + cp->acw, 0);
}

TEST_F(DevNodes, SectorSizeZeroAnswersNoEntry)
{
	g_provider *nomedia = disk("cd0", 0);
	cdev *dev = node_of(nomedia);
	ASSERT_NE(dev, nullptr);
	u_int secsize = 7;
	// The ioctl is made without opening the node first, and a zero sector size is turned into an
	// error instead of being reported as a size.
	EXPECT_EQ(dev->si_devsw->d_ioctl(dev, DIOCGSECTORSIZE, reinterpret_cast<caddr_t>(&secsize),
	    0, &thread0), ENOENT);
}

TEST_F(DevNodes, NodeGoesWithItsProvider)
{
	g_topology_lock();
	g_wither_geom(pp->geom, ENXIO);
	g_topology_unlock();
	run();
	EXPECT_TRUE(g_dev_class.geom.empty());
	EXPECT_TRUE(fake_disk.geom.empty());
}

TEST_F(DevNodes, MountsHoldTheProviderExclusively)
{
	load(&g_vfs_class);
	cdev *dev = node_of(pp);
	vnode *vp = static_cast<vnode *>(calloc(1, sizeof(vnode)));
	vnode *vp2 = static_cast<vnode *>(calloc(1, sizeof(vnode)));
	g_consumer *cp = nullptr, *cp2 = nullptr;
	g_topology_lock();
	vp->v_rdev = nullptr;
	EXPECT_EQ(g_vfs_open(vp, &cp, "ufs", 1), ENOENT) << "not a GEOM node";
	EXPECT_EQ(cp, nullptr);
	vp->v_rdev = dev;
	// The geom's name joins the file system's name and the provider's, and the open takes the
	// exclusive count that the second mount runs into.
	ASSERT_EQ(g_vfs_open(vp, &cp, "ufs", 1), 0);
	EXPECT_STREQ(cp->geom->name, "ufs.ad0");
	EXPECT_EQ(cp->ace, 1);
	EXPECT_EQ(vp->v_bufobj.bo_ops, &g_vfs_bufops);
	EXPECT_EQ(vp->v_bufobj.bo_bsize, 512);
	vp2->v_rdev = dev;
	// The last argument asks for no write access, yet the open through another vnode is still
	// refused, because the first mount's exclusive count covers readers too.
	EXPECT_EQ(g_vfs_open(vp2, &cp2, "ufs", 0), EPERM) << "mounted once already";
	g_wither_geom_close(cp->geom, ENXIO);
	g_topology_unlock();
	run();
	free(vp);
	free(vp2);
}
