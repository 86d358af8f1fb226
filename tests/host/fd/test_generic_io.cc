// The generic calls over the test file type: zero-length reads, partial
// writes, EPIPE and SIGPIPE, positioned I/O, the ioctl command word, and
// select and poll scans with their bounds.

#include "../signal/sig_catch.h"
#include "fd_fixture.h"
#include "sys/filio.h"
#include "sys/generic_io.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

class GenericIoTest : public FdTest {};


} // namespace

TEST_F(GenericIoTest, ReadAndWriteReachTheObject)
{
	test_object &o = object();
	int fd = open_test(&o);
	char buf[8] = "abcdefg";
	write_args wa = {fd, host_user_ptr(buf), 7};
	ASSERT_EQ(write(&thread0, &wa), 0);
	EXPECT_EQ(thread0.td_retval[0], 7);
	char back[8] = {};
	read_args ra = {fd, host_user_ptr(back), sizeof(back)};
	ASSERT_EQ(read(&thread0, &ra), 0);
	// Eight bytes were asked for, but the count is what the object held.
	EXPECT_EQ(thread0.td_retval[0], 7);
	EXPECT_STREQ(back, "abcdefg");

	ra.nbyte = 0;
	EXPECT_EQ(read(&thread0, &ra), 0);
	EXPECT_EQ(o.reads, 1);	// a zero-length read never reaches the object
	wa.nbyte = 0;
	EXPECT_EQ(write(&thread0, &wa), 0);
	EXPECT_EQ(o.writes, 2);	// a zero-length write does
	// One more than the largest signed 32-bit value, so the length is refused before any transfer.
	ra.nbyte = 0x80000000u;
	EXPECT_EQ(read(&thread0, &ra), EINVAL);
	// The object needs data to hand over, or the read would not get as far as copying to the bad
	// address.
	o.len = 7;
	ra = {fd, host_user_ptr(reinterpret_cast<void *>(0x10)), 4};
	EXPECT_EQ(read(&thread0, &ra), EFAULT);
}

TEST_F(GenericIoTest, AccessModeErrors)
{
	test_object &o = object();
	int ro = open_test(&o, FREAD), wo = open_test(&o, FWRITE);
	char c = 0;
	write_args wa = {ro, host_user_ptr(&c), 1};
	// The write call reports EBADF for a read-only descriptor, although fget_write alone answers
	// EINVAL.
	EXPECT_EQ(write(&thread0, &wa), EBADF);
	read_args ra = {wo, host_user_ptr(&c), 1};
	EXPECT_EQ(read(&thread0, &ra), EBADF);
	wa.fd = 55;
	EXPECT_EQ(write(&thread0, &wa), EBADF);
}

TEST_F(GenericIoTest, PartialWritesAndBrokenPipes)
{
	test_object &o = object();
	int fd = open_test(&o);
	char buf[10] = {};
	// The object takes 4 of the 10 bytes and then fails. Because something was transferred, the
	// caller sees the count and not EINTR.
	o.write_limit = 4;
	o.write_error = EINTR;
	write_args wa = {fd, host_user_ptr(buf), 10};
	EXPECT_EQ(write(&thread0, &wa), 0);	// partial transfer: success
	EXPECT_EQ(thread0.td_retval[0], 4);

	// Now nothing is transferred, so the error comes through, and EPIPE also posts the signal.
	o.write_limit = 0;
	o.write_error = EPIPE;
	// Cleared first so that a pending signal can only come from this write, and again afterwards
	// so that none is left over.
	sig_clear(&proc0, SIGNO_PIPE);
	EXPECT_EQ(write(&thread0, &wa), EPIPE);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_PIPE));
	sig_clear(&proc0, SIGNO_PIPE);
}

TEST_F(GenericIoTest, VectorsAndPositionedTransfers)
{
	test_object &o = object();
	int pipe_fd = open_test(&o);
	// One object behind two records, a pipe and a seekable file, so that the pread results differ
	// only because of the record.
	int file_fd = open_test(&o, FREAD | FWRITE, &test_seekable_ops, DTYPE_VNODE);
	char a[3] = {'x', 'y', 'z'}, b[2] = {'1', '2'};
	iovec iov[2] = {{a, 3}, {b, 2}};
	writev_args wv = {pipe_fd, host_user_ptr(iov), 2};
	ASSERT_EQ(writev(&thread0, &wv), 0);
	EXPECT_EQ(thread0.td_retval[0], 5);
	EXPECT_EQ(std::string(o.data, 5), "xyz12");
	// The array has only two entries; the count must be refused before they are read.
	wv.iovcnt = UIO_MAXIOV + 1;
	EXPECT_EQ(writev(&thread0, &wv), EINVAL);	// bounded before any allocation
	wv = {pipe_fd, host_user_ptr(reinterpret_cast<iovec *>(0x20)), 2};
	EXPECT_EQ(writev(&thread0, &wv), EFAULT);

	char c;
	pread_args pa = {pipe_fd, host_user_ptr(&c), 1, 0, 0};
	EXPECT_EQ(pread(&thread0, &pa), ESPIPE);
	pa.fd = file_fd;
	pa.offset = -1;
	EXPECT_EQ(pread(&thread0, &pa), EINVAL);	// not a character device
	pa.offset = 2;
	EXPECT_EQ(pread(&thread0, &pa), 0);
}

TEST_F(GenericIoTest, IoctlCommandWord)
{
	test_object &o = object();
	int fd = open_test(&o);
	struct {
		// The top bits give the direction (0x80000000 in, 0x40000000 out, 0x20000000 void), the
		// bits from 16 up the argument size, then come a group letter and a command number.
		u_long com;
		int error;
	} cases[] = {
		{0x80000000ul | (4097ul << 16) | 'f' << 8 | 1, ENOTTY},	// size above 4096
		{0x00000000ul | (4ul << 16) | 'f' << 8 | 1, ENOTTY},	// no direction bit
		{0x40000000ul | 'f' << 8 | 1, ENOTTY},	// out with size 0
		{0x20000000ul | (4ul << 16) | 'f' << 8 | 1, ENOTTY},	// void with a size
	};
	for (auto &c : cases) {
		ioctl_args ia = {fd, c.com, nullptr};
		EXPECT_EQ(ioctl(&thread0, &ia), c.error) << std::hex << c.com;
	}
	// Malformed words are turned away before the object sees them.
	EXPECT_EQ(o.ioctls, 0);
	// An in-only command of size 0 receives the argument word itself.
	ioctl_args ia = {fd, 0x80000000ul | 'f' << 8 | 9, user_ptr<char>::from_addr(1234)};
	EXPECT_EQ(ioctl(&thread0, &ia), 0);
	EXPECT_EQ(o.last_value, 1234);
	// Close-on-exec belongs to the descriptor, so it is set in the table's flags, not in the open
	// record.
	ia = {fd, FIOCLEX, nullptr};
	EXPECT_EQ(ioctl(&thread0, &ia), 0);
	EXPECT_EQ(fdp()->fd_ofileflags[fd], UF_EXCLOSE);
	int on = 1;
	ia = {fd, FIONBIO, host_user_ptr(reinterpret_cast<char *>(&on))};
	EXPECT_EQ(ioctl(&thread0, &ia), 0);
	EXPECT_TRUE(fdp()->fd_ofiles[fd]->f_flag & FNONBLOCK);
	ia = {fd, FIONBIO, host_user_ptr(reinterpret_cast<char *>(0x30))};
	EXPECT_EQ(ioctl(&thread0, &ia), EFAULT);
	EXPECT_TRUE(fdp()->fd_ofiles[fd]->f_flag & FNONBLOCK);	// unchanged
	file *fp = fdp()->fd_ofiles[fd];
	u_int saved = fp->f_flag;
	fp->f_flag = 0;
	// The argument address is still the bad one, yet the answer is EBADF: access is checked before
	// anything is copied in.
	EXPECT_EQ(ioctl(&thread0, &ia), EBADF);	// neither readable nor writable
	fp->f_flag = saved;
}

TEST_F(GenericIoTest, SelectScans)
{
	test_object &r = object();
	test_object &w = object();
	int rfd = open_test(&r), wfd = open_test(&w);
	r.ready = POLLRDNORM;
	// With descriptors 0 and 1, in is 3 and ou is 2. Only the first object is ready, and only for
	// reading, so in comes back as 1, ou as 0, and the count is 1.
	uint32_t in = 1u << rfd | 1u << wfd, ou = 1u << wfd;
	timeval zero = {0, 0};
	ASSERT_EQ(kern_select(&thread0, 8, &in, &ou, nullptr, &zero), 0);
	EXPECT_EQ(thread0.td_retval[0], 1);
	EXPECT_EQ(in, 1u << rfd);
	EXPECT_EQ(ou, 0u);

	// With no descriptors and a zero timeout the call returns at once.
	ASSERT_EQ(kern_select(&thread0, 0, nullptr, nullptr, nullptr, &zero), 0);
	EXPECT_EQ(thread0.td_retval[0], 0);
	EXPECT_EQ(kern_select(&thread0, -1, nullptr, nullptr, nullptr, &zero), EINVAL);
	in = 1u << 5;
	// A closed descriptor in a set fails the whole select, where poll would mark just that entry.
	EXPECT_EQ(kern_select(&thread0, 8, &in, nullptr, nullptr, &zero), EBADF);
	// A count beyond the table is clipped to it.
	in = 1u << rfd;
	ASSERT_EQ(kern_select(&thread0, 100000, &in, nullptr, nullptr, &zero), 0);
	EXPECT_EQ(thread0.td_retval[0], 1);
	// Microseconds must stay below one million.
	timeval bad = {0, 1000000};
	EXPECT_EQ(kern_select(&thread0, 8, &in, nullptr, nullptr, &bad), EINVAL);
	select_args sa = {8, user_ptr<void>::from_addr(0x40), nullptr, nullptr, host_user_ptr(&zero)};
	EXPECT_EQ(select(&thread0, &sa), EFAULT);
}

TEST_F(GenericIoTest, PollEntriesAndBounds)
{
	test_object &r = object();
	int rfd = open_test(&r);
	r.ready = POLLIN;
	// Of the four entries the ready one and the two that are not open count towards the result,
	// giving 3. A negative descriptor is skipped and its revents is 0.
	pollfd fds[4] = {{rfd, POLLIN, 0}, {-1, POLLIN, 0}, {7, POLLIN, 0}, {9999, POLLIN, 0}};
	poll_args pa = {host_user_ptr(fds), 4, 0};
	ASSERT_EQ(poll(&thread0, &pa), 0);
	EXPECT_EQ(thread0.td_retval[0], 3);
	EXPECT_EQ(fds[0].revents, POLLIN);
	EXPECT_EQ(fds[1].revents, 0);
	EXPECT_EQ(fds[2].revents, POLLNVAL);
	EXPECT_EQ(fds[3].revents, POLLNVAL);

	// A maximum of 10 shows that the entry limit does not fall below 1024. Each entry has
	// descriptor -1, so nothing is polled.
	set_nofile(10);
	std::vector<pollfd> many(1025, pollfd{-1, 0, 0});
	pa = {host_user_ptr(many.data()), 1024, 0};
	EXPECT_EQ(poll(&thread0, &pa), 0);	// 1024 are always allowed
	pa.nfds = 1025;
	EXPECT_EQ(poll(&thread0, &pa), EINVAL);
	pa = {host_user_ptr(reinterpret_cast<pollfd *>(0x50)), 2, 0};
	EXPECT_EQ(poll(&thread0, &pa), EFAULT);
}

// The second number of poll runs the same call.
TEST_F(GenericIoTest, PollUnderItsSecondNumber)
{
	test_object &r = object();
	int rfd = open_test(&r);
	r.ready = POLLOUT;
	pollfd fds[2] = {{rfd, POLLIN | POLLOUT, 0}, {12, POLLIN, 0}};
	poll_args pa = {host_user_ptr(fds), 2, 0};
	ASSERT_EQ(openwlt_poll(&thread0, &pa), 0);
	EXPECT_EQ(thread0.td_retval[0], 2);
	// Both events were requested, but only the one that is ready is reported.
	EXPECT_EQ(fds[0].revents, POLLOUT);
	EXPECT_EQ(fds[1].revents, POLLNVAL);
	pa = {host_user_ptr(reinterpret_cast<pollfd *>(0x50)), 2, 0};
	EXPECT_EQ(openwlt_poll(&thread0, &pa), EFAULT);
}

// A thread polling a not-ready object sleeps until the object's wake-up.
TEST_F(GenericIoTest, PollSleepsUntilTheObjectWakesIt)
{
	static test_object o;
	// A static object keeps its state if the test is repeated in the same run, so it is reset
	// first.
	o = {};
	int fd = open_test(&o);
	struct waker_ctx {
		test_object *o;
	} ctx = {&o};
	// The waker gets the lowest time-sharing priority, so that thread0 can make its first scan and
	// go to sleep before it runs.
	start(
	    [](void *arg) {
		    auto *c = static_cast<waker_ctx *>(arg);
		    // Readiness is set before the wake-up; the other way round, the poller could scan
		    // again, find nothing and go back to sleep.
		    c->o->ready = POLLIN;
		    selwakeup(&c->o->sel);
		    kthread_exit(0);
	    },
	    &ctx, PRI_MAX_TIMESHARE);
	pollfd pfd = {fd, POLLIN, 0};
	// The 5000 ms timeout is a backstop: if the wake-up were lost, poll would return 0 and the
	// count check would fail instead of the test hanging.
	poll_args pa = {host_user_ptr(&pfd), 1, 5000};
	ASSERT_EQ(poll(&thread0, &pa), 0);
	EXPECT_EQ(thread0.td_retval[0], 1);
	EXPECT_EQ(pfd.revents, POLLIN);
	EXPECT_GE(o.polls, 2);	// scanned, slept, scanned again
}

} // namespace kernel
