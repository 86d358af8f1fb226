// A pager's buffer written through an NFS file's strategy, as swap on a
// file of the mount writes: the whole buffer goes out file-synced (the
// buffer carries no dirty range and no one commits it later), a daemon
// writes it with the caller's credential, and a failure is reported on the
// buffer rather than kept for a rewrite.

#include <gtest/gtest.h>
#include <vector>

#include "../vfs/vfs_boot.h"
#include "nfs/nfsproto.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_iod.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/uio.h"

namespace kernel {
namespace {

struct write_call {
	off_t offset;
	int length;
	int iomode;
	bool cred;
};
std::vector<write_call> calls;
int answer;
int completions;

int
fake_writerpc(vnode *, uio *u, ucred *cred, int *iomode, int *)
{
	calls.push_back({u->uio_offset, int(u->uio_resid), *iomode, cred != nullptr});
	if (answer == 0)
		u->uio_resid = 0;
	return answer;
}

const nfs_rpcops_table fake_ops = { nullptr, fake_writerpc, nullptr, nullptr, nullptr,
	nullptr };

void
count_done(buf *)
{
	completions++;
}

class NfsPagerWriteTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_test_boot();
		calls.clear();
		answer = 0;
		completions = 0;
		nm.rpcops = &fake_ops;
		nm.flags = NFSMNT_NFSV3;
		nm.io_queue.tqh_first = nullptr;
		nm.io_queue.tqh_last = &nm.io_queue.tqh_first;
		mnt.mnt_data = &nm;
		np.size = 1 << 20;
		vn.v_type = VREG;
		vn.v_data = &np;
		vn.v_mount = &mnt;
		// Two pages at the file's third and fourth: a swap write.
		bp.b_data = reinterpret_cast<caddr_t>(data);
		bp.b_bcount = bp.b_bufsize = sizeof(data);
		bp.b_blkno = 2 * 4096 / DEV_BSIZE;
		bp.b_iocmd = BIO_WRITE;
		bp.b_vp = &vn;
		bp.b_iodone = count_done;
	}
	void TearDown() override { nfs_iod_uninit(); }
	void strategy()
	{
		vop_strategy_args a{nullptr, &vn, &bp};
		(void)nfs_strategy(&a);
		host_run_threads();
	}
	mount mnt{};
	nfsmount nm{};
	nfsnode np{};
	vnode vn{};
	buf bp{};
	char data[8192] = {};
};

TEST_F(NfsPagerWriteTest, ADaemonWritesTheWholeBufferFileSyncedWithACredential)
{
	bp.b_flags = B_PAGING | B_ASYNC;
	strategy();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].offset, 8192);
	EXPECT_EQ(calls[0].length, 8192);
	EXPECT_EQ(calls[0].iomode, NFSV3WRITE_FILESYNC);
	EXPECT_TRUE(calls[0].cred);
	EXPECT_EQ(completions, 1);
	EXPECT_FALSE(bp.b_ioflags & BIO_ERROR);
	EXPECT_FALSE(bp.b_flags & B_NEEDCOMMIT);
	EXPECT_EQ(bp.b_resid, 0);
}

TEST_F(NfsPagerWriteTest, AFailedWriteIsReportedOnTheBuffer)
{
	for (int error : {EIO, ETIMEDOUT, EINTR}) {
		SCOPED_TRACE(error);
		calls.clear();
		completions = 0;
		answer = error;
		bp.b_flags = B_PAGING;
		bp.b_ioflags = 0;
		bp.b_error = 0;
		bp.b_dirtyoff = bp.b_dirtyend = 0;
		bp.b_iodone = count_done;
		strategy();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].length, 8192);
		EXPECT_EQ(completions, 1);
		EXPECT_TRUE(bp.b_ioflags & BIO_ERROR);
		EXPECT_EQ(bp.b_error, error);
	}
}

} // namespace
} // namespace kernel
