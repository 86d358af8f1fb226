// A keyboard with the default US maps, for the translation tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "dev/kbd/atkbd_scan.h"

namespace kbdtest {

using namespace kernel;

struct Keyboard : ::testing::Test {
	keymap_t keymap;
	accentmap_t accents;
	fkeytab_t fkeys[NUM_FKEYS];
	kbd_xlate kx{};
	atkbd_state st;
	std::vector<int> leds;

	void SetUp() override
	{
		kbd_default_keymap(&keymap);
		kbd_default_accentmap(&accents);
		int n = 0;
		kbd_default_fkeytab(fkeys, &n);
		kx.keymap = &keymap;
		kx.accentmap = &accents;
		kx.fkeytab = fkeys;
		kx.fkeytab_size = n;
		kx.arg = this;
		kx.set_leds = [](void *arg, int locks) {
			static_cast<Keyboard *>(arg)->leds.push_back(locks);
		};
	}
	int press(int k) { return genkbd_keyaction(&kx, k, false, &st.shiftstate, &st.accents); }
	int release(int k) { return genkbd_keyaction(&kx, k, true, &st.shiftstate, &st.accents); }
	int tap(int k)
	{
		int a = press(k);
		release(k);
		return a;
	}
	// Scan codes in; the actions out other than "no key".
	std::vector<int> scan(std::initializer_list<int> codes)
	{
		std::vector<int> out;
		for (int c : codes) {
			int a = atkbd_scan_action(&st, &kx, c);
			if (a != NOKEY)
				out.push_back(a);
			a = atkbd_take_composed(&st);
			if (a != NOKEY)
				out.push_back(a);
		}
		return out;
	}
};

// Key codes of the US layout.
enum : int {
	K_1 = 2, K_2 = 3, K_6 = 7, K_A = 30, K_C = 46, K_Q = 16, K_LSHIFT = 42, K_LCTRL = 29,
	K_LALT = 56, K_CAPS = 58, K_F1 = 59, K_SPACE = 57, K_TAB = 15, K_ESC = 1, K_DEL = 83,
	K_KP7 = 71, K_NUMLOCK = 69,
};

} // namespace kbdtest
