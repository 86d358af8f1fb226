// A keyboard with the default US maps, registered with the keyboard
// registry under a test driver whose ioctl records the LEDs it is sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbdreg.h"
#include "sys/timepps.h"

namespace kbdtest {

using namespace kernel;

// The switch of the test driver "testkbd": LED requests are recorded on
// the keyboard's fixture, every other operation does nothing.
struct TestDriver {
	static inline std::vector<int> *leds;
	static int ioctl(keyboard_t *, u_long cmd, void *data)
	{
		if (cmd == KBIO_SET_LEDS && leds != nullptr)
			leds->push_back(*static_cast<int *>(data));
		return cmd == KBIO_SET_LEDS ? 0 : ENOIOCTL;
	}
	static void clear_state(keyboard_t *) {}
	static keyboard_switch_t *sw()
	{
		static keyboard_switch_t s = [] {
			keyboard_switch_t t{};
			t.ioctl = ioctl;
			t.clear_state = clear_state;
			t.get_fkeystr = genkbd_get_fkeystr;
			t.diag = genkbd_diag;
			return t;
		}();
		return &s;
	}
	static void add()
	{
		static keyboard_driver_t d = {nullptr, "testkbd", sw(), nullptr};
		if (kbd_get_switch("testkbd") == nullptr)
			ASSERT_EQ(kbd_add_driver(&d), 0);
	}
};

struct Keyboard : ::testing::Test {
	keymap_t keymap = key_map;
	accentmap_t accents = accent_map;
	fkeytab_t fkeys[NUM_FKEYS];
	keyboard_t kbd{};
	atkbd_state st{};
	std::vector<int> leds;

	void SetUp() override
	{
		memcpy(fkeys, fkey_tab, sizeof(fkeys));
		TestDriver::add();
		TestDriver::leds = &leds;
		kbd_init_struct(&kbd, "testkbd", KB_101, 0, 0, 0, 0);
		kbd_set_maps(&kbd, &keymap, &accents, fkeys, NUM_FKEYS);
		kbd.kb_data = &st;
		ASSERT_GE(kbd_register(&kbd), 0);
		st.mode = K_XLATE;
	}
	void TearDown() override
	{
		EXPECT_EQ(kbd_unregister(&kbd), 0);
		TestDriver::leds = nullptr;
	}
	int press(int k) { return genkbd_keyaction(&kbd, k, false, &st.shiftstate, &st.accents); }
	int release(int k) { return genkbd_keyaction(&kbd, k, true, &st.shiftstate, &st.accents); }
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
			int a = atkbd_scan_action(&st, &kbd, c);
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
