// ARP entries in their expiry queues under a tenths-of-a-second clock the
// test moves: each queue's expiry, refresh on traffic, the sibling chain,
// held packets, the cache threshold and the dump.

#include "arp_fixture.h"
#include "../net/nbr_bound_settings.h"

#include <string>

#include "sys/errno.h"
#include "sys/sysctl.h"

namespace {

using namespace kernel;
using namespace arptest;

class ArpCache : public ::testing::Test {
protected:
	void SetUp() override
	{
		arp_stats = {};
		arp_holdpkts = 5;
		arp_cache_size_threshold = 0;
		arp_cache_max_drops = holdpkts_total_drops = 0;
		link = new arp_link;
		(void)callout_stop(&arp_expire_thandle);
		(void)callout_stop(&arp_retry_thandle);
		arpt_expire_time = arpt_retry_time = 0;
	}
	void TearDown() override
	{
		delete link;
		arpt_timeouts[1] = 12000;
		arpt_timeouts[2] = 150;
		arpt_timeouts[3] = 8;
		arp_holdpkts = 5;
		arp_cache_size_threshold = 0;
		arp_cache_max_size = 4096;
		holdpkts_total_max = 512;
		EXPECT_EQ(arp_cache_size, 0u);
		EXPECT_EQ(holdpkts_total, 0u);
	}
	// Moves the clock to when and runs both callouts as they would fire.
	void run_until(uint32_t when)
	{
		while (fake_tenths < when) {
			fake_tenths++;
			if (arpt_retry_time != 0 && arpt_retry_time <= fake_tenths)
				arp_retry_timer();
			if (arpt_expire_time != 0 && arpt_expire_time <= fake_tenths)
				arp_expire_timer();
		}
	}
	arp_node *resolve(ip4_t a)
	{
		rt *host = nullptr;
		EXPECT_EQ(arp_resolve(nullptr, link->resolve, link->ifl(), 32, a.data(), &host), 0);
		return host != nullptr ? AN(host->rt_nh) : nullptr;
	}
	arp_node *learn(ip4_t a, mac_t mac)
	{
		arp_frame f;
		f.op = 2;
		f.spa = a;
		f.sha = mac;
		f.tha = our_mac;
		receive(f, link->ifl());
		return link->entry(a);
	}
	arp_link *link = nullptr;
};

TEST_F(ArpCache, JitterStaysWithinAQuarterOfTheTimeout)
{
	EXPECT_EQ(arp_jitter(0), 0u);
	EXPECT_EQ(arp_jitter(1), 1u);
	for (uint32_t t : {8u, 150u, 12000u})
		for (int i = 0; i < 200; i++) {
			uint32_t j = arp_jitter(t);
			EXPECT_GE(j, t * 3 / 4);
			EXPECT_LT(j, t + t / 4);
		}
}

TEST_F(ArpCache, AnUnansweredEntryIsAskedFiveTimesThenFreed)
{
	arp_node *an = resolve({10, 1, 0, 20});
	ASSERT_NE(an, nullptr);
	EXPECT_EQ(an->base.rnh_type, RNH_HOLD);
	EXPECT_EQ(an->arp_queue, ARPQ_RETRY);
	EXPECT_EQ(an->arp_retries, 4);
	EXPECT_EQ(arp_cache_qsize[ARPQ_RETRY], 1u);
	EXPECT_EQ(link->sent.size(), 1u);
	EXPECT_EQ(arp_stats.ars_resolves, 1u);
	// Four retries about 0.8 s apart, the last expiry frees it.
	run_until(fake_tenths + 5 * 10 + 5);
	EXPECT_EQ(link->sent.size(), 5u);
	EXPECT_EQ(link->entry({10, 1, 0, 20}), nullptr);
	EXPECT_EQ(arp_cache_size, 0u);
	EXPECT_EQ(arp_stats.ars_requests_out, 5u);
	for (const auto &s : link->sent) {
		ASSERT_EQ(s.msg.size(), 28u);
		EXPECT_EQ(s.msg[7], 1);			// request
		EXPECT_EQ(0, std::memcmp(&s.msg[8], our_mac.data(), 6));
		EXPECT_EQ(0, std::memcmp(&s.msg[14], our_ip.data(), 4));
		EXPECT_EQ(s.msg[24 + 3], 20);		// target 10.1.0.20
		EXPECT_TRUE(s.target.empty());		// broadcast
	}
}

TEST_F(ArpCache, AnEntryUsedByAnotherRouteKeepsBeingAskedInTheRearpQueue)
{
	arp_node *an = resolve({10, 1, 0, 21});
	ASSERT_NE(an, nullptr);
	rnh_ref(&an->base);	// a second user
	run_until(fake_tenths + 60);
	EXPECT_EQ(an->arp_queue, ARPQ_REARP);
	size_t asked = link->sent.size();
	run_until(fake_tenths + 200);
	EXPECT_GT(link->sent.size(), asked);	// still asked, never freed
	EXPECT_EQ(link->entry({10, 1, 0, 21}), an);
	rnh_unref(&an->base);
}

// Where a resolved entry goes when its timeout expires, by who uses it.
TEST_F(ArpCache, ExpiredEntriesMoveByTheirUsers)
{
	struct move_case {
		int extra_refs;
		int queue;	// after the timeout expiry
	} cases[] = {{0, ARPQ_RETRY}, {1, ARPQ_REARP}};
	uint8_t host = 30;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.extra_refs);
		arpt_timeouts[ARPQ_TIMEOUT] = 100;
		arp_node *an = learn({10, 1, 0, host}, {0x02, 0, 0, 0, 0, host});
		ASSERT_NE(an, nullptr);
		EXPECT_EQ(an->base.rnh_type, RNH_UNICAST);
		EXPECT_EQ(an->arp_queue, ARPQ_TIMEOUT);
		for (int i = 0; i < c.extra_refs; i++)
			rnh_ref(&an->base);
		size_t asked = link->sent.size();
		uint32_t due = an->arp_expiry;
		run_until(due - 1);
		EXPECT_EQ(an->arp_queue, ARPQ_TIMEOUT);
		run_until(due);
		EXPECT_EQ(an->arp_queue, c.queue);
		EXPECT_EQ(link->sent.size(), asked + 1);
		// A reply from the neighbour puts it back in the timeout queue.
		an = learn({10, 1, 0, host}, {0x02, 0, 0, 0, 0, host});
		ASSERT_NE(an, nullptr);
		EXPECT_EQ(an->arp_queue, ARPQ_TIMEOUT);
		for (int i = 0; i < c.extra_refs; i++)
			rnh_unref(&an->base);
		(void)arp_free(an, 1, 1);
		host++;
	}
}

TEST_F(ArpCache, EqualExpiriesShareOneTreeNode)
{
	arpt_timeouts[ARPQ_REARP] = 1;	// j(1) is 1: no randomness
	arp_node *a = learn({10, 1, 0, 40}, {0x02, 0, 0, 0, 0, 40});
	arp_node *b = learn({10, 1, 0, 41}, {0x02, 0, 0, 0, 0, 41});
	ASSERT_TRUE(a && b);
	arp_queue_remove(a);
	arp_queue_remove(b);
	arp_expire(a, ARPQ_REARP);
	arp_expire(b, ARPQ_REARP);
	EXPECT_EQ(a->arp_expiry, b->arp_expiry);
	EXPECT_EQ(arp_same_expire, 1u);
	EXPECT_EQ(arp_queue_first(ARPQ_REARP), a);
	EXPECT_EQ(a->arp_next_same, b);
	EXPECT_EQ(arp_cache_qsize[ARPQ_REARP], 2u);
	// Removing the tree's node promotes its sibling.
	arp_queue_remove(a);
	EXPECT_EQ(arp_same_expire, 0u);
	EXPECT_EQ(arp_queue_first(ARPQ_REARP), b);
	EXPECT_EQ(a->arp_queue, ARP_NOQUEUE);
	// A second removal finds it in no queue and changes nothing.
	uint32_t size = arp_cache_size;
	arp_queue_remove(a);
	EXPECT_EQ(arp_cache_size, size);
	arp_expire(a, ARPQ_TIMEOUT);
}

TEST_F(ArpCache, HeldPacketsKeepTheNewestAndGoOutOnResolution)
{
	struct hold_case {
		int holdpkts;
		int queued;
		int kept;
		int dropped;
	} cases[] = {{5, 7, 5, 2}, {5, 3, 3, 0}, {0, 4, 0, 0}, {1, 2, 1, 1}};
	uint8_t host = 50;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.holdpkts * 100 + c.queued);
		arp_stats = {};
		arp_holdpkts = c.holdpkts;
		link->unicast_out = 0;
		arp_node *an = resolve({10, 1, 0, host});
		ASSERT_NE(an, nullptr);
		std::vector<mbuf *> pkts;
		for (int i = 0; i < c.queued; i++) {
			mbuf *m = make_mbuf(std::vector<uint8_t>(20, uint8_t(i)), 0);
			pkts.push_back(m);
			EXPECT_EQ(an->base.rnh_output(&an->base, m, 2), 0);
		}
		EXPECT_EQ(an->arp_hold_count, c.kept);
		EXPECT_EQ(arp_stats.ars_held_dropped, uint32_t(c.dropped));
		if (c.kept > 0)
			EXPECT_EQ(an->arp_hold_head, pkts[size_t(c.queued - c.kept)]);
		an = learn({10, 1, 0, host}, {0x02, 0, 0, 0, 0, host});
		ASSERT_NE(an, nullptr);
		EXPECT_EQ(an->base.rnh_type, RNH_UNICAST);
		EXPECT_EQ(an->arp_hold_count, 0);
		EXPECT_EQ(link->unicast_out, c.kept);
		EXPECT_EQ(arp_stats.ars_held_sent, uint32_t(c.kept));
		(void)arp_free(an, 1, 1);
		host++;
	}
}

TEST_F(ArpCache, AFreedEntryDropsWhatItHeld)
{
	arp_node *an = resolve({10, 1, 0, 60});
	ASSERT_NE(an, nullptr);
	for (int i = 0; i < 3; i++)
		(void)an->base.rnh_output(&an->base, make_mbuf(std::vector<uint8_t>(20, 1), 0), 2);
	EXPECT_EQ(arp_free(an, 1, 1), 1);
	EXPECT_EQ(arp_stats.ars_held_dropped, 3u);
	EXPECT_EQ(link->entry({10, 1, 0, 60}), nullptr);
}

TEST_F(ArpCache, HoldpktsAboveAByteIsRefused)
{
	struct {
		int value;
		int error;
		int after;
	} cases[] = {{0, 0, 0}, {255, 0, 255}, {256, EINVAL, 255}, {-1, EINVAL, 255}, {7, 0, 7}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		int v = c.value;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.inet.holdpkts", nullptr,
		    nullptr, &v, sizeof v, nullptr, 0), c.error);
		EXPECT_EQ(arp_holdpkts, c.after);
	}
}

TEST_F(ArpCache, AgingTimerIsMaxAgeInMinutes)
{
	int v = 5;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.inet.arp_aging_timer", nullptr,
	    nullptr, &v, sizeof v, nullptr, 0), 0);
	EXPECT_EQ(arpt_timeouts[ARPQ_TIMEOUT], 3000u);
	int age = 0;
	size_t len = sizeof age;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.inet.max_age", &age, &len,
	    nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(age, 3000);
	int thr = -1;
	len = sizeof thr;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.inet.arp_cache_size_threshold",
	    &thr, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(thr, 0);
}

// With a threshold, neighbours stop being learned once the cache is past
// it, and each entry our own resolution makes first releases the oldest
// entry only its own route uses: the cache never grows past threshold + 1.
TEST_F(ArpCache, TheThresholdBoundsTheCache)
{
	struct {
		int threshold;
		uint32_t size;
		uint32_t refused;
	} cases[] = {{0, 40, 0}, {10, 11, 29}};
	arpt_timeouts[ARPQ_TIMEOUT] = 1;	// expiry follows creation order
	for (const auto &c : cases) {
		SCOPED_TRACE(c.threshold);
		arp_stats = {};
		arp_cache_size_threshold = c.threshold;
		for (uint8_t h = 100; h < 140; h++) {
			fake_tenths++;
			(void)learn({10, 1, 0, h}, {0x02, 0, 0, 0, 1, h});
			EXPECT_LE(arp_cache_size, c.threshold != 0 ? uint32_t(c.threshold) + 1 : 1000u);
		}
		EXPECT_EQ(arp_cache_size, c.size);
		EXPECT_EQ(arp_stats.ars_over_threshold, c.refused);
		EXPECT_NE(link->entry({10, 1, 0, 100}), nullptr);
		if (c.threshold != 0) {
			EXPECT_EQ(link->entry({10, 1, 0, 139}), nullptr);
			fake_tenths++;
			ASSERT_NE(resolve({10, 1, 0, 200}), nullptr);
			EXPECT_EQ(arp_cache_size, c.size);
			EXPECT_EQ(link->entry({10, 1, 0, 100}), nullptr);
		}
		for (int q = 0; q < ARPQ_N; q++)
			while (arp_node *an = arp_queue_first(q))
				(void)arp_free(an, 1, 1);
	}
}

// A neighbour claiming a new sender address in every request: the cache
// keeps its bound by dropping the oldest entries, counts each, and every
// request is still answered. An entry another route uses is never the one
// dropped.
TEST_F(ArpCache, ASpoofedSenderFloodStaysWithinTheBound)
{
	arpt_timeouts[ARPQ_TIMEOUT] = 1;	// expiry follows creation order
	arp_cache_max_size = 16;
	arp_frame first;
	first.spa = {10, 1, 0, 100};
	receive(first, link->ifl());
	arp_node *used = link->entry(first.spa);
	ASSERT_NE(used, nullptr);
	rnh_ref(&used->base);	// as a gateway route's
	link->sent.clear();
	for (int i = 1; i < 100; i++) {
		fake_tenths++;
		arp_frame f;
		f.spa = {10, 1, 0, uint8_t(100 + i)};
		f.sha = {0x02, 0x66, 0, 0, 0, uint8_t(i)};
		receive(f, link->ifl());
		EXPECT_LE(arp_cache_size, 16u);
	}
	EXPECT_EQ(arp_cache_size, 16u);
	EXPECT_EQ(arp_cache_max_drops, 100u - 16u);
	EXPECT_EQ(link->sent.size(), 99u);
	EXPECT_EQ(arp_stats.ars_replies_out, 100u);
	EXPECT_EQ(link->entry(first.spa), used);
	EXPECT_EQ(link->entry({10, 1, 0, 101}), nullptr);
	EXPECT_NE(link->entry({10, 1, 0, 199}), nullptr);
	// Lowered to 1: the next sender takes every entry that can go and,
	// with only the one in use left, is refused and counted.
	arp_cache_max_size = 1;
	arp_stats = {};
	arp_frame late;
	late.spa = {10, 1, 0, 250};
	receive(late, link->ifl());
	EXPECT_EQ(link->entry(late.spa), nullptr);
	EXPECT_EQ(arp_stats.ars_over_threshold, 1u);
	EXPECT_EQ(arp_cache_size, 1u);
	EXPECT_EQ(arp_cache_max_drops, 100u - 16u + 16u);
	rnh_unref(&used->base);
}

// Our own resolutions keep the bound too; when every entry is in use the
// new one is refused and counted.
TEST_F(ArpCache, ResolutionsKeepTheBound)
{
	arp_cache_max_size = 4;
	for (uint8_t h = 10; h < 14; h++) {
		fake_tenths += 10;	// retry expiries follow creation order
		ASSERT_NE(resolve({10, 1, 0, h}), nullptr);
	}
	fake_tenths += 10;
	ASSERT_NE(resolve({10, 1, 0, 20}), nullptr);
	EXPECT_EQ(arp_cache_size, 4u);
	EXPECT_EQ(link->entry({10, 1, 0, 10}), nullptr);
	EXPECT_EQ(arp_cache_max_drops, 1u);
	for (uint8_t h = 11; h < 14; h++)
		rnh_ref(&link->entry({10, 1, 0, h})->base);
	rnh_ref(&link->entry({10, 1, 0, 20})->base);
	rt *host = nullptr;
	ip4_t a = {10, 1, 0, 21};
	EXPECT_EQ(arp_resolve(nullptr, link->resolve, link->ifl(), 32, a.data(), &host), ENOMEM);
	EXPECT_EQ(link->entry(a), nullptr);
	EXPECT_EQ(arp_cache_size, 4u);
	EXPECT_EQ(arp_cache_max_drops, 2u);
	for (uint8_t h : {11, 12, 13, 20})
		rnh_unref(&link->entry({10, 1, 0, h})->base);
}

// Packets held on all unresolved entries together stay within their
// bound: an entry's own oldest packet goes first, and a packet for an
// entry holding nothing else pushes out the oldest of the entry due
// soonest. Each drop is counted; resolution sends what is left.
TEST_F(ArpCache, HeldPacketsAreBoundedInTotal)
{
	holdpkts_total_max = 8;
	std::vector<arp_node *> e;
	for (uint8_t h = 30; h < 34; h++) {
		fake_tenths += 10;	// retry expiries follow creation order
		e.push_back(resolve({10, 1, 0, h}));
		ASSERT_NE(e.back(), nullptr);
	}
	auto hold = [&](arp_node *an, int n) {
		for (int i = 0; i < n; i++)
			(void)an->base.rnh_output(&an->base,
			    make_mbuf(std::vector<uint8_t>(20, uint8_t(i)), 0), 2);
	};
	hold(e[0], 3);
	hold(e[1], 3);
	hold(e[2], 3);	// the ninth: e[2] loses its own oldest
	EXPECT_EQ(holdpkts_total, 8u);
	EXPECT_EQ(e[2]->arp_hold_count, 2);
	EXPECT_EQ(e[2]->arp_hold_head->data[0], 1);
	hold(e[3], 1);	// holds nothing else: e[0], due soonest, loses its oldest
	EXPECT_EQ(holdpkts_total, 8u);
	EXPECT_EQ(e[0]->arp_hold_count, 2);
	EXPECT_EQ(e[0]->arp_hold_head->data[0], 1);
	EXPECT_EQ(e[3]->arp_hold_count, 1);
	EXPECT_EQ(holdpkts_total_drops, 2u);
	EXPECT_EQ(arp_stats.ars_held_dropped, 2u);
	link->unicast_out = 0;
	(void)learn({10, 1, 0, 31}, {0x02, 0, 0, 0, 2, 31});
	EXPECT_EQ(link->unicast_out, 3);
	EXPECT_EQ(holdpkts_total, 5u);
	EXPECT_EQ(arp_free(e[0], 1, 1), 1);
	EXPECT_EQ(holdpkts_total, 3u);
}

TEST_F(ArpCache, TheBoundsAreSettings)
{
	nbrtest::expect_int_settings({
	    {"net.link.ether.inet.arp_cache_max_size", &arp_cache_max_size, 100, 0, 100},
	    {"net.link.ether.inet.arp_cache_max_size", &arp_cache_max_size, 0, EINVAL, 100},
	    {"net.link.ether.inet.holdpkts_total_max", &holdpkts_total_max, 0, 0, 0},
	    {"net.link.ether.inet.holdpkts_total_max", &holdpkts_total_max, -1, EINVAL, 0},
	});
	arp_cache_max_drops = 7;
	nbrtest::expect_counters({
	    {"net.link.ether.inet.arp_cache_max_drops", 7},
	    {"net.link.ether.inet.holdpkts_total", 0},
	    {"net.link.ether.inet.holdpkts_total_drops", 0},
	});
}

TEST_F(ArpCache, TheDumpListsEveryQueue)
{
	std::string empty(512, '\0');
	size_t n = arp_dump_text(empty.data(), empty.size());
	empty.resize(n);
	EXPECT_EQ(empty, "CURR 1000 EXPIRE -1000 RETRY -1000\n"
			 "QUEUE 0\n=======\nQUEUE 1\n=======\nQUEUE 2\n=======\nQUEUE 3\n=======\n");
	arp_node *an = learn({10, 1, 0, 70}, {0x02, 0xaa, 0, 0, 0, 70});
	ASSERT_NE(an, nullptr);
	std::string text(1024, '\0');
	text.resize(arp_dump_text(text.data(), text.size()));
	std::string line = "Addr 10.1.0.70 Expire " + std::to_string(an->arp_expiry - fake_tenths) +
	    " Ref 1 l2 ifl 0 L2[14]02:aa:00:00:00:46:02:00:00:00:00:01:08:00:\n";
	EXPECT_NE(text.find("QUEUE 1\n=======\n" + line), std::string::npos) << text;
}

} // namespace
