// The SACK scoreboard (holes made, trimmed, split and removed by each
// acknowledgement, the per-connection and global limits, the
// retransmission hint, the move of snd_nxt out of SACKed data) and the
// receiver's report list.

#include <cstring>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "netinet/tcp/tcp_var.h"
#include "sys/endian.h"
#include "vm/uma.h"

namespace kernel {
namespace {

struct hole {
	tcp_seq start, end, rxmit;
	bool operator==(const hole &) const = default;
};

std::ostream &
operator<<(std::ostream &o, const hole &h)
{
	return o << "[" << h.start << "," << h.end << " rx " << h.rxmit << "]";
}

class SackTest : public ::testing::Test {
protected:
	tcpcb tp = {};
	std::vector<uint8_t> wire;	// SACK blocks in network order

	void SetUp() override
	{
		if (sack_hole_zone == nullptr)
			sack_hole_zone = uma_zcreate("sackhole", sizeof(sackhole), nullptr, nullptr,
			    nullptr, nullptr, UMA_ALIGN_PTR, 0);
		tp.snd_holes_last = &tp.snd_holes_first;
		tp.sack_enable = 1;
		tp.snd_una = 1000;
		tp.snd_max = 10000;
		tp.snd_nxt = 10000;
		tp.t_maxseg = 1000;
	}
	void TearDown() override
	{
		tcp_free_sackholes(&tp);
		tcp_sack_maxholes = 128;
		tcp_sack_globalmaxholes = 65536;
	}
	// One acknowledgement with its blocks; snd_una follows it as input would.
	void ack(tcp_seq a, std::vector<std::pair<tcp_seq, tcp_seq>> blocks = {})
	{
		wire.assign(blocks.size() * 8, 0);
		for (size_t i = 0; i < blocks.size(); i++) {
			be32_put(&wire[i * 8], blocks[i].first);
			be32_put(&wire[i * 8 + 4], blocks[i].second);
		}
		tcpopt to = {};
		to.to_nsacks = uint8_t(blocks.size());
		to.to_sacks = wire.data();
		tcp_sack_doack(&tp, &to, a);
		if (SEQ_GT(a, tp.snd_una))
			tp.snd_una = a;
	}
	std::vector<hole> holes() const
	{
		std::vector<hole> v;
		for (sackhole *p = tp.snd_holes_first; p != nullptr; p = p->next)
			v.push_back({p->start, p->end, p->rxmit});
		return v;
	}
};

// Each row: acknowledgements in turn (with an optional retransmission
// point set on the first hole before the last one), then the scoreboard.
TEST_F(SackTest, DoackBuildsTrimsSplitsAndRemovesHoles)
{
	using blocks = std::vector<std::pair<tcp_seq, tcp_seq>>;
	struct step {
		tcp_seq ack;
		blocks b;
	};
	struct row {
		const char *name;
		std::vector<step> steps;
		tcp_seq rxmit_before_last;	// 0: leave
		std::vector<hole> want;
		tcp_seq fack;
		int rexmit_bytes;
	};
	const row rows[] = {
		{"first block makes the tail hole", {{1000, {{2000, 3000}}}}, 0,
		    {{1000, 2000, 1000}}, 3000, 0},
		{"a higher block adds a hole above", {{1000, {{2000, 3000}}},
		    {1000, {{4000, 5000}, {2000, 3000}}}}, 0,
		    {{1000, 2000, 1000}, {3000, 4000, 3000}}, 5000, 0},
		{"a block inside a hole splits it", {{1000, {{5000, 6000}}}, {1000, {{2000, 3000}}}}, 0,
		    {{1000, 2000, 1000}, {3000, 5000, 3000}}, 6000, 0},
		{"the upper half keeps a retransmission point beyond the block",
		    {{1000, {{5000, 6000}}}, {1000, {{2000, 3000}}}}, 4000,
		    {{1000, 2000, 2000}, {3000, 5000, 4000}}, 6000, 2000},
		{"a block over a hole's end trims it", {{1000, {{5000, 6000}}}, {1000, {{4000, 6000}}}},
		    0, {{1000, 4000, 1000}}, 6000, 0},
		{"the cumulative ack trims the first hole",
		    {{1000, {{2000, 3000}}}, {1000, {{4000, 5000}}}, {1500, {}}}, 0,
		    {{1500, 2000, 1500}, {3000, 4000, 3000}}, 5000, 0},
		{"an ack past every hole empties the board",
		    {{1000, {{2000, 3000}}}, {1000, {{4000, 5000}}}, {4000, {}}}, 0, {}, 5000, 0},
		{"one block covering two holes removes both",
		    {{1000, {{2000, 3000}}}, {1000, {{4000, 5000}}}, {1000, {{1500, 5000}}}}, 0,
		    {{1000, 1500, 1000}}, 5000, 0},
		{"blocks at or below the ack, or past snd_max, are ignored",
		    {{1000, {{900, 1500}, {1000, 2000}, {9000, 11000}, {3000, 2000}}}}, 0, {}, 0, 0},
		{"a block that starts past snd_max and wraps round is ignored",
		    {{1000, {{0x7fff0000, 0xfffe0000}}}}, 0, {}, 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		SetUp();
		for (size_t i = 0; i < r.steps.size(); i++) {
			if (i + 1 == r.steps.size() && r.rxmit_before_last != 0) {
				sackhole *h = tp.snd_holes_first;
				ASSERT_NE(h, nullptr);
				tp.sack_bytes_rexmit = int(r.rxmit_before_last - h->start);
				h->rxmit = r.rxmit_before_last;
			}
			ack(r.steps[i].ack, r.steps[i].b);
		}
		EXPECT_EQ(holes(), r.want);
		EXPECT_EQ(tp.snd_numholes, int(r.want.size()));
		if (r.fack != 0)
			EXPECT_EQ(tp.snd_fack, r.fack);
		EXPECT_EQ(tp.sack_bytes_rexmit, r.rexmit_bytes);
		TearDown();
		EXPECT_EQ(tp.snd_numholes, 0);
		tp = {};
	}
}

// The per-connection and the global limits both refuse the next hole and
// count it; the board stays as it was.
TEST_F(SackTest, HoleLimitsCountOverflow)
{
	for (bool global : {false, true}) {
		SCOPED_TRACE(global ? "global" : "per connection");
		int before = tcp_sack_globalholes;
		if (global)
			tcp_sack_globalmaxholes = before + 2;
		else
			tcp_sack_maxholes = 2;
		uint32_t over = tcpstat.tcps_sack_sboverflow;
		ack(1000, {{2000, 2100}});
		ack(1000, {{3000, 3100}});
		EXPECT_EQ(tcpstat.tcps_sack_sboverflow, over);
		ack(1000, {{4000, 4100}});
		EXPECT_EQ(tcpstat.tcps_sack_sboverflow, over + 1);
		EXPECT_EQ(tp.snd_numholes, 2);
		EXPECT_EQ(tcp_sack_globalholes, before + 2);
		EXPECT_EQ(tp.snd_fack, 3100u);	// the refused block left no trace
		tcp_free_sackholes(&tp);
		EXPECT_EQ(tcp_sack_globalholes, before);
		TearDown();
	}
}

// With the default per-connection limit of 128 the 129th hole is refused.
TEST_F(SackTest, TheDefaultLimitIs128)
{
	uint32_t over = tcpstat.tcps_sack_sboverflow;
	tp.snd_max = 1000000;
	for (tcp_seq s = 2000; tp.snd_numholes < 128; s += 100)
		ack(1000, {{s, s + 50}});
	ack(1000, {{900000, 900100}});
	EXPECT_EQ(tp.snd_numholes, 128);
	EXPECT_EQ(tcpstat.tcps_sack_sboverflow, over + 1);
}

// The hint skips holes retransmitted whole; the answer and the byte count
// are the reference walk's.
TEST_F(SackTest, OutputHintAndRetransmittedBytes)
{
	ack(1000, {{2000, 3000}});
	ack(1000, {{4000, 5000}});
	sackhole *first = tp.snd_holes_first, *second = first->next;
	int bytes = -1;
	EXPECT_EQ(tcp_sack_output(&tp, &bytes), first);
	EXPECT_EQ(bytes, 0);
	first->rxmit = first->end;
	tp.sack_bytes_rexmit = 1000;
	EXPECT_EQ(tcp_sack_output(&tp, &bytes), second);
	EXPECT_EQ(bytes, 1000);
	EXPECT_EQ(tp.sack_nexthole, second);
	second->rxmit = second->end;
	tp.sack_bytes_rexmit = 2000;
	EXPECT_EQ(tcp_sack_output(&tp, &bytes), nullptr);
	EXPECT_EQ(bytes, 2000);
	// A wrong cached count is corrected by the reference walk.
	tp.sack_bytes_rexmit = 5;
	EXPECT_EQ(tcp_sack_output(&tp, &bytes), nullptr);
	EXPECT_EQ(bytes, 2000);
}

TEST_F(SackTest, AdjustMovesSndNxtOutOfSackedData)
{
	ack(1000, {{2000, 3000}});
	ack(1000, {{4000, 5000}});
	const std::pair<tcp_seq, tcp_seq> rows[] = {
		{1500, 1500},	// inside the first hole
		{2500, 3000},	// SACKed: to the next hole
		{3500, 3500},
		{4500, 5000},	// above the last hole: to snd_fack
		{6000, 6000},	// beyond snd_fack: left
	};
	for (auto [from, to] : rows) {
		tp.snd_nxt = from;
		tcp_sack_adjust(&tp);
		EXPECT_EQ(tp.snd_nxt, to) << from;
	}
}

// The receiver's list: the newest block first, merges into it, the
// oldest pushed out past six, blocks below rcv_nxt forgotten.
TEST(SackReport, UpdateKeepsTheNewestFirst)
{
	using blk = std::pair<tcp_seq, tcp_seq>;
	struct row {
		const char *name;
		std::vector<blk> segments;
		tcp_seq rcv_nxt_last;	// rcv_nxt for the last segment
		std::vector<blk> want;
	};
	const row rows[] = {
		{"three apart report newest first", {{2000, 2100}, {3000, 3100}, {4000, 4100}}, 1000,
		    {{4000, 4100}, {3000, 3100}, {2000, 2100}}},
		{"a bridge merges two blocks into the first",
		    {{2000, 2100}, {3000, 3100}, {4000, 4100}, {2100, 3000}}, 1000,
		    {{2000, 3100}, {4000, 4100}}},
		{"an overlap extends the block",
		    {{2000, 2100}, {3000, 3100}, {2050, 2200}}, 1000, {{2000, 2200}, {3000, 3100}}},
		{"a seventh block pushes the oldest out",
		    {{2000, 2010}, {3000, 3010}, {4000, 4010}, {5000, 5010}, {6000, 6010},
			{7000, 7010}, {8000, 8010}}, 1000,
		    {{8000, 8010}, {7000, 7010}, {6000, 6010}, {5000, 5010}, {4000, 4010},
			{3000, 3010}}},
		{"in order data reports nothing and drops what rcv_nxt passed",
		    {{2000, 2100}, {3000, 3100}, {1000, 2100}}, 2100, {{3000, 3100}}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		tcpcb tp = {};
		tp.rcv_nxt = 1000;
		for (size_t i = 0; i < r.segments.size(); i++) {
			if (i + 1 == r.segments.size())
				tp.rcv_nxt = r.rcv_nxt_last;
			tcp_update_sack_list(&tp, r.segments[i].first, r.segments[i].second);
		}
		std::vector<blk> got;
		for (int i = 0; i < tp.rcv_numsacks; i++)
			got.push_back({tp.sackblks[i].start, tp.sackblks[i].end});
		EXPECT_EQ(got, r.want);
		tcp_clean_sackreport(&tp);
		EXPECT_EQ(tp.rcv_numsacks, 0);
		for (auto &b : tp.sackblks)
			EXPECT_EQ(b.start | b.end, 0u);
	}
}

} // namespace
} // namespace kernel
