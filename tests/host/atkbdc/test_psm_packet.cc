// The mouse's byte stream: sync bits learnt and checked, the escalation
// of sync errors, the time rules, and the packets re-encoded per level.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dev/atkbdc/psm_packet.h"

using namespace kernel;

namespace {

struct Stream : ::testing::Test {
	psm_stream s{};
	kernel::timeval now{100, 0};
	void SetUp() override { setup(MOUSE_MODEL_GENERIC, 0xc0, 3, 0); }
	void setup(int model, int syncmask, int size, int level)
	{
		s = {};
		s.mode.packetsize = size;
		s.mode.syncmask[0] = u_char(syncmask);
		s.mode.level = level;
		s.dec.model = model;
		s.flags = PSM_NEED_SYNCBITS;
		psm_stream_flush(&s);
	}
	std::vector<int> feed(std::initializer_list<int> bytes)
	{
		std::vector<int> r;
		for (int b : bytes) {
			now.tv_usec += 1000;
			r.push_back(psm_stream_byte(&s, b, now));
		}
		return r;
	}
	std::vector<u_char> take()
	{
		psm_stream_process(&s, now);
		std::vector<u_char> out(size_t(s.queue.count));
		ringbuf_take(&s.queue, out.data(), int(out.size()));
		return out;
	}
};

TEST_F(Stream, LearnsSyncBitsThenDropsAByteOutOfSync)
{
	EXPECT_EQ(feed({0x08, 1, 2}).back(), PSM_BYTE_PACKET);
	EXPECT_EQ(s.mode.syncmask[1], 0x00);	// 0x08 & 0xc0
	// 0x48 & 0xc0 = 0x40: a sync error, its first byte dropped.
	EXPECT_EQ(feed({0x48, 0x08, 3}).back(), PSM_BYTE_NONE);
	EXPECT_EQ(s.syncerrors, 1);
	EXPECT_EQ(s.pqueue[s.pqueue_end].inputbytes, 2);
}

TEST_F(Stream, SyncErrorsEscalate)
{
	(void)feed({0x08, 0, 0});
	// Every packet of 0x40 bytes is out of sync: three in a row re-enable.
	auto r = feed({0x40, 0x40, 0x40, 0x40, 0x40});
	EXPECT_EQ(r[2], PSM_BYTE_NONE);		// a byte dropped
	EXPECT_EQ(r[3], PSM_BYTE_NONE);
	EXPECT_EQ(r[4], PSM_BYTE_REENABLE);
	// pkterrthresh (2) is reached by the next first error of a run.
	s.syncerrors = 0;
	r = feed({0x40, 0x40, 0x40});
	EXPECT_EQ(r[2], PSM_BYTE_REINIT);
}

TEST_F(Stream, SixSyncErrorsReinitialise)
{
	int saved = pkterrthresh;
	pkterrthresh = 100;
	(void)feed({0x08, 0, 0});
	std::vector<int> r;
	for (int i = 0; i < 12; i++)
		r.push_back(feed({0x40}).back());
	pkterrthresh = saved;
	EXPECT_EQ(r[4], PSM_BYTE_REENABLE);	// three errors
	EXPECT_EQ(std::count(r.begin(), r.end(), PSM_BYTE_REINIT), 1);
}

TEST_F(Stream, PacketsRightAfterAnErrorAreDropped)
{
	auto queued = [this] { return (s.pqueue_end - s.pqueue_start + PSM_PACKETQUEUE) % PSM_PACKETQUEUE; };
	(void)feed({0x08, 0, 0});
	EXPECT_EQ(queued(), 1);
	(void)feed({0x40, 0x08, 1, 2});		// an error, then a good packet
	EXPECT_EQ(queued(), 1);
	now.tv_sec += psmerrsecs + 1;
	EXPECT_EQ(feed({0x08, 1, 2}).back(), PSM_BYTE_PACKET);
	EXPECT_EQ(queued(), 2);
}

TEST_F(Stream, LongPauseRestartsThePacket)
{
	(void)feed({0x08, 0, 0});
	(void)feed({0x08, 5});
	now.tv_sec += 3;
	EXPECT_EQ(feed({0x09, 7, 8}).back(), PSM_BYTE_PACKET);
	auto out = take();
	ASSERT_EQ(out.size(), 6u);
	EXPECT_EQ(out[3], 0x09);
	EXPECT_EQ(out[4], 7);
}

TEST_F(Stream, LevelZeroLimitsMotion)
{
	s.mode.packetsize = 3;
	// x = 300 cannot come in one PS/2 packet; tame_mouse limits a
	// larger accumulated value.
	mousestatus_t st{};
	st.dx = 300;
	st.dy = -300;
	u_char buf[8];
	mousemode_t mode{};
	mode.level = 0;
	EXPECT_EQ(tame_mouse(mode, &st, buf, 3), 3);
	EXPECT_EQ(buf[1], 255);
	EXPECT_FALSE(buf[0] & MOUSE_PS2_XNEG);
	EXPECT_EQ(buf[2], 0x00);	// -256
	EXPECT_TRUE(buf[0] & MOUSE_PS2_YNEG);
}

TEST_F(Stream, LevelZeroReportsButtonFourAsLeft)
{
	setup(MOUSE_MODEL_INTELLI, 0x08, 4, 0);
	(void)feed({0x48, 2, 1, 0});	// button 4
	auto out = take();
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[0], 0x09);
	EXPECT_EQ(out[1], 2);
	EXPECT_EQ(s.status.button & MOUSE_BUTTON1DOWN, MOUSE_BUTTON1DOWN);
}

TEST_F(Stream, LevelOneSplitsMotionAndInvertsButtons)
{
	setup(MOUSE_MODEL_INTELLI, 0x08, 4, 1);
	(void)feed({0x2a, 9, 0xfb, 0xfe});	// right button, x 9, y -5, z -2
	auto out = take();
	ASSERT_EQ(out.size(), 8u);
	EXPECT_EQ(out[0], 0x80 | 0x06);		// left and middle up
	EXPECT_EQ(out[1] + out[3], 9);
	EXPECT_EQ(int8_t(out[2]) + int8_t(out[4]), -5);
	EXPECT_EQ(out[5], 0x7f);		// -1 and -1 in seven bits
	EXPECT_EQ(out[6], 0x7f);
	EXPECT_EQ(s.status.dz, -2);
	EXPECT_EQ(s.status.flags & MOUSE_POSCHANGED, MOUSE_POSCHANGED);
}

TEST_F(Stream, LevelTwoKeepsTheNativePacket)
{
	setup(MOUSE_MODEL_INTELLI, 0x08, 4, 2);
	(void)feed({0x08, 1, 2, 0x01});
	auto out = take();
	EXPECT_EQ(out, (std::vector<u_char>{0x08, 1, 2, 0x01}));
}

TEST_F(Stream, OutputRingDropsWhatDoesNotFit)
{
	for (int i = 0; i < 400; i++) {
		(void)feed({0x08, 1, 1});
		psm_stream_process(&s, now);
	}
	EXPECT_LT(s.queue.count, PSM_BUFSIZE);
	EXPECT_GE(s.queue.count, PSM_BUFSIZE - 3);
}

TEST_F(Stream, AccelerationSquaresWithTheSign)
{
	s.mode.accelfactor = 2;
	s.mode.level = 2;
	(void)feed({0x18, 0xfa, 3});	// x -6, y 3
	psm_stream_process(&s, now);
	EXPECT_EQ(s.status.dx, -18);
	EXPECT_EQ(s.status.dy, 4);
}

} // namespace
