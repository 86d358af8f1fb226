// Operation vectors and their hooks, the vnode life cycle, the default
// operations, the type registry, mount options, mount and unmount
// requests, vnode open and kernel I/O, write suspension, the vnode hash
// and the access check.

#include <cstring>
#include <string>
#include <vector>

#include "sys/poll.h"
#include "sys/sysctl.h"
#include "sys/uio.h"
#include "sys/vnode_veriexec.h"
#include "vfs_fixture.h"
#include "sys/mount_syscalls.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

// Operation vectors.

int bypass_calls;
// Returns 7, a value apart from the 25, 45 and 22 that the defaults give in the same test, so a 7
// proves that the bypass answered; the counter proves that it was entered once per call.
int count_bypass(void *) { bypass_calls++; return 7; }
int own_getattr(void *) { return 3; }

TEST(VnodeOps, ChainsEndInTheDefaultsAndBypassesTakeEverything)
{
	vnode vn{};
	vnodeops only_default{};
	// Every slot but vop_default is null here, so each call has to follow the chain to
	// default_vnodeops before it finds a function.
	only_default.vop_default = &default_vnodeops;
	vn.v_op = &only_default;
	EXPECT_EQ(VOP_IOCTL(&vn, 0, nullptr, 0, nullptr, nullptr), 25);	// ENOTTY
	EXPECT_EQ(VOP_GETATTR(&vn, nullptr, nullptr, nullptr), 45);	// the default bypass
	register_t v;
	EXPECT_EQ(VOP_PATHCONF(&vn, 1, &v), 22);
	vnodeops bypass{};
	// This vector also has default_vnodeops behind it, yet ioctl gives 7 and not 25: a bypass is
	// taken before the search goes on to the next vector.
	bypass.vop_default = &default_vnodeops;
	bypass.vop_bypass = count_bypass;
	vn.v_op = &bypass;
	bypass_calls = 0;
	EXPECT_EQ(VOP_IOCTL(&vn, 0, nullptr, 0, nullptr, nullptr), 7);
	EXPECT_EQ(VOP_GETATTR(&vn, nullptr, nullptr, nullptr), 7);
	EXPECT_EQ(bypass_calls, 2);
	// Two levels deep: getattr is found in this vector and gives 3, while ioctl is missing here,
	// moves on to the vector behind and is caught by the bypass there.
	vnodeops over{};
	over.vop_default = &bypass;
	over.vop_getattr = own_getattr;
	vn.v_op = &over;
	EXPECT_EQ(VOP_GETATTR(&vn, nullptr, nullptr, nullptr), 3);
	EXPECT_EQ(VOP_IOCTL(&vn, 0, nullptr, 0, nullptr, nullptr), 7);
}

// Offsets are bytes into the argument structure, which begins with the descriptor pointer. With
// 4-byte pointers vop_lookup has its directory at 4, the result pointer at 8 and the component
// name at 12, so the numbers hold for a 32-bit layout and move when a member is added or
// reordered.
TEST(VnodeOps, DescriptorsNameTheArgumentsOffsets)
{
	int n = 0;
	// The table ends with a null pointer, which is not counted. Adding or removing an operation
	// changes the 51.
	while (vfs_op_descs[n] != nullptr)
		n++;
	EXPECT_EQ(n, 51);
	EXPECT_STREQ(vop_default_desc.vdesc_name, "default");
	EXPECT_STREQ(vop_lookup_desc.vdesc_name, "vop_lookup");
	EXPECT_EQ(vop_lookup_desc.vdesc_vpp_offset, 8);
	EXPECT_EQ(vop_lookup_desc.vdesc_componentname_offset, 12);
	EXPECT_EQ(vop_rename_desc.vdesc_flags, 0xf);
	// The source directory and file sit at 4 and 8, the target pair at 16 and 20. The gap at 12 is
	// the source component name, which is no vnode, and -1 ends the list.
	const int want[] = {4, 8, 16, 20, -1};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(vop_rename_desc.vdesc_vp_offsets[i], want[i]);
	EXPECT_EQ(vop_ioctl_desc.vdesc_cred_offset, 20);
	EXPECT_EQ(vop_ioctl_desc.vdesc_thread_offset, 24);
	EXPECT_EQ(vop_read_desc.vdesc_cred_offset, 16);
	EXPECT_EQ(vop_fsync_desc.vdesc_thread_offset, 12);
	EXPECT_EQ(vop_getextattr_desc.vdesc_cred_offset, 24);
	EXPECT_EQ(vop_bmap_desc.vdesc_cred_offset, -1);
	EXPECT_EQ(reinterpret_cast<void *>(vop_lookup_desc.vdesc_call),
	    reinterpret_cast<void *>(VOP_LOOKUP_AP));
}

TEST(VnodeOps, DefaultPollPathconfAndBmap)
{
	vnode vn{};
	vn.v_op = &default_vnodeops;
	// A request with a bit beyond the ordinary ones is answered with POLLNVAL, while 0x41, POLLIN
	// with POLLRDNORM, comes straight back as ready.
	EXPECT_EQ(VOP_POLL(&vn, 0x200, nullptr, nullptr), POLLNVAL);
	EXPECT_EQ(VOP_POLL(&vn, 0x41, nullptr, nullptr), 0x41);
	// The arguments are built by hand because vop_stdpathconf is called directly: through
	// default_vnodeops the same name 1 gives 22, as the first test shows. Name 4 is refused while
	// a_retval already points at v.
	vop_pathconf_args pa{&vop_pathconf_desc, &vn, 4, nullptr};
	register_t v = 0;
	pa.a_retval = &v;
	EXPECT_EQ(vop_stdpathconf(&pa), 22);
	pa.a_name = 1;
	EXPECT_EQ(vop_stdpathconf(&pa), 0);
	EXPECT_EQ(v, 32767);
	struct mount m{};
	// The default bmap turns a file block into 512-byte sectors by the mount's I/O size: 16384 /
	// 512 = 32 sectors a block, so block 3 starts at sector 96.
	m.mnt_stat.f_iosize = 16384;
	vn.v_mount = &m;
	int64_t bn = 0;
	EXPECT_EQ(VOP_BMAP(&vn, 3, nullptr, &bn, nullptr, nullptr), 0);
	EXPECT_EQ(bn, 96);
}

class Core : public VfsTest {};

// Vnode life cycle and hooks.

TEST_F(Core, LastReferenceRunsInactiveAndFreesTheVnode)
{
	memfs_node *n = memfs_add(rootmp, root(), "x", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("x", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	// The lookup's reference is the sole one, so the vrele below is the last release: it must call
	// inactive once and put the vnode on the free list.
	EXPECT_EQ(vp->v_usecount, 1);
	u_long before = freevnodes;
	int inact = n->inactive_calls;
	vrele(vp);
	EXPECT_EQ(n->inactive_calls, inact + 1);
	EXPECT_TRUE(vp->v_iflag & VI_FREE);
	EXPECT_EQ(freevnodes, before + 1);
	// vrecycle of a vnode in use changes nothing.
	ASSERT_EQ(vget(vp, LK_EXCLUSIVE, td), 0);
	EXPECT_FALSE(vp->v_iflag & VI_FREE);
	// The second reference lets the later vrele drop one use while the vnode stays in use and
	// locked by the vget above. The vrele after the unlock is then the one that frees it again.
	vref(vp);
	EXPECT_EQ(vrecycle(vp, td), 0);
	EXPECT_FALSE(vp->v_iflag & VI_DOOMED);
	vrele(vp);
	// vget with no lock type hands the vnode back unlocked.
	(void)VOP_UNLOCK(vp, 0, td);
	vrele(vp);
	ASSERT_EQ(vget(vp, 0, td), 0);
	EXPECT_EQ(lockcount(vp->v_vnlock), 0);
	// A second vgone of a reclaimed vnode does nothing.
	(void)vn_lock(vp, LK_EXCLUSIVE, td);
	// vgone is called with the exclusive lock held. It cuts the vnode off from its file system:
	// the type, tag, operations and mount are all replaced, while the structure lives on until the
	// last reference goes.
	vgone(vp);
	EXPECT_EQ(vp->v_type, VBAD);
	EXPECT_STREQ(vp->v_tag, "none");
	EXPECT_EQ(vp->v_op, &dead_vnodeops);
	vgone(vp);
	EXPECT_EQ(vp->v_mount, nullptr);
	// Without LK_RETRY a reclaimed vnode is refused with ENOENT. No lock is gained here, so the
	// VOP_UNLOCK that follows pairs with the vn_lock made before the first vgone.
	EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE | LK_NOWAIT, td), ENOENT);
	(void)VOP_UNLOCK(vp, 0, td);
	vrele(vp);
}

TEST_F(Core, InactiveOwedWhileLockedElsewhereRunsAtNextGet)
{
	// The test puts the vnode in the state that a release leaves when it cannot get the lock: no
	// use count, VI_INACTPENDING set and a hold still in place. It then checks that the next vget
	// pays the debt.
	memfs_node *n = memfs_add(rootmp, root(), "y", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("y", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	// Another owner holds the lock: the kernel itself.
	ASSERT_EQ(lockmgr(vp->v_vnlock, LK_EXCLUSIVE, nullptr, nullptr), 0);
	int inact = n->inactive_calls;
	mtx_lock(&vp->v_interlock);
	// vrele would sleep for the lock; take its non-sleeping form by hand:
	// drop the use as vrele does and mark the inactive call owed.
	vp->v_usecount--;
	vp->v_iflag |= VI_INACTPENDING;
	mtx_unlock(&vp->v_interlock);
	(void)lockmgr(vp->v_vnlock, LK_RELEASE, nullptr, nullptr);
	// The lock is free by now, so EBUSY comes from the owed inactive call: it needs the exclusive
	// lock, which a shared request that may not wait does not get.
	EXPECT_EQ(vget(vp, LK_SHARED | LK_NOWAIT, td), EBUSY);
	ASSERT_EQ(vget(vp, LK_SHARED, td), 0);
	EXPECT_EQ(n->inactive_calls, inact + 1);
	EXPECT_FALSE(vp->v_iflag & VI_INACTPENDING);
	// A shared lock was asked for, but the caller ends up with the exclusive one under which
	// inactive ran. Callers of vget must not count on holding the weaker lock.
	EXPECT_EQ(lockstatus(vp->v_vnlock, td), int(LK_EXCLUSIVE));
	vput(vp);
	vdrop(vp);	// the hold vrele's first half left
}

TEST_F(Core, AgedVnodesAreRecycledFirst)
{
	memfs_node *n1 = memfs_add(rootmp, root(), "p", VREG);
	memfs_node *n2 = memfs_add(rootmp, root(), "q", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("p", LOOKUP, 0, &nd), 0);
	vnode *v1 = nd.ni_vp;
	ASSERT_EQ(lookup_path("q", LOOKUP, 0, &nd), 0);
	vnode *v2 = nd.ni_vp;
	vrele(v1);
	// The flag has to be set before the last vrele, since that is when the place on the free list
	// is chosen. v_iflag is changed under the vnode's interlock.
	mtx_lock(&v2->v_interlock);
	v2->v_iflag |= VI_AGED;
	mtx_unlock(&v2->v_interlock);
	vrele(v2);
	// v2 went to the head, before v1.
	bool v2_first = false;
	// Walks from v2 towards the tail. Meeting v1 on the way proves that v2 stands before it,
	// although v2 was released later.
	for (vnode *vp = v2; vp != nullptr; vp = vp->v_freelink.tqe_next)
		if (vp == v1)
			v2_first = true;
	EXPECT_TRUE(v2_first);
	(void)n1;
	(void)n2;
}

TEST_F(Core, FlushOfAMountWithRootReferencesAndBusyVnodes)
{
	memfs_add(rootmp, root(), "m", VDIR);
	ASSERT_EQ(kernel_vmount(0, "fstype", "memfs", "fspath", "/m", nullptr), 0);
	struct mount *mp = mountlist.last();
	// As unmount does before its flush: the writable mount's syncer vnode
	// goes first, and its last release reclaims it at once.
	ASSERT_NE(mp->mnt_syncer, nullptr);
	vrele(mp->mnt_syncer);
	EXPECT_EQ(mp->mnt_syncer, nullptr);
	memfs_add(mp, memfs_of(mp)->root, "busy", VREG);
	vnode *rvp;
	ASSERT_EQ(VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td), 0);
	(void)VOP_UNLOCK(rvp, 0, td);
	// Only the root, used once: reclaimed, its reference consumed, and
	// the walk leaves no hold on the mount.
	vhold(rvp);
	// The 1 tells vflush how many root references the caller holds, so a root used exactly once
	// does not count as busy. The vhold above keeps the structure readable once vflush has
	// reclaimed it, which the checks below depend on.
	EXPECT_EQ(vflush(mp, 1, 0, td), 0);
	EXPECT_EQ(mp->mnt_holdcnt, 0);
	EXPECT_EQ(mp->mnt_markercnt, 0);
	EXPECT_EQ(rvp->v_type, VBAD);
	EXPECT_EQ(rvp->v_usecount, 0);
	vdrop(rvp);
	// With another vnode in use the flush is refused.
	ASSERT_EQ(VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td), 0);
	(void)VOP_UNLOCK(rvp, 0, td);
	nameidata nd;
	ASSERT_EQ(lookup_path("/m/busy", LOOKUP, 0, &nd), 0);
	// The lookup's reference on the file is beyond the one root reference allowed for, so the
	// answer is 16, EBUSY.
	EXPECT_EQ(vflush(mp, 1, 0, td), 16);
	// Both references have to go before dounmount, which runs without the force flag and would
	// meet the same busy vnodes.
	vrele(nd.ni_vp);
	vrele(rvp);
	EXPECT_EQ(dounmount(mp, 0, td), 0);
	EXPECT_EQ(mountlist.last(), rootmp);
}

TEST_F(Core, MarkerWalkOverAnEmptyMount)
{
	struct mount *mp = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/x", td);
	vnode *mvp;
	mtx_lock(&mp->mnt_mtx);
	// The walk is started with the mount's mutex held. With no vnode to return it must give null
	// and leave no hold behind, or the mount could not be destroyed afterwards.
	EXPECT_EQ(__mnt_vnode_first(&mvp, mp), nullptr);
	EXPECT_EQ(mp->mnt_holdcnt, 0);
	mtx_unlock(&mp->mnt_mtx);
	mp->mnt_data = nullptr;
	vfs_mount_destroy(mp, td);
}

// Gives -1 for a vnode without poll information, so a vnode that was not watched cannot pass for
// one that is watched and has had nothing posted, which gives 0.
int knote_hints(vnode *vp) { return vp->v_pollinfo != nullptr ? int(vp->v_pollinfo->vpi_hints) : -1; }

// Pretends that one note is attached, so that the hooks find somebody to post to. The posted bits
// gather in vpi_hints, hence the tests set it to 0 before a step that is to be judged alone.
void
watch(vnode *vp)
{
	v_addpollinfo(vp);
	vp->v_pollinfo->vpi_nnotes = 1;
	vp->v_pollinfo->vpi_hints = 0;
}

TEST_F(Core, HooksPostNotesOnlyForSuccessfulOperations)
{
	memfs_node *fnode = memfs_add(rootmp, root(), "w", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("w", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	watch(vp);
	watch(rootvnode);
	char data[100] = {};
	// The file is empty, so 100 bytes at offset 0 make it grow and NOTE_EXTEND joins NOTE_WRITE.
	// The flags lack IO_NODELOCKED because the vnode is not locked here and vn_rdwr has to lock
	// it.
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 100, 0, UIO_SYSSPACE, 0, nullptr, nullptr,
	    nullptr, td), 0);
	EXPECT_EQ(knote_hints(vp), NOTE_WRITE | NOTE_EXTEND);
	vp->v_pollinfo->vpi_hints = 0;
	// 50 bytes at offset 10 end at 60, inside the 100 already there: a write without growth, so
	// NOTE_EXTEND must be absent.
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 50, 10, UIO_SYSSPACE, 0, nullptr, nullptr,
	    nullptr, td), 0);
	EXPECT_EQ(knote_hints(vp), NOTE_WRITE);
	vp->v_pollinfo->vpi_hints = 0;
	int resid;
	// A write of no bytes succeeds but changes nothing, so success alone is not enough for a note.
	ASSERT_EQ(vn_rdwr(UIO_WRITE, vp, data, 0, 10, UIO_SYSSPACE, 0, nullptr, nullptr,
	    &resid, td), 0);
	EXPECT_EQ(knote_hints(vp), 0);
	EXPECT_EQ(fnode->size, 100u);
	// A create that fails posts nothing on the directory.
	(void)vn_lock(rootvnode, LK_EXCLUSIVE | LK_RETRY, td);
	componentname cn{};
	cn.cn_nameptr = const_cast<char *>("w");
	cn.cn_namelen = 1;
	vattr va;
	vattr_null(&va);
	vnode *nvp;
	// The name w is taken, which gives 17, EEXIST. The directory stays locked over both creates,
	// and the same component structure is then pointed at a free name.
	EXPECT_EQ(VOP_CREATE(rootvnode, &nvp, &cn, &va), 17);
	EXPECT_EQ(knote_hints(rootvnode), 0);
	cn.cn_nameptr = const_cast<char *>("w2");
	cn.cn_namelen = 2;
	ASSERT_EQ(VOP_CREATE(rootvnode, &nvp, &cn, &va), 0);
	EXPECT_EQ(knote_hints(rootvnode), NOTE_WRITE);
	vput(nvp);
	(void)VOP_UNLOCK(rootvnode, 0, td);
	vrele(vp);
}

int rename_result;
// Returns what the test has set and touches none of its vnodes. It releases no references, so the
// same vnodes serve for the failing and the successful call and are released by the test at the
// end.
int fake_rename(void *) { return rename_result; }

TEST_F(Core, RenameHoldsAndReleasesItsVnodes)
{
	memfs_add(rootmp, root(), "from", VREG);
	memfs_add(rootmp, root(), "to", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("from", LOOKUP, 0, &nd), 0);
	vnode *fvp = nd.ni_vp;
	ASSERT_EQ(lookup_path("to", LOOKUP, 0, &nd), 0);
	vnode *tvp = nd.ni_vp;
	vnodeops ops{};
	// Only rename is replaced; any other operation on the root still reaches memfs through
	// vop_default. The vector lives on this test's stack, so the root must get its old one back
	// before the test returns.
	ops.vop_default = &memfs_vnodeops;
	ops.vop_rename = fake_rename;
	vnodeops *old = rootvnode->v_op;
	rootvnode->v_op = &ops;
	watch(fvp);
	watch(tvp);
	// The counts before the call are the measure: whatever holds the hooks take for the rename
	// must be dropped again both when it fails and when it succeeds.
	int fh = fvp->v_holdcnt, th = tvp->v_holdcnt, dh = rootvnode->v_holdcnt;
	componentname cn{};
	rename_result = 5;
	EXPECT_EQ(VOP_RENAME(rootvnode, fvp, &cn, rootvnode, tvp, &cn), 5);
	EXPECT_EQ(knote_hints(fvp), 0);
	EXPECT_EQ(fvp->v_holdcnt, fh);
	EXPECT_EQ(tvp->v_holdcnt, th);
	EXPECT_EQ(rootvnode->v_holdcnt, dh);
	rename_result = 0;
	EXPECT_EQ(VOP_RENAME(rootvnode, fvp, &cn, rootvnode, tvp, &cn), 0);
	// The renamed file and the file that its new name displaced get different notes: the first was
	// renamed, the second lost its name.
	EXPECT_EQ(knote_hints(fvp), NOTE_RENAME);
	EXPECT_EQ(knote_hints(tvp), NOTE_DELETE);
	EXPECT_EQ(rootvnode->v_holdcnt, dh);
	rootvnode->v_op = old;
	vrele(fvp);
	vrele(tvp);
}

// Registry and options.

vfsops other_ops{};
// Both types share one operations table and leave the type number at 0, for vfs_register to
// assign.
vfsconf other_a = {VFS_VERSION, "othera", &other_ops, 0, 0, 0, nullptr, {}};
vfsconf other_b = {VFS_VERSION, "otherb", &other_ops, 0, 0, 0, nullptr, {}};
vfsconf bad_version = {1, "badver", &other_ops, 0, 0, 0, nullptr, {}};
vfsconf dup_memfs = {VFS_VERSION, "memfs", &other_ops, 0, 0, 0, nullptr, {}};

TEST_F(Core, RegistryNumbersTypesAndRefusesDuplicates)
{
	EXPECT_EQ(vfs_register(&dup_memfs), 17);
	EXPECT_EQ(vfs_register(&bad_version), 22);
	EXPECT_EQ(vfs_byname("badver"), nullptr);
	ASSERT_EQ(vfs_register(&other_a), 0);
	ASSERT_EQ(vfs_register(&other_b), 0);
	EXPECT_EQ(other_b.vfc_typenum, other_a.vfc_typenum + 1);
	EXPECT_EQ(other_ops.vfs_root, vfs_stdroot);
	EXPECT_EQ(other_ops.vfs_mount, nullptr);
	EXPECT_EQ(vfs_unregister(&other_b), 0);
	// maxvfsconf is one more than the highest type number in use, so it falls back when the newest
	// type leaves.
	EXPECT_EQ(maxvfsconf, other_a.vfc_typenum + 1);
	EXPECT_EQ(vfs_unregister(&other_a), 0);
	EXPECT_EQ(vfs_unregister(&other_a), 22);
	// The raised count acts as one more mount of the type; unregistering is refused with 16,
	// EBUSY, while the count is above zero. It is put back at once because the fixture's own mount
	// relies on it.
	memfs_vfsconf.vfc_refcount++;
	EXPECT_EQ(vfs_unregister(&memfs_vfsconf), 16);
	memfs_vfsconf.vfc_refcount--;
	EXPECT_EQ(vfs_modevent(nullptr, 9, &other_a), 45);
	int error = 0;
	EXPECT_EQ(vfs_byname_kld("nosuchfs", td, &error), nullptr);
	EXPECT_EQ(error, 19);
}

// An option list from (name, value) string pairs; a null value has none.
vfsoptlist *
opts_of(std::vector<std::pair<const char *, const char *>> pairs, int *error)
{
	std::vector<iovec> iov;
	for (auto &p : pairs) {
		// The length takes in the terminating NUL, which vfs_buildopts demands of a name. An
		// option without a value gets a null base and length 0.
		iov.push_back({const_cast<char *>(p.first), strlen(p.first) + 1});
		iov.push_back({const_cast<char *>(p.second),
		    p.second ? strlen(p.second) + 1 : 0});
	}
	uio u{};
	u.uio_iov = iov.data();
	u.uio_iovcnt = int(iov.size());
	u.uio_segflg = UIO_SYSSPACE;
	vfsoptlist *l = nullptr;
	*error = vfs_buildopts(&u, &l);
	return l;
}

std::vector<std::string>
names(vfsoptlist *l)
{
	std::vector<std::string> v;
	for (vfsopt *o = l->first(); o != nullptr; o = vfsoptlist::next(o))
		v.push_back(o->name);
	return v;
}

TEST_F(Core, OptionListsAreCleanedMergedAndFiltered)
{
	int error;
	// Of an option and its negation the later one stays and repeats are dropped: ro, noro, ro
	// leaves a single ro. The next list shows the same with the negated form first.
	vfsoptlist *l = opts_of({{"ro", nullptr}, {"noro", nullptr}, {"ro", nullptr}}, &error);
	ASSERT_EQ(error, 0);
	EXPECT_EQ(names(l), (std::vector<std::string>{"ro"}));
	vfs_freeopts(l);
	l = opts_of({{"noatime", nullptr}, {"atime", nullptr}}, &error);
	EXPECT_EQ(names(l), (std::vector<std::string>{"atime"}));
	vfs_freeopts(l);

	vfsoptlist *old = opts_of({{"x", "1"}, {"y", "2"}}, &error);
	vfsoptlist *nw = opts_of({{"nox", nullptr}, {"y", "3"}}, &error);
	// The merge changes nw in place: nox cancels the old x and is then dropped itself, and y keeps
	// the new value 3 over the old 2. The old list remains the caller's to free.
	vfs_mergeopts(nw, old);
	EXPECT_EQ(names(nw), (std::vector<std::string>{"y"}));
	char *v = vfs_getopts(nw, "y", &error);
	EXPECT_STREQ(v, "3");
	vfs_freeopts(old);
	vfs_freeopts(nw);

	l = opts_of({{"noexec", nullptr}, {"size", "42"}, {"empty", nullptr}}, &error);
	const char *legal[] = {"size", nullptr};
	// noexec is not in the legal list either but passes as an option common to all file systems,
	// which the filter with an empty legal list below confirms.
	EXPECT_EQ(vfs_filteropt(l, legal), 22);	// "empty" is unknown
	void *val;
	int len;
	EXPECT_EQ(vfs_getopt(l, "empty", &val, &len), 0);
	EXPECT_EQ(len, 0);
	EXPECT_EQ(val, nullptr);
	// vfs_getopt accepts an option without a value, but vfs_getopts has to return a string and so
	// reports 22 for the same option.
	EXPECT_EQ(vfs_getopts(l, "empty", &error), nullptr);
	EXPECT_EQ(error, 22);
	int n = 0;
	EXPECT_EQ(vfs_scanopt(l, "size", "%d", &n), 1);
	EXPECT_EQ(n, 42);
	// The stored value is "42" with its NUL, 3 bytes, and a copy must ask for exactly that size: 2
	// is refused with 22. An absent option gives 2, ENOENT.
	EXPECT_EQ(vfs_copyopt(l, "size", &n, 2), 22);
	EXPECT_EQ(vfs_copyopt(l, "missing", &n, 3), 2);
	u_int w = 0;
	EXPECT_EQ(vfs_flagopt(l, "noexec", &w, 4), 1);
	EXPECT_EQ(w, 4u);
	vfs_freeopts(l);
	const char *legal2[] = {nullptr};
	l = opts_of({{"noexec", nullptr}}, &error);
	EXPECT_EQ(vfs_filteropt(l, legal2), 0);
	vfs_freeopts(l);
}

TEST_F(Core, OptionSizesAreBoundedBeforeAllocation)
{
	// Total of name + value + 20 per option: exactly 65536 passes.
	std::string value(65536 - 20 - 5, 'v');
	// The last character becomes the NUL, so strlen gives 65510 and opts_of passes 65511 bytes.
	value.back() = '\0';
	int error;
	vfsoptlist *l = opts_of({{"name", value.c_str()}}, &error);
	// value carries its NUL: 65511 + 5 + 20 = 65536.
	EXPECT_EQ(error, 0);
	if (l != nullptr)
		vfs_freeopts(l);
	std::string more(65536 - 20 - 4, 'v');
	// This string has 65512 characters and no NUL among them, so with its terminator the total is
	// 65513 + 5 + 20 = 65538, two above the limit.
	l = opts_of({{"name", more.c_str()}}, &error);
	EXPECT_EQ(error, 22);
	// An unterminated name.
	char bad[3] = {'a', 'b', 'c'};
	iovec iov[2] = {{bad, 3}, {nullptr, 0}};
	uio u{};
	u.uio_iov = iov;
	u.uio_iovcnt = 2;
	u.uio_segflg = UIO_SYSSPACE;
	EXPECT_EQ(vfs_buildopts(&u, &l), 22);
	mntarg *ma = mount_argb(nullptr, 1, "noro");
	EXPECT_STREQ(static_cast<char *>(ma->v[0].iov_base), "ro");
	free_mntarg(ma);
	EXPECT_EQ(kernel_vmount(0, nullptr), 22);
}

TEST_F(Core, NmountChecksItsRequest)
{
	// Options come as pairs of name and value, so an odd count is refused. With 4 the count is
	// fine and the refusal is due to MNT_ROOTFS, which a caller may not ask for.
	nmount_args a{nullptr, 3, 0};
	EXPECT_EQ(nmount(td, &a), 22);
	a.iovcnt = 4;
	a.flags = MNT_ROOTFS;
	EXPECT_EQ(nmount(td, &a), 22);
	// Type names: 13 characters pass, 14 are too long; paths 85 and 86.
	auto mnt = [&](const std::string &type, const std::string &path) {
		return kernel_vmount(0, "fstype", type.c_str(), "fspath", path.c_str(), nullptr);
	};
	EXPECT_EQ(mnt(std::string(13, 't'), "/"), 19);	// unknown type, name accepted
	EXPECT_EQ(mnt(std::string(14, 't'), "/"), 63);
	// One slash and 84 letters make 85 characters. Error 2 shows that the length passed and the
	// lookup was reached; one more letter gives 63, ENAMETOOLONG, instead.
	std::string p85 = "/" + std::string(84, 'p');
	EXPECT_EQ(mnt("memfs", p85), 2);	// no such directory, length accepted
	EXPECT_EQ(mnt("memfs", p85 + "p"), 63);
	EXPECT_EQ(kernel_vmount(0, "fstype", "memfs", nullptr), 22);	// no fspath
	// Mounting on a file is refused.
	memfs_add(rootmp, root(), "file", VREG);
	EXPECT_EQ(mnt("memfs", "/file"), 20);
	// Unmount by path and by id.
	memfs_add(rootmp, root(), "d", VDIR);
	ASSERT_EQ(mnt("memfs", "/d"), 0);
	struct mount *mp = mountlist.last();
	char buf[64];
	// The first half of the id is right and the second is not, so the text parses but matches no
	// mount and gives 2. Text that does not parse gives 22.
	snprintf(buf, sizeof(buf), "FSID:%d:%d", mp->mnt_stat.f_fsid.val[0], 12345);
	unmount_args ua{host_user_ptr(buf), MNT_BYFSID};
	EXPECT_EQ(unmount(td, &ua), 2);
	ua.path = host_user_ptr(const_cast<char *>("FSID:x"));
	EXPECT_EQ(unmount(td, &ua), 22);
	ua = {host_user_ptr(const_cast<char *>("/nowhere")), 0};
	EXPECT_EQ(unmount(td, &ua), 22);
	ua = {host_user_ptr(const_cast<char *>("/")), 0};
	EXPECT_EQ(unmount(td, &ua), 22);	// the root file system
	snprintf(buf, sizeof(buf), "FSID:%d:%d", mp->mnt_stat.f_fsid.val[0],
	    mp->mnt_stat.f_fsid.val[1]);
	ua = {host_user_ptr(buf), MNT_BYFSID};
	EXPECT_EQ(unmount(td, &ua), 0);
	EXPECT_EQ(mountlist.last(), rootmp);
	EXPECT_TRUE(vfs_events_posted & VQ_UNMOUNT);
	// An ordinary user may not mount while vfs.usermount is 0.
	ucred *saved = td->td_ucred;
	td->td_ucred = user_cred(1000, 1000);
	EXPECT_EQ(mnt("memfs", "/d"), 1);
	crfree(td->td_ucred);
	td->td_ucred = saved;
}

// With vfs.usermount set, the owner of a user mount may update it, but
// export rules stay the superuser's, asked for by a flag bit or by the
// export options alone (the flags word of the record the file system acts
// on).
TEST_F(Core, ExportOptionsOfAUserMountAreTheSuperusers)
{
	// The user has to own the directory that is mounted on, hence the change of owner from the
	// start.
	memfs_add(rootmp, root(), "mine", VDIR)->uid = 1000;
	int saved_usermount = usermount;
	usermount = 1;
	ucred *saved = td->td_ucred;
	td->td_ucred = user_cred(1000, 1000);
	ASSERT_EQ(kernel_vmount(0, "fstype", "memfs", "fspath", "/mine", nullptr), 0);
	struct mount *mp = mountlist.last();
	EXPECT_TRUE(mp->mnt_flag & MNT_USER);
	// Builds an update request for /mine. The export record is 108 zero bytes whose first word is
	// the flags, so a case can ask for an export in the record, in the mount flags or in neither.
	auto update = [&](int flags, int ex_flags, bool with_export) {
		uint8_t exp[108] = {};
		bcopy(&ex_flags, exp, sizeof ex_flags);
		mntarg *ma = mount_arg(nullptr, "fstype", "memfs", -1);
		ma = mount_arg(ma, "fspath", "/mine", -1);
		if (with_export)
			ma = mount_arg(ma, "export", exp, sizeof exp);
		return kernel_mount(ma, MNT_UPDATE | flags);
	};
	struct Case {
		const char *what;
		int flags, ex_flags;
		bool with_export;
		int user, super;
	} cases[] = {
		{ "a plain update", 0, 0, false, 0, 0 },
		{ "an empty export record", 0, 0, true, 0, 0 },
		{ "the exported flag", MNT_EXPORTED, 0, false, EPERM, 0 },
		{ "export options alone", 0, MNT_EXPORTED, true, EPERM, 0 },
		{ "export options read-only", 0, MNT_EXPORTED | MNT_RDONLY, true, EPERM, 0 },
		{ "deleting the export", 0, MNT_DELEXPORT, true, EPERM, 0 },
	};
	// The same cases run first as the user and then as the superuser, so any difference in the
	// result comes from the credential alone.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(update(c.flags, c.ex_flags, c.with_export), c.user);
	}
	// The superuser's update leaves the mount no longer the user's: last.
	crfree(td->td_ucred);
	td->td_ucred = saved;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(update(c.flags, c.ex_flags, c.with_export), c.super);
	}
	unmount_args ua{host_user_ptr(const_cast<char *>("/mine")), 0};
	EXPECT_EQ(unmount(td, &ua), 0);
	usermount = saved_usermount;
}

// Open, close and kernel I/O.

TEST_F(Core, OpenByPathCreatesChecksAndCounts)
{
	nameidata nd;
	int flags = FREAD | FWRITE | O_CREAT;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "newf", td);
	ASSERT_EQ(vn_open(&nd, &flags, 0600, -1), 0);
	// vn_open leaves O_CREAT set when it has made the file and clears it when the file was there
	// already, as the third open below shows. This is how a caller tells the two apart.
	EXPECT_TRUE(flags & O_CREAT);
	vnode *vp = nd.ni_vp;
	EXPECT_EQ(vp->v_writecount, 1);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	const char msg[] = "hello, file";
	EXPECT_EQ(vn_rdwr(UIO_WRITE, vp, const_cast<char *>(msg), sizeof(msg), 0, UIO_SYSSPACE,
	    IO_NODELOCKED, td->td_ucred, nullptr, nullptr, td), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(vn_close(vp, flags, td->td_ucred, td), 0);

	flags = FREAD | FWRITE | O_CREAT | O_EXCL;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "newf", td);
	EXPECT_EQ(vn_open(&nd, &flags, 0600, -1), 17);
	EXPECT_EQ(nd.ni_vp, nullptr);
	flags = FREAD | O_CREAT;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "newf", td);
	ASSERT_EQ(vn_open(&nd, &flags, 0600, -1), 0);
	EXPECT_FALSE(flags & O_CREAT);
	char back[32] = {};
	int resid;
	EXPECT_EQ(vn_rdwr(UIO_READ, nd.ni_vp, back, sizeof(back), 0, UIO_SYSSPACE, IO_NODELOCKED,
	    td->td_ucred, nullptr, &resid, td), 0);
	EXPECT_STREQ(back, msg);
	// The message is 11 characters and a NUL, 12 bytes, so reading into 32 leaves a residual of
	// 20. IO_NODELOCKED is passed because vn_open returned the vnode locked.
	EXPECT_EQ(resid, int(sizeof(back) - sizeof(msg)));
	// Without a residual a short read is an I/O error.
	EXPECT_EQ(vn_rdwr(UIO_READ, nd.ni_vp, back, sizeof(back), 0, UIO_SYSSPACE, IO_NODELOCKED,
	    td->td_ucred, nullptr, nullptr, td), 5);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *rvp = nd.ni_vp;
	(void)VOP_UNLOCK(rvp, 0, td);
	EXPECT_EQ(vn_close(rvp, flags, td->td_ucred, td), 0);

	// Directories open for reading only; links with no-follow fail.
	memfs_add(rootmp, root(), "dir", VDIR);
	memfs_add(rootmp, root(), "lnk", VLNK, "newf");
	flags = FWRITE;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "dir", td);
	EXPECT_EQ(vn_open(&nd, &flags, 0, -1), 21);
	flags = FREAD | O_NOFOLLOW;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "lnk", td);
	EXPECT_EQ(vn_open(&nd, &flags, 0, -1), 31);
	flags = FREAD | O_CREAT | O_EXCL;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "lnk", td);
	EXPECT_EQ(vn_open(&nd, &flags, 0, -1), 17);
	// A running program is not opened for writing.
	flags = FREAD;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "newf", td);
	ASSERT_EQ(vn_open(&nd, &flags, 0, -1), 0);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	nd.ni_vp->v_vflag |= VV_TEXT;
	// The first open keeps its reference but gives up the lock, since the second open has to lock
	// the same vnode.
	vnode *tvp = nd.ni_vp;
	(void)VOP_UNLOCK(tvp, 0, td);
	flags = FWRITE;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "newf", td);
	EXPECT_EQ(vn_open(&nd, &flags, 0, -1), 26);
	tvp->v_vflag &= ~VV_TEXT;
	EXPECT_EQ(vn_close(tvp, FREAD, td->td_ucred, td), 0);
}

TEST_F(Core, OpenChecksAccessWithTheCredential)
{
	// The credential passed to vn_open_cred decides, not the thread's: user 1000 is neither the
	// owner nor helped by mode 0600, and 0604 lets it in through the bits for others.
	memfs_node *n = memfs_add(rootmp, root(), "private", VREG);
	n->uid = 0;
	n->mode = 0600;
	ucred *user = user_cred(1000, 1000);
	nameidata nd;
	int flags = FREAD;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "private", td);
	EXPECT_EQ(vn_open_cred(&nd, &flags, 0, user, -1), 13);
	EXPECT_EQ(nd.ni_vp, nullptr);
	n->mode = 0604;
	flags = FREAD;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "private", td);
	ASSERT_EQ(vn_open_cred(&nd, &flags, 0, user, -1), 0);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	EXPECT_EQ(vn_close(nd.ni_vp, flags, user, td), 0);
	crfree(user);
}

TEST(Access, UnixPermissionRules)
{
	ucred *owner = user_cred(10, 20);
	ucred *other = user_cred(11, 21);
	ucred *member = user_cred(12, 99);
	member->cr_ngroups = 2;
	member->cr_groups[1] = 20;
	ucred *super = user_cred(0, 0);
	int priv = 0;
	// The first class that fits decides alone. The owner has no read bit in 0044 and is refused,
	// even though the group and everybody else may read.
	EXPECT_EQ(vaccess(VREG, 0044, 10, 20, VREAD, owner, nullptr), 13);
	EXPECT_EQ(vaccess(VREG, 0040, 10, 20, VREAD, member, nullptr), 0);
	EXPECT_EQ(vaccess(VREG, 0004, 10, 20, VREAD, other, nullptr), 0);
	// VADMIN does not depend on the mode: 0777 does not give it to a stranger, and 0000 does not
	// take it from the owner. The refusal is 1, EPERM, not 13.
	EXPECT_EQ(vaccess(VREG, 0777, 10, 20, VADMIN, other, nullptr), 1);
	EXPECT_EQ(vaccess(VREG, 0000, 10, 20, VADMIN, owner, nullptr), 0);
	EXPECT_EQ(vaccess(VREG, 0777, 10, 20, VADMIN, super, &priv), 0);
	EXPECT_EQ(priv, 1);
	EXPECT_EQ(vaccess(VREG, 0644, 10, 20, VEXEC, super, &priv), 0);
	EXPECT_EQ(vaccess(VREG, 0200, 10, 20, VAPPEND, owner, nullptr), 0);
	for (ucred *c : {owner, other, member, super})
		crfree(c);
}

TEST(KernelIo, ChunksFollowSixtyFourKilobyteBoundaries)
{
	std::vector<size_t> chunks;
	// A chunk ends at the next multiple of 65536: 65536 - 65000 = 536 first, then one full 65536,
	// then the remaining 100000 - 536 - 65536 = 33928.
	off_t off = 65000;
	size_t left = 100000;
	while (left > 0) {
		size_t c = vn_rdwr_chunk(off, left);
		chunks.push_back(c);
		off += off_t(c);
		left -= c;
	}
	EXPECT_EQ(chunks, (std::vector<size_t>{536, 65536, 33928}));
}

// Write suspension.

int suspend_sync_result;
// Plays the file system's part in a suspension: a successful sync marks the mount suspended, and a
// failing one leaves the flag alone and hands its error on.
int
suspending_sync(struct mount *mp, int, thread *)
{
	if (suspend_sync_result == 0)
		mp->mnt_kern_flag |= MNTK_SUSPENDED;
	return suspend_sync_result;
}

TEST_F(Core, WriteSuspensionBlocksWritersUntilResumed)
{
	struct mount m{};
	mtx_init(&m.mnt_mtx, "struct mount mtx", nullptr, MTX_DEF);
	vfsops ops{};
	ops.vfs_sync = suspending_sync;
	m.mnt_op = &ops;
	struct mount *mp = &m;
	ASSERT_EQ(vn_start_write(nullptr, &mp, V_WAIT), 0);
	EXPECT_EQ(m.mnt_writeopcount, 1);
	vn_finished_write(mp);
	// V_XSLEEP only waits for a suspension to end and does not count a writer, so no
	// vn_finished_write may follow it.
	EXPECT_EQ(vn_start_write(nullptr, &mp, V_XSLEEP), 0);
	EXPECT_EQ(m.mnt_writeopcount, 0);
	suspend_sync_result = 0;
	EXPECT_EQ(vfs_write_suspend(mp), 0);
	EXPECT_TRUE(m.mnt_kern_flag & MNTK_SUSPENDED);
	EXPECT_EQ(vfs_write_suspend(mp), 0);	// already suspending
	EXPECT_EQ(vn_start_write(nullptr, &mp, V_NOWAIT), 35);
	EXPECT_EQ(vn_start_secondary_write(nullptr, &mp, V_NOWAIT), 35);
	EXPECT_EQ(vn_write_suspend_wait(nullptr, mp, V_NOWAIT), 35);
	vfs_write_resume(mp);
	EXPECT_EQ(m.mnt_kern_flag & (MNTK_SUSPEND | MNTK_SUSPENDED), 0);
	ASSERT_EQ(vn_start_secondary_write(nullptr, &mp, V_NOWAIT), 0);
	vn_finished_secondary_write(mp);
	// A failing sync resumes at once.
	suspend_sync_result = 5;
	EXPECT_EQ(vfs_write_suspend(mp), 5);
	EXPECT_EQ(m.mnt_kern_flag & MNTK_SUSPEND, 0);
	// A vnode whose file system takes no part accounts nothing.
	vnode vn{};
	vnodeops none{};
	none.vop_default = &default_vnodeops;
	vn.v_op = &none;
	// Preset to a real mount so that the null afterwards is seen to come from vn_start_write.
	// vn_finished_write accepts that null, so callers need no test of their own.
	struct mount *got = &m;
	EXPECT_EQ(vn_start_write(&vn, &got, V_WAIT), 0);
	EXPECT_EQ(got, nullptr);
	vn_finished_write(got);
	host_reset_panic();
	bool panicked = false;
	// The writer count is 0, so one more finish would take it below zero. The host build reports a
	// panic as a C++ exception, and its panic state is reset before and after.
	try {
		vn_finished_write(mp);
	} catch (const host_panic &p) {
		panicked = std::string(p.message) == "vn_finished_write: neg cnt";
	}
	host_reset_panic();
	EXPECT_TRUE(panicked);
	mtx_destroy(&m.mnt_mtx);
}

// Verified execution at open.

int ve_state = VERIEXEC_STATE_ACTIVE;
int ve_debug = 0;
bool ve_has_entry;
int ve_token;
// A fingerprint table exists in every case; ve_has_entry decides whether this file is in it.
void *ve_get(uint32_t, uint32_t, uint8_t *has_table)
{
	*has_table = 1;
	return ve_has_entry ? &ve_token : nullptr;
}
// The computed fingerprint starts with 1 and ve_cmp accepts just that, so a file with an entry
// verifies.
int ve_eval(vnode *, void *, thread *, uint64_t, uint8_t *fp) { fp[0] = 1; return 0; }
int ve_cmp(void *, const uint8_t *fp) { return fp[0] == 1 ? 0 : 1; }
vn_veriexec_ops ve_ops = {&ve_state, &ve_debug, ve_get, ve_eval, ve_cmp};

TEST_F(Core, VerifiedExecutionChecksOpens)
{
	memfs_add(rootmp, root(), "prog", VREG);
	vn_veriexec = &ve_ops;
	// On success the vnode is handed back referenced but unlocked, and the caller closes it. The
	// flags are taken by value, so changes made by vn_open stay inside.
	auto open_it = [&](int flags, vnode **vpp) {
		nameidata nd;
		NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "prog", td);
		int error = vn_open(&nd, &flags, 0, -1);
		if (error == 0) {
			NDFREE(&nd, NDF_ONLY_PNBUF);
			(void)VOP_UNLOCK(nd.ni_vp, 0, td);
			*vpp = nd.ni_vp;
		}
		return error;
	};
	vnode *vp = nullptr;
	ve_has_entry = false;
	EXPECT_EQ(open_it(FREAD | O_FINGERPRINTED, &vp), 80);
	// The verdict is cached in the vnode until a fingerprint is loaded.
	ve_has_entry = true;
	EXPECT_EQ(open_it(FREAD | O_FINGERPRINTED, &vp), 80);
	nameidata nd;
	ASSERT_EQ(lookup_path("prog", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(nd.ni_vp->v_fpstatus, FINGERPRINT_NOENTRY);
	// Done by hand what loading a fingerprint would do: the cached verdict is dropped, so the next
	// open evaluates the file again and finds the entry.
	nd.ni_vp->v_fpstatus = FINGERPRINT_INVALID;
	vrele(nd.ni_vp);
	ASSERT_EQ(open_it(FREAD | O_FINGERPRINTED, &vp), 0);
	EXPECT_EQ(vp->v_fpstatus, FINGERPRINT_VALID);
	EXPECT_EQ(vn_close(vp, FREAD, nullptr, td), 0);
	int saved = securelevel;
	// At level 3 a verified file may not be opened for writing. At 2 it may, but the verdict falls
	// back to invalid because the contents can now change.
	securelevel = 3;
	EXPECT_EQ(open_it(FWRITE, &vp), 1);
	securelevel = 2;
	ASSERT_EQ(open_it(FWRITE, &vp), 0);
	EXPECT_EQ(vp->v_fpstatus, FINGERPRINT_INVALID);
	EXPECT_EQ(vn_close(vp, FWRITE, nullptr, td), 0);
	securelevel = saved;
	vn_veriexec = nullptr;
}

// The vnode hash.

TEST_F(Core, HashFindsVnodesPerMountAndSettlesInsertionRaces)
{
	memfs_node *n = memfs_add(rootmp, root(), "h", VREG);
	nameidata nd;
	ASSERT_EQ(lookup_path("h", LOOKUP, 0, &nd), 0);
	vnode *vp = nd.ni_vp;
	vnode *got;
	ASSERT_EQ(vfs_hash_get(rootmp, n->ino, LK_EXCLUSIVE, td, &got, nullptr, nullptr), 0);
	EXPECT_EQ(got, vp);
	vput(got);
	// A second vnode for the same number loses and gets the first.
	vnode *dup;
	// Two threads may both miss in the hash and each build a vnode for one file. Here the loser is
	// built by hand; vfs_hash_insert still returns 0, so a caller must go on with the vnode in
	// got, not its own.
	ASSERT_EQ(getnewvnode("memfs", rootmp, &memfs_vnodeops, &dup), 0);
	dup->v_data = n;
	dup->v_type = VREG;
	ASSERT_EQ(vfs_hash_insert(dup, n->ino, LK_EXCLUSIVE, td, &got, nullptr, nullptr), 0);
	EXPECT_EQ(got, vp);
	vput(got);
	// The same number on another mount is not found.
	struct mount other{};
	// This mount exists only as a key: its different seed keeps equal file numbers apart. A miss
	// is no error; the call returns 0 with a null vnode.
	other.mnt_hashseed = rootmp->mnt_hashseed + 1;
	ASSERT_EQ(vfs_hash_get(&other, n->ino, LK_EXCLUSIVE, td, &got, nullptr, nullptr), 0);
	EXPECT_EQ(got, nullptr);
	vrele(vp);
	// The loser was released: it is reclaimed with the mount.
	EXPECT_EQ(dup->v_usecount, 0);
}

} // namespace
} // namespace kernel
