// The PF_KEY SA database: lookups by name and state order, SA ids, the
// aging of LARVAL, MATURE and DYING SAs on a fake clock, and the keys
// zeroed when an SA goes.

#include <gtest/gtest.h>
#include <cstring>

#include "netkey/key_db.h"
#include "sys/endian.h"
#include "sys/errno.h"

namespace kernel::keydb {
namespace {

// SAs are built straight through the database calls, without PF_KEY messages: tcp_index fills an
// index, new_head registers it, and the fixture's add hangs an SA on that head and moves it to the
// wanted state. The tests then look the SA up, age it with key_timehandler_sa at chosen times or
// drop it. The database is global, so the fixture empties it around each test. A successful
// key_allocsa takes a reference that must go back through key_freesav, or the SA survives the
// flush and reset fails on its count.
const uint8_t PEER[4] = {10, 0, 0, 2};

// Lays out an IPv4 socket address by hand: length 16, family 2, port zero in bytes 2 and 3,
// address in bytes 4 to 7. The caller must supply 16 writable bytes.
void
sin(uint8_t *sa, const uint8_t a[4])
{
	memset(sa, 0, 16);
	sa[0] = 16;
	sa[1] = 2;
	memcpy(sa + 4, a, 4);
}

secasindex
tcp_index(const char *name)
{
	secasindex x = {};
	const uint8_t local[4] = {10, 0, 0, 1};
	sin(x.src, local);
	sin(x.dst, PEER);
	x.proto = 6;
	x.mode = IPSEC_MODE_ANY;
	// Since x starts zeroed, stopping one byte short keeps even a truncated name terminated.
	strncpy(x.name, name, sizeof x.name - 1);
	return x;
}

secashead *
new_head(const char *name)
{
	secasindex x = tcp_index(name);
	return key_newsah(&x);
}

int
head_count()
{
	int n = 0;
	key_foreach_sah([](secashead *, void *p) { ++*static_cast<int *>(p); return true; }, &n);
	return n;
}

class KeyDb : public ::testing::Test {
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		key_tun = key_tunables{};
		key_flush_sa(IPSEC_PROTO_ANY);
		// The flush alone leaves emptied heads behind; this tick removes them.
		key_timehandler_sa(0, nullptr);
		ASSERT_EQ(key_sa_count(), 0);
	}
	// The returned pointer carries no reference of its own: the SA holds just the one it was
	// created with, so a test that frees it ends the SA.
	secasvar *add(secashead *sah, uint32_t spi, uint8_t state, uint64_t now = 100)
	{
		secasvar *sav = nullptr;
		EXPECT_EQ(key_newsav(3, spi, 7, 42, 0, sah, now, &sav), 0);
		key_sa_chgstate(sav, state);
		return sav;
	}
};

TEST_F(KeyDb, AllocsaMatchesNameProtocolDestinationAndValidStates)
{
	secashead *red = new_head("red");
	secashead *none = new_head("");
	secasvar *a = add(red, be32(179), SADB_SASTATE_MATURE);
	// key_newsav takes no name argument, so the SA's own name is set by hand to agree with its
	// head.
	strcpy(a->name, "red");
	secasvar *b = add(none, be32(180), SADB_SASTATE_MATURE);
	secasvar *larval = add(none, be32(181), SADB_SASTATE_LARVAL);
	const uint8_t other[4] = {10, 0, 0, 9};
	const struct {
		int family;
		const uint8_t *dst;
		uint16_t proto;
		uint32_t spi;
		const char *name;
		secasvar *want;
	} cases[] = {
		{2, PEER, 6, be32(179), "red", a},
		{2, PEER, 6, be32(179), "", nullptr},
		{2, PEER, 6, be32(179), "blue", nullptr},
		{2, PEER, 6, be32(180), "", b},
		{2, PEER, 6, be32(180), "red", nullptr},
		{2, other, 6, be32(180), "", nullptr},
		{2, PEER, 50, be32(180), "", nullptr},
		{28, PEER, 6, be32(180), "", nullptr},
		{2, PEER, 6, be32(181), "", nullptr},	// LARVAL is not valid
		{2, PEER, 6, be32(182), "", nullptr},
	};
	for (const auto &c : cases) {
		secasvar *got = key_allocsa(c.family, PEER, c.dst, c.proto, c.spi, c.name);
		EXPECT_EQ(got, c.want) << be32(c.spi) << " '" << c.name << "' " << c.proto;
		if (got != nullptr) {
			// One reference from creation and one from the lookup; freeing it below lets the next
			// matching row see 2 again.
			EXPECT_EQ(got->refcnt, 2);
			key_freesav(got);
		}
	}
	EXPECT_EQ(larval->refcnt, 1);
}

TEST_F(KeyDb, PreferredOldsaChoosesBetweenDyingAndMature)
{
	secashead *sah = new_head("");
	secasvar *dying = add(sah, be32(500), SADB_SASTATE_DYING);
	secasvar *mature = add(sah, be32(500), SADB_SASTATE_MATURE);
	for (auto [old, want] : {std::pair{1, dying}, std::pair{0, mature}}) {
		key_tun.preferred_oldsa = old;
		secasvar *got = key_allocsa(2, PEER, PEER, 6, be32(500), "");
		EXPECT_EQ(got, want) << "preferred_oldsa " << old;
		key_freesav(got);
	}
	// The newest SPI-setting wins among equals.
	secasvar *mature2 = add(sah, be32(500), SADB_SASTATE_MATURE);
	key_tun.preferred_oldsa = 0;
	secasvar *got = key_allocsa(2, PEER, PEER, 6, be32(500), "");
	EXPECT_EQ(got, mature2);
	key_freesav(got);
	// Nothing is freed here because key_getsavbyspi, unlike key_allocsa, adds no reference.
	EXPECT_EQ(key_getsavbyspi(sah, be32(500)), mature2);
}

TEST_F(KeyDb, SaIdsFillTheFirstGapAndSkipZero)
{
	secashead *sah = new_head("");
	secasvar *s[4];
	for (int i = 0; i < 4; i++)
		s[i] = add(sah, be32(1000 + i), SADB_SASTATE_MATURE);
	uint32_t base = s[0]->id;
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(s[i]->id, base + i);
	EXPECT_NE(base, 0u);
	// Drops the only reference, which releases the id. With base 1 the ids were 1 to 4; 2 falls
	// free, so the next SA gets 2 and the one after it 5.
	key_freesav(s[1]);
	secasvar *n = add(sah, be32(2000), SADB_SASTATE_MATURE);
	EXPECT_EQ(n->id, base + 1);
	secasvar *m = add(sah, be32(2001), SADB_SASTATE_MATURE);
	EXPECT_EQ(m->id, base + 4);
}

TEST_F(KeyDb, NewsavTakesOnlyGetspiAndAdd)
{
	secashead *sah = new_head("");
	secasvar *sav = nullptr;
	EXPECT_EQ(key_newsav(2, 5, 0, 0, 0, sah, 1, &sav), EINVAL);
	EXPECT_EQ(sav, nullptr);
	EXPECT_EQ(key_sa_count(), 0);
	ASSERT_EQ(key_newsav(1, be32(77), 3, 4, 2, sah, 1, &sav), 0);
	// Type 1 ignores the SPI passed in; it stays 0 until key_setspi enters it.
	EXPECT_EQ(sav->spi, 0u);
	EXPECT_EQ(sav->state, SADB_SASTATE_LARVAL);
	EXPECT_EQ(sav->authkeytype, 2);
	EXPECT_EQ(sav->lft_c->addtime, 1u);
	key_setspi(sav, be32(77));
	EXPECT_TRUE(key_spi_used(be32(77)));
	EXPECT_FALSE(key_spi_used(0));
}

// Ages one SA through the one-second ticks; expected state per tick, -1
// once it is gone.
TEST_F(KeyDb, TimerAgesStatesByLifetimes)
{
	struct Case {
		const char *what;
		uint8_t state;
		uint64_t soft_add, soft_bytes, hard_add, hard_bytes;
		uint32_t used_bytes;	// recorded at time 100, 0: never used
		int at[4];		// state after ticks 130, 131, 160, 161
		int expires;
	} cases[] = {
		{"larval dies after 30 s", SADB_SASTATE_LARVAL, 0, 0, 0, 0, 0, {0, -1, -1, -1}, 0},
		{"unused soft-expired dies", SADB_SASTATE_MATURE, 30, 0, 60, 0, 0, {1, -1, -1, -1}, 0},
		{"used soft-expired dies hard", SADB_SASTATE_MATURE, 30, 0, 60, 0, 10, {1, 2, 2, -1}, 1},
		{"bytes soft and hard in one tick", SADB_SASTATE_MATURE, 0, 5, 0, 5, 10, {-1, -1, -1, -1}, 1},
		{"bytes soft only", SADB_SASTATE_MATURE, 0, 5, 0, 50, 10, {2, 2, 2, 2}, 1},
		{"no lifetimes lives", SADB_SASTATE_MATURE, 0, 0, 0, 0, 10, {1, 1, 1, 1}, 0},
	};
	// Static, so the captureless callback below can reach it.
	static int expired;
	for (const Case &c : cases) {
		expired = 0;
		secashead *sah = new_head("");
		secasvar *sav = add(sah, be32(900), c.state, 100);
		if (c.state != SADB_SASTATE_LARVAL) {
			ASSERT_EQ(key_setlifetime(sav, false, c.soft_add, c.soft_bytes), 0);
			ASSERT_EQ(key_setlifetime(sav, true, c.hard_add, c.hard_bytes), 0);
		}
		// Use decides what soft expiry does: a used SA turns DYING and is reported once, an unused
		// one is removed with no report. In the third row age 30 at tick 130 is not yet past the
		// limit, 131 makes it DYING, and 161 passes the hard limit of 60.
		if (c.used_bytes != 0)
			key_sa_recordxfer(sav, c.used_bytes, 100);
		// Copied now because a tick may free sav, which must not be read afterwards.
		uint32_t id = sav->id;
		const uint64_t ticks[] = {130, 131, 160, 161};
		for (int i = 0; i < 4; i++) {
			key_timehandler_sa(ticks[i], [](secasvar *) { expired++; });
			secasvar *found = key_getsavbyspi(sah, be32(900));
			int st = found == nullptr ? -1 : found->state;
			if (found != nullptr)
				EXPECT_EQ(found->id, id);
			EXPECT_EQ(st, c.at[i]) << c.what << " at " << ticks[i];
		}
		EXPECT_EQ(expired, c.expires) << c.what;
		key_flush_sa(IPSEC_PROTO_ANY);
		key_timehandler_sa(200, nullptr);
	}
}

TEST_F(KeyDb, HeldSaOutlivesFlushAndHeadWaits)
{
	secashead *sah = new_head("");
	add(sah, be32(300), SADB_SASTATE_MATURE);
	secasvar *held = key_allocsa(2, PEER, PEER, 6, be32(300), "");
	ASSERT_NE(held, nullptr);
	key_flush_sa(6);
	EXPECT_EQ(held->state, SADB_SASTATE_DEAD);
	EXPECT_EQ(key_allocsa(2, PEER, PEER, 6, be32(300), ""), nullptr);
	key_timehandler_sa(1, nullptr);
	EXPECT_EQ(key_sa_count(), 1);	// the head waits for its holder
	// The last reference frees the SA at once, but its head stays until the next tick.
	key_freesav(held);
	EXPECT_EQ(key_sa_count(), 0);
	EXPECT_EQ(head_count(), 1);
	key_timehandler_sa(2, nullptr);
	EXPECT_EQ(head_count(), 0);
}

TEST_F(KeyDb, SaIndexComparisonKinds)
{
	secasindex a = tcp_index("n"), b = tcp_index("n");
	b.src[3] = 99;	// port differs
	EXPECT_TRUE(key_cmpsaidx(&a, &b, saidx_cmp::head));
	EXPECT_FALSE(key_cmpsaidx(&a, &b, saidx_cmp::exact));
	b = a;
	b.reqid = 5;
	// The wildcards sit on opposite sides: a zero reqid matches anything only in the second
	// argument, IPSEC_MODE_ANY only in the first. Swapping the arguments therefore changes the
	// answer.
	EXPECT_FALSE(key_cmpsaidx(&a, &b, saidx_cmp::mode_reqid));
	EXPECT_TRUE(key_cmpsaidx(&b, &a, saidx_cmp::mode_reqid));
	b = a;
	b.mode = IPSEC_MODE_TUNNEL;
	EXPECT_TRUE(key_cmpsaidx(&a, &b, saidx_cmp::mode_reqid));
	EXPECT_FALSE(key_cmpsaidx(&b, &a, saidx_cmp::mode_reqid));
	b = a;
	strcpy(b.name, "m");
	for (saidx_cmp k : {saidx_cmp::exact, saidx_cmp::mode_reqid, saidx_cmp::head})
		EXPECT_FALSE(key_cmpsaidx(&a, &b, k));
}

} // namespace
} // namespace kernel::keydb
