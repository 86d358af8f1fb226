// The first steps every version's setattr shares: what is refused before
// any call, what is left to send, and the local size change undone when
// the server refuses it.

#include <gtest/gtest.h>

#include "nfs_mount_fixture.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"

namespace kernel {
namespace {

class NfsSetattrTest : public NfsMountTest {
protected:
	// A node of type t holding size bytes, locked.
	vnode *node(vtype t, uint64_t size)
	{
		const uint8_t fh[4] = {9, 8, 7, uint8_t(t)};
		nfsnode *np = nullptr;
		EXPECT_EQ(nfs_nget(mp, fh, sizeof(fh), &np), 0);
		vnode *vp = NFSTOV(np);
		vp->v_type = t;
		np->size = np->attr.va_size = size;
		return vp;
	}
};

struct prep_case {
	const char *what;
	vtype type;
	bool rdonly;
	void (*change)(vattr *);
	int error;
	bool done;
	bool sized;
};

const prep_case prep_cases[] = {
	{"file flags", VREG, false, [](vattr *v) { v->va_flags = 1; }, EOPNOTSUPP, false, false},
	{"a mode on a read-only mount", VREG, true, [](vattr *v) { v->va_mode = 0600; }, EROFS,
	    false, false},
	{"a size on a read-only mount", VREG, true, [](vattr *v) { v->va_size = 10; }, EROFS,
	    false, false},
	{"a directory's size", VDIR, false, [](vattr *v) { v->va_size = 0; }, EISDIR, false,
	    false},
	{"a FIFO's size alone", VFIFO, false, [](vattr *v) { v->va_size = 0; }, 0, true, false},
	{"a FIFO's size and mode", VFIFO, false,
	    [](vattr *v) {
		    v->va_size = 0;
		    v->va_mode = 0600;
	    },
	    0, false, false},
	{"a file's mode", VREG, false, [](vattr *v) { v->va_mode = 0600; }, 0, false, false},
	{"a file's size", VREG, false, [](vattr *v) { v->va_size = 5000; }, 0, false, true},
};

TEST_F(NfsSetattrTest, ChecksAndWhatIsLeftToSend)
{
	for (const prep_case &c : prep_cases) {
		SCOPED_TRACE(c.what);
		vnode *vp = node(c.type, 100);
		if (c.rdonly)
			mp->mnt_flag |= MNT_RDONLY;
		vattr va;
		vattr_null(&va);
		c.change(&va);
		nfs_setattr_prep prep;
		EXPECT_EQ(nfs_setattr_begin(vp, &va, td->td_ucred, td, &prep), c.error);
		mp->mnt_flag &= ~MNT_RDONLY;
		if (c.error == 0) {
			EXPECT_EQ(prep.done, c.done);
			EXPECT_EQ(prep.sized, c.sized);
		}
		// Only a file's size change is made here; special files keep
		// theirs and the call is not asked to set one.
		EXPECT_EQ(VTONFS(vp)->size, c.sized ? 5000u : 100u);
		if (c.type == VFIFO && !c.done)
			EXPECT_EQ(va.va_size, uint64_t(VNOVAL));
		vput(vp);
		EXPECT_EQ(vflush(mp, 0, FORCECLOSE, td), 0);
	}
}

TEST_F(NfsSetattrTest, RefusedSizeIsPutBack)
{
	vnode *vp = node(VREG, 100);
	vattr va;
	vattr_null(&va);
	va.va_size = 70000;
	nfs_setattr_prep prep;
	ASSERT_EQ(nfs_setattr_begin(vp, &va, td->td_ucred, td, &prep), 0);
	EXPECT_EQ(prep.old_size, 100u);
	EXPECT_EQ(VTONFS(vp)->attr.va_size, 70000u);
	nfs_setattr_undo(vp, prep);
	EXPECT_EQ(VTONFS(vp)->size, 100u);
	EXPECT_EQ(VTONFS(vp)->attr.va_size, 100u);

	// Nothing to put back when the size was not changed here.
	vattr mode;
	vattr_null(&mode);
	mode.va_mode = 0644;
	ASSERT_EQ(nfs_setattr_begin(vp, &mode, td->td_ucred, td, &prep), 0);
	VTONFS(vp)->size = 42;
	nfs_setattr_undo(vp, prep);
	EXPECT_EQ(VTONFS(vp)->size, 42u);
	vput(vp);
}

} // namespace
} // namespace kernel
