// The connection state processing as a table: (state, segment) ->
// (state, what was sent back, counters that grew), for a connection made
// directly in the state, segments through tcp_input.

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "tcp_input_fixture.h"

#include "netinet/in_pending.h"
#include "netinet/in_rtb.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"

namespace tcpin {
namespace {

// Feeds segments to tcp_input against a connection placed directly in a state, then compares the
// state, socket error, reply and grown counters with what is wanted. Each table row first bends
// the connection with its setup; the segment is then built from the bent connection and altered by
// the shape, so that order decides the sequence numbers. Replies are judged from the calls
// recorded in fk(), either as respond calls or as output calls with an ACK due. The single tests
// after the table cover what one segment cannot show: rates, budgets, clocks and the arrival
// interface, mostly by moving the global ticks between segments.
enum class reply { none, ack, delack, rst, rstack, challenge };

// One row of the table. An empty setup or check is skipped, but shape is called without a test and
// must be given.
struct state_case {
	const char *name;
	int state;
	std::function<void(tcp_sock &)> setup;		// may be empty
	// Gets the connection as setup left it, so a row can derive numbers from it, such as an ACK
	// measured from max_sndwnd.
	std::function<void(seg &, const tcpcb *)> shape;	// from a segment at the edge
	int want_state;
	reply want;
	// Order is free, as the test sorts the list. The comparison is by which positions changed, so
	// a position is listed once however far it moved.
	std::vector<int> counters;			// positions grown by one
	int want_error;					// the socket's error, 0 none
	// Runs last, after the comparisons common to all rows.
	std::function<void(const tcp_sock &)> check;	// may be empty
};

// Our FIN is out: one sequence number past the data.
void
fin_sent(tcp_sock &c)
{
	// snd_una stays at 1001 and the other two become 1002, so an ACK of 1002 covers the FIN and
	// one of 1001 does not.
	c.tp->snd_max = c.tp->snd_nxt = c.tp->snd_una + 1;
}

// net.inet.tcp.tcp_rst_syn_ack off: in-window resets and SYNs are not
// answered.
void
challenges_off(tcp_sock &)
{
	// The setting is global. Rows further down expect a challenge without setting it themselves,
	// so it has to be on again when the next case starts.
	tcp_rst_syn_ack = 0;
}

// The peer's FIN is in: rcv_nxt is past it.
void
fin_received(tcp_sock &c)
{
	// From 5001 to 5002. The other two edges move along: last_ack_sent so that no ACK is owed and
	// a reset at the edge is exact, rcv_adv so that the offered window keeps its size.
	c.tp->rcv_nxt++;
	c.tp->last_ack_sent = c.tp->rcv_nxt;
	c.tp->rcv_adv++;
}

// Takes the ready-made connection back to where only our SYN is out and nothing has been heard
// from the peer.
void
syn_sent(tcp_sock &c)
{
	tcpcb *tp = c.tp;
	// The SYN takes one sequence number: iss is 1000, so an ACK of 1001 accepts it and one of 1000
	// acknowledges nothing.
	tp->snd_una = tp->iss;
	tp->snd_nxt = tp->snd_max = tp->iss + 1;
	// The peer's numbers are unknown before its SYN, which is why the rows for this state give
	// s.seq outright and not as an offset.
	tp->rcv_nxt = tp->rcv_adv = tp->irs = 0;
	// Both options count as asked for, so the answers in the peer's SYN can take effect. The shift
	// of 2 is the one we offer, and it shows up as rcv_scale once connected.
	tp->t_flags |= TF_REQ_SCALE | TF_REQ_TSTMP;
	tp->request_r_scale = 2;
}

// Unless a setup moves them, the edges are snd_una 1001 and rcv_nxt 5001, and the numbers in the
// rows are counted from there. Several rows come in pairs that differ in one setting or by one
// sequence number, to pin down which condition decides; change such rows together.
const state_case cases[] = {
	{"predicted pure ACK", TCPS_ESTABLISHED,
	    [](tcp_sock &c) { c.queue_send(100); c.tp->snd_nxt = c.tp->snd_max = 1101; },
	    [](seg &s, const tcpcb *) { s.ack = 1101; },
	    TCPS_ESTABLISHED, reply::none, {50, 46}, 0,
	    [](const tcp_sock &c) {
		    // The ACK covers all 100 bytes sent, so the send buffer drains and the retransmission
		    // timer must stop, with nothing left to resend.
		    EXPECT_EQ(c.tp->snd_una, 1101u);
		    EXPECT_EQ(c.so.so_snd.sb_cc, 0u);
		    EXPECT_EQ(timer_armed(c.tp->rexmt_timer), 0);
	    }},
	{"predicted in-order data is delayed-ACKed", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.len = 10; },
	    TCPS_ESTABLISHED, reply::delack, {51, 28}, 0,
	    [](const tcp_sock &c) {
		    EXPECT_EQ(c.tp->rcv_nxt, 5011u);
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 10u);
	    }},
	{"in-window RST off rcv_nxt is ignored", TCPS_ESTABLISHED, challenges_off,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_ESTABLISHED, reply::none, {63}, 0, {}},
	{"RST at last_ack_sent resets", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {3}, ECONNRESET, {}},
	{"in-window RST with insecure_rst resets", TCPS_ESTABLISHED,
	    [](tcp_sock &) { tcp_insecure_rst = 1; },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_CLOSED, reply::none, {3}, ECONNRESET, {}},
	{"in-window RST gets a challenge ACK", TCPS_ESTABLISHED,
	    [](tcp_sock &) { tcp_rst_syn_ack = 1; },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_ESTABLISHED, reply::challenge, {87}, 0, {}},
	{"RST outside the window is dropped", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 5000; },
	    TCPS_ESTABLISHED, reply::none, {}, 0, {}},
	{"RST at last_ack_sent with a zero window", TCPS_ESTABLISHED,
	    [](tcp_sock &c) { c.so.so_rcv.sb_hiwat = 0; c.tp->rcv_adv = c.tp->rcv_nxt; },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {3}, ECONNRESET, {}},
	{"RST in SYN_RECEIVED refuses", TCPS_SYN_RECEIVED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {3}, ECONNREFUSED, {}},
	{"in-window SYN drops the connection", TCPS_ESTABLISHED, challenges_off,
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN; s.seq += 10; },
	    TCPS_CLOSED, reply::none, {}, ECONNRESET, {}},
	{"in-window SYN gets a challenge ACK", TCPS_ESTABLISHED,
	    [](tcp_sock &) { tcp_rst_syn_ack = 1; },
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN; s.seq += 10; },
	    TCPS_ESTABLISHED, reply::challenge, {88}, 0, {}},
	// Blind resets (RFC 5961): only a reset at the exact edge acts, in
	// every synchronised state; the others draw a challenge ACK, or are
	// ignored with the setting off.
	{"in-window RST in CLOSE_WAIT gets a challenge ACK", TCPS_CLOSE_WAIT, fin_received,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_CLOSE_WAIT, reply::challenge, {87}, 0, {}},
	{"in-window RST in FIN_WAIT_1 gets a challenge ACK", TCPS_FIN_WAIT_1, fin_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_FIN_WAIT_1, reply::challenge, {87}, 0, {}},
	{"setting off: in-window RST in CLOSE_WAIT is ignored", TCPS_CLOSE_WAIT,
	    [](tcp_sock &c) { fin_received(c); challenges_off(c); },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_CLOSE_WAIT, reply::none, {63}, 0, {}},
	{"setting off: in-window RST in FIN_WAIT_1 is ignored", TCPS_FIN_WAIT_1,
	    [](tcp_sock &c) { fin_sent(c); challenges_off(c); },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_FIN_WAIT_1, reply::none, {63}, 0, {}},
	{"setting off: in-window RST in FIN_WAIT_2 is ignored", TCPS_FIN_WAIT_2, challenges_off,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq += 100; },
	    TCPS_FIN_WAIT_2, reply::none, {63}, 0, {}},
	{"setting off: RST at last_ack_sent in FIN_WAIT_2 resets", TCPS_FIN_WAIT_2,
	    challenges_off,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {3}, ECONNRESET, {}},
	{"RST at rcv_nxt resets while an ACK is delayed", TCPS_ESTABLISHED,
	    [](tcp_sock &c) { c.tp->last_ack_sent = c.tp->rcv_nxt - 10; },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {3}, ECONNRESET, {}},
	{"exact RST in LAST_ACK closes", TCPS_LAST_ACK,
	    [](tcp_sock &c) { fin_sent(c); fin_received(c); },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_CLOSED, reply::none, {}, 0, [](const tcp_sock &) { EXPECT_EQ(fk().closes, 1); }},
	// Any SYN in a synchronised state draws a challenge ACK (RFC 5961 4).
	{"SYN left of the window gets a challenge ACK", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN | TH_ACK; s.seq -= 10; },
	    TCPS_ESTABLISHED, reply::challenge, {88}, 0, {}},
	{"SYN past the window gets a challenge ACK", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN; s.seq += 50000; },
	    TCPS_ESTABLISHED, reply::challenge, {88}, 0, {}},
	{"in-window SYN in CLOSE_WAIT gets a challenge ACK", TCPS_CLOSE_WAIT, fin_received,
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN; s.seq += 10; },
	    TCPS_CLOSE_WAIT, reply::challenge, {88}, 0, {}},
	// The lower bound on acceptable ACKs (RFC 5961 5.2): older than the
	// largest window the peer offered, the segment is no peer's.
	{"an ACK older than any window is challenged", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *tp) {
		    // One below the lowest acceptable ACK, which is snd_una - max_sndwnd; the row after
		    // next sits exactly on that bound and is taken. Should the window exceed 1001 the
		    // subtraction wraps, which is normal for sequence numbers.
		    s.ack = tp->snd_una - tp->max_sndwnd - 1;
		    s.len = 10;
		    s.flags |= TH_PUSH;
	    },
	    TCPS_ESTABLISHED, reply::challenge, {}, 0,
	    [](const tcp_sock &c) {
		    // The ten bytes are in order and would fit, so an empty buffer shows that a bad ACK
		    // discards the payload too.
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 0u);
		    EXPECT_EQ(c.tp->rcv_nxt, 5001u);
	    }},
	{"an old ACK within the window still carries data", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *tp) {
		    // Exactly on the bound: too old to acknowledge anything new, yet recent enough for the
		    // data to be accepted.
		    s.ack = tp->snd_una - tp->max_sndwnd;
		    s.len = 10;
		    s.flags |= TH_PUSH;
	    },
	    TCPS_ESTABLISHED, reply::delack, {28}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.so.so_rcv.sb_cc, 10u); }},
	// Once the peer's FIN is in, its data and FINs are ignored (RFC 9293
	// 3.10.7.4): nothing is queued, rcv_nxt stays.
	{"data in CLOSE_WAIT is ignored", TCPS_CLOSE_WAIT, fin_received,
	    [](seg &s, const tcpcb *) { s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_CLOSE_WAIT, reply::none, {}, 0,
	    [](const tcp_sock &c) {
		    // Taking the ten bytes would have moved rcv_nxt from 5002 to 5012.
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 0u);
		    EXPECT_EQ(c.tp->rcv_nxt, 5002u);
	    }},
	{"a second FIN in CLOSE_WAIT is ignored", TCPS_CLOSE_WAIT, fin_received,
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; },
	    TCPS_CLOSE_WAIT, reply::none, {44}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.tp->rcv_nxt, 5002u); }},
	{"data and FIN in CLOSING are ignored", TCPS_CLOSING,
	    [](tcp_sock &c) { fin_sent(c); fin_received(c); },
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK | TH_PUSH; s.len = 5; },
	    TCPS_CLOSING, reply::none, {}, 0,
	    [](const tcp_sock &c) {
		    // Five bytes and a FIN would have moved rcv_nxt from 5002 to 5008.
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 0u);
		    EXPECT_EQ(c.tp->rcv_nxt, 5002u);
	    }},
	{"data in LAST_ACK is ignored", TCPS_LAST_ACK,
	    [](tcp_sock &c) { fin_sent(c); fin_received(c); },
	    [](seg &s, const tcpcb *) { s.len = 5; s.flags |= TH_PUSH; },
	    TCPS_LAST_ACK, reply::none, {}, 0,
	    [](const tcp_sock &c) {
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 0u);
		    EXPECT_EQ(c.tp->rcv_nxt, 5002u);
	    }},
	{"a retransmitted FIN in CLOSE_WAIT is ACKed again", TCPS_CLOSE_WAIT, fin_received,
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; s.seq -= 1; },
	    TCPS_CLOSE_WAIT, reply::ack, {34, 44}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.tp->rcv_nxt, 5002u); }},
	{"ACK for unsent data", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.ack += 50; s.flags = TH_ACK | TH_PUSH; },
	    TCPS_ESTABLISHED, reply::ack, {45}, 0, {}},
	{"PAWS drops an old timestamp and ACKs", TCPS_ESTABLISHED,
	    [](tcp_sock &c) {
		    // The segment's 400 is older than the remembered 500. Dating ts_recent to the current
		    // tick keeps it fresh, so the exception for long idle connections does not apply.
		    c.tp->ts_recent = 500;
		    c.tp->ts_recent_age = uint32_t(ticks);
		    // Options are handed in through the fake's opts; the shape puts none into the segment.
		    fk().opts.to_flags = TOF_TS;
		    fk().opts.to_tsval = 400;
	    },
	    [](seg &s, const tcpcb *) { s.len = 10; },
	    TCPS_ESTABLISHED, reply::ack, {49, 34}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.so.so_rcv.sb_cc, 0u); }},
	{"PAWS off takes an old timestamp", TCPS_ESTABLISHED,
	    [](tcp_sock &c) {
		    // Same timestamps as in the row before, so the setting alone accounts for the data
		    // being accepted.
		    tcp_do_rfc1323_paws = 0;
		    c.tp->ts_recent = 500;
		    c.tp->ts_recent_age = uint32_t(ticks);
		    fk().opts.to_flags = TOF_TS;
		    fk().opts.to_tsval = 400;
	    },
	    [](seg &s, const tcpcb *) { s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_ESTABLISHED, reply::delack, {28}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.so.so_rcv.sb_cc, 10u); }},
	{"PAWS forgets a timestamp idle for 24 days", TCPS_ESTABLISHED,
	    [](tcp_sock &c) {
		    c.tp->ts_recent = 500;
		    // One tick more than 24 days. At hz 1000 that is 2,073,600,001 ticks, still below
		    // 2^31, so the age does not turn negative when read as a signed difference. The
		    // unsigned arithmetic may wrap without harm.
		    c.tp->ts_recent_age = uint32_t(ticks) - 24u * 24 * 3600 * uint32_t(hz) - 1;
		    fk().opts.to_flags = TOF_TS;
		    fk().opts.to_tsval = 400;
	    },
	    [](seg &s, const tcpcb *) { s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_ESTABLISHED, reply::delack, {28}, 0,
	    [](const tcp_sock &c) {
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 10u);
		    // The smaller value replaces 500, because the old one no longer counts; otherwise
		    // later segments would be measured against 500 again.
		    EXPECT_EQ(c.tp->ts_recent, 400u);
	    }},
	{"a whole duplicate is ACKed again", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.seq -= 20; s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_ESTABLISHED, reply::ack, {34, 44}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.so.so_rcv.sb_cc, 0u); }},
	{"a partial duplicate keeps its new bytes", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.seq -= 4; s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_ESTABLISHED, reply::delack, {36, 28}, 0,
	    [](const tcp_sock &c) {
		    // The segment covers 4997 to 5006. The four bytes before 5001 are trimmed and six are
		    // new, so rcv_nxt ends at 5007.
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 6u);
		    EXPECT_EQ(c.tp->rcv_nxt, 5007u);
	    }},
	{"data wholly past the window", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.seq += 5000; s.len = 10; },
	    TCPS_ESTABLISHED, reply::ack, {40}, 0, {}},
	{"a zero-window probe", TCPS_ESTABLISHED,
	    [](tcp_sock &c) { c.so.so_rcv.sb_hiwat = 0; c.tp->rcv_adv = c.tp->rcv_nxt; },
	    [](seg &s, const tcpcb *) { s.len = 1; s.flags |= TH_PUSH; },
	    TCPS_ESTABLISHED, reply::ack, {43, 40, 44}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.tp->rcv_nxt, 5001u); }},
	{"SYN_SENT gets SYN+ACK", TCPS_SYN_SENT,
	    [](tcp_sock &c) {
		    // Has to come first in this setup only in the sense that the options below answer the
		    // requests it marks as made.
		    syn_sent(c);
		    fk().opts.to_flags = TOF_SCALE | TOF_TS | TOF_MSS;
		    fk().opts.to_wscale = 3;
		    fk().opts.to_tsval = 77;
		    fk().opts.to_mss = 60;
	    },
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN | TH_ACK; s.seq = 7000; s.ack = 1001; },
	    TCPS_ESTABLISHED, reply::ack, {2, 46}, 0,
	    [](const tcp_sock &c) {
		    // The peer's SYN at 7000 takes one number. The scales come from opposite sides:
		    // snd_scale is the 3 the peer sent, rcv_scale the 2 we asked for.
		    EXPECT_EQ(c.tp->rcv_nxt, 7001u);
		    EXPECT_EQ(c.tp->snd_una, 1001u);
		    EXPECT_EQ(c.tp->snd_scale, 3);
		    EXPECT_EQ(c.tp->rcv_scale, 2);
		    EXPECT_EQ(c.tp->ts_recent, 77u);
		    EXPECT_EQ(c.tp->t_maxseg, 60u);
		    EXPECT_NE(timer_armed(c.tp->keep_timer), 0);
		    EXPECT_TRUE(c.so.so_state & SS_ISCONNECTED);
	    }},
	{"SYN_SENT gets a SYN: simultaneous open", TCPS_SYN_SENT, syn_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN; s.seq = 7000; s.ack = 0; },
	    TCPS_SYN_RECEIVED, reply::ack, {}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.tp->rcv_nxt, 7001u); }},
	{"SYN_SENT gets an ACK of nothing sent", TCPS_SYN_SENT, syn_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_SYN | TH_ACK; s.seq = 7000; s.ack = 1000; },
	    TCPS_SYN_SENT, reply::rst, {}, 0, {}},
	{"SYN_SENT gets a refusal", TCPS_SYN_SENT, syn_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST | TH_ACK; s.seq = 0; s.ack = 1001; },
	    TCPS_CLOSED, reply::none, {}, ECONNREFUSED, {}},
	{"SYN_SENT ignores a bare RST", TCPS_SYN_SENT, syn_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; s.seq = 0; },
	    TCPS_SYN_SENT, reply::none, {}, 0, {}},
	{"SYN_RECEIVED completes", TCPS_SYN_RECEIVED,
	    [](tcp_sock &c) { c.tp->snd_una = 1000; },
	    [](seg &s, const tcpcb *) { s.ack = 1001; },
	    TCPS_ESTABLISHED, reply::none, {2, 46}, 0,
	    [](const tcp_sock &c) {
		    // Completion goes through reassembly once even though this segment has no data; in BSD
		    // stacks that call delivers what was queued before the connection was established.
		    EXPECT_EQ(fk().reass, 1);
		    EXPECT_EQ(c.tp->snd_una, 1001u);
	    }},
	{"SYN_RECEIVED completes with the peer's window scaled", TCPS_SYN_RECEIVED,
	    [](tcp_sock &c) {
		    // Puts our SYN back among the unacknowledged, so that the ACK of 1001 is what
		    // completes the handshake.
		    c.tp->snd_una = 1000;
		    // Scaling needs both flags, our request and the peer's; the shifts below wait in the
		    // requested fields until the handshake completes.
		    c.tp->t_flags |= TF_REQ_SCALE | TF_RCVD_SCALE;
		    c.tp->requested_s_scale = 7;
		    c.tp->request_r_scale = 2;
	    },
	    [](seg &s, const tcpcb *) { s.ack = 1001; s.win = 502; },
	    TCPS_ESTABLISHED, reply::none, {2, 46, 48}, 0,
	    [](const tcp_sock &c) {
		    EXPECT_EQ(c.tp->snd_scale, 7);
		    EXPECT_EQ(c.tp->rcv_scale, 2);
		    // The scale must already apply to the ACK that completes the handshake: 502 << 7 is
		    // 64256. Left unscaled, the window would be 502 bytes.
		    EXPECT_EQ(c.tp->snd_wnd, 502u << 7);
	    }},
	{"SYN_RECEIVED with a stale ACK", TCPS_SYN_RECEIVED, {},
	    [](seg &s, const tcpcb *) { s.ack = 990; },
	    TCPS_SYN_RECEIVED, reply::rst, {}, 0, {}},
	{"SYN_RECEIVED with a sequence before irs", TCPS_SYN_RECEIVED,
	    [](tcp_sock &c) { c.tp->snd_una = 1000; },
	    [](seg &s, const tcpcb *) { s.seq = 4000; s.ack = 1001; },
	    TCPS_SYN_RECEIVED, reply::rst, {}, 0, {}},
	{"FIN in ESTABLISHED", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; },
	    TCPS_CLOSE_WAIT, reply::ack, {44, 28}, 0,
	    [](const tcp_sock &c) {
		    // A FIN takes one sequence number although it has no data.
		    EXPECT_EQ(c.tp->rcv_nxt, 5002u);
		    EXPECT_TRUE(c.so.so_rcv.sb_state & SBS_CANTRCVMORE);
	    }},
	{"data and FIN in ESTABLISHED", TCPS_ESTABLISHED, {},
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; s.len = 5; },
	    TCPS_CLOSE_WAIT, reply::ack, {28}, 0,
	    [](const tcp_sock &c) {
		    // 5001 plus five bytes plus one for the FIN. The FIN is not stored, so the buffer
		    // holds only five.
		    EXPECT_EQ(c.tp->rcv_nxt, 5007u);
		    EXPECT_EQ(c.so.so_rcv.sb_cc, 5u);
	    }},
	{"FIN_WAIT_1: our FIN is ACKed", TCPS_FIN_WAIT_1, fin_sent,
	    [](seg &s, const tcpcb *) { s.ack = 1002; },
	    TCPS_FIN_WAIT_2, reply::none, {46}, 0, {}},
	{"FIN_WAIT_1: their FIN crosses ours", TCPS_FIN_WAIT_1, fin_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; },
	    TCPS_CLOSING, reply::ack, {44, 28}, 0, {}},
	{"FIN_WAIT_1: FIN and ACK of ours", TCPS_FIN_WAIT_1, fin_sent,
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; s.ack = 1002; },
	    TCPS_TIME_WAIT, reply::none, {46, 28}, 0,
	    [](const tcp_sock &) { EXPECT_EQ(fk().twstarts, 1); }},
	{"FIN_WAIT_2: their FIN", TCPS_FIN_WAIT_2,
	    [](tcp_sock &c) { c.tp->snd_una = c.tp->snd_nxt = c.tp->snd_max = 1002; },
	    [](seg &s, const tcpcb *) { s.flags = TH_FIN | TH_ACK; },
	    TCPS_TIME_WAIT, reply::none, {44, 28}, 0,
	    [](const tcp_sock &c) {
		    // The ACK is still marked as due when time-wait starts. The row nevertheless wants no
		    // reply, because replies are judged by recorded output calls and not by this flag.
		    EXPECT_EQ(fk().twstarts, 1);
		    EXPECT_TRUE(c.tp->t_flags & TF_ACKNOW);
	    }},
	{"CLOSING: our FIN is ACKed", TCPS_CLOSING,
	    [](tcp_sock &c) { fin_sent(c); c.tp->rcv_nxt++; },
	    [](seg &s, const tcpcb *) { s.ack = 1002; },
	    TCPS_TIME_WAIT, reply::none, {46}, 0,
	    [](const tcp_sock &) { EXPECT_EQ(fk().twstarts, 1); }},
	{"LAST_ACK: our FIN is ACKed", TCPS_LAST_ACK,
	    [](tcp_sock &c) { fin_sent(c); c.tp->rcv_nxt++; },
	    [](seg &s, const tcpcb *) { s.ack = 1002; },
	    TCPS_CLOSED, reply::none, {46}, 0,
	    [](const tcp_sock &) { EXPECT_EQ(fk().closes, 1); }},
	{"data after close gets a reset", TCPS_FIN_WAIT_1,
	    [](tcp_sock &c) { fin_sent(c); c.so.so_state |= SS_NOFDREF; },
	    [](seg &s, const tcpcb *) { s.len = 10; s.flags |= TH_PUSH; },
	    TCPS_CLOSED, reply::rst, {42}, 0,
	    [](const tcp_sock &) {
		    // The size is asserted before the element is read. SS_NOFDREF means no descriptor
		    // refers to the socket, so nobody could read the data; the reset takes its number from
		    // the segment's ACK, 1001, as our FIN at that number is not yet acknowledged.
		    ASSERT_EQ(fk().responds.size(), 1u);
		    EXPECT_TRUE(fk().responds[0].with_tp);
		    EXPECT_EQ(fk().responds[0].seq, 1001u);
		    EXPECT_EQ(fk().closes, 1);
	    }},
	{"failed authentication touches nothing", TCPS_ESTABLISHED,
	    [](tcp_sock &) { fk().auth_ok = 0; },
	    [](seg &s, const tcpcb *) { s.flags = TH_RST; },
	    TCPS_ESTABLISHED, reply::none, {92}, 0, {}},
	{"a window update", TCPS_ESTABLISHED,
	    [](tcp_sock &c) { c.tp->snd_wl1 = c.tp->rcv_nxt; },
	    [](seg &s, const tcpcb *) { s.win = 16000; },
	    TCPS_ESTABLISHED, reply::none, {48}, 0,
	    [](const tcp_sock &c) { EXPECT_EQ(c.tp->snd_wnd, 16000u); }},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// state_case; without it a failure would print the row as raw bytes.
void PrintTo(const state_case &k, std::ostream *os) { *os << k.name; }

class StateTable : public ::testing::TestWithParam<state_case> {
protected:
	// Runs for each row before its connection is built, so the globals and recorded calls start
	// afresh.
	void SetUp() override { reset_world(); }
};

// Builds the connection, bends it, sends one segment and compares. The counters are read after the
// setup, so only what tcp_input does is measured.
TEST_P(StateTable, Segment)
{
	const state_case &k = GetParam();
	tcp_sock c;
	// The state is simply written, with no transition run, so the setup must supply the sequence
	// numbers that belong to it.
	c.tp->t_state = k.state;
	if (k.setup)
		k.setup(c);
	seg s;
	// Read after the setup: behind fin_received the segment starts at 5002, not 5001.
	s.seq = c.tp->rcv_nxt;
	s.ack = c.tp->snd_una;
	// Repeating the known window keeps it unchanged, so the window update counter, 48, grows only
	// in rows that set s.win.
	s.win = uint16_t(c.tp->snd_wnd);
	k.shape(s, c.tp);
	std::vector<uint32_t> before(94);
	for (int i = 0; i < 94; i++)
		before[size_t(i)] = stat(i);
	// 20 is the length of an IPv4 header without options, so the TCP header starts there.
	tcp_input(s.packet(), 20);

	EXPECT_EQ(c.tp->t_state, k.want_state);
	EXPECT_EQ(int(c.so.so_error), k.want_error);
	std::vector<int> grown;
	// Six positions are left out of the comparison. A row that listed one of them could not match,
	// since it is never added to the grown ones.
	for (int i = 0; i < 94; i++)
		if (stat(i) != before[size_t(i)] && i != 27 && i != 47 && i != 29 && i != 35 &&
		    i != 37 && i != 41)
			grown.push_back(i);
	std::vector<int> want = k.counters;
	// The grown list is ascending by construction while rows name positions in any order, so only
	// the wanted list needs sorting.
	std::sort(want.begin(), want.end());
	EXPECT_EQ(grown, want);
	// An output call by itself does not mean an ACK, so the flags recorded at each call are
	// examined, and one call with TF_ACKNOW is enough.
	bool acked = false;
	for (const output_call &o : fk().outputs)
		acked |= (o.t_flags & TF_ACKNOW) != 0;
	const auto &r = fk().responds;
	switch (k.want) {
	case reply::none:
		EXPECT_TRUE(r.empty());
		EXPECT_FALSE(acked);
		break;
	case reply::ack:
		EXPECT_TRUE(r.empty());
		EXPECT_TRUE(acked);
		break;
	// No ACK goes out now, but the timer must hold the full delay; ticks does not move within a
	// row.
	case reply::delack:
		EXPECT_TRUE(r.empty());
		EXPECT_FALSE(acked);
		EXPECT_EQ(timer_armed(c.tp->delack_timer), tcp_delacktime);
		break;
	case reply::rst:
		// Being fatal, this keeps r[0] from being read when nothing was sent; it also skips the
		// row's own check.
		ASSERT_EQ(r.size(), 1u);
		EXPECT_EQ(r[0].flags, TH_RST);
		// A reset answering an ACK takes that ACK's number, so the peer finds it acceptable: the
		// stale ACK of 990 draws a reset at 990.
		EXPECT_EQ(r[0].seq, s.ack);
		break;
	case reply::rstack:
		ASSERT_EQ(r.size(), 1u);
		EXPECT_EQ(r[0].flags, TH_RST | TH_ACK);
		break;
	// A plain ACK with the connection's current edges. A genuine peer that has lost the connection
	// can answer it with a reset at the exact number, which a blind sender cannot.
	case reply::challenge:
		ASSERT_EQ(r.size(), 1u);
		EXPECT_EQ(r[0].flags, TH_ACK);
		EXPECT_TRUE(r[0].with_tp);
		EXPECT_EQ(r[0].seq, c.tp->snd_nxt);
		EXPECT_EQ(r[0].ack, c.tp->rcv_nxt);
		break;
	}
	if (k.check)
		k.check(c);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, StateTable, ::testing::ValuesIn(cases), case_name<state_case>);

// A flood of small segments: the 101st within one second whose average
// (data and TCP header) is below 216 bytes drops the connection.
TEST_F(TcpConn, SmallSegmentFloodDropsTheConnection)
{
	// Each segment counts as 10 bytes of data and 20 of TCP header, an average of 30, well under
	// 216.
	tcp_minmssoverload = 100;
	tcp_minmss = 216;
	input(at_edge(TH_ACK | TH_PUSH, 10));
	// Still within the second opened by the first segment, so that one, the 99 in the loop and the
	// last are counted together.
	ticks = ticks + 1;
	for (int i = 1; i < 100; i++) {
		input(at_edge(TH_ACK | TH_PUSH, 10));
		ASSERT_EQ(tp->t_state, TCPS_ESTABLISHED) << i;
	}
	// Exactly 100 segments are tolerated; only going past the limit drops the connection.
	EXPECT_EQ(stat(5), 0u);
	input(at_edge(TH_ACK | TH_PUSH, 10));
	EXPECT_EQ(tp->t_state, TCPS_CLOSED);
	EXPECT_EQ(stat(5), 1u);
	ASSERT_EQ(fk().drops.size(), 1u);
	EXPECT_EQ(fk().drops[0], ECONNRESET);
}

// Segments spread over more than a second start new intervals.
TEST_F(TcpConn, SmallSegmentsSpreadOutAreKept)
{
	tcp_minmssoverload = 100;
	for (int i = 0; i < 300; i++) {
		// At hz 1000 this is 21 ticks, about 48 segments a second and under the limit of 100. The
		// 300 in total exceed it, so they survive only because the count starts over.
		ticks = ticks + hz / 50 + 1;
		input(at_edge(TH_ACK | TH_PUSH, 10));
	}
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(stat(5), 0u);
}

// Round-trip samples from echoed timestamps use the connection's clock,
// which includes the replication delta, on both paths.
TEST_F(TcpConn, TimestampSamplesUseTheConnectionClock)
{
	// The connection's clock reads ticks + 50000. The echoed value below is 7 ticks old on that
	// clock; compared with bare ticks the sample would be far off.
	tp->ts_delta = 50000;
	c.queue_send(200);
	// 200 bytes are out, so both ACKs, 1101 and then 1201, acknowledge something new and each
	// gives a sample.
	tp->snd_nxt = tp->snd_max = 1201;
	fk().opts.to_flags = TOF_TS;
	fk().opts.to_tsval = 10;
	fk().opts.to_tsecr = uint32_t(ticks) + 50000 - 7;
	seg s = at_edge();
	s.ack = 1101;
	input(s);			// predicted
	s.ack = 1201;
	s.flags |= TH_PUSH;
	s.win = 9000;			// not predicted: a window change
	input(s);
	ASSERT_EQ(fk().rtts.size(), 2u);
	// The recorded sample is the elapsed 7 ticks plus one, while t_rttlow keeps the plain 7.
	EXPECT_EQ(fk().rtts[0], 8);
	EXPECT_EQ(fk().rtts[1], 8);
	EXPECT_EQ(tp->t_rttlow, 7);
	// One predicted ACK in all, which shows that the two samples came by different paths.
	EXPECT_EQ(stat(50), 1u);
}

// Challenge ACKs are throttled per connection (RFC 5961 7): a flood of
// forged resets, SYNs and stale ACKs draws the interval's budget and no
// more, another connection keeps its own, and the next interval brings a
// fresh budget.
TEST_F(TcpConn, ChallengeAcksAreThrottledPerConnection)
{
	// The counts of responses and the tick steps below rest on these two defaults.
	ASSERT_EQ(tcp_challenge_ack_limit, 10);
	ASSERT_EQ(tcp_challenge_ack_interval, 5);
	// Takes turns between a reset off the edge, a SYN and an ACK below the lowest acceptable one,
	// so that all three kinds draw on the same budget.
	auto forged = [this](int i) {
		seg s = at_edge();
		switch (i % 3) {
		case 0:
			s.flags = TH_RST;
			s.seq += 100;
			break;
		case 1:
			s.flags = TH_SYN;
			s.seq += 50;
			break;
		default:
			s.ack = tp->snd_una - tp->max_sndwnd - 1000;
			break;
		}
		return s;
	};
	// ticks stands still, so all 30 fall into one interval: the first ten are answered and the
	// other twenty are dropped silently.
	for (int i = 0; i < 30; i++)
		input(forged(i));
	EXPECT_EQ(fk().responds.size(), 10u);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);

	// Another connection's budget is its own.
	{
		tcp_sock other;
		// The port is kept in network byte order, hence the swap. The hash depends on it, so
		// without the rehash the segment would not be matched to this connection.
		other.inp->inp_fport = __builtin_bswap16(FPORT + 1);
		in_pcbrehash(other.inp);
		// Built from the first connection's edges, which suit the other one too since both start
		// with the same numbers.
		seg s = at_edge(TH_RST);
		s.sport = FPORT + 1;
		s.seq += 100;
		input(s);
		ASSERT_EQ(fk().responds.size(), 11u);
		EXPECT_EQ(other.tp->t_state, TCPS_ESTABLISHED);
	}

	// One tick short of five seconds after the flood, then exactly five: the interval ends on its
	// last tick, not one later.
	ticks = ticks + 5 * hz - 1;
	input(forged(0));
	EXPECT_EQ(fk().responds.size(), 11u) << "still the same interval";
	ticks = ticks + 1;
	input(forged(0));
	EXPECT_EQ(fk().responds.size(), 12u) << "a new interval";
	// Nothing the throttle held back was acted on.
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(c.so.so_rcv.sb_cc, 0u);
}

// The budget's settings: a limit of 0 sends none; an interval of 0 is
// taken as one second, one too long for the tick clock is cut to fit.
TEST(TcpChallengeBudget, Settings)
{
	reset_world();
	// A zeroed budget is a valid start: with a limit of 1 the first request is granted.
	tcp_challenge_budget b = {};
	tcp_challenge_ack_limit = 0;
	EXPECT_FALSE(tcp_challenge_ack_ok(&b));
	tcp_challenge_ack_limit = 1;
	tcp_challenge_ack_interval = 0;
	EXPECT_TRUE(tcp_challenge_ack_ok(&b));
	EXPECT_FALSE(tcp_challenge_ack_ok(&b));
	// With the interval of 0 read as one second, hz - 1 ticks are too few and hz ticks are enough.
	ticks = ticks + hz - 1;
	EXPECT_FALSE(tcp_challenge_ack_ok(&b));
	ticks = ticks + 1;
	EXPECT_TRUE(tcp_challenge_ack_ok(&b)) << "an interval of one second";
	// This many seconds cannot be expressed in ticks. The budget was spent just above, so the
	// refusal shows that the cut interval has not collapsed to nothing.
	tcp_challenge_ack_interval = 0x7fffffff;
	EXPECT_FALSE(tcp_challenge_ack_ok(&b));
	// 2^30 ticks must be enough to end the cut interval; that is still below 2^31, so the elapsed
	// time stays positive as a signed number.
	ticks = ticks + 0x40000000;
	EXPECT_TRUE(tcp_challenge_ack_ok(&b)) << "the longest interval ends";
	// There is no fixture here to do it, and the altered limit and interval are global.
	reset_world();
}

// An IPv4 segment with options is checked whole, then handled with the
// options gone.
TEST_F(TcpConn, IpOptionsAreRemoved)
{
	seg s = at_edge(TH_ACK | TH_PUSH, 12);
	// Eight bytes, because an IPv4 header grows in words of four.
	s.ip_options = {1, 1, 1, 1, 1, 1, 1, 0};
	input(s);
	// 5001 plus the 12 bytes of data: the option bytes must count neither as sequence space nor as
	// payload.
	EXPECT_EQ(tp->rcv_nxt, 5013u);
	EXPECT_EQ(c.so.so_rcv.sb_cc, 12u);
	EXPECT_EQ(stat(30), 0u);
}

} // namespace
} // namespace tcpin

namespace tcpin {
namespace {

// A socket with the incoming-interface restriction: while the setting
// is on, a segment whose source has no route back through the arrival
// unit is refused; with it off the same segment is taken.
TEST_F(TcpConn, IncomingInterfaceRestriction)
{
	nettest::ipv4_unit u("tcpin0", &ipnull_procs);
	u.fam.iff_rtbindex = 0;
	// The unit must have a table to look in, so that a refusal comes from the missing route.
	ASSERT_NE(ip_recv_table(&u.fam), nullptr);
	// The restriction takes both this flag on the socket and the global setting; the rows switch
	// only the latter.
	c.inp->inp_flags |= INP_IIF_RESTRICT;
	const int saved = ip_iif_restrict;
	struct row {
		int setting;
		bool taken;
	} rows[] = {{1, false}, {0, true}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.setting);
		ip_iif_restrict = r.setting;
		const uint32_t refused = ipstat.ips_nosrcroute;
		const u_int held = c.so.so_rcv.sb_cc;
		// Built anew for each row. The refused segment leaves rcv_nxt alone, so the second row
		// sends the same numbers and is accepted.
		mbuf *m = at_edge(TH_ACK | TH_PUSH, 4).packet();
		// The arrival unit is noted in the packet header, so the packet is made and passed to
		// tcp_input by hand.
		m_pkthdr(m).rcv_ifl_index = u.unit.ifl_index;
		tcp_input(m, 20);
		EXPECT_EQ(c.so.so_rcv.sb_cc, held + (r.taken ? 4u : 0u));
		EXPECT_EQ(ipstat.ips_nosrcroute, refused + (r.taken ? 0u : 1u));
	}
	// Reached even when a comparison fails, as the checks in the loop are not fatal.
	ip_iif_restrict = saved;
}

} // namespace
} // namespace tcpin
