// PPP over frame relay: the options behind a unit's Q.922 address, and a
// PPP-over-frame-relay unit's PPP record as the options make and change it.

#include <gtest/gtest.h>

#include "fr_world.h"
#include "netwan/fr/fr_ppp.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"

using namespace frworld;

namespace {

// A record with the address of DLCI 100 padded to four bytes, an
// optional name, and the option bytes (none: a plain record).
bytes
record(const bytes &opts, const bytes &name = {})
{
	bytes r = {0, 18, 0, 0, 0, 0, 0, 0, WAN_SDL_FR, uint8_t(name.size()), 2, 0};
	r.insert(r.end(), name.begin(), name.end());
	bytes a = q922(100);
	a.resize(4);
	r.insert(r.end(), a.begin(), a.end());
	r.insert(r.end(), opts.begin(), opts.end());
	r[0] = uint8_t(r.size());
	return r;
}

struct sdl_case {
	const char *what;
	bytes rec;
	int held_delta;		// bytes held beyond (or short of) the record
	bool found;
	uint8_t flags;
};

TEST(FrPppSdlInfo, FindsTheOptionsOnlyWithinTheRecordAndTheBytesHeld)
{
	const bytes full = {0x91, 0x01, 0x1e, 0x00, 2, 4};
	const sdl_case cases[] = {
	    {"plain record", record({}), 0, false, 0},
	    {"options one byte short", record({0x91, 0x01, 0x1e, 0x00, 2}), 0, false, 0},
	    {"full options", record(full), 0, true, 0x91},
	    {"full options behind a name", record(full, {'f', 'r'}), 0, true, 0x91},
	    {"record longer than the bytes held", record(full), -1, false, 0},
	    {"bytes held beyond the record", record(full), 8, true, 0x91},
	};
	for (const sdl_case &c : cases) {
		bytes held = c.rec;
		held.resize(size_t(int(held.size()) + c.held_delta));
		fr_ppp_opts o = {};
		const fr_ppp_opts *p = fr_ppp_sdl_info(held.data(), uint32_t(held.size()), &o);
		EXPECT_EQ(p != nullptr, c.found) << c.what;
		if (p != nullptr) {
			EXPECT_EQ(p->flags, c.flags) << c.what;
			EXPECT_EQ(p->flags2, 0x01) << c.what;
			EXPECT_EQ(p->ka.interval, 30) << c.what;
			EXPECT_EQ(p->ka.up_count, 2) << c.what;
			EXPECT_EQ(p->ka.down_count, 4) << c.what;
		}
	}
	fr_ppp_opts o;
	EXPECT_EQ(fr_ppp_sdl_info(nullptr, 0, &o), nullptr);
	const bytes head(8, 30);
	EXPECT_EQ(fr_ppp_sdl_info(head.data(), uint32_t(head.size()), &o), nullptr);
}

class FrPpp : public ::testing::Test {
protected:
	static void SetUpTestSuite() { boot(); }
	ifd *dev = nullptr;
	ifl *unit = nullptr;

	void SetUp() override
	{
		static int n;
		const std::string name = "so-2/0/" + std::to_string(n++);
		dev = make_dev(name.c_str());
		ASSERT_NE(dev, nullptr);
		ASSERT_EQ(make_unit(dev, 0, q922(100), FR_IFL_P2P, WAN_IFLE_PPP_FR, &unit), 0);
		// The device's unit add gives a PPP unit its record; the tests
		// make it again from the records they build.
		ASSERT_NE(sppp_of(unit->ifl_index), nullptr);
		fr_ppp_delete(unit);
		ASSERT_EQ(sppp_of(unit->ifl_index), nullptr);
	}
	void TearDown() override
	{
		fr_ppp_delete(unit);
		EXPECT_EQ(sppp_of(unit->ifl_index), nullptr);
		delete_dev(dev);
	}
	sppp *add(const bytes &rec)
	{
		EXPECT_EQ(fr_ppp_add(unit, rec.data(), uint32_t(rec.size())), 0);
		return sppp_of(unit->ifl_index);
	}
	void change(const bytes &rec)
	{
		fr_ppp_change(dev, unit, rec.data(), uint32_t(rec.size()));
	}
};

TEST_F(FrPpp, AddTakesTheFlagsAndTheKeepaliveTimingOfTheOptions)
{
	sppp *sp = add(record({0x71, 0x01, 30, 0, 2, 4}));
	ASSERT_NE(sp, nullptr);
	EXPECT_TRUE(unit->ifl_flags & FR_IFL_LINKDOWN);
	EXPECT_EQ(sp->ppp_mflags, 0x20 | 0x40 | SPPP_MF_NOKEEPALIVE | 0x100);
	EXPECT_EQ(sp->pp_interval, 30);
	EXPECT_EQ(sp->pp_upcount, 2);
	EXPECT_EQ(sp->pp_downcount, 4);
	// A second record is refused and the first one stays.
	const bytes again = record({});
	EXPECT_EQ(fr_ppp_add(unit, again.data(), uint32_t(again.size())), EEXIST);
	EXPECT_EQ(sppp_of(unit->ifl_index), sp);
}

TEST_F(FrPpp, AddWithoutOptionsKeepsTheDefaults)
{
	sppp *sp = add(record({}));
	ASSERT_NE(sp, nullptr);
	EXPECT_TRUE(unit->ifl_flags & FR_IFL_LINKDOWN);
	EXPECT_EQ(sp->ppp_mflags, 0);
	EXPECT_EQ(sp->pp_interval, 10);
	EXPECT_EQ(sp->pp_downcount, 3);
	// Keepalive data the flags do not announce is not taken.
	fr_ppp_delete(unit);
	sp = add(record({0x00, 0x00, 60, 0, 5, 5}));
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->pp_interval, 10);
}

TEST_F(FrPpp, ChangeFollowsTheOptionBitsBothWays)
{
	sppp *sp = add(record({0x10, 0x00, 20, 0, 1, 3}));
	ASSERT_NE(sp, nullptr);
	sp->ppp_mflags |= 0x80;
	change(record({0x61, 0x01, 20, 0, 1, 3}));
	EXPECT_EQ(sp->ppp_mflags, 0x20 | 0x40 | SPPP_MF_NOKEEPALIVE | 0x100);
	// Without keepalive data the unit takes the default timing.
	EXPECT_EQ(sp->pp_interval, 10);
	change(record({0x10, 0x00, 45, 0, 2, 6}));
	EXPECT_EQ(sp->ppp_mflags, 0);
	EXPECT_EQ(sp->pp_interval, 45);
	EXPECT_EQ(sp->pp_downcount, 6);
	// A record without options changes nothing.
	change(record({}));
	EXPECT_EQ(sp->pp_interval, 45);
	EXPECT_EQ(sp->ppp_mflags, 0);
}

TEST_F(FrPpp, CompressionAskedIsNotTakenAndKeepsTheRecordsFramingFlag)
{
	sppp *sp = add(record({0x80, 0x00, 0, 0, 0, 0}));
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->ppp_mflags & 0x80, 0);
	sp->ppp_mflags |= 0x80;
	change(record({0x80, 0x00, 0, 0, 0, 0}));
	EXPECT_EQ(sp->ppp_mflags & 0x80, 0x80);
	change(record({0x00, 0x00, 0, 0, 0, 0}));
	EXPECT_EQ(sp->ppp_mflags & 0x80, 0);
}

} // namespace
