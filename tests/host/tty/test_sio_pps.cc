// Pulse-per-second capture on a serial port: the interrupt's modem-status
// step posts an assert or clear event when the pulse's line (DCD, or CTS
// with the port flag 0x10000) changes, and user programs reach the state
// through the terminal's ioctls. QEMU's serial port cannot move DCD, so
// the interrupt step runs here against a counter of our own.

#include "tty_fixture.h"

#include "dev/sio/siovar.h"
#include "sys/errno.h"
#include "sys/timepps.h"
#include "sys/timetc.h"

namespace kernel {
namespace {

u_int sio_pps_count;
u_int
sio_pps_read(struct timecounter *)
{
	return sio_pps_count;
}
struct timecounter sio_pps_tc = {sio_pps_read, nullptr, 0xffffffffu, 1000000, "siopps", -1, nullptr,
    nullptr, {}};

constexpr u_char MSR_CTS_BIT = 0x10, MSR_DCD_BIT = 0x80;

class SioPps : public TtyTest {
protected:
	void SetUp() override
	{
		TtyTest::SetUp();
		static bool registered;
		if (!registered) {
			tc_init(&sio_pps_tc);
			registered = true;
		}
		saved = timecounter;
		timecounter = &sio_pps_tc;
		tc_windup();
		com = {};
		// As the attach sets the port up.
		com.pps.ppscap = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR;
		com.pps_bit = MSR_DCD_BIT;
		pps_init(&com.pps);
		tp->t_pps = &com.pps;
	}
	void TearDown() override
	{
		tp->t_pps = nullptr;
		timecounter = saved;
		tc_windup();
		TtyTest::TearDown();
	}
	// One pass of the interrupt's step: the status read, then the status
	// remembered as the later modem-status step does.
	void line(u_char msr)
	{
		sio_pps_count += 1000;
		if (com.pps.ppsparam.mode & PPS_CAPTUREBOTH)
			sio_pps_check(&com, msr);
		com.last_modem_status = msr;
	}
	pps_info fetch()
	{
		pps_fetch_args f{};
		EXPECT_EQ(ttioctl(tp, PPS_IOC_FETCH, &f, 0), 0);
		return f.pps_info_buf;
	}
	void capture(int mode)
	{
		pps_params p{};
		p.api_version = 1;
		p.mode = mode;
		ASSERT_EQ(ttioctl(tp, PPS_IOC_SETPARAMS, &p, 0), 0);
	}
	com_s com;
	struct timecounter *saved = nullptr;
};

TEST_F(SioPps, TheTerminalAnswersThePpsIoctls)
{
	int cap = 0;
	ASSERT_EQ(ttioctl(tp, PPS_IOC_GETCAP, &cap, 0), 0);
	EXPECT_EQ(cap, PPS_CAPTUREASSERT | PPS_CAPTURECLEAR | PPS_OFFSETASSERT | PPS_OFFSETCLEAR |
	    PPS_TSFMT_TSPEC);
	pps_params p{};
	p.mode = 0x100;	// not a capability of the port
	EXPECT_EQ(ttioctl(tp, PPS_IOC_SETPARAMS, &p, 0), EINVAL);
	tp->t_pps = nullptr;
	EXPECT_NE(ttioctl(tp, PPS_IOC_GETCAP, &cap, 0), 0);	// a terminal without PPS
}

TEST_F(SioPps, DcdEdgesAreStampedWhileCaptureIsOn)
{
	line(0);
	line(MSR_DCD_BIT);	// capture off: not seen
	line(0);
	EXPECT_EQ(fetch().assert_sequence, 0u);

	capture(PPS_CAPTUREASSERT | PPS_CAPTURECLEAR);
	line(MSR_DCD_BIT);	// the first event on this counter only sets it up
	line(0);
	line(MSR_DCD_BIT);
	line(MSR_DCD_BIT | MSR_CTS_BIT);	// CTS is not the pulse here
	line(MSR_DCD_BIT);
	line(0);
	line(MSR_DCD_BIT);
	pps_info i = fetch();
	EXPECT_EQ(i.assert_sequence, 2u);
	EXPECT_EQ(i.clear_sequence, 2u);
	EXPECT_EQ(i.current_mode, PPS_CAPTUREASSERT | PPS_CAPTURECLEAR);
	// The last assert is later than the last clear by the counter's step.
	int64_t a = int64_t(i.assert_tu.tspec.tv_sec) * 1000000000 + i.assert_tu.tspec.tv_nsec;
	int64_t c = int64_t(i.clear_tu.tspec.tv_sec) * 1000000000 + i.clear_tu.tspec.tv_nsec;
	EXPECT_NEAR(double(a - c), 1000000.0, 2.0);	// 1000 counts at 1 MHz
}

TEST_F(SioPps, CtsCarriesThePulseWithItsFlag)
{
	com.pps_bit = MSR_CTS_BIT;	// port flag 0x10000
	capture(PPS_CAPTUREASSERT);
	line(0);
	line(MSR_CTS_BIT);
	line(0);
	line(MSR_CTS_BIT);
	line(MSR_CTS_BIT | MSR_DCD_BIT);
	EXPECT_EQ(fetch().assert_sequence, 1u);
}

TEST_F(SioPps, TheTimestampUnitIsChosenAndRestarted)
{
	siotso = 5;
	EXPECT_EQ(sio_set_tsunit(2), 0);
	EXPECT_EQ(siotsunit, 2);
	EXPECT_EQ(siotso, 0);
	EXPECT_EQ(sio_set_tsunit(-2), EINVAL);
	EXPECT_EQ(siotsunit, 2);
	EXPECT_EQ(sio_set_tsunit(-1), 0);
	EXPECT_EQ(siotsunit, -1);
}

} // namespace
} // namespace kernel
