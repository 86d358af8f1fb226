// File-backed memory disks over a small file system: the file's size
// becomes the media size, reads and writes reach the file, a read-only
// unit refuses writers, and anything but a regular file is refused.

#include "../vfs/vfs_fixture.h"
#include "dev/md/md.h"
#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "geom/geom_int.h"

using namespace kernel;

namespace {

class MdVnode : public VfsTest {
protected:
	void SetUp() override
	{
		VfsTest::SetUp();
		// The base fixture sets up only the file system, so the GEOM graph is started by hand
		// here; the thread setting comes before g_init().
		g_nothreads = true;
		g_init();
		md_nothreads = true;
		g_hh00 hh = {&g_md_class, 0, 0};
		g_topology_lock();
		g_load_class(&hh, 0);
		g_topology_unlock();
		memfs_add(rootmp, root(), "disk.img", VREG);
		nameidata nd;
		ASSERT_EQ(lookup_path("/disk.img", LOOKUP, LOCKLEAF, &nd), 0);
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vnode *vp = nd.ni_vp;
		std::vector<u_char> data(8192);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = u_char(i * 3);
		int resid = 0;
		// LOCKLEAF returned the vnode locked, and IO_NODELOCKED tells vn_rdwr() not to lock it
		// again. The vput() below gives up the lock and the reference together.
		ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data.data(), int(data.size()), 0, UIO_SYSSPACE,
		    IO_NODELOCKED,
		    td->td_ucred, nullptr, &resid, td), 0);
		vput(vp);
		memfs_add(rootmp, root(), "dir", VDIR);
	}
	void TearDown() override
	{
		try {
			stop();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message;
		}
	}
	void stop()
	{
		// The units go while the file system beneath their vnodes still stands, so the base
		// tear-down comes last.
		while (md_s *sc = md_softc_list.first())
			mddestroy(sc, td);
		g_run_events();
		g_topology_lock();
		// The class object outlives the test, so it is taken out of the list by hand and can be
		// loaded afresh by the next SetUp().
		g_classes.remove(&g_md_class);
		g_md_class.fini(&g_md_class);
		g_topology_unlock();
		VfsTest::TearDown();
	}

	int attach(const char *path, u_int options, u_int unit)
	{
		md_ioctl m = {};
		m.md_type = MD_VNODE;
		m.md_file = const_cast<char *>(path);
		m.md_options = options;
		m.md_unit = unit;
		return mdctlioctl_cmd(MDIOCATTACH, &m, td);
	}

	int io(md_s *sc, uint8_t cmd, kernel::off_t off, void *buf, kernel::off_t len)
	{
		bio b = {};
		b.bio_cmd = cmd;
		b.bio_offset = off;
		b.bio_length = len;
		b.bio_data = static_cast<caddr_t>(buf);
		return sc->start(sc, &b);
	}
};

} // namespace

TEST_F(MdVnode, FileBecomesTheDisk)
{
	ASSERT_EQ(attach("/disk.img", 0, 4), 0);
	md_s *sc = mdfind(4);
	ASSERT_NE(sc, nullptr);
	EXPECT_EQ(sc->mediasize, 8192);
	u_char buf[512];
	ASSERT_EQ(io(sc, BIO_READ, 1024, buf, 512), 0);
	// The file holds i * 3 at byte i: 1025 * 3 is 3075, which leaves 3 in a byte.
	EXPECT_EQ(buf[1], u_char(1025 * 3));
	memset(buf, 0x5a, sizeof buf);
	ASSERT_EQ(io(sc, BIO_WRITE, 512, buf, 512), 0);
	memset(buf, 0, sizeof buf);
	ASSERT_EQ(io(sc, BIO_READ, 512, buf, 512), 0);
	EXPECT_EQ(buf[100], 0x5a);

	md_ioctl q = {};
	char path[MD_PATH_LEN] = {};
	q.md_unit = 4;
	// For a query md_file is an output: the path is written into this buffer.
	q.md_file = path;
	ASSERT_EQ(mdctlioctl_cmd(MDIOCQUERY, &q, td), 0);
	EXPECT_EQ(q.md_type, u_int(MD_VNODE));
	EXPECT_STREQ(path, "/disk.img");
}

TEST_F(MdVnode, ReadOnlyUnitRefusesWriters)
{
	ASSERT_EQ(attach("/disk.img", MD_READONLY, 1), 0);
	md_s *sc = mdfind(1);
	ASSERT_NE(sc, nullptr);
	EXPECT_TRUE(sc->flags & MD_READONLY);
	g_run_events();
	g_topology_lock();
	g_consumer *cp = g_new_consumer(g_new_geomf(&g_md_class, "opener"));
	ASSERT_EQ(g_attach(cp, sc->pp), 0);
	// The refused write open leaves no count behind, so the read open and its close bring the
	// consumer to zero, as g_detach() requires.
	EXPECT_EQ(g_access(cp, 0, 1, 0), EROFS);
	EXPECT_EQ(g_access(cp, 1, 0, 0), 0);
	EXPECT_EQ(g_access(cp, -1, 0, 0), 0);
	g_detach(cp);
	// The geom is saved first because cp is gone after g_destroy_consumer(), and a geom can be
	// destroyed only once it has no consumers.
	g_geom *gp = cp->geom;
	g_destroy_consumer(cp);
	g_destroy_geom(gp);
	g_topology_unlock();
}

TEST_F(MdVnode, OnlyRegularFilesAndExistingPaths)
{
	// A read-only open of a directory succeeds, so it is the file type check that refuses this
	// one; the attach below already fails in its open.
	EXPECT_EQ(attach("/dir", MD_READONLY, 2), EINVAL);
	EXPECT_EQ(attach("/dir", 0, 2), EISDIR) << "refused by the open for writing";
	EXPECT_EQ(attach("/missing", 0, 2), ENOENT);
	EXPECT_EQ(mdfind(2), nullptr);
}
