// Netisr queues, the software-interrupt pass and the net daemon's pass:
// what is delivered, where a rate-limited netisr goes, the counters, and
// the daemon's budget and warning.

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"
#include "sys/cons.h"
#include "sys/sysctl.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace {

using namespace kernel;

std::vector<std::pair<int, int>> seen;	// (netisr, packet mark)

template <int N>
void
record(mbuf *m)
{
	seen.push_back({N, m != nullptr ? int(m_pkthdr(m).proto_word1) : -1});
	if (m != nullptr)
		m_freem(m);
}

mbuf *
pkt(int mark, int len = 100)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_pkthdr(m).len = len;
	m_pkthdr(m).proto_word1 = uint32_t(mark);
	return m;
}

int yields;
void
count_yield()
{
	yields++;
}

int now_ticks;
int
clock_now()
{
	return now_ticks;
}

// Each packet takes a tick.
void
slow_record(mbuf *m)
{
	now_ticks++;
	record<2>(m);
}

class Netisr : public ::testing::Test {
protected:
	ifqueue q2, q9, small;
	u_int mbufs_before;
	void SetUp() override
	{
		host_mbuf_boot();
		seen.clear();
		netisr = netdaemon_isr = netratelimit = 0;
		netdaemon_prio = NETISR_IP;	// as the running daemon sets it
		netdaemon_maxrun = 100;
		isrstat = {};
		yields = 0;
		netdaemon_yield = count_yield;
		ifq_init(&q2, "ipintrq", 1000, 4, 2);
		ifq_init(&q9, "tagintrq", 1000, 50, 50);
		mbufs_before = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		for (int n = 0; n < NETISR_MAX; n++)
			netisr_unregister(n);
		EXPECT_EQ(mbstat.m_mbufs, mbufs_before) << "a packet leaked or was freed twice";
		netdaemon_ticks = saved_clock;
		netdaemon_yield = saved_yield;
		netdaemon_reader_wait = saved_wait;
		netisr_readers_behind = false;
		netdaemon_waits_for_readers = true;
	}
	int (*saved_clock)() = netdaemon_ticks;
	void (*saved_yield)() = netdaemon_yield;
	int (*saved_wait)() = netdaemon_reader_wait;
};


TEST_F(Netisr, QueueResultsAndCounters)
{
	netisr_register(NETISR_IP, record<2>, &q2, NETISR_QUOTA);
	netisr_register(NETISR_ARP, record<5>, nullptr, 0);
	struct {
		const char *what;
		int n;
		int len;
		int want;
		uint32_t drops, queue_drops;
	} cases[] = {
	    {"unregistered number", 7, 100, ENXIO, 1, 0},
	    {"number out of range", 40, 100, ENXIO, 2, 0},
	    {"handler without a queue", NETISR_ARP, 100, ENXIO, 3, 0},
	    {"first packet", NETISR_IP, 600, 0, 3, 0},
	    {"second packet", NETISR_IP, 600, 0, 3, 0},
	    {"byte length at its limit", NETISR_IP, 10, ENOBUFS, 3, 1},
	};
	for (auto &c : cases) {
		EXPECT_EQ(netisr_queue(c.n, pkt(0, c.len)), c.want) << c.what;
		EXPECT_EQ(isrstat.isrs_drop, c.drops) << c.what;
		EXPECT_EQ(uint32_t(q2.ifq_drops), c.queue_drops) << c.what;
	}
	EXPECT_EQ(q2.ifq_len, 1200);
	EXPECT_EQ(q2.ifq_count, 2);
	EXPECT_EQ(isrstat.isrs_count, 6u);
	EXPECT_EQ(isrstat.isrs_queued, 3u);
	EXPECT_EQ(netisr, 1u << NETISR_IP);
	// The packet limit counts as well.
	ifq_init(&small, "small", 100000, 1, 10);
	netisr_register(NETISR_TAG, record<9>, &small, 0);
	EXPECT_EQ(netisr_queue(NETISR_TAG, pkt(1)), 0);
	EXPECT_EQ(netisr_queue(NETISR_TAG, pkt(2)), ENOBUFS);
	EXPECT_EQ(small.ifq_drops, 1);
	// Dispatch drops what has no handler and counts it deferred otherwise.
	netisr_dispatch(12, pkt(3));
	netisr_dispatch(NETISR_ARP, pkt(4));
	EXPECT_EQ(isrstat.isrs_drop, 4u);
	EXPECT_EQ(isrstat.isrs_deferred, 1u);
	EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 4}}));
}

TEST_F(Netisr, SoftwareInterruptRunsLowestFirstInArrivalOrder)
{
	netisr_register(NETISR_IP, record<2>, &q2, 0);
	netisr_register(NETISR_TAG, record<9>, &q9, 0);
	ASSERT_EQ(netisr_queue(NETISR_TAG, pkt(90)), 0);
	ASSERT_EQ(netisr_queue(NETISR_IP, pkt(20)), 0);
	ASSERT_EQ(netisr_queue(NETISR_IP, pkt(21)), 0);
	swi_net(nullptr);
	EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 20}, {2, 21}, {9, 90}}));
	EXPECT_EQ(netisr, 0u);
	EXPECT_EQ(isrstat.isrs_swi_count, 2u);
	EXPECT_EQ(q2.ifq_len, 0);
	EXPECT_EQ(q2.ifq_head, nullptr);
	// A handler that drains its own queue is called once with nothing.
	netisr_register(NETISR_TAG, record<9>, &q9, NETISR_DRAINS);
	netisr = 1u << NETISR_TAG;
	swi_net(nullptr);
	EXPECT_EQ(seen.back(), std::make_pair(9, -1));
}

TEST_F(Netisr, QuotaOverrunGoesToTheDaemonOrBackToTheSoftwareInterrupt)
{
	netisr_register(NETISR_IP, record<2>, &q2, NETISR_QUOTA);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(netisr_queue(NETISR_IP, pkt(i)), 0);
	swi_net(nullptr);
	// Quota 2: three packets, then the rest is the daemon's.
	EXPECT_EQ(seen.size(), 3u);
	EXPECT_EQ(netratelimit, 1u << NETISR_IP);
	EXPECT_EQ(netdaemon_isr, 1u << NETISR_IP);
	EXPECT_EQ(netisr, 0u);
	uint32_t runs = netdaemon_stats[NETISR_IP];
	netdaemon_maxrun = 0;	// no budget
	EXPECT_FALSE(netdaemon_pass());
	EXPECT_EQ(seen.size(), 4u);
	EXPECT_EQ(netdaemon_stats[NETISR_IP], runs + 1);
	EXPECT_EQ(netratelimit, 0u);
	// Disabled, the daemon takes no named netisr: the overrun is run again
	// by the software interrupt.
	int off = 0;
	size_t len = sizeof(off);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.netdaemon_enabled", nullptr, nullptr, &off,
	    sizeof(off), nullptr, 0), 0);
	EXPECT_EQ(netdaemon_prio, NETISR_NNAMES);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(netisr_queue(NETISR_IP, pkt(10 + i)), 0);
	swi_net(nullptr);
	EXPECT_EQ(netisr, 1u << NETISR_IP);
	EXPECT_EQ(netdaemon_isr, 0u);
	swi_net(nullptr);
	EXPECT_EQ(seen.size(), 8u);
	int on = 1;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.netdaemon_enabled", nullptr, nullptr, &on,
	    sizeof(on), nullptr, 0), 0);
	EXPECT_EQ(netdaemon_prio, NETISR_IP);
	(void)len;
}

TEST_F(Netisr, QuotaRunEndsAfterItsTicksWhateverItsPackets)
{
	// Costly packets: the quota of 50 is not reached, the run's time is.
	ifqueue q;
	ifq_init(&q, "slowq", 100000, 100, 50);
	netisr_register(NETISR_IP, slow_record, &q, NETISR_QUOTA);
	netdaemon_ticks = clock_now;
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(netisr_queue(NETISR_IP, pkt(i)), 0);
	swi_net(nullptr);
	EXPECT_EQ(seen.size(), size_t(NETISR_RUN_TICKS + 1));
	EXPECT_EQ(netratelimit, 1u << NETISR_IP);
	EXPECT_EQ(netdaemon_isr, 1u << NETISR_IP) << "the rest is the daemon's";
	netdaemon_maxrun = 0;
	while (netdaemon_isr != 0)
		(void)netdaemon_pass();
	EXPECT_EQ(seen.size(), 10u);
	netisr_unregister(NETISR_IP);
}

TEST_F(Netisr, DaemonGivesWayAfterEachRun)
{
	// A daemon that kept the processor from the programs its packets are
	// for filled their socket buffers while it worked.
	netisr_register(NETISR_IP, record<2>, &q2, 0);
	netisr_register(NETISR_TAG, record<9>, &q9, 0);
	ASSERT_TRUE(ifq_enqueue(&q2, pkt(1)));
	ASSERT_TRUE(ifq_enqueue(&q9, pkt(2)));
	netdaemon_maxrun = 0;
	netdaemon_isr = (1u << NETISR_IP) | (1u << NETISR_TAG);
	EXPECT_FALSE(netdaemon_pass());
	EXPECT_EQ(seen.size(), 2u);
	EXPECT_EQ(yields, 2);
}

// Queues one packet more the first time it runs: one that comes while the
// netisr is being run.
bool requeued;
void
record_and_requeue(mbuf *m)
{
	record<2>(m);
	if (!requeued) {
		requeued = true;
		mbuf *more = m_gethdr(M_DONTWAIT, MT_DATA);
		m_pkthdr(more).len = 100;
		m_pkthdr(more).proto_word1 = 99;
		(void)netisr_queue(NETISR_IP, more);
	}
}

TEST_F(Netisr, PacketsComingWhileTheDaemonWorksAreTheDaemons)
{
	// The software interrupt would take them, and the backlog behind them,
	// at interrupt priority, ahead of every process.
	netisr_register(NETISR_IP, record_and_requeue, &q2, NETISR_QUOTA);
	ASSERT_TRUE(ifq_enqueue(&q2, pkt(1)));
	netratelimit = netdaemon_isr = 1u << NETISR_IP;
	requeued = false;
	netdaemon_maxrun = 0;
	EXPECT_FALSE(netdaemon_pass());
	EXPECT_EQ(seen.size(), 2u);
	EXPECT_EQ(netisr, 0u) << "the software interrupt was woken";
	EXPECT_EQ(netratelimit, 0u) << "the queue is empty: the netisr is the interrupt's again";
}

int fake_now;
int
fake_clock()
{
	return fake_now += 3;
}

TEST_F(Netisr, DaemonBudgetAndExcessiveRateWarning)
{
	netisr_register(NETISR_IP, record<2>, &q2, 0);
	netisr_register(NETISR_TAG, record<9>, &q9, 0);
	netdaemon_ticks = fake_clock;
	netdaemon_maxrun = 1;
	netdaemon_isr = (1u << NETISR_IP) | (1u << NETISR_TAG);
	// Each run costs 3 ticks: the budget is spent after the first.
	EXPECT_TRUE(netdaemon_pass());
	EXPECT_EQ(netdaemon_isr, 1u << NETISR_TAG);
	netdaemon_maxrun = 0;
	EXPECT_FALSE(netdaemon_pass());
	EXPECT_EQ(netdaemon_isr, 0u);

	auto warnings = [] {
		std::string s = host_console_text();
		int n = 0;
		for (size_t p = 0; (p = s.find("netdaemon: excessive interrupt rate", p)) !=
		    std::string::npos; p++)
			n++;
		return n;
	};
	cninit();	// kern_log reaches the console while no one reads the log
	host_console_clear();
	uint32_t &sleeps = netdaemon_stats[NETISR_NNAMES];
	uint32_t start = sleeps;
	EXPECT_EQ(netdaemon_after_pass(true), 1);
	EXPECT_EQ(sleeps, start + 1);
	EXPECT_EQ(netdaemon_after_pass(false), 0);
	EXPECT_EQ(warnings(), 1);
	EXPECT_EQ(netdaemon_after_pass(false), 0);
	EXPECT_EQ(warnings(), 1) << "logged again without new sleeps";
	for (int i = 0; i < 500; i++)
		(void)netdaemon_after_pass(true);
	(void)netdaemon_after_pass(false);
	EXPECT_EQ(warnings(), 1) << "logged before 500 more sleeps";
	(void)netdaemon_after_pass(true);
	(void)netdaemon_after_pass(false);
	EXPECT_EQ(warnings(), 2);
	// The counters' text names the sleeps and every netisr.
	char buf[4096];
	size_t len = sizeof(buf);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.netdaemon_stats", buf, &len, nullptr, 0,
	    nullptr, 0), 0);
	std::string text(buf);
	EXPECT_EQ(text.rfind("\nRate limited\t" + std::to_string(sleeps) + " ticks\n", 0), 0u);
	EXPECT_NE(text.find("Netisr bridge handler\t"), std::string::npos);
}


namespace {

// The packet marked behind_mark leaves its reader's buffer half full, as
// the socket layer counts it; the daemon's waits for the drain are
// recorded with how many packets had been taken by then.
std::vector<int> behind_marks;
std::vector<size_t> waits_at;
int wait_result;
void
record_filling(mbuf *m)
{
	for (int mark : behind_marks)
		if (int(m_pkthdr(m).proto_word1) == mark)
			sb_behind_gen = sb_behind_gen + 1;
	record<2>(m);
}
bool reads_while_waiting;
int
reader_wait()
{
	waits_at.push_back(seen.size());
	if (reads_while_waiting)
		sb_draining_reads = sb_draining_reads + 1;
	return wait_result;
}

} // namespace

class NetisrReaders : public Netisr {
protected:
	ifqueue q;
	void SetUp() override
	{
		Netisr::SetUp();
		ifq_init(&q, "ipq", 100000, 20, 50);
		netisr_register(NETISR_IP, record_filling, &q, NETISR_QUOTA);
		netdaemon_reader_wait = reader_wait;
		netdaemon_ticks = clock_now;
		netdaemon_maxrun = 0;
		now_ticks = 1000;
		waits_at.clear();
		wait_result = 0;
		reads_while_waiting = false;
		behind_marks = {2};
	}
	void queue(int first, int n)
	{
		for (int i = first; i < first + n; i++)
			ASSERT_EQ(netisr_queue(NETISR_IP, pkt(i)), 0);
	}
	void drain()
	{
		while (netdaemon_isr != 0)
			(void)netdaemon_pass();
	}
};

TEST_F(NetisrReaders, RunEndsAtAReaderBehindAndTheDaemonLetsItDrainFirst)
{
	// Taken at interrupt priority, the rest would fill the reader's buffer
	// while the reader waited for the processor.
	queue(0, 6);
	swi_net(nullptr);
	EXPECT_EQ(seen.size(), 3u) << "the run goes on past the packet that filled the buffer";
	EXPECT_EQ(netdaemon_isr, 1u << NETISR_IP) << "the rest is the daemon's";
	drain();
	EXPECT_EQ(waits_at, std::vector<size_t>{3}) << "the daemon waits before it delivers more";
	EXPECT_EQ(seen.size(), 6u);
	EXPECT_FALSE(netisr_reader_behind_now()) << "acted on once";
	EXPECT_EQ(netratelimit, 0u);
}

TEST_F(NetisrReaders, NoWaitForAHalfFullQueueAStaleMarkOrADrainedReader)
{
	struct {
		const char *what;
		int packets;
		int ticks_before_daemon;
		bool drained_meanwhile;
	} cases[] = {
	    {"the queue half full: its backlog is taken", 13, 0, false},
	    {"a mark older than its hold", 6, NETISR_READER_TICKS + 1, false},
	    {"the reader drained before the daemon came", 6, 0, true},
	};
	for (auto &c : cases) {
		seen.clear();
		waits_at.clear();
		queue(0, c.packets);
		swi_net(nullptr);
		ASSERT_EQ(netdaemon_isr, 1u << NETISR_IP) << c.what;
		now_ticks += c.ticks_before_daemon;
		if (c.drained_meanwhile)
			sb_drained_gen = sb_drained_gen + 1;
		drain();
		EXPECT_TRUE(waits_at.empty()) << c.what;
		EXPECT_EQ(seen.size(), size_t(c.packets)) << c.what;
	}
	// Stale at the software interrupt's next run, the mark hands nothing
	// over.
	netisr_readers_behind = true;
	netisr_behind_at = now_ticks - NETISR_READER_TICKS - 1;
	seen.clear();
	behind_marks = {};
	queue(0, 4);
	swi_net(nullptr);
	EXPECT_EQ(seen.size(), 4u);
	EXPECT_EQ(netdaemon_isr, 0u);
}

TEST_F(NetisrReaders, AWaitThatRunsOutEndsTheWaitsUntilTheDaemonIsIdle)
{
	// A reader falls behind in the software interrupt's run and another
	// in the daemon's; the first wait runs out.
	wait_result = EWOULDBLOCK;
	auto burst = [&](int first) {
		behind_marks = {first + 2, first + 4};
		queue(first, 8);
		swi_net(nullptr);
		drain();
	};
	burst(0);
	EXPECT_EQ(waits_at, std::vector<size_t>{3}) << "one wait, then none in that backlog";
	EXPECT_EQ(seen.size(), 8u);
	// The daemon ran out of work: the next burst's reader is waited for.
	burst(10);
	EXPECT_EQ(waits_at, (std::vector<size_t>{3, 11}));
	// Waits that end with the drain go on, and so do waits that run out
	// while the reader reads.
	int first = 20;
	for (int result : {0, int(EWOULDBLOCK)}) {
		wait_result = result;
		reads_while_waiting = true;
		waits_at.clear();
		burst(first);
		first += 10;
		EXPECT_EQ(waits_at.size(), 2u) << result;
	}
}

} // namespace
} // namespace nettest
