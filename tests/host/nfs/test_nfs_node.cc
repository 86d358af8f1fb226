// Nodes found by handle through the vnode hash, made once per handle, and
// released when their vnode is recycled.

#include <gtest/gtest.h>
#include <vector>

#include "nfs_mount_fixture.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"

namespace kernel {
namespace {

using NfsNodeTest = NfsMountTest;

TEST_F(NfsNodeTest, OneNodePerHandleLockedAndReferenced)
{
	const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
	nfsnode *na = nullptr, *nb = nullptr, *again = nullptr;
	ASSERT_EQ(nfs_nget(mp, a, sizeof(a), &na), 0);
	vnode *va = NFSTOV(na);
	EXPECT_EQ(VOP_ISLOCKED(va, td), LK_EXCLUSIVE);
	EXPECT_EQ(na->fh_len, 8);
	EXPECT_EQ(na->fh, na->fh_inline);
	EXPECT_EQ(VTONFS(va), na);
	EXPECT_EQ(va->v_op, &nfs_vnodeops);
	(void)VOP_UNLOCK(va, 0, td);

	ASSERT_EQ(nfs_nget(mp, b, sizeof(b), &nb), 0);
	EXPECT_NE(nb, na);
	vput(NFSTOV(nb));

	// The same handle again: the same node, a second reference.
	ASSERT_EQ(nfs_nget(mp, a, sizeof(a), &again), 0);
	EXPECT_EQ(again, na);
	EXPECT_EQ(vrefcnt(va), 2);
	vput(va);
	vrele(va);
}

TEST_F(NfsNodeTest, PrefixOfAHandleIsAnotherNode)
{
	const uint8_t fh[12] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
	nfsnode *whole = nullptr, *part = nullptr;
	ASSERT_EQ(nfs_nget(mp, fh, 12, &whole), 0);
	ASSERT_EQ(nfs_nget(mp, fh, 8, &part), 0);
	EXPECT_NE(whole, part);
	vput(NFSTOV(whole));
	vput(NFSTOV(part));
}

TEST_F(NfsNodeTest, LongHandleOutOfLineAndReclaimed)
{
	std::vector<uint8_t> big(NFSX_FHMAX + 4, 0x5a);
	nfsnode *np = nullptr;
	ASSERT_EQ(nfs_nget(mp, big.data(), int(big.size()), &np), 0);
	EXPECT_NE(np->fh, np->fh_inline);
	EXPECT_EQ(np->fh_len, int16_t(big.size()));
	vnode *vp = NFSTOV(np);
	vput(vp);
	// Recycling frees the node and its handle; a new lookup makes a new node.
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	vgone(vp);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(vp->v_data, nullptr);
	nfsnode *fresh = nullptr;
	ASSERT_EQ(nfs_nget(mp, big.data(), int(big.size()), &fresh), 0);
	EXPECT_NE(NFSTOV(fresh), vp);
	vput(NFSTOV(fresh));
}

int removed;
int
count_remove(sillyrename *)
{
	removed++;
	return 0;
}

TEST_F(NfsNodeTest, InactiveCompletesSillyRenameAndKeepsOnlyModified)
{
	const uint8_t fh[4] = {4, 3, 2, 1};
	const uint8_t dfh[4] = {1, 1, 1, 1};
	nfsnode *np = nullptr, *dnp = nullptr;
	ASSERT_EQ(nfs_nget(mp, dfh, 4, &dnp), 0);
	NFSTOV(dnp)->v_type = VDIR;
	(void)VOP_UNLOCK(NFSTOV(dnp), 0, td);
	ASSERT_EQ(nfs_nget(mp, fh, 4, &np), 0);
	vnode *vp = NFSTOV(np);
	vp->v_type = VREG;
	auto *sp = static_cast<sillyrename *>(malloc(sizeof(sillyrename), M_NFSREQ, M_WAITOK | M_ZERO));
	sp->s_cred = crhold(td->td_ucred);
	sp->s_dvp = NFSTOV(dnp);	// the rename's reference on the directory
	sp->s_removeit = count_remove;
	np->silly_or_cookies.silly = sp;
	np->node_flags = NMODIFIED | NACC | NUPD;
	removed = 0;
	vput(vp);	// the last reference: inactive runs
	EXPECT_EQ(removed, 1);
	EXPECT_EQ(np->silly_or_cookies.silly, nullptr);
	EXPECT_EQ(np->node_flags, NMODIFIED);
}

} // namespace
} // namespace kernel
