// Initial sequence numbers: the steps between numbers of one connection
// key, the clock's floor, and a fresh secret at each reseed.

#include "tcb_fixture.h"

namespace tcbtest {
namespace {

class TcpIsn : public TcbTest {
protected:
	tcpcb *key(int lport, int fport)
	{
		tcpcb *tp = attach();
		tp->t_inpcb->inp_laddr.ia4 = ip4(10, 1, 1, 1);
		tp->t_inpcb->inp_faddr.ia4 = ip4(10, 2, 2, 2);
		tp->t_inpcb->inp_lport = net16(lport);
		tp->t_inpcb->inp_fport = net16(fport);
		return tp;
	}
};

TEST_F(TcpIsn, OneKeyStepsBy4096To8191)
{
	tcp_isn_reseed_interval = 0;
	tcpcb *tp = key(1000, 2000);
	tcp_seq prev = tcp_new_isn(tp);
	for (int i = 0; i < 200; i++) {
		tcp_seq next = tcp_new_isn(tp);
		uint32_t step = next - prev;
		ASSERT_GE(step, 4096u) << i;
		ASSERT_LE(step, 8191u) << i;
		prev = next;
	}
}

TEST_F(TcpIsn, TheClockRaisesTheOffsetEveryTenMilliseconds)
{
	tcpcb *tp = key(1000, 2000);
	tcp_isn_tick(nullptr);
	tcp_seq before = tcp_new_isn(tp);
	// A quiet interval: the tick lifts the offset to its floor.
	tcp_isn_tick(nullptr);
	uint32_t floor = isn_offset;
	tcp_isn_tick(nullptr);
	EXPECT_EQ(isn_offset - floor, 10485u);
	tcp_seq after = tcp_new_isn(tp);
	// Two floors passed, less what the first number's random step took.
	EXPECT_GE(after - before, 2 * 10485u - 8191u + 4096u);
	// A busy interval already passed the floor: left alone.
	for (int i = 0; i < 5; i++)
		(void)tcp_new_isn(tp);
	uint32_t busy = isn_offset;
	tcp_isn_tick(nullptr);
	EXPECT_EQ(isn_offset, busy);
}

TEST_F(TcpIsn, KeysHashApartAndReseedsDrawNewSecrets)
{
	tcp_isn_reseed_interval = 0;
	tcpcb *a = key(1000, 2000), *b = key(1001, 2000);
	(void)tcp_new_isn(a);
	uint8_t first[32];
	std::memcpy(first, isn_secret, sizeof first);
	// Less the offset, what remains is the keyed hash of the key.
	tcp_seq ha = tcp_new_isn(a) - isn_offset;
	tcp_seq hb = tcp_new_isn(b) - isn_offset;
	EXPECT_NE(ha, hb);
	EXPECT_EQ(tcp_new_isn(a) - isn_offset, ha);
	// Without an interval the secret stays, whatever the time.
	advance(1000 * hz);
	(void)tcp_new_isn(a);
	EXPECT_EQ(std::memcmp(first, isn_secret, 32), 0);
	tcp_isn_reseed_interval = 1;
	advance(2 * hz);
	tcp_seq fresh = tcp_new_isn(a) - isn_offset;
	tcp_isn_reseed_interval = 0;
	EXPECT_NE(std::memcmp(first, isn_secret, 32), 0);
	EXPECT_NE(fresh, ha) << "a new secret, a new hash";
	EXPECT_EQ(isn_last_reseed, ticks);
}

} // namespace
} // namespace tcbtest
