// Set-1 scan codes into key codes and actions: the 0xe0 and 0xe1
// prefixes, the fake shifts, raw and code modes, and characters composed
// on the keypad with the left alt held.

#include "kbd_fixture.h"

using namespace kbdtest;

namespace {

TEST_F(Keyboard, PlainScanCodes)
{
	EXPECT_EQ(scan({0x1e, 0x9e}), std::vector<int>{'a'});	// a character's release is no key
	EXPECT_EQ(scan({0x2a, 0x1e, 0x9e, 0xaa}),
		  (std::vector<int>{SPCLKEY | LSH, 'A', SPCLKEY | RELKEY | LSH}));
}

TEST_F(Keyboard, PrefixesInCodeMode)
{
	st.mode = K_CODE;
	struct Case {
		std::vector<int> codes;
		std::vector<int> keys;
	};
	const Case cases[] = {
		{{0xe0, 0x48}, {95}},			// up
		{{0xe0, 0xc8}, {0x80 | 95}},		// its release
		{{0xe0, 0x2a}, {}},			// a fake shift
		{{0xe0, 0xaa}, {}},
		{{0xe1, 0x1d, 0x45}, {104}},		// pause
		{{0xe1, 0x9d, 0xc5}, {0x80 | 104}},	// its release
		{{0xe1, 0x30, 0x1e}, {0x1e}},		// an unknown code after 0xe1 is dropped
		{{0xe0, 0x1c}, {89}},			// keypad enter
		{{0xe0, 0x77, 0x1e}, {0x1e}},		// an unknown code after 0xe0
		{{0x1e}, {0x1e}},
	};
	for (const Case &c : cases) {
		std::vector<int> got;
		for (int code : c.codes) {
			int a = atkbd_scan_action(&st, &kbd, code);
			if (a != NOKEY)
				got.push_back(a);
		}
		EXPECT_EQ(got, c.keys) << c.codes[0] << " " << c.codes.size();
		EXPECT_EQ(st.prefix, 0);
	}
}

TEST_F(Keyboard, RawModeGivesTheScanCodes)
{
	st.mode = K_RAW;
	EXPECT_EQ(scan({0xe0, 0x48, 0x9e}), (std::vector<int>{0xe0, 0x48, 0x9e}));
}

TEST_F(Keyboard, AltSysRqIsKey84)
{
	st.mode = K_CODE;
	st.shiftstate = ALTS1;
	EXPECT_EQ(scan({0xe0, 0x37}), std::vector<int>{84});
}

TEST_F(Keyboard, ComposeOnTheKeypad)
{
	// Alt held, keypad 1 9 7, alt released: 197 after the alt release.
	std::vector<int> got = scan({0x38, 0x4f, 0xcf, 0x49, 0xc9, 0x47, 0xc7, 0xb8});
	EXPECT_EQ(got, (std::vector<int>{SPCLKEY | LALT, SPCLKEY | RELKEY | LALT, 197}));
}

TEST_F(Keyboard, ComposingPast255IsAnError)
{
	std::vector<int> got = scan({0x38, 0x50, 0x4c, 0x4d});
	EXPECT_EQ(got, (std::vector<int>{SPCLKEY | LALT, ERRKEY}));
	got = scan({0xb8});
	EXPECT_EQ(got, (std::vector<int>{SPCLKEY | RELKEY | LALT}));	// nothing composed
}

TEST_F(Keyboard, AnotherKeyEndsComposition)
{
	std::vector<int> got = scan({0x38, 0x4f, 0x1e});
	EXPECT_EQ(got, (std::vector<int>{SPCLKEY | LALT, ERRKEY}));
	EXPECT_EQ(st.flags & ATKBD_COMPOSE, 0);
}

} // namespace
