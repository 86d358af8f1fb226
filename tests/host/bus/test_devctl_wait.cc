// A blocking read of the event channel sleeps until a line is queued.

#include "../sched/sched_fixture.h"
#include "bus_fixture.h"
#include "sys/kthread.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Carries the outcome from the reader thread to the test. The result starts at -1, so a 0 can only
// come from a devctl_read that returned success.
struct Reader {
	char buf[64] = {};
	int resid = 0;
	int result = -1;
	bool done = false;
};

void
reader_body(void *arg)
{
	auto *r = static_cast<Reader *>(arg);
	iovec iov = {r->buf, sizeof(r->buf)};
	uio u = {&iov, 1, 0, sizeof(r->buf), UIO_SYSSPACE, UIO_READ, nullptr};
	r->result = devctl_read(&u);
	r->resid = u.uio_resid;
	r->done = true;
	kthread_exit(0);
}

} // namespace

class DevctlWait : public SchedTest {};

TEST_F(DevctlWait, BlockingReadSleepsUntilAnEvent)
{
	bus_world_init();
	// A line left in the queue would let the read return at once instead of sleeping.
	devctl_drain();
	ASSERT_EQ(devctl_open(), 0);
	Reader r;
	start(reader_body, &r, PRI_MIN_KERN);
	// Lets the reader run as far as its read, which sleeps because the channel was not made
	// non-blocking.
	host_yield();
	EXPECT_FALSE(r.done);	// nothing queued: asleep

	devctl_notify("A", "B", "C", nullptr);
	host_run_threads();
	EXPECT_TRUE(r.done);
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(std::string(r.buf, sizeof(r.buf) - r.resid), "!system=A subsystem=B type=C\n");
	devctl_close();
}

} // namespace kernel
