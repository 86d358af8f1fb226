// The SYN cache on a link: the SYN-ACK and its options, a retransmitted
// SYN, bucket and cache overflow, the retransmission schedule, resets,
// bad ACKs and ICMP errors, and the handshake's ACK.

#include "syncache_fixture.h"

#include "netinet/tcp/tcp_mss_table.h"
#include "sys/kernel.h"

namespace kernel {
namespace {

using namespace synctest;

const std::vector<uint8_t> TS_WS_SACK = {1, 3, 3, 6, 4, 2, 8, 10, 0, 0, 0x30, 0x39, 0, 0, 0, 0};

struct respond_case {
	const char *name;
	std::vector<uint8_t> syn_opts;
	bool noopt;
	int hlen;
	std::vector<uint8_t> want;	// options; timestamp value bytes skipped
};

class SyncacheRespond : public ::testing::TestWithParam<respond_case> {};

TEST_P(SyncacheRespond, SynAck)
{
	const respond_case &c = GetParam();
	listener L;
	if (c.noopt)
		L.l.tp->t_flags |= TF_NOOPT;
	const uint32_t added = tcpstat.tcps_sc_added;
	ASSERT_EQ(L.syn(4000, 0x10000000, c.syn_opts), 1);
	EXPECT_EQ(tcpstat.tcps_sc_added, added + 1);
	EXPECT_EQ(tcp_syncache.cache_count, 1u);
	ASSERT_EQ(L.packets.size(), 1u);
	synack s(L.packets[0]);
	EXPECT_TRUE(s.sum_ok());
	EXPECT_TRUE(ip_sum_ok(s.b.data()));
	EXPECT_EQ(s.flags(), TH_SYN | TH_ACK);
	EXPECT_EQ(s.ackno(), 0x10000001u);
	EXPECT_EQ(s.win(), 65535);
	EXPECT_TRUE(s.df());
	EXPECT_EQ(s.hlen(), c.hlen);
	std::vector<uint8_t> o = s.options();
	ASSERT_EQ(o.size(), c.want.size());
	for (size_t i = 0; i + 12 <= o.size(); i++)
		if (o[i] == 8 && o[i + 1] == 10)
			std::memset(&o[i + 2], 0, 4);	// our clock
	EXPECT_EQ(o, c.want);
	syncache *sc = L.entry(4000);
	ASSERT_NE(sc, nullptr);
	EXPECT_EQ(s.seq(), sc->sc_iss);
}

// Our receive scale is 1: the smallest with 65535 << s covering 65536.
INSTANTIATE_TEST_SUITE_P(Options, SyncacheRespond, ::testing::Values(
    respond_case{"mss_only", {}, false, 24, {2, 4, 0x05, 0xb4}},
    respond_case{"mss_kept_from_route", {2, 4, 0x02, 0x18}, false, 24, {2, 4, 0x05, 0xb4}},
    respond_case{"all", TS_WS_SACK, false, 44,
        {2, 4, 0x05, 0xb4, 1, 3, 3, 1, 1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0x30, 0x39, 4, 2, 0, 0}},
    respond_case{"no_options_listener", TS_WS_SACK, true, 20, {}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(Syncache, RetransmittedSynAnsweredWithSameIss)
{
	listener L;
	ASSERT_EQ(L.syn(4000, 500), 1);
	const uint32_t dup = tcpstat.tcps_sc_dupsyn;
	ASSERT_EQ(L.syn(4000, 500), 1);
	EXPECT_EQ(tcpstat.tcps_sc_dupsyn, dup + 1);
	EXPECT_EQ(tcp_syncache.cache_count, 1u);
	ASSERT_EQ(L.packets.size(), 2u);
	EXPECT_EQ(synack(L.packets[0]).seq(), synack(L.packets[1]).seq());
}

// Ports chosen so every SYN lands in one bucket: the hash folds them in
// by exclusive or.
TEST(Syncache, BucketOverflowEvictsOldest)
{
	listener L;
	const uint16_t key = be16(4000) ^ be16(LPORT);
	std::vector<in_conninfo> incs;
	for (int i = 0; i < 31; i++) {
		in_conninfo c = L.inc(uint16_t(4000 + i));
		c.inc_lport = uint16_t(key ^ c.inc_fport);
		incs.push_back(c);
	}
	for (int i = 0; i < 30; i++)
		ASSERT_EQ(L.syn(0, uint32_t(i), {}, &incs[size_t(i)]), 1);
	EXPECT_EQ(tcp_syncache.cache_count, 30u);
	const uint32_t ovf = tcpstat.tcps_sc_bucketoverflow;
	ASSERT_EQ(L.syn(0, 30, {}, &incs[30]), 1);
	EXPECT_EQ(tcpstat.tcps_sc_bucketoverflow, ovf + 1);
	EXPECT_EQ(tcp_syncache.cache_count, 30u);
	syncache_head *sch;
	EXPECT_EQ(syncache_lookup(&incs[0], &sch), nullptr);
	EXPECT_NE(syncache_lookup(&incs[1], &sch), nullptr);
	EXPECT_NE(syncache_lookup(&incs[30], &sch), nullptr);
	EXPECT_EQ(sch->sch_length, 30u);
	EXPECT_EQ(L.l.tp->ts_recent, uint32_t(ticks));	// the overflow mark
}

TEST(Syncache, CacheOverflowEvictsOldest)
{
	listener L;
	const u_int limit = tcp_syncache.cache_limit;
	tcp_syncache.cache_limit = 3;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(L.syn(uint16_t(5000 + 7 * i), 1), 1);
	const uint32_t ovf = tcpstat.tcps_sc_cacheoverflow;
	ASSERT_EQ(L.syn(6000, 1), 1);
	EXPECT_EQ(tcpstat.tcps_sc_cacheoverflow, ovf + 1);
	EXPECT_EQ(tcp_syncache.cache_count, 3u);
	EXPECT_EQ(L.entry(5000), nullptr);
	EXPECT_NE(L.entry(6000), nullptr);
	tcp_syncache.cache_limit = limit;
}

// SYN-ACKs at 0, 3, 9 and 21 seconds; the entry goes at 45.
TEST(Syncache, RetransmissionSchedule)
{
	listener L;
	const int start = ticks;
	ASSERT_EQ(L.syn(4000, 77), 1);
	const uint32_t rexmt = tcpstat.tcps_sc_retransmitted, stale = tcpstat.tcps_sc_stale;
	std::vector<int> sent_at = {0};
	size_t seen = 1;
	int gone_at = -1;
	while (ticks - start < 50 * hz) {
		callout_tick();
		if (L.packets.size() > seen) {
			seen = L.packets.size();
			sent_at.push_back(ticks - start);
		}
		if (gone_at < 0 && L.entry(4000) == nullptr)
			gone_at = ticks - start;
	}
	EXPECT_EQ(sent_at, (std::vector<int>{0, 3 * hz, 9 * hz, 21 * hz}));
	EXPECT_EQ(gone_at, 45 * hz);
	EXPECT_EQ(tcpstat.tcps_sc_retransmitted, rexmt + 3);
	EXPECT_EQ(tcpstat.tcps_sc_stale, stale + 1);
	for (const auto &p : L.packets)
		EXPECT_EQ(synack(p).seq(), synack(L.packets[0]).seq());
}

// An entry whose listener changed (a new PCB generation) is dropped at
// its next retransmission instead of answered.
TEST(Syncache, ListenerChangedDropsAtTimer)
{
	listener L;
	const int start = ticks;
	ASSERT_EQ(L.syn(4000, 77), 1);
	L.l.inp.inp_gencnt++;
	while (ticks - start < 4 * hz)
		callout_tick();
	EXPECT_EQ(L.entry(4000), nullptr);
	EXPECT_EQ(L.packets.size(), 1u);
}

// Only the sequence the SYN-ACK acknowledged ends the entry; the old
// criteria (insecure_rst) take any reset within the window.
TEST(Syncache, ResetOnlyAtTheExactSequence)
{
	const tcp_seq irs = 0x7fff0000;
	struct {
		int64_t off;
		int insecure;
		bool drops;
		bool ignored;	// counted as an in-window reset ignored
	} cases[] = {
		{1, 0, true, false}, {0, 0, false, true}, {2, 0, false, true},
		{1000, 0, false, true}, {65535, 0, false, true}, {65536, 0, false, false},
		{-1, 0, false, false},
		{-1, 1, false, false}, {0, 1, true, false}, {1000, 1, true, false},
		{65535, 1, true, false}, {65536, 1, false, false},
	};
	const int saved = tcp_insecure_rst;
	for (auto &k : cases) {
		listener L;
		tcp_insecure_rst = k.insecure;
		ASSERT_EQ(L.syn(4000, irs), 1);
		ASSERT_EQ(L.entry(4000)->sc_wnd, 65535);
		const uint32_t resets = tcpstat.tcps_sc_reset, ignored = tcpstat.tcps_badrst;
		L.rst(4000, irs + uint32_t(k.off));
		EXPECT_EQ(L.entry(4000) == nullptr, k.drops) << k.off << " " << k.insecure;
		EXPECT_EQ(tcpstat.tcps_sc_reset, resets + (k.drops ? 1 : 0));
		EXPECT_EQ(tcpstat.tcps_badrst, ignored + (k.ignored ? 1 : 0)) << k.off;
	}
	tcp_insecure_rst = saved;
}

// A SYN-ACK sent to the listener proves nothing: its sender is reset and
// the entry goes on to complete.
TEST(Syncache, BadAckLeavesTheEntry)
{
	listener L;
	ASSERT_EQ(L.syn(4000, 1), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	const uint32_t bad = tcpstat.tcps_sc_badack;
	EXPECT_EQ(L.synack_in(4000, 77, 12345), 1);
	EXPECT_NE(L.entry(4000), nullptr);
	EXPECT_EQ(tcpstat.tcps_sc_badack, bad + 1);
	EXPECT_EQ(L.ack(4000, 2, iss + 1), 1);
	EXPECT_EQ(L.entry(4000), nullptr);
}

// A listener that closed leaves its entries to their timers; its block,
// from a type-stable zone, may be another connection's by then, whose
// timestamp an eviction must not overwrite (PAWS would drop its segments).
TEST(Syncache, EvictionLeavesAClosedListenersBlockAlone)
{
	for (bool whole_cache : {false, true}) {
		SCOPED_TRACE(whole_cache ? "cache overflow" : "bucket overflow");
		listener L;
		const u_int limit = tcp_syncache.bucket_limit;
		tcp_syncache.bucket_limit = 1;
		in_conninfo first = L.inc(4000), next = L.inc(4001);
		next.inc_lport = uint16_t(first.inc_fport ^ first.inc_lport ^ next.inc_fport);
		ASSERT_EQ(L.syn(0, 1, {}, &first), 1);
		// Closed (a new generation), and the block taken over.
		L.l.inp.inp_gencnt++;
		L.l.tp->ts_recent = 4242;
		if (whole_cache)
			syncache_evict_oldest();
		else
			ASSERT_EQ(L.syn(0, 2, {}, &next), 1);
		tcp_syncache.bucket_limit = limit;
		syncache_head *sch;
		EXPECT_EQ(syncache_lookup(&first, &sch), nullptr);
		EXPECT_EQ(L.l.tp->ts_recent, 4242u);
	}
}

// The first error only stops DF; later ones drop the entry once it was
// retransmitted three times.
TEST(Syncache, IcmpErrors)
{
	listener L;
	const int start = ticks;
	ASSERT_EQ(L.syn(4000, 1), 1);
	syncache *sc = L.entry(4000);
	in_conninfo c = L.inc(4000);
	tcphdr th = {};
	th.th_seq = be32(sc->sc_iss + 1);	// not ours
	syncache_unreach(&c, &th);
	EXPECT_EQ(sc->sc_flags & SCF_UNREACH, 0);
	th.th_seq = be32(sc->sc_iss);
	syncache_unreach(&c, &th);
	EXPECT_NE(sc->sc_flags & SCF_UNREACH, 0);
	syncache_unreach(&c, &th);
	ASSERT_EQ(L.entry(4000), sc);
	while (ticks - start < 3 * hz)
		callout_tick();
	ASSERT_EQ(L.packets.size(), 2u);
	EXPECT_FALSE(synack(L.packets[1]).df());
	while (ticks - start < 21 * hz)
		callout_tick();
	ASSERT_EQ(sc->sc_rxtslot, 3);
	const uint32_t unreach = tcpstat.tcps_sc_unreach;
	syncache_unreach(&c, &th);
	EXPECT_EQ(L.entry(4000), nullptr);
	EXPECT_EQ(tcpstat.tcps_sc_unreach, unreach + 1);
}

// The ACK must acknowledge iss + 1; a right one leaves the entry for the
// socket it makes (here the listener's protocol refuses to attach one).
TEST(Syncache, HandshakeAck)
{
	listener L;
	ASSERT_EQ(L.syn(4000, 1000), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	EXPECT_EQ(L.ack(4000, 1001, iss + 2), 0);
	EXPECT_EQ(L.ack(4000, 1001, iss), 0);
	EXPECT_NE(L.entry(4000), nullptr);
	const uint32_t aborted = tcpstat.tcps_sc_aborted, drop = tcpstat.tcps_listendrop;
	socket *made = L.so();
	EXPECT_EQ(L.ack(4000, 1001, iss + 1, &made), 1);
	EXPECT_EQ(made, nullptr);
	EXPECT_EQ(tcpstat.tcps_sc_aborted, aborted + 1);
	EXPECT_EQ(tcpstat.tcps_listendrop, drop + 1);
	EXPECT_EQ(L.entry(4000), nullptr);
	// No entry and no cookies: nothing to complete.
	EXPECT_EQ(L.ack(4000, 1001, iss + 1), 0);
}

// With cookies on, an ACK for an evicted entry is rebuilt from its
// acknowledgement within 16 seconds of the overflow.
TEST(Syncache, CookieCompletesAfterEviction)
{
	listener L;
	const int saved = tcp_syncookies;
	tcp_syncookies = 1;
	const u_int limit = tcp_syncache.bucket_limit;
	tcp_syncache.bucket_limit = 1;
	ASSERT_EQ(L.syn(4000, 1000, {2, 4, 0x03, 0xe8}), 1);
	const tcp_seq iss = synack(L.packets[0]).seq();
	// A second SYN to the same bucket evicts the first.
	in_conninfo c = L.inc(4001);
	c.inc_lport = uint16_t(be16(4000) ^ be16(LPORT) ^ c.inc_fport);
	ASSERT_EQ(L.syn(0, 5, {}, &c), 1);
	ASSERT_EQ(L.entry(4000), nullptr);
	const uint32_t cookies = tcpstat.tcps_sc_recvcookie;
	EXPECT_EQ(L.ack(4000, 1001, iss + 1), 1);
	EXPECT_EQ(tcpstat.tcps_sc_recvcookie, cookies + 1);
	// A forged acknowledgement is no cookie.
	EXPECT_EQ(L.ack(4000, 1001, (iss + 1) ^ 0x400), 0);
	EXPECT_EQ(tcpstat.tcps_sc_recvcookie, cookies + 1);
	tcp_syncache.bucket_limit = limit;
	tcp_syncookies = saved;
}

// A listener following its table's per-peer MSS answers with the MSS
// configured for the peer, whatever the peer offered, and the entry keeps
// it for the connection.
TEST(Syncache, PerTableMssForThePeer)
{
	listener L;
	std::vector<uint8_t> rec(24 + 9, 0);
	std::memcpy(rec.data(), peer_ip.data(), 4);
	const uint16_t mss = 1200, kind = TCPMSS_KIND_TABLE;
	uint16_t op = TCPMSS_OP_ADD;
	std::memcpy(&rec[16], &mss, 2);
	std::memcpy(&rec[18], &op, 2);
	std::memcpy(&rec[20], &kind, 2);
	rec[22] = 9;
	std::memcpy(&rec[23], "arp-main", 9);
	auto *r = reinterpret_cast<tcp_mss_record *>(rec.data());
	ASSERT_EQ(tcpmss_set_mssinfo(L.l.tp, r, int(rec.size())), 0);
	ASSERT_EQ(L.l.tp->mss_config, 0xffff);
	ASSERT_EQ(L.syn(4000, 1, {2, 4, 0x05, 0xb4}), 1);
	ASSERT_EQ(L.packets.size(), 1u);
	EXPECT_EQ(synack(L.packets[0]).options(), (std::vector<uint8_t>{2, 4, 0x04, 0xb0}));
	EXPECT_EQ(L.entry(4000)->sc_mss_config, 1200);
	op = TCPMSS_OP_DELETE;
	std::memcpy(&rec[18], &op, 2);
	EXPECT_EQ(tcpmss_set_mssinfo(L.l.tp, r, int(rec.size())), 0);
}

} // namespace
} // namespace kernel
