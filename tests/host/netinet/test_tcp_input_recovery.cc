// Duplicate acknowledgements: limited transmit, fast retransmit and the
// end of recovery, plain and with RFC 3782 partial acknowledgements.

#include "tcp_input_fixture.h"

namespace tcpin {
namespace {

// Ten segments of 100 bytes out (1001 to 2001), a congestion window of
// exactly that, and a retransmission timer running.
class Recovery : public TcpConn {
protected:
	void SetUp() override
	{
		TcpConn::SetUp();
		c.queue_send(1000);
		tp->snd_nxt = tp->snd_max = 2001;
		tp->snd_cwnd = 1000;
		tp->snd_wl1 = tp->rcv_nxt;	// the window is up to date
		tcp_timer_activate(tp->rexmt_timer, tp->t_rxtcur, tcp_timer_rexmt, tp);
	}
	void dupack() { input(at_edge()); }
	void ack(tcp_seq a)
	{
		seg s = at_edge();
		s.ack = a;
		input(s);
	}
};

TEST_F(Recovery, ThreeDupacksRetransmitAndTheNextAckEndsRecovery)
{
	tcp_do_rfc3042 = 0;
	dupack();
	dupack();
	EXPECT_TRUE(fk().outputs.empty());
	dupack();
	ASSERT_EQ(fk().outputs.size(), 1u);
	EXPECT_EQ(fk().outputs[0].snd_nxt, 1001u);	// the lost segment again
	EXPECT_EQ(fk().outputs[0].snd_cwnd, 100u);
	EXPECT_EQ(tp->snd_ssthresh, 500u);
	EXPECT_EQ(tp->snd_cwnd, 800u);			// ssthresh + 3 segments
	EXPECT_EQ(tp->snd_nxt, 2001u);
	EXPECT_EQ(tp->snd_recover, 2001u);
	EXPECT_TRUE(tp->t_flags & TF_FASTRECOVERY);
	dupack();
	EXPECT_EQ(tp->snd_cwnd, 900u);			// inflated per duplicate
	EXPECT_EQ(stat(44), 4u);
	ack(1501);
	// Deflated to ssthresh; the ACK then opens it by its segment.
	EXPECT_EQ(tp->snd_cwnd, 600u);
	EXPECT_EQ(tp->dupacks, 0);
	EXPECT_EQ(tp->snd_una, 1501u);
}

TEST_F(Recovery, LimitedTransmitSendsNewDataOnTheFirstTwoDupacks)
{
	c.queue_send(1000);			// 1000 more bytes not sent yet
	fk().output_sends = true;
	dupack();
	EXPECT_EQ(tp->snd_max, 2101u);
	EXPECT_EQ(tp->snd_limited, 1);
	EXPECT_EQ(tp->snd_cwnd, 1000u);
	dupack();
	EXPECT_EQ(tp->snd_max, 2201u);
	EXPECT_EQ(tp->snd_limited, 2);
	dupack();
	// The two limited segments do not inflate the window again.
	EXPECT_EQ(tp->snd_cwnd, 500u + 100u * (3 - 2));
	EXPECT_EQ(tp->snd_nxt, 2201u);
}

TEST_F(Recovery, PartialAckRetransmitsTheNextHole)
{
	tcp_do_newreno = 1;
	tcp_do_rfc3042 = 0;
	dupack();
	dupack();
	dupack();
	ASSERT_EQ(tp->snd_cwnd, 800u);
	fk().outputs.clear();
	ack(1501);
	ASSERT_GE(fk().outputs.size(), 1u);		// then the window update's call
	EXPECT_EQ(fk().outputs[0].snd_nxt, 1501u);
	EXPECT_EQ(fk().outputs[0].snd_cwnd, 600u);	// one segment past the ACK
	EXPECT_TRUE(fk().outputs[0].t_flags & TF_ACKNOW);
	EXPECT_EQ(tp->snd_cwnd, 800u - 500u + 100u);	// deflated by what was ACKed
	EXPECT_EQ(tp->snd_nxt, 2001u);
	EXPECT_TRUE(tp->t_flags & TF_FASTRECOVERY);
	// A duplicate in recovery inflates at once.
	dupack();
	EXPECT_EQ(tp->snd_cwnd, 500u);
	ack(2001);
	EXPECT_FALSE(tp->t_flags & TF_FASTRECOVERY);
	EXPECT_EQ(tp->snd_cwnd, 100u);			// what is left in flight + 1 segment
}

// Duplicates need an unchanged window and a running retransmission
// timer.
TEST_F(Recovery, WhatIsNotADuplicate)
{
	tcp_do_rfc3042 = 0;
	dupack();
	seg s = at_edge();
	s.win = 9000;
	input(s);
	EXPECT_EQ(tp->dupacks, 0);
	tcp_timer_activate(tp->rexmt_timer, 0, tcp_timer_rexmt, tp);
	dupack();
	dupack();
	dupack();
	EXPECT_EQ(tp->dupacks, 0);
	EXPECT_FALSE(tp->t_flags & TF_FASTRECOVERY);
}

} // namespace
} // namespace tcpin
