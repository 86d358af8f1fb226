// The null, zero and watchdog devices through their driver entries: what
// reads and writes move, and which ioctl requests pass or are refused.
#include <gtest/gtest.h>

#include <vector>

#include "../sched/sched_fixture.h"
#include "dev/null/null.h"
#include "dev/watchdog/watchdog.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kerneldump.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/uio.h"

namespace kernel {

namespace {

class DevicesTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		// Static, because zbuf keeps pointing at it after SetUp returns.
		static char zeros[ZERO_REGION_SIZE];
		zbuf = zeros;
		static bool initted;
		if (!initted) {
			eventhandler_init(nullptr);
			initted = true;
		}
	}

	// A transfer over one kernel buffer.
	struct xfer {
		// The uio points at the iovec in this same object, so an xfer must stay where it was built
		// and must not be copied.
		iovec iov;
		uio u;
		xfer(void *buf, int len, uio_rw rw)
		{
			iov = {buf, size_t(len)};
			u = kernel_uio(&iov, 0, rw, &thread0);
		}
	};
};

TEST_F(DevicesTest, NullAndZeroMoveWhatTheyShould)
{
	std::vector<char> big(1 << 20, 'x');
	xfer w(big.data(), int(big.size()), UIO_WRITE);
	EXPECT_EQ(null_write(nullptr, &w.u, 0), 0);
	EXPECT_EQ(w.u.uio_resid, 0) << "everything consumed";

	// The lengths lie around 4096 and well past it. The buffer starts as 0xa5 with one byte to
	// spare, so zeros prove a write happened and the spare byte shows that it stopped in time.
	for (int len : {1, 4095, 4096, 10000}) {
		std::vector<char> buf(len + 1, char(0xa5));
		xfer r(buf.data(), len, UIO_READ);
		EXPECT_EQ(zero_read(nullptr, &r.u, 0), 0);
		EXPECT_EQ(r.u.uio_resid, 0);
		int nonzero = 0;
		for (int i = 0; i < len; i++)
			nonzero += buf[i] != 0;
		EXPECT_EQ(nonzero, 0) << len;
		EXPECT_EQ(buf[len], char(0xa5)) << "nothing past the request";
	}
}

// Never needs to do anything: the test compares its address to see whether the dump device is
// still set.
int
fake_dump(void *, void *, vm_offset_t, off_t, size_t)
{
	return 0;
}

TEST_F(DevicesTest, DumpDeviceIoctlNeedsPrivilege)
{
	dumperinfo di{};
	di.dumper = fake_dump;
	di.blocksize = 512;
	ASSERT_EQ(set_dumper(&di), 0);
	ucred *saved = thread0.td_ucred;
	ucred *user = crget();
	user->cr_uid = user->cr_ruid = 1001;
	// Replaces the thread's pointer directly, so the saved one has to be put back before the
	// temporary credential is freed.
	thread0.td_ucred = user;
	int arg = 0;
	EXPECT_EQ(null_ioctl(nullptr, DIOCSKERNELDUMP, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), EPERM);
	EXPECT_EQ(dumper.dumper, fake_dump) << "the dump device stays";
	thread0.td_ucred = saved;
	crfree(user);
	EXPECT_EQ(null_ioctl(nullptr, 0x4004667f, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), -3) << "not the driver's";
	// With privilege, an argument of 0 removes the dump device, which also leaves none behind for
	// later tests.
	EXPECT_EQ(null_ioctl(nullptr, DIOCSKERNELDUMP, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), 0);
	EXPECT_EQ(dumper.dumper, nullptr);
}

struct wd_seen {
	std::vector<u_int> cmds;
	int answer = -1;	// -1: leave the result alone
};

void
wd_handler(void *arg, u_int cmd, int *error)
{
	auto *s = static_cast<wd_seen *>(arg);
	s->cmds.push_back(cmd);
	// A negative answer leaves the result untouched, so a handler that only listens does not count
	// as serving the request.
	if (s->answer >= 0)
		*error = s->answer;
}

TEST_F(DevicesTest, WatchdogChecksAndPassesRequests)
{
	auto pat = [](u_int word) {
		return wd_ioctl(nullptr, WDIOCPATPAT, reinterpret_cast<caddr_t>(&word), 0,
		    &thread0);
	};
	// 0x8400005 is 0x8000000 and 0x0400000 together with a timeout of 5; the two high bits exclude
	// each other.
	EXPECT_EQ(pat(0x8400005), EINVAL) << "active and passive";
	EXPECT_EQ(pat(0x100), EINVAL) << "a bit outside the word";
	EXPECT_EQ(pat(0x8000005), EOPNOTSUPP) << "no handler serves it";
	u_int word = 5;
	EXPECT_EQ(wd_ioctl(nullptr, 0x4004667f, reinterpret_cast<caddr_t>(&word), 0, &thread0), -3);

	wd_seen seen;
	auto tag = EVENTHANDLER_REGISTER(watchdog_list, wd_handler, static_cast<void *>(&seen),
	    int(EVENTHANDLER_PRI_ANY));
	// The handler is called but does not answer, so the error is the same as with no handler.
	EXPECT_EQ(pat(0x8000000), EOPNOTSUPP);
	seen.answer = 0;
	EXPECT_EQ(pat(0x0400007), 0);
	EXPECT_EQ(pat(0x100), EINVAL);
	// Only two words arrive: the stop and 0x0400007. The bad word 0x100 was refused before any
	// handler ran.
	EXPECT_EQ(seen.cmds, (std::vector<u_int>{0, 0x0400007})) << "a stop is passed on as 0";
	// The handler holds the address of a local variable, so it must be removed before that goes
	// out of scope.
	EVENTHANDLER_DEREGISTER(watchdog_list, tag);
}

} // namespace

} // namespace kernel
