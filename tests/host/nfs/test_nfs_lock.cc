// The lock channel: range checks, the request the daemon reads (every
// byte without meaning cleared), the device's transfer sizes, one opener,
// and the answers that are taken or refused.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host_sched.h"
#include "nfsclient/nfs_lock.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"

using namespace kernel;

namespace {

struct flock
lk(int64_t start, int64_t len, short whence, short type = F_WRLCK)
{
	struct flock f = {};
	f.l_start = start;
	f.l_len = len;
	f.l_whence = whence;
	f.l_type = type;
	return f;
}

TEST(NfsLockRange, Checks)
{
	constexpr int64_t MAX = int64_t(~uint64_t(0) >> 1);
	struct {
		struct flock fl;
		uint64_t size;
		int want;
	} cases[] = {
		{lk(0, 0, 0), 0, 0},
		{lk(-1, 10, 0), 0, EINVAL},
		{lk(0, -5, 0), 0, EINVAL},
		{lk(10, -5, 0), 0, 0},
		{lk(10, -11, 0), 0, EINVAL},
		{lk(1, MAX, 0), 0, 0},		// its last byte is the largest offset
		{lk(2, MAX, 0), 0, EOVERFLOW},
		{lk(0, MAX, 0), 0, 0},
		{lk(0, 10, 3), 0, EINVAL},
		// From the end of a 100-byte file: where the range falls counts.
		{lk(-10, 5, 2), 100, 0},
		{lk(-101, 5, 2), 100, EINVAL},
		{lk(0, -100, 2), 100, 0},
		{lk(0, -101, 2), 100, EINVAL},
		{lk(MAX - 50, 10, 2), 100, EOVERFLOW},
		{lk(0, MAX, 2), 100, EOVERFLOW},
	};
	for (auto &c : cases)
		EXPECT_EQ(nfs_lock_range_check(&c.fl, c.size), c.want)
		    << c.fl.l_start << " " << c.fl.l_len << " " << c.fl.l_whence;
}

struct NfsLockTest : ::testing::Test {
	mount mnt = {};
	nfsmount nm = {};
	vnode vn = {};
	nfsnode node = {};
	uint8_t addr[128];
	struct flock fl = {};
	vop_advlock_args ap = {};

	void SetUp() override
	{
		host_kernel_init();
		nfslock_init();
		nfslock_close_channel();
		// A server address of 16 bytes with bytes behind it that must not
		// travel, and a handle of 20 in a buffer of more.
		memset(addr, 0xaa, sizeof addr);
		addr[0] = 16;
		addr[1] = AF_INET;
		nm.server_addr = reinterpret_cast<sockaddr *>(addr);
		nm.flags = NFSMNT_NFSV3;
		mnt.mnt_data = &nm;
		vn.v_mount = &mnt;
		vn.v_data = &node;
		memset(node.fh_inline, 0xbb, sizeof node.fh_inline);
		for (int i = 0; i < 20; i++)
			node.fh_inline[i] = uint8_t(i + 1);
		node.fh = node.fh_inline;
		node.fh_len = 20;
		fl = lk(100, 10, 0, F_UNLCK);
		ap.a_vp = &vn;
		ap.a_op = F_UNLCK;
		ap.a_fl = &fl;
		ap.a_flags = F_WAIT;
	}
	void TearDown() override { nfslock_close_channel(); }
	int read(nfslock_request *r, int size = sizeof(nfslock_request))
	{
		iovec iov = {r, size_t(size)};
		uio u = {&iov, 1, 0, size, UIO_SYSSPACE, UIO_READ, curthread};
		return nfslock_read_request(&u);
	}
	int answer(nfslock_answer a, int size = sizeof(nfslock_answer))
	{
		iovec iov = {&a, size_t(size)};
		uio u = {&iov, 1, 0, size, UIO_SYSSPACE, UIO_WRITE, curthread};
		return nfslock_write_answer(&u, curthread);
	}
};

TEST_F(NfsLockTest, NoDaemonNoLocks)
{
	EXPECT_EQ(nfs_dolock(&ap), EOPNOTSUPP);
}

TEST_F(NfsLockTest, RequestCarriesOnlyWhatMeans)
{
	ASSERT_EQ(nfslock_open_channel(), 0);
	EXPECT_EQ(nfslock_open_channel(), EOPNOTSUPP);	// one daemon at a time
	ASSERT_EQ(nfs_dolock(&ap), 0);	// an unlock is not waited for
	nfslock_request r;
	memset(&r, 0x5c, sizeof r);
	EXPECT_EQ(read(&r, 403), EOPNOTSUPP);
	ASSERT_EQ(read(&r), 0);
	EXPECT_EQ(r.lm_version, 3);
	EXPECT_EQ(r.lm_pid, curthread->td_proc->p_pid);
	EXPECT_EQ(r.lm_msg_seq, curthread->td_proc->p_nlminfo->msg_seq);
	EXPECT_EQ(r.lm_fl.l_start, 100);
	EXPECT_EQ(r.lm_fl.l_type, F_UNLCK);
	EXPECT_EQ(r.lm_wait, 0x10);
	EXPECT_EQ(r.lm_getlk, 0);
	EXPECT_EQ(r.lm_nfsv3, 0x200);
	EXPECT_EQ(r.lm_fh_len, 20);
	for (uint8_t b : r.lm_link)
		EXPECT_EQ(b, 0);
	EXPECT_EQ(r.lm_addr[0], 16);
	for (int i = 16; i < 128; i++)
		ASSERT_EQ(r.lm_addr[i], 0) << i;
	EXPECT_EQ(r.lm_fh[19], 20);
	for (int i = 20; i < 128; i++)
		ASSERT_EQ(r.lm_fh[i], 0) << i;
	EXPECT_EQ(r.lm_cred.cr_version, 0u);
	EXPECT_EQ(r.lm_cred.cr_spare, 0u);

	// Version 2 sends 32 bytes of handle.
	nm.flags = 0;
	node.fh_len = 32;
	ASSERT_EQ(nfs_dolock(&ap), 0);
	ASSERT_EQ(read(&r), 0);
	EXPECT_EQ(r.lm_nfsv3, 0);
	EXPECT_EQ(r.lm_fh_len, 32);
}

TEST_F(NfsLockTest, AnswersAreMatchedToTheOutstandingRequest)
{
	ASSERT_EQ(nfslock_open_channel(), 0);
	ASSERT_EQ(nfs_dolock(&ap), 0);
	nfslock_request r;
	ASSERT_EQ(read(&r), 0);
	nlminfo *nl = curthread->td_proc->p_nlminfo;
	ASSERT_NE(nl, nullptr);
	nfslock_answer a = {};
	a.la_vers = LOCKD_ANS_VERSION;
	a.la_pid = r.lm_pid;
	a.la_pid_start = r.lm_pid_start;
	a.la_msg_seq = r.lm_msg_seq;
	a.la_errno = EAGAIN;
	EXPECT_EQ(answer(a, 31), EOPNOTSUPP);
	nfslock_answer wrong = a;
	wrong.la_vers = 2;
	EXPECT_EQ(answer(wrong), EINVAL);
	wrong = a;
	wrong.la_msg_seq = r.lm_msg_seq - 1;	// an older request's
	EXPECT_EQ(answer(wrong), EPIPE);
	wrong = a;
	wrong.la_pid_start.tv_usec += 1;	// another process with the pid
	EXPECT_EQ(answer(wrong), EPIPE);
	wrong = a;
	wrong.la_pid = 99999;
	EXPECT_EQ(answer(wrong), ESRCH);
	EXPECT_EQ(nl->retcode, 0);
	ASSERT_EQ(answer(a), 0);
	EXPECT_EQ(nl->retcode, EAGAIN);
	a.la_msg_seq = -1;	// matches whatever is outstanding
	a.la_errno = 0;
	a.la_set_getlk_pid = 1;
	a.la_getlk_pid = 42;
	ASSERT_EQ(answer(a), 0);
	EXPECT_EQ(nl->getlk_pid, 42);
}

TEST_F(NfsLockTest, BadRangesQueueNothing)
{
	ASSERT_EQ(nfslock_open_channel(), 0);
	fl = lk(-1, 10, 0, F_UNLCK);
	EXPECT_EQ(nfs_dolock(&ap), EINVAL);
	node.size = 10;
	fl = lk(-20, 5, 2, F_UNLCK);
	EXPECT_EQ(nfs_dolock(&ap), EINVAL);
	// Nothing queued: a read of the empty queue would sleep, so close and
	// reopen to see the queue dropped and still empty.
	nfslock_close_channel();
	ASSERT_EQ(nfslock_open_channel(), 0);
	fl = lk(-5, 5, 2, F_UNLCK);
	ASSERT_EQ(nfs_dolock(&ap), 0);
	nfslock_request r;
	ASSERT_EQ(read(&r), 0);
	EXPECT_EQ(r.lm_fl.l_start, -5);
	EXPECT_EQ(r.lm_fl.l_whence, 2);
}

} // namespace
