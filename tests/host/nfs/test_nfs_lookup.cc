// The node a lookup reply names, shared by every version's lookup: the
// directory itself for its own handle, also where the server answers ".."
// with it (its root's parent), else the handle's node, the directory
// locked again after a "..".

#include <gtest/gtest.h>

#include "nfs_mount_fixture.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"

namespace kernel {
namespace {

using NfsLookupNodeTest = NfsMountTest;

TEST_F(NfsLookupNodeTest, TheDirectorysOwnHandleGivesTheDirectoryAlsoForDotDot)
{
	const uint8_t dir[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 9};
	nfsnode *dnp = nullptr;
	ASSERT_EQ(nfs_nget(mp, dir, sizeof(dir), &dnp), 0);
	vnode *dvp = NFSTOV(dnp);
	dvp->v_type = VDIR;
	struct {
		const char *what;
		const uint8_t *fh;
		bool dotdot;
		bool itself;
	} cases[] = {
	    {"own handle", dir, false, true},
	    {"own handle for \"..\"", dir, true, true},
	    {"another handle", other, false, false},
	    {"another handle for \"..\"", other, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const int refs = vrefcnt(dvp);
		vnode *vp = nullptr;
		ASSERT_EQ(nfs_lookup_node(dvp, c.fh, 8, c.dotdot, td, &vp), 0);
		ASSERT_NE(vp, nullptr);
		EXPECT_EQ(vp == dvp, c.itself);
		EXPECT_EQ(VOP_ISLOCKED(dvp, td), LK_EXCLUSIVE);
		EXPECT_EQ(VOP_ISLOCKED(vp, td), LK_EXCLUSIVE);
		if (c.itself)
			EXPECT_EQ(vrefcnt(dvp), refs + 1);
		nfs_release_found(dvp, vp);
		EXPECT_EQ(vrefcnt(dvp), refs);
	}
	vput(dvp);
}

} // namespace
} // namespace kernel
