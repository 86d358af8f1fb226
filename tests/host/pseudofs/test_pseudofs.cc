// The pseudofs framework: the node tree and its file numbers, lookup by
// name and by process id, listings over the process table, reads of
// generated text, writes, links, ioctls, the vnode cache and disabling.

#include "pfs_fixture.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/uio.h"

#include <algorithm>
#include <cstdlib>

namespace kernel {

namespace {

using Strings = std::vector<std::string>;

int nop_init(pfs_fsinfo *, vfsconf *) { return 0; }
// The error has to come back unchanged from pfs_init, with pi_root null.
int fail_init(pfs_fsinfo *, vfsconf *) { return ENXIO; }

// Called inside a try block, so a host_panic thrown by the tree or lock code is reported as a test
// failure with its message.
void tree_body()
{
	vfs_test_boot();
	pfs_fsinfo info = {"treetest", nop_init, nullptr, nullptr, {}, nullptr};
	ASSERT_EQ(pfs_init(&info, nullptr), 0);
	pfs_tree_node *root = info.pi_root;
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(root->pn_type, pfstype_root);
	EXPECT_EQ(root->pn_fileno, 2u);
	// Each new node goes to the head of its parent's list. Creating a, d and p in that order
	// therefore reads back as p, d, a, followed by the two dot entries that came with the
	// directory.
	pfs_tree_node *a = pfs_create_file(root, "a", tpfs_fill_hello, nullptr, nullptr, PFS_RD);
	pfs_tree_node *d = pfs_create_dir(root, "d", nullptr, nullptr, 0);
	pfs_tree_node *pd = pfs_create_dir(root, "p", nullptr, nullptr, PFS_PROCDEP);
	// Only PFS_RD is passed here; the process dependence checked below comes from the parent.
	pfs_tree_node *pf = pfs_create_file(pd, "f", tpfs_fill_hello, nullptr, nullptr, PFS_RD);
	Strings order;
	for (pfs_tree_node *pn = root->pn_nodes; pn != nullptr; pn = pn->pn_next)
		order.push_back(pn->pn_name);
	EXPECT_EQ(order, (Strings{"p", "d", "a", "..", "."}));
	EXPECT_EQ(pd->pn_type, pfstype_procdir);
	EXPECT_TRUE(pf->pn_flags & PFS_PROCDEP) << "children of a process directory depend on it";
	EXPECT_FALSE(a->pn_flags & PFS_PROCDEP);
	EXPECT_EQ(pfs_find_node(root, "d"), d);
	EXPECT_EQ(pfs_find_node(root, "nope"), nullptr);
	// The limit is 23 characters: the 24-character name is refused with a null node, and the one a
	// character shorter is accepted.
	EXPECT_EQ(pfs_create_file(root, "a_name_of_exactly_24_chr", nullptr, nullptr, nullptr, 0),
	    nullptr);
	EXPECT_NE(pfs_create_file(root, "a_name_of_exactly_23_ch", nullptr, nullptr, nullptr, 0),
	    nullptr);

	// Numbers come lazily; "." takes its directory's, ".." its parent's.
	EXPECT_EQ(pf->pn_fileno, 0u);
	pfs_tree_node *ddot = pfs_find_node(d, ".");
	pfs_tree_node *ddotdot = pfs_find_node(d, "..");
	// The number allocator is called with pi_mutex held each time, and the lock is dropped before
	// the results are checked.
	mtx_lock(&info.pi_mutex);
	// Asking for the number of "." makes d get one first. The root holds 2, so d gets at least 3.
	pfs_fileno_alloc(&info, ddot);
	mtx_unlock(&info.pi_mutex);
	EXPECT_GE(d->pn_fileno, 3u);
	EXPECT_EQ(ddot->pn_fileno, d->pn_fileno);
	mtx_lock(&info.pi_mutex);
	pfs_fileno_alloc(&info, ddotdot);
	mtx_unlock(&info.pi_mutex);
	EXPECT_EQ(ddotdot->pn_fileno, 2u);
	mtx_lock(&info.pi_mutex);
	pfs_fileno_alloc(&info, pf);
	mtx_unlock(&info.pi_mutex);
	EXPECT_NE(pf->pn_fileno, 0u);
	EXPECT_NE(pf->pn_fileno, pd->pn_fileno);
	EXPECT_NE(pd->pn_fileno, 0u) << "the parent is numbered first";

	// Destroying p also ends the use of its child f, so neither pointer is touched after this. The
	// rest of the tree goes with pfs_uninit.
	ASSERT_EQ(pfs_destroy(pd), 0);
	EXPECT_EQ(pfs_find_node(root, "p"), nullptr);
	EXPECT_EQ(pfs_uninit(&info, nullptr), 0);
	EXPECT_EQ(info.pi_root, nullptr);
}

TEST(PfsTree, ChildrenAreListedNewestFirstWithDotsLast)
{
	try { tree_body(); } catch (const host_panic &p) { FAIL() << p.message; } catch (const host_machine_stop &s) { FAIL() << s.how; }
}

TEST(PfsTree, FailedInitHookLeavesNoTree)
{
	vfs_test_boot();
	pfs_fsinfo info = {"failtest", fail_init, nullptr, nullptr, {}, nullptr};
	EXPECT_EQ(pfs_init(&info, nullptr), ENXIO);
	EXPECT_EQ(info.pi_root, nullptr);
}

TEST_F(PfsTest, RootListsProcessDirectoriesThenNodesThenDots)
{
	std::vector<dent> ents;
	ASSERT_EQ(readdir("/pfs", &ents), 0);
	// One entry per process, then the rest newest first.
	int nproc = 0;
	// The process list is walked under its shared lock; the count is the number of directories the
	// listing must start with.
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p))
		nproc++;
	sx_sunlock(&allproc_lock);
	// The 8 are six named nodes and the two dot entries. The node called "pid" does not appear
	// under its own name: it is expanded into one directory per process.
	ASSERT_EQ(ents.size(), size_t(nproc) + 8);
	Strings rest;
	for (size_t i = size_t(nproc); i < ents.size(); i++)
		rest.push_back(ents[i].name);
	EXPECT_EQ(rest, (Strings{"other", "sub", "lnk", "ronly", "hello", "big", "..", "."}));
	for (int i = 0; i < nproc; i++) {
		EXPECT_EQ(ents[size_t(i)].type, DT_DIR);
		pid_t pid = atoi(ents[size_t(i)].name.c_str());
		pfs_tree_node *pd = pfs_find_node(tpfs_info.pi_root, "pid");
		// The number combines node and process: if the node had number 3, process 42 would get
		// 300042. Ids stay below 100000, so two processes under one node cannot share a number.
		EXPECT_EQ(ents[size_t(i)].ino, pd->pn_fileno * 100000 + uint32_t(pid));
	}
	EXPECT_EQ(ents[size_t(nproc) + 2].type, DT_LNK);
	EXPECT_EQ(ents[size_t(nproc) + 4].type, DT_REG);
	EXPECT_EQ(ents.back().ino, 2u);
	EXPECT_EQ(ents[ents.size() - 2].ino, 2u) << "the root's parent is the root";
}

TEST_F(PfsTest, DirectoryReadsTakeWholeRecordsOnly)
{
	std::vector<dent> all, from_second, none;
	ASSERT_EQ(readdir("/pfs/sub", &all), 0);
	EXPECT_EQ(all.size(), 3u);	// deep, .., .
	// A record takes 32 bytes. A 31-byte buffer cannot hold one, and an offset of 16 falls inside
	// one; both are refused, as is a negative offset. A zero length is accepted and reads nothing.
	EXPECT_EQ(readdir("/pfs/sub", &none, 0, 31), EINVAL);
	EXPECT_EQ(readdir("/pfs/sub", &none, 16, 64), EINVAL);
	EXPECT_EQ(readdir("/pfs/sub", &none, -32, 64), EINVAL);
	EXPECT_EQ(readdir("/pfs/sub", &none, 0, 0), 0);
	// Offset 32 skips exactly the first of the three records, so two remain and the first of them
	// is all[1].
	ASSERT_EQ(readdir("/pfs/sub", &from_second, 32, 4096), 0);
	ASSERT_EQ(from_second.size(), 2u);
	EXPECT_EQ(from_second[0].name, all[1].name);
	ASSERT_EQ(readdir("/pfs/sub", &none, 32 * 10, 4096), 0);
	EXPECT_TRUE(none.empty()) << "past the end reads nothing";
	EXPECT_EQ(readdir("/pfs/big", &none), ENOTDIR);
}

TEST_F(PfsTest, ReadAtAnOffsetRunsTheFillOnceAndCutsItsText)
{
	std::string s;
	ASSERT_EQ(read_at("/pfs/big", 100, 50, &s), 0);
	EXPECT_EQ(tpfs.fills, 1);
	ASSERT_EQ(s.size(), 50u);
	for (int i = 0; i < 50; i++)
		EXPECT_EQ(s[size_t(i)], 'a' + (100 + i) % 26);
	// The text is 1000 bytes long: a read at 990 gets the last 10, and one at 5000 succeeds with
	// nothing.
	ASSERT_EQ(read_at("/pfs/big", 990, 50, &s), 0);
	EXPECT_EQ(s.size(), 10u) << "fewer when the text is shorter";
	ASSERT_EQ(read_at("/pfs/big", 5000, 50, &s), 0);
	EXPECT_TRUE(s.empty());
	ASSERT_EQ(read_at("/pfs/hello", 0, 100, &s), 0);
	EXPECT_EQ(s, "hello\n");
}

TEST_F(PfsTest, OversizedOrNegativeReadsAreRefused)
{
	std::string s;
	// The bound is on offset plus length. 131062 + 11 is 131073 and is refused, while 131062 + 10
	// is exactly 131072 and passes, though it lies past the end of the text.
	EXPECT_EQ(read_at("/pfs/big", 131072 - 10, 11, &s), EIO);
	EXPECT_EQ(read_at("/pfs/big", 131072 - 10, 10, &s), 0);
	EXPECT_EQ(read_at("/pfs/big", -1, 10, &s), EINVAL);
	EXPECT_EQ(read_at("/pfs/sub", 0, 10, &s), EINVAL) << "a directory is not read";
	// Of the four reads only the accepted one ran the fill, so the refusals come before any text
	// is generated.
	EXPECT_EQ(tpfs.fills, 1);
}

TEST_F(PfsTest, WritesNeedTheWritableFlag)
{
	EXPECT_EQ(write_to("/pfs/ronly", "x"), EBADF);
	ASSERT_EQ(write_to("/pfs/hello", "some words"), 0);
	EXPECT_EQ(tpfs.written, "some words");
}

TEST_F(PfsTest, LinksIoctlsAndRefusedChanges)
{
	vnode *vp;
	// The 0 replaces the default lookup flags, so the link itself is returned and not what it
	// points to.
	ASSERT_EQ(look("/pfs/lnk", &vp, 0), 0);
	EXPECT_EQ(vp->v_type, VLNK);
	char buf[64] = {};
	iovec iov = {buf, sizeof(buf)};
	uio u = kernel_uio(&iov, 0, UIO_READ, td);
	ASSERT_EQ(VOP_READLINK(vp, &u, td->td_ucred), 0);
	EXPECT_STREQ(buf, "the/target");
	vattr va;
	// Marks every attribute as not being set, which leaves the mode as the only requested change.
	vattr_null(&va);
	va.va_mode = 0777;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EOPNOTSUPP);
	vput(vp);

	ASSERT_EQ(look("/pfs/hello", &vp), 0);
	int out = 0;
	EXPECT_EQ(VOP_IOCTL(vp, 0x40047401, &out, 0, td->td_ucred, td), 0);
	EXPECT_EQ(out, 7);
	vput(vp);
	ASSERT_EQ(look("/pfs/big", &vp), 0);
	// The same request answered by hello gets ENOTTY from a node that does not handle it.
	EXPECT_EQ(VOP_IOCTL(vp, 0x40047401, &out, 0, td->td_ucred, td), ENOTTY);
	vput(vp);

	nameidata nd;
	NDINIT(&nd, DELETE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, "/pfs/hello", td);
	// The refusal comes from the lookup for deletion itself, before any remove operation, so there
	// is no vnode to release.
	EXPECT_EQ(namei(&nd), EOPNOTSUPP);
}

TEST_F(PfsTest, AttributesFollowTheNodeType)
{
	struct {
		const char *path;
		vtype type;
		int mode;
	} cases[] = {
		{"/pfs", VDIR, 0555}, {"/pfs/sub", VDIR, 0555}, {"/pfs/big", VREG, 0444},
		{"/pfs/lnk", VLNK, 0444},
	};
	for (auto &c : cases) {
		vnode *vp;
		ASSERT_EQ(look(c.path, &vp, 0), 0) << c.path;
		vattr va;
		ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0) << c.path;
		EXPECT_EQ(va.va_type, c.type) << c.path;
		EXPECT_EQ(va.va_mode, c.mode) << c.path;
		EXPECT_EQ(va.va_uid, 0u);
		// The size is reported as 0 even for files with text, because the text exists only once a
		// read generates it.
		EXPECT_EQ(va.va_size, 0u);
		EXPECT_EQ(va.va_blocksize, 4096);
		EXPECT_EQ(va.va_fsid, uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]));
		vput(vp);
	}
	// A node no listing has reached has no number yet.
	vnode *vp;
	ASSERT_EQ(look("/pfs/other/leaf", &vp), 0);
	vattr va;
	ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
	EXPECT_EQ(va.va_fileid, 0u);
	vput(vp);
}

TEST_F(PfsTest, OneVnodePerNodeAndProcessWhileItLives)
{
	vnode *a, *b;
	ASSERT_EQ(look("/pfs/big", &a), 0);
	int hits = pfs_vncache_hits;
	// Goes through another directory to reach the same node while the first vnode is still held.
	// Each lookup took its own hold, hence the two vput calls.
	ASSERT_EQ(look("/pfs/sub/../big", &b), 0);
	EXPECT_EQ(a, b);
	EXPECT_GT(pfs_vncache_hits, hits);
	vput(b);
	vput(a);
	EXPECT_GE(pfs_vncache_maxentries, pfs_vncache_entries);
	EXPECT_GT(pfs_vncache_entries, 0);
}

TEST_F(PfsTest, ProcessDirectoriesAreNamedByDecimalIds)
{
	pid_t pid = proc0.p_pid;
	char name[32], zeros[32], path[64];
	snprintf(name, sizeof(name), "/pfs/%d", pid);
	snprintf(zeros, sizeof(zeros), "/pfs/000%d", pid);
	vnode *a, *b;
	ASSERT_EQ(look(name, &a), 0);
	vput(a);
	ASSERT_EQ(look(zeros, &b), 0);
	// The first vnode has already been released and only its address is compared: the cache still
	// had it for the second lookup.
	EXPECT_EQ(a, b) << "leading zeros name the same process";
	vput(b);
	// 100000 is beyond the range of process ids and 12x is not a number, so both fail in the
	// lookup. 54321 below is in range, and its absence shows only when attributes are asked for.
	EXPECT_EQ(look_err("/pfs/100000"), ENOENT);
	EXPECT_EQ(look_err("/pfs/12x"), ENOENT);
	// A process that does not exist: the lookup gives a vnode whose
	// attributes fail.
	vnode *ghost;
	ASSERT_EQ(look("/pfs/54321", &ghost), 0);
	vattr va;
	EXPECT_EQ(VOP_GETATTR(ghost, &va, td->td_ucred, td), ENOENT);
	vput(ghost);

	snprintf(path, sizeof(path), "/pfs/%d/who", pid);
	std::string s;
	ASSERT_EQ(read_at(path, 0, 64, &s), 0);
	EXPECT_EQ(s, "pid " + std::to_string(pid) + "\n");
	snprintf(path, sizeof(path), "/pfs/%d", pid);
	Strings listing = names(path);
	EXPECT_EQ(listing, (Strings{"who", "..", "."}));
	// Hiding applies to both paths: the lookup of who fails and the listing drops it.
	tpfs.hide_pid_file = true;
	snprintf(path, sizeof(path), "/pfs/%d/who", pid);
	EXPECT_EQ(read_at(path, 0, 64, &s), ENOENT);
	snprintf(path, sizeof(path), "/pfs/%d", pid);
	EXPECT_EQ(names(path), (Strings{"..", "."}));
}

TEST_F(PfsTest, DisabledNodeDisappearsUntilEnabled)
{
	pfs_tree_node *pn = pfs_find_node(tpfs_info.pi_root, "ronly");
	vnode *vp;
	ASSERT_EQ(look("/pfs/ronly", &vp), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	ASSERT_EQ(pfs_disable(pn), 0);
	EXPECT_TRUE(vp->v_iflag & VI_DOOMED) << "its vnodes die";
	vrele(vp);
	EXPECT_EQ(look_err("/pfs/ronly"), ENOENT);
	// Lists the root by way of a subdirectory and its parent link.
	Strings listing = names("/pfs/sub/..");
	EXPECT_EQ(std::count(listing.begin(), listing.end(), "ronly"), 0);
	ASSERT_EQ(pfs_enable(pn), 0);
	EXPECT_EQ(look_err("/pfs/ronly"), 0);
}

} // namespace

} // namespace kernel
