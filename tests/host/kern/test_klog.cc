// The log device "klog": one opener, reads that follow the message
// buffer's read sequence across the ring's wrap, non-blocking and blocking
// reads, its ioctls, and the timer that turns new text into wake-ups of
// the reader, the selector and the SIGIO owner.

#include <gtest/gtest.h>
#include <string>

#include "../signal/sig_catch.h"
#include "../sched/sched_fixture.h"
#include "sys/conf.h"
#include "sys/filio.h"
#include "sys/msgbuf.h"
#include "sys/poll.h"
#include "sys/selinfo.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "machine/host_reset.h"

namespace kernel {

namespace {

constexpr int SIGIO_NUM = 23;

alignas(4) char area[MSGBUF_SIZE];

class KlogTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		msgbuf_forget_for_test();
		memset(area, 0, sizeof(area));
		msgbufinit(area, sizeof(area));
		if (log_dev == nullptr)
			log_drvinit(nullptr);
		sw = log_dev->si_devsw;
		ASSERT_EQ(sw->d_open(log_dev, 0, 0, curthread), 0);
	}
	void TearDown() override
	{
		(void)sw->d_close(log_dev, 0, 0, curthread);
		clear_selinfo_list(curthread);
		sig_clear(&proc0, SIGIO_NUM);
		SchedTest::TearDown();
		msgbuf_forget_for_test();
	}
	static void add(const std::string &s)
	{
		for (char c : s)
			msgbuf_addchar(msgbufp, c);
	}
	// Returns the error, the text read through out.
	int read(std::string *out, int len, int ioflag = IO_NDELAY)
	{
		std::string buf(len, '\0');
		iovec iov = {buf.data(), size_t(len)};
		uio u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, curthread};
		int error = sw->d_read(log_dev, &u, ioflag);
		*out = buf.substr(0, len - u.uio_resid);
		return error;
	}
	int ioctl(u_long cmd, int *arg) { return sw->d_ioctl(log_dev, cmd, reinterpret_cast<caddr_t>(arg), 0, curthread); }
	cdevsw *sw;
};

} // namespace

TEST_F(KlogTest, NodeAndSingleOpener)
{
	EXPECT_STREQ(log_dev->si_name, "klog");
	EXPECT_EQ(log_dev->si_mode, 0600);
	EXPECT_STREQ(sw->d_name, "log");
	EXPECT_EQ(log_open, 1);
	EXPECT_EQ(sw->d_open(log_dev, 0, 0, curthread), EBUSY);
	EXPECT_EQ(sw->d_close(log_dev, 0, 0, curthread), 0);
	EXPECT_EQ(log_open, 0);
	EXPECT_EQ(sw->d_open(log_dev, 0, 0, curthread), 0);
}

TEST_F(KlogTest, ReadsFollowTheReadSequenceAcrossTheWrap)
{
	std::string got;
	EXPECT_EQ(read(&got, 64), EWOULDBLOCK);	// nothing unread, non-blocking
	EXPECT_EQ(got, "");

	// Put the read sequence ten bytes before the ring's end; the next
	// text straddles it.
	add(std::string(32730, 'x'));
	std::string all;
	while (read(&got, 4096) == 0 && !got.empty())
		all += got;
	EXPECT_EQ(all.size(), 32730u);
	EXPECT_EQ(msgbufp->read_seq, 32730u);
	add("0123456789abcdefghij");
	EXPECT_EQ(read(&got, 64), 0);
	EXPECT_EQ(got, "0123456789abcdefghij");	// one read crosses the end
	EXPECT_EQ(msgbufp->read_seq, 32730u + 20u);	// byte 10 of the ring
	EXPECT_EQ(read(&got, 64), EWOULDBLOCK);

	// A short read leaves the rest for the next one.
	add("hello world");
	EXPECT_EQ(read(&got, 5), 0);
	EXPECT_EQ(got, "hello");
	EXPECT_EQ(read(&got, 64), 0);
	EXPECT_EQ(got, " world");
}

TEST_F(KlogTest, LappedReaderGetsTheNewestRing)
{
	std::string body(32740, 'a');
	add("Z");	// the first character is overwritten
	add(body);
	std::string all, got;
	while (read(&got, 1000) == 0 && !got.empty())
		all += got;
	EXPECT_EQ(all, body);
}

TEST_F(KlogTest, FailedCopyLeavesTheTextUnread)
{
	add("kept\n");
	iovec iov = {reinterpret_cast<void *>(0x10), 64};
	uio u = {&iov, 1, 0, 64, UIO_USERSPACE, UIO_READ, curthread};
	EXPECT_NE(sw->d_read(log_dev, &u, IO_NDELAY), 0);
	std::string got;
	EXPECT_EQ(read(&got, 64), 0);
	EXPECT_EQ(got, "kept\n");
}

TEST_F(KlogTest, Ioctls)
{
	add("12345");
	int v = -1;
	EXPECT_EQ(ioctl(FIONREAD, &v), 0);
	EXPECT_EQ(v, 5);
	v = 1;
	EXPECT_EQ(ioctl(FIONBIO, &v), 0);
	// The opener (process 0 here) owns nothing: pid 0 clears the owner.
	EXPECT_EQ(ioctl(FIOGETOWN, &v), 0);
	EXPECT_EQ(v, 0);
	struct { u_long set; int arg; int error; u_long get; int seen; } cases[] = {
		{FIOSETOWN, 99998, ESRCH, FIOGETOWN, 0},	// no such process
		{TIOCSPGRP, 99998, ESRCH, TIOCGPGRP, 0},	// no such group
		{FIOSETOWN, 0, 0, FIOGETOWN, 0},
	};
	for (auto &c : cases) {
		int arg = c.arg;
		EXPECT_EQ(ioctl(c.set, &arg), c.error) << std::hex << c.set << std::dec << " " << c.arg;
		int seen = -7;
		EXPECT_EQ(ioctl(c.get, &seen), 0);
		EXPECT_EQ(seen, c.seen);
	}
	EXPECT_EQ(ioctl(0x20007461, &v), ENOTTY);
}

TEST_F(KlogTest, PollRecordsAndTheTimerWakes)
{
	EXPECT_EQ(sw->d_poll(log_dev, POLLOUT, curthread), 0);
	EXPECT_TRUE(curthread->td_selq.empty());	// no read interest, no record
	EXPECT_EQ(sw->d_poll(log_dev, POLLIN | POLLRDNORM, curthread), 0);
	EXPECT_FALSE(curthread->td_selq.empty());

	// Nothing new: the timer wakes nobody.
	msgbuftrigger = 0;
	logtimeout(nullptr);
	EXPECT_FALSE(curthread->td_selq.empty());

	kern_log(LOG_INFO, "news\n");
	EXPECT_EQ(msgbuftrigger, 1);
	logtimeout(nullptr);
	EXPECT_EQ(msgbuftrigger, 0);
	EXPECT_TRUE(curthread->td_selq.empty());
	EXPECT_EQ(sw->d_poll(log_dev, POLLIN | POLLRDNORM, curthread), POLLIN | POLLRDNORM);
}

TEST_F(KlogTest, RateBelowOneIsRaised)
{
	extern int log_wakeups_per_second;
	log_wakeups_per_second = 0;
	host_console_clear();
	logtimeout(nullptr);
	EXPECT_EQ(log_wakeups_per_second, 1);
	EXPECT_NE(std::string(host_console_text()).find(
	    "syslog wakeup is less than one.  Adjusting to 1.\n"), std::string::npos);
	log_wakeups_per_second = 5;
}

namespace {

struct Reader {
	cdevsw *sw;
	std::string text;
	int error = -1;
	bool done = false;
};

void
reader_body(void *arg)
{
	auto *r = static_cast<Reader *>(arg);
	char buf[64];
	iovec iov = {buf, sizeof(buf)};
	uio u = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_READ, curthread};
	int on = 1;
	// The reader owns the device's SIGIO: it catches it, asks for
	// asynchronous I/O and names itself.
	sig_catch_blocked sigio(curthread, SIGIO_NUM);
	int pid = curthread->td_proc->p_pid;
	(void)r->sw->d_ioctl(log_dev, FIOASYNC, reinterpret_cast<caddr_t>(&on), 0, curthread);
	r->error = r->sw->d_ioctl(log_dev, FIOSETOWN, reinterpret_cast<caddr_t>(&pid), 0,
	    curthread);
	if (r->error == 0)
		r->error = r->sw->d_read(log_dev, &u, 0);
	r->text.assign(buf, sizeof(buf) - u.uio_resid);
	r->done = true;
	kthread_exit(0);
}

} // namespace

TEST_F(KlogTest, BlockingReaderSleepsUntilTheTimerRuns)
{
	Reader r;
	r.sw = sw;
	thread *td = start(reader_body, &r, PRI_MIN_KERN);
	proc *p = td->td_proc;
	// The test thread holds Giant, which the device's entries take:
	// sleeping gives it up.
	host_run_threads();
	ASSERT_FALSE(r.done) << r.error;	// asleep on the empty buffer
	EXPECT_STREQ(td->td_wmesg, "klog");
	int owner = 0;
	EXPECT_EQ(ioctl(FIOGETOWN, &owner), 0);
	EXPECT_EQ(owner, p->p_pid);

	kern_log(LOG_ERR, "wake up\n");
	host_run_threads();
	EXPECT_FALSE(r.done);	// text alone wakes nobody; the timer does
	logtimeout(nullptr);
	EXPECT_TRUE(sig_pending(p, SIGIO_NUM));
	host_run_threads();
	EXPECT_TRUE(r.done);
	EXPECT_EQ(r.error, 0);
	EXPECT_EQ(r.text, "<3>wake up\n");
}

} // namespace kernel
