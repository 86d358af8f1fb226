// SYN cookies on their own: what an ACK rebuilds from a cookie (the MSS
// class, sequence numbers, window; never timestamps, scaling, SACK or an
// association), and the cookies refused: forged, for another connection,
// under an expired secret or long after the last overflow.

#include "syncache_fixture.h"

#include "sys/kernel.h"

namespace kernel {
namespace {

using namespace synctest;

// An entry as the SYN left it, its cookie, and the ACK's header.
struct handshake {
	syncache sc = {};
	tcphdr th = {};
	handshake(listener &L, uint16_t peer_mss, tcp_seq irs = 0x01020304)
	{
		sc.sc_inc = L.inc(4000);
		sc.sc_irs = irs;
		sc.sc_peer_mss = peer_mss;
		sc.sc_tp = L.l.tp;
		uint32_t flow;
		sc.sc_iss = syncookie_generate(&sc, &flow);
		th.th_seq = irs + 1;
		th.th_ack = sc.sc_iss + 1;
	}
};

TEST(Syncookie, RoundTripKeepsTheMssClass)
{
	struct { uint16_t peer; uint16_t got; } cases[] = {{0, 0}, {500, 0}, {536, 536},
	    {1000, 536}, {1459, 536}, {1460, 1460}, {8959, 1460}, {8960, 8960}, {65535, 8960}};
	listener L;
	L.l.tp->ts_recent = uint32_t(ticks);
	for (auto &c : cases) {
		handshake h(L, c.peer);
		in_conninfo inc = L.inc(4000);
		syncache *sc = syncookie_lookup(&inc, &h.th, L.so());
		ASSERT_NE(sc, nullptr) << c.peer;
		EXPECT_EQ(sc->sc_peer_mss, c.got) << c.peer;
		EXPECT_EQ(sc->sc_irs, h.sc.sc_irs);
		EXPECT_EQ(sc->sc_iss, h.sc.sc_iss);
		EXPECT_EQ(sc->sc_wnd, 65535);
		EXPECT_EQ(sc->sc_flags, 0);
		EXPECT_EQ(sc->sc_sav, nullptr);
		EXPECT_EQ(sc->sc_mss_config, 0);
		EXPECT_EQ(sc->sc_tp, L.l.tp);
		EXPECT_EQ(sc->sc_inc.inc_fport, inc.inc_fport);
		EXPECT_EQ(sc->sc_inc.inc_faddr.ia4, inc.inc_faddr.ia4);
		syncache_free(sc);
	}
}

// Cookies differ by connection, and only bits 5 and 6 of the cookie
// (the MSS class) are not covered by the digest.
TEST(Syncookie, Refused)
{
	listener L;
	L.l.tp->ts_recent = uint32_t(ticks);
	struct { const char *what; uint32_t ack_xor; uint16_t port; } cases[] = {
	    {"bit 7", 0x80, 4000}, {"bit 20", 0x100000, 4000}, {"top bit", 0x80000000, 4000},
	    {"other port", 0, 4001}};
	for (auto &c : cases) {
		handshake h(L, 1460);
		h.th.th_ack ^= c.ack_xor;
		in_conninfo inc = L.inc(c.port);
		EXPECT_EQ(syncookie_lookup(&inc, &h.th, L.so()), nullptr) << c.what;
	}
}

TEST(Syncookie, StaleSecretOrOverflowRefused)
{
	listener L;
	in_conninfo inc = L.inc(4000);
	{
		// Long after the listener last overflowed.
		handshake h(L, 1460);
		L.l.tp->ts_recent = uint32_t(ticks) - uint32_t(16 * hz) - 1;
		EXPECT_EQ(syncookie_lookup(&inc, &h.th, L.so()), nullptr);
		L.l.tp->ts_recent = uint32_t(ticks) - uint32_t(16 * hz);
		syncache *sc = syncookie_lookup(&inc, &h.th, L.so());
		EXPECT_NE(sc, nullptr);
		if (sc != nullptr)
			syncache_free(sc);
	}
	{
		// The cookie's secret has expired.
		handshake h(L, 1460);
		L.l.tp->ts_recent = uint32_t(ticks);
		const int slot = int((h.th.th_ack - 1) ^ (h.th.th_seq - 1)) & (SYNCOOKIE_NSECRETS - 1);
		const uint32_t expire = tcp_secret[slot].ts_expire;
		tcp_secret[slot].ts_expire = uint32_t(ticks) - 1;
		EXPECT_EQ(syncookie_lookup(&inc, &h.th, L.so()), nullptr);
		tcp_secret[slot].ts_expire = expire;
	}
}

// A fresh secret per slot: the slot changes every half second and a
// refilled slot gives another cookie for the same SYN.
TEST(Syncookie, SecretsRefill)
{
	listener L;
	handshake a(L, 1460);
	const int slot = int(a.sc.sc_iss ^ a.sc.sc_irs) & (SYNCOOKIE_NSECRETS - 1);
	EXPECT_EQ(slot, int(uint32_t(ticks) * 2 / uint32_t(hz)) & (SYNCOOKIE_NSECRETS - 1));
	EXPECT_EQ(tcp_secret[slot].ts_expire, uint32_t(ticks + 16 * hz));
	handshake same(L, 1460);
	EXPECT_EQ(same.sc.sc_iss, a.sc.sc_iss);
	tcp_secret[slot].ts_expire = uint32_t(ticks) - 1;
	handshake fresh(L, 1460);
	EXPECT_NE(fresh.sc.sc_iss, a.sc.sc_iss);
}

} // namespace
} // namespace kernel
