// FIFO vnodes opened as descriptors of process 0: who may open when, what
// reads and writes see as the other side comes and goes, and the ioctl
// and poll rules.

#include "../socket/socket_fixture.h"
#include "fifo_vfs.h"
#include "fs/fifofs/fifo.h"
#include "sys/fcntl.h"
#include "sys/poll.h"
#include "sys/uio.h"

namespace kernel {
namespace {

class FifoTest : public SocketTest {
protected:
	struct vnode *vp = nullptr;

	void SetUp() override
	{
		SocketTest::SetUp();
		vp = fifo_test_vnode(rootmp);
		ASSERT_NE(vp, nullptr);
	}

	void TearDown() override
	{
		EXPECT_EQ(state(), nullptr) << "FIFO state left behind";
		fifo_test_vrele(vp);
		SocketTest::TearDown();
	}

	// Opens the FIFO as a descriptor with flags (FREAD, FWRITE,
	// FNONBLOCK); the descriptor, or minus the error.
	int open_fifo(int flags)
	{
		file *fp;
		int fd;
		if (falloc(td, &fp, &fd) != 0)
			return -EMFILE;
		fp->f_flag = u_int(flags);
		fp->f_vnode = vp;
		fp->f_type = DTYPE_FIFO;
		fifo_test_vref(vp);
		int error = fifo_test_vop_open(vp, flags, td, fd);
		if (error != 0) {
			fifo_test_vrele(vp);
			fdclose(td->td_proc->p_fd, fp, fd, td);
			(void)fdrop(fp, td);
			return -error;
		}
		EXPECT_EQ(fp->f_ops, &fifo_ops_f);
		(void)fdrop(fp, td);
		return fd;
	}

	fifo_state *state() { return fifo_test_state(vp); }

	// A read or write through the descriptor's file operations: the
	// bytes moved, or minus the error.
	int rw(int fd, void *buf, size_t len, uio_rw dir)
	{
		iovec iov = {buf, len};
		uio u = {&iov, 1, 0, int(len), UIO_SYSSPACE, dir, td};
		file *fp = fp_of(fd);
		int error = dir == UIO_READ ? fp->f_ops->fo_read(fp, &u, td->td_ucred, 0, td)
					    : fp->f_ops->fo_write(fp, &u, td->td_ucred, 0, td);
		return error != 0 ? -error : int(len - size_t(u.uio_resid));
	}
	int put(int fd, const char *s, size_t len) { return rw(fd, const_cast<char *>(s), len, UIO_WRITE); }
	int get(int fd, char *buf, size_t len) { return rw(fd, buf, len, UIO_READ); }

	int poll_fd(int fd, int events)
	{
		return fo_poll(fp_of(fd), events, td->td_ucred, td);
	}
};

TEST_F(FifoTest, OpenRulesWithoutTheOtherSide)
{
	// No reader: a non-blocking writer is refused, and leaves no state.
	EXPECT_EQ(open_fifo(FWRITE | FNONBLOCK), -ENXIO);
	EXPECT_EQ(state(), nullptr);
	// A non-blocking reader opens alone and reads end of file.
	int r = open_fifo(FREAD | FNONBLOCK);
	ASSERT_GE(r, 0);
	EXPECT_EQ(state()->fi_readers, 1);
	EXPECT_EQ(state()->fi_writers, 0);
	char buf[8];
	EXPECT_EQ(get(r, buf, sizeof buf), 0);
	// With a reader, the non-blocking writer opens.
	int w = open_fifo(FWRITE | FNONBLOCK);
	ASSERT_GE(w, 0);
	EXPECT_EQ(state()->fi_writers, 1);
	EXPECT_EQ(do_close(w), 0);
	EXPECT_EQ(do_close(r), 0);
}

TEST_F(FifoTest, OpenOutsideADescriptorIsRefused)
{
	EXPECT_EQ(fifo_test_vop_open(vp, FREAD | FNONBLOCK, td, -1), EINVAL);
}

TEST_F(FifoTest, DataThenEndOfFileAfterTheLastWriter)
{
	int r = open_fifo(FREAD | FNONBLOCK);
	int w = open_fifo(FWRITE | FNONBLOCK);
	ASSERT_GE(r, 0);
	ASSERT_GE(w, 0);
	// Open for writing only: nothing readable is reported.
	int n = -1;
	EXPECT_EQ(fo_ioctl(fp_of(w), FIONREAD, &n, td->td_ucred, td), 0);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(put(w, "abcdef", 6), 6);
	EXPECT_EQ(fo_ioctl(fp_of(r), FIONREAD, &n, td->td_ucred, td), 0);
	EXPECT_EQ(n, 6);
	EXPECT_EQ(do_close(w), 0);
	// Buffered data first, then end of file.
	char buf[8] = {};
	EXPECT_EQ(get(r, buf, sizeof buf), 6);
	EXPECT_STREQ(buf, "abcdef");
	EXPECT_EQ(get(r, buf, sizeof buf), 0);
	EXPECT_EQ(do_close(r), 0);
}

TEST_F(FifoTest, WriteAfterTheLastReaderIsABrokenPipe)
{
	int r = open_fifo(FREAD | FNONBLOCK);
	int w = open_fifo(FWRITE | FNONBLOCK);
	ASSERT_GE(w, 0);
	EXPECT_EQ(do_close(r), 0);
	EXPECT_EQ(put(w, "x", 1), -EPIPE);
	EXPECT_EQ(do_close(w), 0);
}

TEST_F(FifoTest, PollIgnoresEndOfFileUnlessAsked)
{
	int r = open_fifo(FREAD | FNONBLOCK);
	ASSERT_GE(r, 0);
	// No writer, no data: not readable, unless end of file counts.
	EXPECT_EQ(poll_fd(r, POLLIN), 0);
	EXPECT_EQ(poll_fd(r, POLLIN | POLLINIGNEOF) & POLLIN, POLLIN);
	int w = open_fifo(FWRITE | FNONBLOCK);
	ASSERT_GE(w, 0);
	EXPECT_EQ(poll_fd(r, POLLIN), 0);
	EXPECT_EQ(poll_fd(w, POLLOUT), POLLOUT);
	// The write side answers no read interest, the read side no write.
	EXPECT_EQ(poll_fd(w, POLLIN), 0);
	EXPECT_EQ(poll_fd(r, POLLOUT), 0);
	EXPECT_EQ(put(w, "y", 1), 1);
	EXPECT_EQ(poll_fd(r, POLLIN | POLLRDNORM), POLLIN | POLLRDNORM);
	EXPECT_EQ(do_close(w), 0);
	EXPECT_EQ(do_close(r), 0);
}

TEST_F(FifoTest, IoctlRules)
{
	int r = open_fifo(FREAD | FNONBLOCK);
	ASSERT_GE(r, 0);
	int on = 1;
	EXPECT_EQ(fo_ioctl(fp_of(r), FIONBIO, &on, td->td_ucred, td), 0);
	EXPECT_EQ(fo_ioctl(fp_of(r), 0x40087468, &on, td->td_ucred, td), ENOTTY);
	EXPECT_EQ(do_close(r), 0);
}

} // namespace
} // namespace kernel
