// The device-event channel: event lines, one open at a time, reads of a
// line at a time, the disable switch and the bound on queued lines.

#include "../signal/sig_catch.h"
#include "bus_fixture.h"
#include "machine/early_alloc.h"
#include "sys/conf.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/uio.h"
#include "sys/uio.h"

#include <cstring>

using namespace kernel;

namespace {

// Makes one devctl_read through a single-segment uio and returns only the bytes transferred, which
// is bufsize less the residual count. The 29-byte line "!system=A subsystem=B type=C\n" read with
// bufsize 1024 leaves a residue of 995, so the string is cut to 29. An empty result alone does not
// say why, so a caller that cares passes errorp.
std::string
read_line(size_t bufsize, int *errorp = nullptr)
{
	std::string buf(bufsize, '\0');
	iovec iov = {buf.data(), bufsize};
	uio u = kernel_uio(&iov, 0, UIO_READ, nullptr);
	int error = devctl_read(&u);
	if (errorp != nullptr)
		*errorp = error;
	buf.resize(bufsize - u.uio_resid);
	return buf;
}

// Holds the channel open in non-blocking mode for the whole of each test, so a read of an empty
// queue returns an error instead of putting the test to sleep.
class DevctlTest : public BusTest {
protected:
	void SetUp() override
	{
		BusTest::SetUp();
		ASSERT_EQ(devctl_open(), 0);
		int on = 1;
		ASSERT_EQ(devctl_ioctl(0x8004667e, &on, nullptr), 0);	// non-blocking
	}
	void TearDown() override
	{
		// The channel admits one opener at a time, so a test that left it open would make the next
		// SetUp fail with EBUSY.
		devctl_close();
		BusTest::TearDown();
	}
};

TEST_F(DevctlTest, TreeEvents)
{
	TestDriver &d = driver("ev", 0);
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	ASSERT_EQ(device_detach(dev), 0);
	// The same device is probed again after its detach. With the only driver added here now
	// refusing, the probe fails and queues a "?" line.
	d.probe_result = ENXIO;
	ASSERT_EQ(device_probe_and_attach(dev), ENXIO);
	std::string name = d.cls.name;
	// Lines come back in the order they were queued. The unmatched device has no name to show, and
	// its location reads slot=-1.
	EXPECT_EQ(read_line(1024), "+" + name + "0  at slot=0  on " + busname + "0\n");
	EXPECT_EQ(read_line(1024), "-" + name + "0  at slot=0  on " + busname + "0\n");
	EXPECT_EQ(read_line(1024), "? at slot=-1  on " + busname + "0\n");
	int error = 0;
	EXPECT_EQ(read_line(1024, &error), "");
	EXPECT_EQ(error, 35);	// nothing queued, non-blocking
}

TEST_F(DevctlTest, NoLocationLeavesTwoBlanks)
{
	// The root bus has no location method.
	TestDriver &d = driver("nl", 0);
	// Unit -1 lets the framework choose the number, so the expected line asks the device for its
	// unit instead of assuming 0.
	device_t dev = device_add_child(root_bus, busname.c_str(), -1);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(read_line(1024), "+" + busname + std::to_string(device_get_unit(dev)) +
	    "  at   on root0\n");
	(void)d;
	// This device hangs off root_bus and not off the fixture's bus, so the test deletes it itself.
	ASSERT_EQ(device_delete_child(root_bus, dev), 0);
}

TEST_F(DevctlTest, TheNodeServesTheQueue)
{
	ASSERT_NE(devctl_dev, nullptr);
	EXPECT_STREQ(devctl_dev->si_name, "devctl");
	EXPECT_EQ(devctl_dev->si_owner, 0u);
	EXPECT_EQ(devctl_dev->si_group, 0u);
	EXPECT_EQ(devctl_dev->si_mode, 0600);
	cdevsw *sw = devctl_dev->si_devsw;
	EXPECT_EQ(sw->d_open(devctl_dev, 0, 0, nullptr), EBUSY);	// the fixture holds it
	devctl_notify("N", "O", "D", "E");
	char buf[64];
	iovec iov = {buf, sizeof(buf)};
	// Built by hand as one 64-byte kernel segment. The 31-byte line leaves a residue of 33, and 64
	// - 33 gives back the length compared below.
	uio u = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_READ, nullptr};
	ASSERT_EQ(sw->d_read(devctl_dev, &u, 0), 0);
	EXPECT_EQ(std::string(buf, sizeof(buf) - u.uio_resid), "!system=N subsystem=O type=D E\n");
	// The read took the only line, so polling finds nothing ready.
	EXPECT_EQ(sw->d_poll(devctl_dev, 0x41, nullptr), 0);
	EXPECT_EQ(sw->d_close(devctl_dev, 0, 0, nullptr), 0);
	// Opening again after the close both proves that the close released the channel and leaves it
	// open for TearDown to close.
	EXPECT_EQ(sw->d_open(devctl_dev, 0, 0, nullptr), 0);
}

TEST_F(DevctlTest, SecondOpenIsBusy)
{
	EXPECT_EQ(devctl_open(), EBUSY);
	EXPECT_EQ(devctl_ioctl(0x12345678, nullptr, nullptr), ENOTTY);
}

TEST_F(DevctlTest, ShortReadLosesRestOfLine)
{
	devctl_notify("SYS", "SUB", "TYPE", "0123456789012");	// a 40-character line
	devctl_notify("A", "B", "C", nullptr);
	// The read takes the first ten bytes and the rest of that line is discarded, so the next read
	// starts at the following event and a reader cannot resume a line.
	EXPECT_EQ(read_line(10), "!system=SY");
	EXPECT_EQ(read_line(1024), "!system=A subsystem=B type=C\n");
	devctl_notify(nullptr, "B", "C", nullptr);	// incomplete: dropped
	EXPECT_EQ(devctl_queue_length(), 0);
	EXPECT_EQ(devctl_poll(0x41), 0);
	devctl_notify("A", "B", "C", "x");
	EXPECT_EQ(devctl_poll(0x41), 0x41);
	EXPECT_EQ(devctl_poll(0x04), 0);	// write interest is never ready
}

TEST_F(DevctlTest, NewEventWakesTheSelectorAndSignalsTheReader)
{
	sig_catch_blocked sigio(curthread, SIGNO_IO);
	// Passing a thread to a poll that finds nothing ready records that thread as a selector, which
	// the next event must wake.
	EXPECT_EQ(devctl_poll(0x41, curthread), 0);
	EXPECT_FALSE(curthread->td_selq.empty());	// recorded for the next event
	int on = 1;
	ASSERT_EQ(devctl_ioctl(0x8004667d, &on, &proc0), 0);	// asynchronous
	// Starts from no pending signal, so the check after the notification can only see the one it
	// caused.
	sig_clear(&proc0, SIGNO_IO);
	devctl_notify("A", "B", "C", nullptr);
	EXPECT_TRUE(curthread->td_selq.empty());
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_IO));
	EXPECT_EQ(devctl_poll(0x41, curthread), 0x41);
	EXPECT_TRUE(curthread->td_selq.empty());	// ready: nothing recorded

	// Closing forgets the process: later events signal nobody.
	devctl_close();
	// The signal from the first notification is still pending, and would make the check below fail
	// if it were not cleared.
	sig_clear(&proc0, SIGNO_IO);
	devctl_notify("A", "B", "C", nullptr);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_IO));
	// Restores the open, non-blocking state that SetUp established, which TearDown expects to
	// close.
	ASSERT_EQ(devctl_open(), 0);
	ASSERT_EQ(devctl_ioctl(0x8004667e, &on, nullptr), 0);
}

TEST_F(DevctlTest, DisableDrainsAndSilencesTreeEvents)
{
	// Queued before the switch is thrown, so that a length of zero afterwards shows the drain.
	devctl_notify("A", "B", "C", nullptr);
	int one = 1, zero = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.bus.devctl_disable", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), 0);
	EXPECT_EQ(devctl_queue_length(), 0);
	TestDriver &d = driver("off", 0);
	ASSERT_EQ(device_probe_and_attach(child(nullptr)), 0);
	EXPECT_EQ(devctl_queue_length(), 0);
	devctl_notify("A", "B", "C", nullptr);	// notifications still go
	EXPECT_EQ(devctl_queue_length(), 1);
	// The switch is global and outlives the test. Left on, it would suppress the "+", "-" and "?"
	// lines that TreeEvents reads.
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.bus.devctl_disable", nullptr, nullptr, &zero,
	    sizeof(zero), nullptr, 0), 0);
	(void)d;
}

TEST_F(DevctlTest, QueueIsBoundedDroppingOldest)
{
	char text[32];
	for (int i = 0; i < DEVCTL_MAXQ + 5; i++) {
		snprintf(text, sizeof(text), "%d", i);
		devctl_notify("S", "U", "T", text);
	}
	EXPECT_EQ(devctl_queue_length(), DEVCTL_MAXQ);
	EXPECT_EQ(read_line(1024), "!system=S subsystem=U type=T 5\n");
	devctl_drain();
}

TEST_F(DevctlTest, AllocationFailureLosesOnlyThatEvent)
{
	// The argument is how many allocations succeed before one fails: 0 fails the first, 1 fails
	// the second, and -1 turns failures off again.
	host_malloc_fail_after(0);
	devctl_notify("A", "B", "C", nullptr);
	host_malloc_fail_after(1);	// the line, not its entry
	devctl_notify("A", "B", "C", nullptr);
	host_malloc_fail_after(-1);
	EXPECT_EQ(devctl_queue_length(), 0);
}

} // namespace
