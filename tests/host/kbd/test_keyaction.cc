// Key codes into key actions through the default US maps: shift, control,
// alt, caps and num lock, function keys, screen keys, dead keys; and the
// rule for who may change a keymap.

#include "kbd_fixture.h"

#include <cstring>
#include <string>

using namespace kbdtest;

namespace {

TEST_F(Keyboard, CharactersByShiftState)
{
	EXPECT_EQ(tap(K_A), 'a');
	EXPECT_EQ(press(K_LSHIFT), SPCLKEY | LSH);
	EXPECT_EQ(tap(K_A), 'A');
	EXPECT_EQ(tap(K_1), '!');
	EXPECT_EQ(release(K_LSHIFT), SPCLKEY | RELKEY | LSH);
	EXPECT_EQ(tap(K_1), '1');
	press(K_LCTRL);
	EXPECT_EQ(tap(K_C), 3);
	EXPECT_EQ(tap(K_2), 0);			// control-2 is NUL
	EXPECT_EQ(tap(K_6), 30);
	EXPECT_EQ(tap(K_1), NOKEY);		// control-1 is nothing
	release(K_LCTRL);
	press(K_LALT);
	EXPECT_EQ(tap(K_Q), 'q');		// alt columns repeat the plain ones
	release(K_LALT);
	EXPECT_EQ(st.shiftstate, 0);
}

TEST_F(Keyboard, CapsLockTogglesLettersOnlyAndLightsTheLed)
{
	EXPECT_EQ(tap(K_CAPS), SPCLKEY | CLK);
	EXPECT_EQ(st.shiftstate & LOCK_MASK, CLKED);
	EXPECT_EQ(tap(K_A), 'A');
	EXPECT_EQ(tap(K_1), '1');
	press(K_LSHIFT);
	EXPECT_EQ(tap(K_A), 'a');
	release(K_LSHIFT);
	// Held down, the lock does not toggle again.
	press(K_CAPS);
	press(K_CAPS);
	release(K_CAPS);
	EXPECT_EQ(st.shiftstate & LOCK_MASK, 0);
	EXPECT_EQ(leds, (std::vector<int>{CLKED, 0}));
}

TEST_F(Keyboard, NumLockTurnsTheKeypadIntoDigits)
{
	int a = tap(K_KP7);
	EXPECT_EQ(a, SPCLKEY | FKEY | fkey_action(49));
	tap(K_NUMLOCK);
	EXPECT_EQ(tap(K_KP7), '7');
}

TEST_F(Keyboard, FunctionKeysAndTheirStrings)
{
	struct Case {
		std::vector<int> held;
		int key;
		int action;
		const char *str;
	};
	const Case cases[] = {
		{{}, K_F1, SPCLKEY | FKEY | fkey_action(1), "\033[M"},
		{{K_LSHIFT}, K_F1, SPCLKEY | FKEY | fkey_action(13), "\033[Y"},
		{{K_LCTRL}, K_F1, SPCLKEY | FKEY | fkey_action(25), "\033[k"},
		{{K_LCTRL, K_LSHIFT}, K_F1, SPCLKEY | FKEY | fkey_action(37), "\033[w"},
		{{}, 94, SPCLKEY | FKEY | fkey_action(49), "\033[H"},		// home
		{{}, 103, SPCLKEY | FKEY | fkey_action(61), "\177"},		// delete
	};
	for (const Case &c : cases) {
		for (int k : c.held)
			press(k);
		int a = tap(c.key);
		EXPECT_EQ(a, c.action) << c.str + 1;
		size_t len = 0;
		const u_char *s = genkbd_get_fkeystr(&kbd, a & 0xff, &len);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(s), len), c.str);
		for (int k : c.held)
			release(k);
	}
	size_t len;
	EXPECT_EQ(genkbd_get_fkeystr(&kbd, F_FN - 1, &len), nullptr);
	EXPECT_EQ(genkbd_get_fkeystr(&kbd, F_FN + NUM_FKEYS, &len), nullptr);
}

TEST_F(Keyboard, ScreenKeys)
{
	press(K_LALT);
	EXPECT_EQ(tap(K_F1), SPCLKEY | F_SCR);
	EXPECT_EQ(tap(K_F1 + 9), SPCLKEY | (F_SCR + 9));	// F10: screen 10
	press(K_LSHIFT);
	EXPECT_EQ(tap(K_F1), SPCLKEY | (F_SCR + 10));		// shift-alt-F1: screen 11
	EXPECT_EQ(tap(K_F1 + 6), SPCLKEY | (F_SCR + 6));	// F7 keeps screen 7
	release(K_LSHIFT);
	release(K_LALT);
}

TEST_F(Keyboard, BackTabAndSystemKeys)
{
	press(K_LSHIFT);
	EXPECT_EQ(tap(K_TAB), SPCLKEY | BKEY | BTAB);
	release(K_LSHIFT);
	press(K_LCTRL);
	press(K_LALT);
	EXPECT_EQ(tap(K_ESC), SPCLKEY | DBG);
	EXPECT_EQ(tap(K_DEL), SPCLKEY | RBT);
	EXPECT_EQ(tap(K_SPACE), SPCLKEY | SUSP);
}

TEST_F(Keyboard, ReleaseUndoesThePressEvenAfterTheStateChanged)
{
	press(K_LALT);
	EXPECT_EQ(press(K_F1), SPCLKEY | F_SCR);
	release(K_LALT);
	EXPECT_EQ(release(K_F1), SPCLKEY | RELKEY | F_SCR);
}

struct DeadKeys : Keyboard {
	void SetUp() override
	{
		Keyboard::SetUp();
		// The grave accent on key 41 as a dead key in the plain column.
		keymap.key[41].map[0] = F_ACC;
		keymap.key[41].spcl |= 0x80;
	}
};

TEST_F(DeadKeys, Combine)
{
	EXPECT_EQ(tap(41), NOKEY);
	EXPECT_EQ(tap(K_A), 0xe0);		// a grave
	EXPECT_EQ(tap(41), NOKEY);
	EXPECT_EQ(tap(K_SPACE), 0x60);		// the accent itself
	EXPECT_EQ(tap(41), NOKEY);
	EXPECT_EQ(tap(K_C), ERRKEY);		// no c grave
	EXPECT_EQ(st.accents, 0);
	EXPECT_EQ(tap(41), NOKEY);
	EXPECT_EQ(tap(41), 0x60);		// the same dead key twice
	EXPECT_EQ(tap(41), NOKEY);
	EXPECT_EQ(tap(K_F1), ERRKEY);		// a function key drops it
}

TEST(KeymapPrivilege, ByRestrictionLevel)
{
	keyent_t letter{{'a', 'A', 1, 1, 'a', 'A', 1, 1}, 0x00, FLAG_LOCK_C};
	keyent_t other_letter = letter;
	other_letter.map[0] = 'b';
	keyent_t reboot{{0, 0, 0, 0, 0, 0, RBT, 0}, 0x02, 0};
	keyent_t moved = reboot;
	moved.map[6] = 0;
	moved.spcl = 0x01;
	moved.map[7] = RBT;
	keyent_t to_reboot = letter;
	to_reboot.map[6] = RBT;
	to_reboot.spcl = 0x02;
	struct Case {
		int level;
		const keyent_t *from, *to;
		bool priv;
	};
	const Case cases[] = {
		{0, &reboot, &moved, false},
		{1, &reboot, &moved, true},		// the reboot action moves
		{1, &letter, &to_reboot, true},		// a letter becomes reboot
		{1, &letter, &other_letter, false},
		{1, &reboot, &reboot, false},
		{2, &letter, &other_letter, true},
		{2, &letter, &letter, false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(keymap_change_needs_priv(c.level, *c.from, *c.to), c.priv) << c.level;
}

TEST(KeymapPrivilege, AccentsAndFunctionKeysOnlyAtHigherLevels)
{
	accentmap_t a = accent_map, b = a;
	b.acc[0].map[0][1] = 'x';
	EXPECT_FALSE(accentmap_change_needs_priv(2, a, b));
	EXPECT_TRUE(accentmap_change_needs_priv(3, a, b));
	EXPECT_FALSE(accentmap_change_needs_priv(3, a, a));
	fkeytab_t f{}, g{};
	g.len = 1;
	EXPECT_FALSE(fkey_change_needs_priv(3, f, g));
	EXPECT_TRUE(fkey_change_needs_priv(4, f, g));
}

TEST(DefaultMaps, Shapes)
{
	const keymap_t &km = key_map;
	EXPECT_EQ(km.n_keys, 109);
	const accentmap_t &am = accent_map;
	EXPECT_EQ(am.acc[1].accchar, 0xb4);
	EXPECT_EQ(am.acc[10].accchar, 0xb8);
	EXPECT_EQ(am.acc[4].accchar, 0);	// accent 5 is empty
	// Diaeresis: lower-case y but no capital.
	int ys = 0;
	for (auto &p : am.acc[7].map)
		ys += p[0] == 'y' || p[0] == 'Y';
	EXPECT_EQ(ys, 1);
}

} // namespace
