// Random identifiers: the exponentiation helper, the generator's
// invariants after every reseed, and the period rules (30000 identifiers
// or 180 seconds, the top bit flipping at each reseed).

#include <gtest/gtest.h>

#include "netinet/ip/ip_id.h"
#include "sys/time.h"
#include "sys/timetc.h"

namespace ip_id_t {

using namespace kernel;

bool
is_generator(uint16_t g)
{
	for (uint16_t q : {2, 3, 2729})
		if (pmod(g, uint16_t((IDG_PRIME - 1) / q), IDG_PRIME) == 1)
			return false;
	return true;
}

void
fresh_start()
{
	idg_reseed = 0;
	idg_msb = 0;
	idg_counter = 0;
	idg_bits = 0;
}

uint32_t
now_seconds()
{
	kernel::timeval tv;
	getmicrotime(&tv);
	return uint32_t(tv.tv_sec);
}

TEST(IpId, Pmod)
{
	EXPECT_EQ(pmod(5, 0, 7), 1);
	EXPECT_EQ(pmod(2, 3, 32749), 8);
	EXPECT_EQ(pmod(7, 2, 31104), 49);
	EXPECT_EQ(pmod(3, 4, 5), 1);		// Fermat
	EXPECT_EQ(pmod(32748, 2, 32749), 1);	// (-1)^2, products wider than 16 bits
}

TEST(IpId, EveryReseedKeepsTheGeneratorsInvariants)
{
	ASSERT_TRUE(is_generator(2));	// so idg_g is one exactly when j is coprime to p-1
	fresh_start();
	for (int i = 0; i < 300; i++) {
		ip_initid();
		EXPECT_EQ(idg_b & 1, 1);
		EXPECT_NE(idg_b % 3, 0);
		EXPECT_LT(idg_x, IDG_MOD);
		EXPECT_LT(idg_seed, 0x8000);
		EXPECT_LT(idg_seed2, 0x8000);
		EXPECT_TRUE(is_generator(idg_g)) << idg_g;
		EXPECT_EQ(idg_counter, 0);
		EXPECT_EQ(idg_msb, (i % 2 == 0) ? 0x8000 : 0);
	}
}

TEST(IpId, FirstPeriodSetsTheTopBitAndThe30000thIdentifierEndsIt)
{
	fresh_start();
	uint32_t calls = 0;
	uint16_t last_counter = 0;
	while (true) {
		uint16_t id = ip_randomid();
		calls++;
		if (idg_counter < last_counter) {
			// A new period started on this call.
			EXPECT_EQ(id & 0x8000, 0);
			break;
		}
		ASSERT_EQ(id & 0x8000, 0x8000) << "call " << calls;
		ASSERT_LE(idg_counter, IDG_MAXID);
		last_counter = idg_counter;
		ASSERT_LT(calls, 30001u);
	}
	// Each call advances by one to four steps and never reaches 30000.
	EXPECT_GE(calls, 7500u);
	EXPECT_GT(last_counter + 4u, IDG_MAXID - 1);
}

void
set_clock(int32_t sec)
{
	kernel::timespec ts = {sec, 0};
	tc_setclock(&ts);
}

TEST(IpId, PeriodOlderThan180SecondsReseeds)
{
	set_clock(1000000);
	ASSERT_EQ(now_seconds(), 1000000u);
	fresh_start();
	(void)ip_randomid();
	EXPECT_EQ(idg_msb, 0x8000);
	EXPECT_EQ(idg_reseed, 1000000u + IDG_PERIOD);
	set_clock(1000000 + IDG_PERIOD);
	(void)ip_randomid();
	EXPECT_EQ(idg_msb, 0x8000);	// 180 seconds: still the same period
	set_clock(1000000 + IDG_PERIOD + 1);
	uint16_t id = ip_randomid();
	EXPECT_EQ(idg_msb, 0);
	EXPECT_EQ(id & 0x8000, 0);
	EXPECT_LE(idg_counter, 4);
	EXPECT_EQ(idg_reseed, 1000000u + 2 * IDG_PERIOD + 1);
}

} // namespace ip_id_t
