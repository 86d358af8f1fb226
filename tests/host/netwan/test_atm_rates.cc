// Cell-rate checks at each edge of the card families' ranges, and the
// cell header word.

#include "atm_fixture.h"

#include "netwan/atm/atm_rate.h"
#include "sys/errno.h"

namespace atmtest {
namespace {

TEST(AtmRates, EachRangeEdge)
{
	constexpr uint16_t CORRA = 1550, BRISA = 700;
	struct {
		uint16_t port, pic;
		uint16_t flags;
		uint8_t cls;
		uint32_t peak, sustain, burst;
		int result;
	} cases[] = {
	    // OC-12, second family: 33000 to 542526792, halved with CoS.
	    {12, CORRA, 0, 2, 33000, 33000, 1, 0},
	    {12, CORRA, 0, 2, 32999, 33000, 1, EINVAL},
	    {12, CORRA, 0, 2, 542526792, 542526792, 4000, 0},
	    {12, CORRA, 0, 2, 542526793, 33000, 1, EINVAL},
	    {12, CORRA, 0, 2, 33000, 542526793, 1, EINVAL},
	    {12, CORRA, VI_COS, 2, 271263396, 271263396, 1, 0},
	    {12, CORRA, VI_COS, 2, 300000000, 33000, 1, EINVAL},
	    // OC-12, first family: 271263396, 135631698 with CoS.
	    {12, BRISA, 0, 2, 271263396, 33000, 255, 0},
	    {12, BRISA, 0, 2, 271263397, 33000, 1, EINVAL},
	    {12, BRISA, VI_COS, 2, 135631699, 33000, 1, EINVAL},
	    // OC-3, E3, T3: 135631698 for both families.
	    {11, CORRA, 0, 2, 135631698, 135631698, 1, 0},
	    {21, CORRA, 0, 2, 135631699, 33000, 1, EINVAL},
	    {22, BRISA, 0, 2, 33000, 135631699, 1, EINVAL},
	    // Other ports have no rate range.
	    {5, BRISA, 0, 2, 1, 0xffffffff, 1, 0},
	    // Bursts: 1 to 4000 or 255; constant rate checks none.
	    {12, CORRA, 0, 2, 33000, 33000, 4001, EINVAL},
	    {12, BRISA, 0, 3, 33000, 33000, 256, EINVAL},
	    {12, BRISA, 0, 3, 33000, 33000, 0, EINVAL},
	    {12, BRISA, 0, 1, 33000, 33000, 0, 0},
	    // Only classes 0 to 3 exist.
	    {12, CORRA, 0, 4, 33000, 33000, 1, EINVAL},
	};
	ifd dev = {};
	std::strcpy(dev.ifd_name, "at-2/0/0");
	aifd a = {};
	for (const auto &c : cases) {
		dev.ifd_pictype = c.pic;
		a.aifd_porttype = c.port;
		const vinfo p = vinfo().flags(c.flags).shaping(c.cls, c.peak, c.sustain, c.burst);
		EXPECT_EQ(atm_check_rates(&dev, &a, p.b), c.result)
		    << "port " << c.port << " pic " << c.pic << " peak " << c.peak << " sustain "
		    << c.sustain << " burst " << c.burst;
	}
}

TEST(AtmRates, TheSecondFamilyIsWiderThanTheGenerationFlag)
{
	for (uint16_t t : {549, 661, 555, 608, 553, 554, 551, 1550, 1551, 552, 1555, 1567, 1568})
		EXPECT_TRUE(atm_corra_family(t)) << t;
	for (uint16_t t : {0, 548, 550, 660, 1549, 1569})
		EXPECT_FALSE(atm_corra_family(t)) << t;
}

TEST(AtmRates, CellHeaderWords)
{
	EXPECT_EQ(atm_get_hdr(nullptr, 1, 32, 0, 0, false), 0x100200u);
	EXPECT_EQ(atm_get_hdr(nullptr, 0xfff, 0xffff, 7, 1, false), 0xffffffffu);
	EXPECT_EQ(atm_get_hdr(nullptr, 2, 5, 5, 0, false), 0x20005au);
	EXPECT_EQ(atm_get_hdr(nullptr, 0x12345, 99, 0, 0, true), 0x2345u);
}

} // namespace
} // namespace atmtest
