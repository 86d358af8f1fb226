// The syncer's visits and syncer vnodes, the vnode recycler's passes, and
// the legacy numeric view of the type registry, against memfs.

#include <cstring>

#include "vfs_fixture.h"
#include "../kern/sysctl_fixture.h"
#include "sys/sysctl.h"

namespace kernel {
namespace {

// VfsTest supplies the root mount and td; this fixture adds regular files in the root directory
// and a way to give them delayed writes.
class SyncerProc : public VfsTest {
protected:
	memfs_mount *fs = nullptr;

	void SetUp() override
	{
		VfsTest::SetUp();
		fs = memfs_of(rootmp);
	}

	// Makes an entry directly under the root and returns its vnode unlocked, with the reference
	// the lookup took. The caller must drop that reference, with vrele or, once it has locked the
	// vnode, with vput.
	vnode *file(const char *name)
	{
		memfs_add(rootmp, root(), name, VREG);
		nameidata nd;
		EXPECT_EQ(lookup_path(name, LOOKUP, 0, &nd), 0);
		return nd.ni_vp;
	}

	// bdwrite marks a buffer dirty without starting its I/O, so the blocks wait on the object's
	// dirty list and the object gets a place on the syncer's wheel.
	void dirty(vnode *vp, int nblocks)
	{
		for (int b = 0; b < nblocks; b++) {
			buf *bp = getblk(vp, b, MEMFS_BSIZE, 0, 0, 0);
			memset(bp->b_data, 'a' + b, MEMFS_BSIZE);
			bdwrite(bp);
		}
	}
};

TEST_F(SyncerProc, AVisitWritesTheObjectBackAndTakesItOffTheWheel)
{
	vnode *vp = file("f");
	dirty(vp, 3);
	bufobj *bo = &vp->v_bufobj;
	ASSERT_TRUE(bo->bo_flag & BO_ONWORKLST);
	int writes0 = fs->strategy_writes;
	// sync_vnode is entered with sync_mtx held and comes back with it held, whatever it returns. A
	// result of 0 means the object is finished with, 1 that it has to be visited again.
	mtx_lock(&sync_mtx);
	EXPECT_EQ(sync_vnode(bo, td), 0);
	mtx_unlock(&sync_mtx);
	EXPECT_EQ(fs->strategy_writes - writes0, 3);
	EXPECT_EQ(bo->bo_dirty.bv_cnt, 0);
	EXPECT_FALSE(bo->bo_flag & BO_ONWORKLST);
	// A vnode someone holds locked is left for the next second.
	dirty(vp, 1);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	mtx_lock(&sync_mtx);
	EXPECT_EQ(sync_vnode(bo, td), 1);
	mtx_unlock(&sync_mtx);
	EXPECT_EQ(bo->bo_dirty.bv_cnt, 1);
	// The lock taken above is still held, as vinvalbuf needs. V_SAVE writes the remaining dirty
	// block instead of discarding it, and vput then gives up both lock and reference.
	EXPECT_EQ(vinvalbuf(vp, V_SAVE, td, 0, 0), 0);
	vput(vp);
}

TEST_F(SyncerProc, WritableMountsOwnASyncerVnodeUntilUnmount)
{
	memfs_add(rootmp, root(), "m", VDIR);
	// Mounts made earlier may have syncer vnodes too, so both counters are compared with their
	// values from before this mount.
	int count0 = sync_vnode_count, len0 = syncer_worklist_len;
	ASSERT_EQ(kernel_vmount(0, "fstype", "memfs", "fspath", "/m", nullptr), 0);
	struct mount *mp = mountlist.last();
	ASSERT_NE(mp->mnt_syncer, nullptr);
	EXPECT_EQ(mp->mnt_syncer->v_op, &sync_vnodeops);
	EXPECT_TRUE(mp->mnt_syncer->v_bufobj.bo_flag & BO_ONWORKLST);
	EXPECT_EQ(sync_vnode_count, count0 + 1);
	EXPECT_EQ(syncer_worklist_len, len0 + 1);
	// Its fsync only answers the syncer's lazy pass.
	EXPECT_EQ(VOP_FSYNC(mp->mnt_syncer, MNT_WAIT, td), 0);
	// sync_calls shows whether the fsync reached the file system's own sync. The MNT_WAIT call
	// above returns 0 as well, so the return value alone could not tell the two apart.
	int syncs0 = memfs_of(mp)->sync_calls;
	EXPECT_EQ(VOP_FSYNC(mp->mnt_syncer, MNT_LAZY, td), 0);
	EXPECT_GT(memfs_of(mp)->sync_calls, syncs0);
	EXPECT_EQ(dounmount(mp, 0, td), 0);
	EXPECT_EQ(sync_vnode_count, count0);
	EXPECT_EQ(syncer_worklist_len, len0);
	// The fixture's tear-down finds no vnode left, the syncer's included.
}

TEST_F(SyncerProc, RecyclingTakesOnlyIdleVnodes)
{
	vnode *busy = file("busy");
	vnode *idle = file("idle");
	// The hold is taken before the last use reference goes. It keeps the vnode's memory in place
	// through the recycling, so that v_type can still be read afterwards; VBAD marks a reclaimed
	// vnode.
	vhold(idle);
	vrele(idle);
	EXPECT_EQ(vtryrecycle(idle), 0);
	EXPECT_EQ(idle->v_type, VBAD);
	vdrop(idle);
	// Here the reference from file() is still there, so the recycler must refuse and leave the
	// type alone.
	vhold(busy);
	EXPECT_EQ(vtryrecycle(busy), EBUSY);
	EXPECT_EQ(busy->v_type, VREG);
	vdrop(busy);
	vrele(busy);
}

TEST_F(SyncerProc, ReclaimPassKeepsVnodesInUseAndDirectoriesWithNames)
{
	memfs_node *dir = memfs_add(rootmp, root(), "d", VDIR);
	// Positions 3 and 4 hold the digits: i = 12 gives "d/f12". The lookup takes the whole path,
	// while name + 2 is the bare entry name for memfs_add.
	char name[8] = "d/f00";
	for (int i = 0; i < 30; i++) {
		name[3] = char('0' + i / 10);
		name[4] = char('0' + i % 10);
		memfs_add(rootmp, dir, name + 2, VREG);
		nameidata nd;
		ASSERT_EQ(lookup_path(name, LOOKUP, 0, &nd), 0);
		vrele(nd.ni_vp);
	}
	vnode *kept = file("kept");
	nameidata nd;
	ASSERT_EQ(lookup_path("d", LOOKUP, 0, &nd), 0);
	vnode *dvp = nd.ni_vp;
	vrele(dvp);
	long before = long(numvnodes);
	int total = 0;
	// One pass need not take every candidate, so the results are summed over twenty. Thirty is a
	// lower bound, because other idle vnodes may be reclaimed along with the files.
	for (int pass = 0; pass < 20; pass++)
		total += vlrureclaim(rootmp);
	EXPECT_GE(total, 30);
	EXPECT_EQ(long(numvnodes), before - total);
	EXPECT_EQ(kept->v_type, VREG) << "a vnode in use was reclaimed";
	vrele(kept);
}

TEST(VfsGeneric, LegacyNumericViewOfTheTypes)
{
	vfs_test_boot();
	register_static_sysctls_once();
	// Room for sixteen records of 48 bytes. The loop below reads the name at offset 4 and the type
	// number at offset 36 of each.
	char list[48 * 16];
	size_t len = sizeof(list);
	int all[] = {CTL_VFS, 0};
	ASSERT_EQ(kernel_sysctl(&thread0, all, 2, list, &len, nullptr, 0, nullptr, 0), 0);
	ASSERT_EQ(len % 48, 0u);
	bool found = false;
	for (size_t off = 0; off < len; off += 48)
		if (strcmp(list + off + 4, "memfs") == 0)
			found = uint32_t(*reinterpret_cast<int32_t *>(list + off + 36)) ==
			    uint32_t(memfs_vfsconf.vfc_typenum);
	EXPECT_TRUE(found);
	int max = 0;
	len = sizeof(max);
	int maxname[] = {CTL_VFS, 0, 1};
	ASSERT_EQ(kernel_sysctl(&thread0, maxname, 3, &max, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(max, maxvfsconf);
	xvfsconf x{};
	len = sizeof(x);
	int conf[] = {CTL_VFS, 0, 2, memfs_vfsconf.vfc_typenum};
	ASSERT_EQ(kernel_sysctl(&thread0, conf, 4, &x, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_STREQ(x.vfc_name, "memfs");
	// The name array has a fixed size, so namelen tells how much of it is passed. The second row
	// has one component too many, the third stops before the type number.
	struct Case {
		int name[4];
		u_int namelen;
		int error;
	};
	const Case refused[] = {
		// This system's numbers: EOPNOTSUPP 45, ENOTDIR 20.
		{{CTL_VFS, 0, 2, 9999}, 4, 45},	// no such type
		{{CTL_VFS, 0, 1, 5}, 4, 20},
		{{CTL_VFS, 0, 2, 0}, 3, 20},
		{{CTL_VFS, 0, 7, 0}, 3, 45},
	};
	for (const Case &c : refused) {
		char out[64];
		// The call can change len, so it is set again for each row.
		len = sizeof(out);
		EXPECT_EQ(kernel_sysctl(&thread0, const_cast<int *>(c.name), c.namelen, out, &len,
		    nullptr, 0, nullptr, 0), c.error) << c.name[2];
	}
}

} // namespace
} // namespace kernel
