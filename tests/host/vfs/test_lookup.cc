// Path-name lookup against memfs: a table of paths with their results and
// error numbers, each checked for leaked references and locks; symbolic
// links and their limits, mount crossing both ways, the create, delete and
// rename forms, bad user addresses, and the name cache.

#include <cstring>
#include <vector>

#include "machine/host_uaccess.h"
#include "vfs_fixture.h"

namespace kernel {

// The test's current directory; null means the root.
vnode *test_cwd;

// Hands out plain pointers and takes no reference for the caller, so a test that sets test_cwd
// must hold its own reference until it clears it again.
void
proc_lookup_dirs(proc *, vnode **cdir, vnode **rdir, vnode **jdir)
{
	*cdir = test_cwd != nullptr ? test_cwd : rootvnode;
	*rdir = rootvnode;
	*jdir = nullptr;
}

namespace {

// Builds the same small tree for each test and supplies the leak check: take snapshot() first,
// release what the lookup returned, then call expect_unchanged().
class Lookup : public VfsTest {
protected:
	memfs_node *a, *b, *file, *f, *link_a, *n255;

	void SetUp() override
	{
		VfsTest::SetUp();
		test_cwd = nullptr;
		a = memfs_add(rootmp, root(), "a", VDIR);
		b = memfs_add(rootmp, a, "b", VDIR);
		file = memfs_add(rootmp, b, "file", VREG);
		f = memfs_add(rootmp, root(), "f", VREG);
		link_a = memfs_add(rootmp, root(), "link_a", VLNK, "a");
		memfs_add(rootmp, root(), "link_f", VLNK, "/f");
		memfs_add(rootmp, root(), "loop1", VLNK, "loop2");
		memfs_add(rootmp, root(), "loop2", VLNK, "loop1");
		// An empty link text is a legal node here; following it must end in ENOENT, not in the
		// directory that holds the link.
		memfs_add(rootmp, root(), "empty", VLNK, "");
		// s0 -> s1 -> ... -> s31 -> f: 32 links; t -> s0: 33.
		for (int i = 0; i < 32; i++)
			memfs_add(rootmp, root(), "s" + std::to_string(i), VLNK,
			    i == 31 ? "f" : "s" + std::to_string(i + 1));
		memfs_add(rootmp, root(), "t", VLNK, "s0");
		// 255 characters is the longest component the table expects to work; the same name with
		// 256 gives ENAMETOOLONG.
		n255 = memfs_add(rootmp, root(), std::string(255, 'n'), VREG);
		// A link whose text plus the rest of the path needs 1024 bytes.
		memfs_add(rootmp, root(), "long", VLNK, std::string(1024 - 3, 'x'));
	}

	void TearDown() override
	{
		// The pointer is a global and an ASSERT can leave a test before its own reset, so it is
		// cleared here as well.
		test_cwd = nullptr;
		VfsTest::TearDown();
	}

	// Use counts of every vnode of the root mount, and the thread's locks.
	std::vector<std::pair<vnode *, int>> snapshot()
	{
		std::vector<std::pair<vnode *, int>> s;
		for (vnode *vp = rootmp->mnt_vnodelist_first; vp != nullptr;
		    vp = vp->v_mntlink.tqe_next)
			s.push_back({vp, vp->v_usecount});
		// The thread's lock count travels as a last pair with a null vnode. It must stay last
		// because expect_unchanged() reads it with back(), and null matches no vnode on the list.
		s.push_back({nullptr, td->td_locks});
		return s;
	}

	// Every vnode that existed before still has its use count, new ones
	// have none, and no lock is held.
	void expect_unchanged(const std::vector<std::pair<vnode *, int>> &before, const char *path)
	{
		// Walks the present list and uses the saved pointers only for comparison, so a vnode that
		// has since left the list is never dereferenced.
		for (vnode *vp = rootmp->mnt_vnodelist_first; vp != nullptr;
		    vp = vp->v_mntlink.tqe_next) {
			int want = 0;
			for (auto &e : before)
				if (e.first == vp)
					want = e.second;
			EXPECT_EQ(vp->v_usecount, want) << path << ": vnode of "
			    << (vp->v_data ? memfs_node_of(vp)->ino : 0);
			EXPECT_EQ(lockcount(vp->v_vnlock), 0) << path << ": vnode left locked";
		}
		EXPECT_EQ(td->td_locks, before.back().second) << path;
	}
};

// One row of the table. A result of "-" goes with failures and also with a successful create,
// where the name does not exist and no leaf comes back.
struct path_case {
	std::string path;
	u_long op;
	u_long flags;
	int error;
	const char *result;	// node name the result must be; "-" for none
};

TEST_F(Lookup, PathTable)
{
	// 511 times "./" is 1022 characters and the "f" makes 1023, which with the ending null fills
	// 1024 bytes. The leading slash of p1024 adds the one byte too many.
	std::string p1023 = std::string();
	for (int i = 0; i < 511; i++)
		p1023 += "./";
	p1023 += "f";
	ASSERT_EQ(p1023.size(), 1023u);
	std::string p1024 = "/" + p1023;
	// Rows share one tree, and lookups with CREATE, DELETE or RENAME only prepare the operation,
	// so "newfile" stays absent and "f" stays present for later rows. FOLLOW matters only for a
	// link in last place: "link_f" alone yields the link, while "link_a/b/file" and "link_a/" go
	// through it without the flag.
	const path_case cases[] = {
		{"/", LOOKUP, 0, 0, "root"},
		{"/", CREATE, LOCKPARENT, EISDIR, "-"},
		{".", LOOKUP, 0, 0, "root"},
		{"..", LOOKUP, 0, 0, "root"},
		{"/..", LOOKUP, 0, 0, "root"},
		{"/a/b/../b/./file", LOOKUP, 0, 0, "file"},
		{"//a///b//file", LOOKUP, 0, 0, "file"},
		{"a/b/", LOOKUP, 0, 0, "b"},
		{"a/b//", LOOKUP, 0, 0, "b"},
		{"a/b/file/", LOOKUP, 0, ENOTDIR, "-"},
		{"f/x", LOOKUP, 0, ENOTDIR, "-"},
		{"nope", LOOKUP, 0, ENOENT, "-"},
		{"a/nope/x", LOOKUP, 0, ENOENT, "-"},
		{"", LOOKUP, 0, ENOENT, "-"},
		{"link_a/b/file", LOOKUP, 0, 0, "file"},
		{"link_f", LOOKUP, 0, 0, "link_f"},
		{"link_f", LOOKUP, FOLLOW, 0, "f"},
		{"link_a/", LOOKUP, 0, 0, "a"},
		{"loop1", LOOKUP, FOLLOW, 62 /* ELOOP */, "-"},
		{"loop1/x", LOOKUP, 0, 62 /* ELOOP */, "-"},
		{"s0", LOOKUP, FOLLOW, 0, "f"},
		{"t", LOOKUP, FOLLOW, 62 /* ELOOP */, "-"},
		{"empty", LOOKUP, FOLLOW, ENOENT, "-"},
		{"long/y", LOOKUP, 0, 63 /* ENAMETOOLONG */, "-"},
		{std::string(255, 'n'), LOOKUP, 0, 0, "n255"},
		{std::string(256, 'n'), LOOKUP, 0, 63 /* ENAMETOOLONG */, "-"},
		{p1023, LOOKUP, 0, 0, "f"},
		{p1024, LOOKUP, 0, 63 /* ENAMETOOLONG */, "-"},
		{"newfile", CREATE, LOCKPARENT, 0, "-"},
		{"newdir/", CREATE, LOCKPARENT | WILLBEDIR, 0, "-"},
		{"newdir/", CREATE, LOCKPARENT, ENOENT, "-"},
		{"newfile", CREATE, LOCKPARENT | RDONLY, EROFS, "-"},
		{"f", DELETE, LOCKPARENT | LOCKLEAF | RDONLY, EROFS, "-"},
		{"f", RENAME, WANTPARENT | RDONLY, EROFS, "-"},
		{"a/..", DELETE, LOCKPARENT | LOCKLEAF, EINVAL, "-"},
		{"a/..", RENAME, WANTPARENT, EINVAL, "-"},
		{"f", DELETE, LOCKPARENT | LOCKLEAF, 0, "f"},
		{"a/b/file", LOOKUP, LOCKLEAF | LOCKPARENT, 0, "file"},
		{"a/b/file", LOOKUP, WANTPARENT, 0, "file"},
		{".", LOOKUP, LOCKLEAF | LOCKPARENT, 0, "root"},
		// A final "." (or ".." at the root) gives the parent as the
		// leaf: one vnode, one lock (the leaf's), two references.
		{"a/b/.", DELETE, LOCKPARENT | LOCKLEAF, 0, "b"},
		{"a/.", CREATE, LOCKPARENT, 0, "a"},
		{"a/.", CREATE, LOCKPARENT | LOCKLEAF, 0, "a"},
		{"a/.", RENAME, LOCKPARENT | LOCKLEAF, 0, "a"},
		{"a/.", DELETE, WANTPARENT, 0, "a"},
		{"..", CREATE, LOCKPARENT, 0, "root"},
		{"a/..", CREATE, LOCKPARENT | LOCKLEAF, 0, "root"},
	};
	// Maps a result name to its node; a name not listed here gives null and so cannot match a
	// found vnode.
	auto node_named = [&](const char *n) -> memfs_node * {
		std::string s = n;
		if (s == "root") return root();
		if (s == "file") return file;
		if (s == "b") return b;
		if (s == "a") return a;
		if (s == "f") return f;
		if (s == "n255") return n255;
		if (s == "link_f") return root()->entries["link_f"];
		return nullptr;
	};
	for (const auto &c : cases) {
		// Taken anew for each row, because earlier rows may have added vnodes to the mount's list.
		auto before = snapshot();
		nameidata nd;
		int error = lookup_path(c.path.c_str(), c.op, c.flags, &nd);
		EXPECT_EQ(error, c.error) << c.path.substr(0, 60);
		// A failed lookup must leave the caller nothing to release: no leaf, no path buffer, and
		// counts as before. That is why this branch skips the release code below.
		if (error != 0) {
			EXPECT_EQ(nd.ni_vp, nullptr) << c.path.substr(0, 60);
			EXPECT_EQ(nd.ni_cnd.cn_flags & HASBUF, 0u);
			expect_unchanged(before, c.path.substr(0, 60).c_str());
			continue;
		}
		if (std::string(c.result) == "-") {
			EXPECT_EQ(nd.ni_vp, nullptr) << c.path;
		} else {
			ASSERT_NE(nd.ni_vp, nullptr) << c.path;
			EXPECT_EQ(memfs_node_of(nd.ni_vp), node_named(c.result)) << c.path;
			// The leaf is locked exactly when LOCKLEAF was asked for. "a/." with CREATE and
			// LOCKPARENT alone therefore expects an unlocked vnode, although parent and leaf are
			// the same.
			EXPECT_EQ(lockcount(nd.ni_vp->v_vnlock) != 0, (c.flags & LOCKLEAF) != 0)
			    << c.path;
		}
		if (c.flags & (LOCKPARENT | WANTPARENT)) {
			ASSERT_NE(nd.ni_dvp, nullptr) << c.path;
		} else {
			EXPECT_EQ(nd.ni_dvp, nullptr) << c.path;
		}
		// The trailing slash of "newdir/" must be gone from the last component, since the name is
		// compared as a whole string.
		if (c.flags & WILLBEDIR)
			EXPECT_EQ(std::string(nd.ni_cnd.cn_nameptr), "newdir");
		// A create keeps its parent locked; release everything.
		if (nd.ni_vp == nullptr && nd.ni_dvp != nullptr) {
			// The release must match the lock state: vput unlocks and drops the reference, vrele
			// only drops the reference.
			if (c.flags & LOCKPARENT)
				vput(nd.ni_dvp);
			else
				vrele(nd.ni_dvp);
		} else {
			NDFREE(&nd, 0);
		}
		expect_unchanged(before, c.path.substr(0, 60).c_str());
	}
}

TEST_F(Lookup, UserPathOutsideUserMemoryFaults)
{
	static char window[64] = "a/b/file";
	// The window stands in for user memory starting at address 0, so a null pointer is a good user
	// address in this test.
	host_set_user_window(window, sizeof(window));
	auto before = snapshot();
	nameidata nd;
	NDINIT(&nd, LOOKUP, LOCKLEAF, UIO_USERSPACE, reinterpret_cast<const char *>(0), td);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(memfs_node_of(nd.ni_vp), file);
	NDFREE(&nd, 0);
	// 4096 lies beyond the 64 bytes of the window, so copying in the path must fail.
	NDINIT(&nd, LOOKUP, LOCKLEAF, UIO_USERSPACE, reinterpret_cast<const char *>(4096), td);
	EXPECT_EQ(namei(&nd), EFAULT);
	EXPECT_EQ(nd.ni_vp, nullptr);
	host_clear_user_window();
	expect_unchanged(before, "fault");
}

TEST_F(Lookup, CurrentDirectoryAndDotDotAtTheRoot)
{
	nameidata nd;
	ASSERT_EQ(lookup_path("a/b", LOOKUP, 0, &nd), 0);
	// Borrows the reference held in nd, which is why the later lookups use nd2 and nd is released
	// only after test_cwd is cleared.
	test_cwd = nd.ni_vp;
	nameidata nd2;
	ASSERT_EQ(lookup_path("file", LOOKUP, 0, &nd2), 0);
	EXPECT_EQ(memfs_node_of(nd2.ni_vp), file);
	vrele(nd2.ni_vp);
	// Two of the ".." steps climb from /a/b to the root; the other two must stay there before "f"
	// is looked up.
	ASSERT_EQ(lookup_path("../../../../f", LOOKUP, 0, &nd2), 0);
	EXPECT_EQ(memfs_node_of(nd2.ni_vp), f);
	vrele(nd2.ni_vp);
	char cwd[64];
	ASSERT_EQ(kern___getcwd(td, cwd, UIO_SYSSPACE, sizeof(cwd)), 0);
	EXPECT_STREQ(cwd, "/a/b");
	// One byte cannot hold even "/" and its null. Four bytes can, but "/a/b" needs five, hence the
	// different error below.
	EXPECT_EQ(kern___getcwd(td, cwd, UIO_SYSSPACE, 1), EINVAL);
	EXPECT_EQ(kern___getcwd(td, cwd, UIO_SYSSPACE, 4), ENOMEM);
	test_cwd = nullptr;
	vrele(nd.ni_vp);
}

TEST_F(Lookup, NameCacheServesRepeatedAndMissingNames)
{
	memfs_mount *fs = memfs_of(rootmp);
	nameidata nd;
	ASSERT_EQ(lookup_path("a/b/file", LOOKUP, 0, &nd), 0);
	vrele(nd.ni_vp);
	int after_first = fs->lookups;
	u_long hits = numposhits;
	ASSERT_EQ(lookup_path("a/b/file", LOOKUP, 0, &nd), 0);
	vrele(nd.ni_vp);
	EXPECT_EQ(fs->lookups, after_first);
	// One hit each for "a", "b" and "file".
	EXPECT_EQ(numposhits, hits + 3);

	// Negative entries may make up one part in ncnegfactor; allow many.
	int factor = ncnegfactor;
	ncnegfactor = 1;
	EXPECT_EQ(lookup_path("a/ghost", LOOKUP, 0, &nd), ENOENT);
	int after_miss = fs->lookups;
	u_long neg = numneghits;
	EXPECT_EQ(lookup_path("a/ghost", LOOKUP, 0, &nd), ENOENT);
	EXPECT_EQ(fs->lookups, after_miss);
	// Only "ghost" counts as a negative hit; "a" is found.
	EXPECT_EQ(numneghits, neg + 1);
	// A create removes the negative entry and asks the file system.
	EXPECT_EQ(lookup_path("a/ghost", CREATE, LOCKPARENT, &nd), 0);
	EXPECT_EQ(nd.ni_vp, nullptr);
	EXPECT_EQ(fs->lookups, after_miss + 1);
	vput(nd.ni_dvp);
	// The factor is a global that outlives the test. The checks since it was changed are all
	// EXPECTs, so a failure there still reaches this line.
	ncnegfactor = factor;

	// Purging a vnode drops its entries; the next lookup asks again.
	vnode *fv = vn_of(file);
	ASSERT_NE(fv, nullptr);
	cache_purge(fv);
	vrele(fv);
	int before = fs->lookups;
	ASSERT_EQ(lookup_path("a/b/file", LOOKUP, 0, &nd), 0);
	vrele(nd.ni_vp);
	// Just one call, because the entries for "a" and "b" survive the purge of "file".
	EXPECT_EQ(fs->lookups, before + 1);
}

TEST_F(Lookup, MountCrossingBothWays)
{
	ASSERT_EQ(kernel_vmount(0, "fstype", "memfs", "fspath", "/a", nullptr), 0);
	struct mount *mp = mountlist.last();
	ASSERT_NE(mp, rootmp);
	EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/a");
	EXPECT_TRUE(mp->mnt_flag & MNT_NOATIME);
	memfs_node *inner = memfs_add(mp, memfs_of(mp)->root, "inner", VREG);

	nameidata nd;
	ASSERT_EQ(lookup_path("/a", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(nd.ni_vp->v_mount, mp);
	EXPECT_TRUE(nd.ni_vp->v_vflag & VV_ROOT);
	vrele(nd.ni_vp);
	ASSERT_EQ(lookup_path("/a/inner", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(memfs_node_of(nd.ni_vp), inner);
	vrele(nd.ni_vp);
	// The mounted root covers the old directory, so its child "b" is out of reach until the
	// unmount.
	EXPECT_EQ(lookup_path("/a/b", LOOKUP, 0, &nd), ENOENT);
	// From the mounted root, ".." must step down to the covered "a" first and then to its parent,
	// where "f" lives.
	ASSERT_EQ(lookup_path("/a/../f", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(memfs_node_of(nd.ni_vp), f);
	vrele(nd.ni_vp);
	ASSERT_EQ(lookup_path("/a/..", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(nd.ni_vp, rootvnode);
	vrele(nd.ni_vp);
	// With NOCROSSMOUNT the lookup stops at the covered directory itself.
	ASSERT_EQ(lookup_path("/a", LOOKUP, NOCROSSMOUNT, &nd), 0);
	EXPECT_EQ(memfs_node_of(nd.ni_vp), a);
	vrele(nd.ni_vp);

	// A busy file system is not unmounted without force.
	ASSERT_EQ(lookup_path("/a/inner", LOOKUP, 0, &nd), 0);
	// The reference on "inner" keeps the mount busy. The refused unmount must leave mp on the
	// list, and the second try succeeds once that reference is dropped.
	EXPECT_EQ(dounmount(mp, 0, td), EBUSY);
	EXPECT_EQ(mountlist.last(), mp);
	vrele(nd.ni_vp);
	EXPECT_EQ(dounmount(mp, 0, td), 0);
	// The earlier ENOENT for "b" belonged to the mounted root and must not answer for the
	// uncovered directory.
	ASSERT_EQ(lookup_path("/a/b", LOOKUP, 0, &nd), 0);
	EXPECT_EQ(memfs_node_of(nd.ni_vp), b);
	vrele(nd.ni_vp);
}

TEST_F(Lookup, RelookupRepeatsTheLastStep)
{
	nameidata nd;
	ASSERT_EQ(lookup_path("a/b/file", DELETE, WANTPARENT | SAVESTART, &nd), 0);
	vnode *dvp = nd.ni_dvp;
	vnode *vp = nd.ni_vp;
	// From here vp serves only for the pointer comparison below; the relookup brings its own
	// reference.
	vrele(vp);
	nd.ni_cnd.cn_flags &= ~SAVESTART;
	vnode *again;
	// The first lookup returned the parent referenced but unlocked. With these flags the relookup
	// returns both vnodes locked, so both are released with vput.
	nd.ni_cnd.cn_flags |= LOCKLEAF | LOCKPARENT;
	ASSERT_EQ(relookup(dvp, &again, &nd.ni_cnd), 0);
	EXPECT_EQ(again, vp);
	vput(again);
	vput(dvp);
	// SAVESTART left a separate reference on the start directory, which needs its own release.
	vrele(nd.ni_startdir);
	// The vnodes are already released by hand, so only the path buffer may be freed here; a full
	// NDFREE could drop them twice.
	NDFREE(&nd, NDF_ONLY_PNBUF);
}

} // namespace
} // namespace kernel
