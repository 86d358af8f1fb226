// Pulse-per-second capture: timestamps from the captured count, offsets,
// and the application interface.

#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/timepps.h"
#include "sys/timetc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

// Feeds pulse capture from a fake counter that moves only when a test adds to pps_count. The suite
// makes pps_tc the current timecounter and winds up so that the snapshots use it, then undoes both
// at the end. In each event, pps_capture() latches the count and its snapshot, and pps_event()
// turns them into a timestamp and advances the sequence number.
u_int pps_count;
u_int
pps_read(struct timecounter *)
{
	return pps_count;
}

// At 1 MHz one count is a microsecond, and the mask uses all 32 bits.
struct timecounter pps_tc = {pps_read, nullptr, 0xffffffffu, 1000000, "ppstest", -1, nullptr,
    nullptr, {}};

class Pps : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_kernel_init();
		tc_init(&pps_tc);	// negative quality: chosen only by hand
		saved = timecounter;
		timecounter = &pps_tc;
		// Assigning timecounter is not enough: readers work from the snapshots, which take up the
		// new counter at a windup.
		tc_windup();
	}
	static void TearDownTestSuite()
	{
		timecounter = saved;
		tc_windup();
	}
	static struct timecounter *saved;
	void SetUp() override
	{
		ASSERT_EQ(timecounter, &pps_tc);
		pps = {};
		// Must be set before pps_init(), which derives the offset capabilities from the capture
		// bits.
		pps.ppscap = PPS_CAPTUREBOTH;
		pps_init(&pps);
	}
	pps_state pps;
};

struct timecounter *Pps::saved;

TEST_F(Pps, CapabilitiesGrowOffsetsAndTheTimespecFormat)
{
	EXPECT_EQ(pps.ppscap, int(PPS_CAPTUREBOTH) | PPS_OFFSETASSERT | PPS_OFFSETCLEAR | PPS_TSFMT_TSPEC);
	pps_state only_assert = {};
	only_assert.ppscap = PPS_CAPTUREASSERT;
	pps_init(&only_assert);
	EXPECT_EQ(only_assert.ppscap, PPS_CAPTUREASSERT | PPS_OFFSETASSERT | PPS_TSFMT_TSPEC);
}

TEST_F(Pps, EventsAreTimestampedAtTheCapturedCount)
{
	pps_capture(&pps);
	pps_event(&pps, PPS_CAPTUREASSERT);	// first on this counter: no stamp
	EXPECT_EQ(pps.ppsinfo.assert_sequence, 0u);
	pps_count += 1000;
	pps_capture(&pps);
	kernel::timespec now;
	nanotime(&now);
	pps_count += 5000;	// later than the capture
	pps_event(&pps, PPS_CAPTUREASSERT);
	EXPECT_EQ(pps.ppsinfo.assert_sequence, 1u);
	const kernel::timespec &ts = pps.ppsinfo.assert_tu.tspec;
	int64_t d = (int64_t(ts.tv_sec) - now.tv_sec) * 1000000000 + (ts.tv_nsec - now.tv_nsec);
	// The 5000 counts added after the capture are 5 ms. Agreement within 2 ns shows that the
	// latched count was used, not the current one.
	EXPECT_LE(d < 0 ? -d : d, 2);
	// With the clear offset set, a clear event is shifted and normalised.
	pps.ppsparam.mode = PPS_CAPTURECLEAR | PPS_OFFSETCLEAR;
	// One nanosecond short of a second, so nearly any stamp carries: 500 ns becomes 1000000499,
	// stored as 499 with one more second.
	pps.ppsparam.clear_off_tu.tspec = {0, 999999999};
	pps_capture(&pps);
	pps_event(&pps, PPS_CAPTURECLEAR);
	EXPECT_EQ(pps.ppsinfo.clear_sequence, 1u);
	EXPECT_GE(pps.ppsinfo.clear_tu.tspec.tv_nsec, 0);
	EXPECT_LT(pps.ppsinfo.clear_tu.tspec.tv_nsec, 1000000000);
	// A capture whose snapshot was rewound meanwhile is dropped.
	pps_capture(&pps);
	for (int i = 0; i < 10; i++)
		tc_windup();
	pps_event(&pps, PPS_CAPTUREASSERT);
	EXPECT_EQ(pps.ppsinfo.assert_sequence, 1u);
}

TEST_F(Pps, ApplicationInterface)
{
	pps_params p = {};
	p.mode = PPS_CAPTUREASSERT | 0x4000;
	EXPECT_EQ(pps_ioctl(PPS_IOC_SETPARAMS, &p, &pps), EINVAL);
	p.mode = PPS_CAPTUREASSERT;
	EXPECT_EQ(pps_ioctl(PPS_IOC_SETPARAMS, &p, &pps), 0);
	pps_params got = {};
	EXPECT_EQ(pps_ioctl(PPS_IOC_GETPARAMS, &got, &pps), 0);
	// Filled in by the kernel side; the request above left it 0.
	EXPECT_EQ(got.api_version, 1);
	EXPECT_EQ(got.mode, PPS_CAPTUREASSERT);
	int cap = 0;
	EXPECT_EQ(pps_ioctl(PPS_IOC_GETCAP, &cap, &pps), 0);
	EXPECT_EQ(cap, pps.ppscap);
	pps_fetch_args f = {};
	f.tsformat = PPS_TSFMT_TSPEC;
	EXPECT_EQ(pps_ioctl(PPS_IOC_FETCH, &f, &pps), 0);
	EXPECT_EQ(f.pps_info_buf.current_mode, PPS_CAPTUREASSERT);
	// A nonzero timeout asks to wait for an event, which is refused; zero returns the current data
	// at once.
	f.timeout = {1, 0};
	EXPECT_EQ(pps_ioctl(PPS_IOC_FETCH, &f, &pps), EOPNOTSUPP);
	// Reset so that the bad format is the only reason left to fail.
	f.timeout = {0, 0};
	f.tsformat = 0x2000;
	EXPECT_EQ(pps_ioctl(PPS_IOC_FETCH, &f, &pps), EINVAL);
	EXPECT_EQ(pps_ioctl(PPS_IOC_KCBIND, &f, &pps), EOPNOTSUPP);
	EXPECT_EQ(pps_ioctl(PPS_IOC_CREATE, nullptr, &pps), 0);
	// Tells the calling driver that the command was not handled here, as distinct from a bad
	// argument.
	EXPECT_EQ(pps_ioctl(0x1234, nullptr, &pps), ENOIOCTL);
}

} // namespace
