// The AT keyboard driver against the controller model: probing and
// initialising a keyboard (echo, identifier, reset, LEDs, repeat rate),
// a missing keyboard and one plugged in late, the repeat-rate and LED
// requests with the bytes they send, reading key actions through the
// keyboard switch, and the state record.

#include <gtest/gtest.h>

#include <vector>

#include "dev/atkbdc/atkbd.h"
#include "dev/atkbdc/atkbdc.h"
#include "dev/kbd/atkbd_scan.h"
#include "fake_i8042.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

struct AtKeyboard : ::testing::Test {
	fake_i8042::Model model;
	fake_i8042::Installed installed{&model};
	bool present = true;
	keyboard_t kbd{};
	keyboard_t *kp = &kbd;
	atkbd_state st{};
	keymap_t km{};
	accentmap_t am{};
	fkeytab_t fk[NUM_FKEYS]{};

	void SetUp() override
	{
		KBDC h = atkbdc_get_softc(0);
		h->data_port = 0;	// a fresh set-up for this model
		ASSERT_EQ(atkbdc_setup(h, 0x60, 0x64), 0);
		// A keyboard as the emulator's: echo, a 101-key identifier, reset.
		model.kbd_answer = [this](int b) -> std::vector<int> {
			if (!present)
				return {};
			switch (b) {
			case KBDC_ECHO: return {0xee};
			case KBDC_SEND_DEV_ID: return {0xfa, 0xab, 0x83};
			case 0xff: return {0xfa, 0xaa};
			default: return {0xfa};
			}
		};
		kbd.kb_data = &st;
		kbd_set_maps(&kbd, &km, &am, fk, NUM_FKEYS);
	}
	void TearDown() override
	{
		if (kbd_is_valid(&kbd))
			EXPECT_EQ(atkbdsw.term(&kbd), 0);
	}
	int init(int flags)
	{
		int args[2] = {0, 1};
		return atkbdsw.init(1, &kp, args, flags);
	}
	int ioctl(u_long cmd, int v)
	{
		return atkbdsw.ioctl(&kbd, cmd, &v);
	}
	std::vector<int> sent()
	{
		std::vector<int> w = model.kbd_written;
		model.kbd_written.clear();
		return w;
	}
	void keys(std::initializer_list<int> codes)
	{
		for (int c : codes)
			model.put(c, false);
	}
	std::vector<int> read_all()
	{
		std::vector<int> out;
		for (int a; (a = atkbdsw.read_char(&kbd, 0)) != NOKEY;)
			out.push_back(a);
		return out;
	}
};

TEST_F(AtKeyboard, InitIdentifiesResetsAndRegisters)
{
	ASSERT_EQ(init(0), 0);
	constexpr int done = KB_VALID | KB_PROBED | KB_INITIALIZED | KB_REGISTERED;
	EXPECT_EQ(kbd.kb_flags & (done | KB_NO_DEVICE), done);
	EXPECT_EQ(kbd.kb_type, KB_101);
	EXPECT_STREQ(kbd.kb_name, "atkbd");
	EXPECT_EQ(kbd_find_keyboard("atkbd", 1), kbd.kb_index);
	// Echo, identifier, reset, LEDs off, then the repeat the BIOS did
	// not tell (500 ms, 100 ms).
	EXPECT_EQ(sent(), (std::vector<int>{KBDC_ECHO, KBDC_SEND_DEV_ID, 0xff, KBDC_SET_LEDS, 0,
					      KBDC_SET_TYPEMATIC, typematic(500, 100)}));
	EXPECT_EQ(model.command_byte & 0x51, 0x41) << "port and interrupt on, translation kept";
	EXPECT_EQ(km.n_keys, key_map.n_keys) << "the compiled-in maps copied";
	EXPECT_EQ(init(0), 0) << "an initialised keyboard is left as it is";
	EXPECT_TRUE(sent().empty());
}

TEST_F(AtKeyboard, RepeatRequests)
{
	ASSERT_EQ(init(0), 0);
	sent();
	struct Case {
		int delay, period, byte, delay1, delay2;
	} cases[] = {
		{600, 70, 0x28, 500, 68},
		{0, 0, 0x00, 250, 34},
		{5000, 9999, 0x7f, 1000, 504},
		{250, 33, 0x00, 250, 34},
	};
	for (const Case &c : cases) {
		int arg[2] = {c.delay, c.period};
		ASSERT_EQ(atkbdsw.ioctl(&kbd, KBIO_SET_REPEAT, arg), 0);
		EXPECT_EQ(sent(), (std::vector<int>{KBDC_SET_TYPEMATIC, c.byte})) << c.delay;
		int got[2];
		ASSERT_EQ(atkbdsw.ioctl(&kbd, KBIO_GET_REPEAT, got), 0);
		EXPECT_EQ(got[0], c.delay1);
		EXPECT_EQ(got[1], c.delay2);
	}
	EXPECT_EQ(ioctl(KBIO_SET_RATE_BYTE, 0x25), 0);
	EXPECT_EQ(kbd.kb_delay1, 500);
	EXPECT_EQ(kbd.kb_delay2, 55);
	EXPECT_EQ(ioctl(KBIO_SET_RATE_BYTE, 0x80), EINVAL);
	EXPECT_EQ(sent(), (std::vector<int>{KBDC_SET_TYPEMATIC, 0x25}));
}

TEST_F(AtKeyboard, LedsAndLocks)
{
	ASSERT_EQ(init(0), 0);
	sent();
	km.n_keys = NUM_KEYS;	// with an alt-gr half the caps LED shows alt lock
	struct Case {
		int mode, value, byte;
	} cases[] = {
		{K_XLATE, ALKED, 4}, {K_XLATE, CLKED, 0}, {K_XLATE, NLKED | SLKED, 3},
		{K_CODE, CLKED, 4},
	};
	for (const Case &c : cases) {
		ASSERT_EQ(ioctl(KBIO_SET_MODE, c.mode), 0);
		ASSERT_EQ(ioctl(KBIO_SET_LEDS, c.value), 0);
		EXPECT_EQ(sent(), (std::vector<int>{KBDC_SET_LEDS, c.byte})) << c.value;
		int got = -1;
		ASSERT_EQ(atkbdsw.ioctl(&kbd, KBIO_GET_LEDS, &got), 0);
		EXPECT_EQ(got, c.value) << "the value given";
	}
	EXPECT_EQ(ioctl(KBIO_SET_LEDS, 0x10), EINVAL);
	EXPECT_EQ(ioctl(KBIO_SET_LOCKS, 0x10), EINVAL);
	EXPECT_EQ(ioctl(KBIO_SET_MODE, 3), EINVAL);
	EXPECT_TRUE(sent().empty());
	// Entering translation takes the locks from the LEDs.
	ASSERT_EQ(ioctl(KBIO_SET_MODE, K_RAW), 0);
	ASSERT_EQ(ioctl(KBIO_SET_LEDS, SLKED), 0);
	ASSERT_EQ(ioctl(KBIO_SET_MODE, K_XLATE), 0);
	int locks = -1;
	ASSERT_EQ(atkbdsw.ioctl(&kbd, KBIO_GET_LOCKS, &locks), 0);
	EXPECT_EQ(locks, SLKED);
}

TEST_F(AtKeyboard, MissingKeyboardAndOnePluggedInLate)
{
	present = false;
	EXPECT_EQ(init(KB_CONF_FAIL_IF_NO_KBD), ENXIO);
	EXPECT_FALSE(kbd_is_valid(&kbd));
	EXPECT_EQ(kbd_find_keyboard("atkbd", 1), -1);
	ASSERT_EQ(init(0), 0);
	EXPECT_TRUE(kbd.kb_flags & KB_NO_DEVICE);
	EXPECT_TRUE(kbd_is_valid(&kbd));
	sent();
	int arg[2] = {600, 70};
	EXPECT_EQ(atkbdsw.ioctl(&kbd, KBIO_SET_REPEAT, arg), 0);
	EXPECT_EQ(ioctl(KBIO_SET_LEDS, CLKED), 0);
	EXPECT_TRUE(sent().empty()) << "nothing is sent without a keyboard";
	// The first interrupt of a keyboard plugged in initialises it.
	present = true;
	EXPECT_EQ(atkbdsw.intr(&kbd, nullptr), 0);
	EXPECT_FALSE(kbd.kb_flags & KB_NO_DEVICE);
	std::vector<int> w = sent();
	ASSERT_GE(w.size(), 3u);
	EXPECT_EQ(w[0], KBDC_SEND_DEV_ID);
	EXPECT_EQ(kbd.kb_type, KB_101);
}

TEST_F(AtKeyboard, KeyActionsThroughTheSwitch)
{
	ASSERT_EQ(init(0), 0);
	EXPECT_EQ(atkbdsw.check_char(&kbd), 0) << "inactive";
	ASSERT_EQ(atkbdsw.enable(&kbd), 0);
	// Left alt held, keypad 1 9 7, alt released: 197 after the release.
	keys({0x38, 0x4f, 0xcf, 0x49, 0xc9, 0x47, 0xc7, 0xb8});
	EXPECT_EQ(atkbdsw.check_char(&kbd), 1);
	EXPECT_EQ(read_all(), (std::vector<int>{SPCLKEY | LALT, SPCLKEY | RELKEY | LALT, 197}));
	// The pause key's prefixes fold into key code 104.
	ASSERT_EQ(ioctl(KBIO_SET_MODE, K_CODE), 0);
	keys({0xe1, 0x1d, 0x45, 0xe0, 0x2a, 0x1e});
	EXPECT_EQ(read_all(), (std::vector<int>{104, 0x1e}));
	EXPECT_EQ(kbd.kb_count, 14u);
	// Bytes that complete nothing are read a bounded number at a time.
	ASSERT_EQ(ioctl(KBIO_SET_MODE, K_XLATE), 0);
	for (int i = 0; i < 200; i++)
		model.put(0xe0, false);	// each a prefix, or dropped after one
	EXPECT_EQ(atkbdsw.read_char(&kbd, 0), NOKEY);
	EXPECT_EQ(model.out.size(), 200u - 64u);
	model.out.clear();
	ASSERT_EQ(atkbdsw.disable(&kbd), 0);
	EXPECT_EQ(atkbdsw.read(&kbd, 0), -1) << "inactive";
}

TEST_F(AtKeyboard, StateRecord)
{
	ASSERT_EQ(init(0), 0);
	EXPECT_EQ(atkbdsw.get_state(&kbd, nullptr, 0), 32);
	atkbd_state copy{};
	EXPECT_EQ(atkbdsw.get_state(&kbd, &copy, 8), -1);
	ASSERT_EQ(atkbdsw.get_state(&kbd, &copy, sizeof(copy)), 0);
	EXPECT_EQ(copy.kbdc, st.kbdc);
	copy.shiftstate = NLKED;
	EXPECT_EQ(atkbdsw.set_state(&kbd, &copy, 8), ENOMEM);
	atkbd_state other = copy;
	other.kbdc = nullptr;
	EXPECT_EQ(atkbdsw.set_state(&kbd, &other, sizeof(other)), ENOMEM);
	ASSERT_EQ(atkbdsw.set_state(&kbd, &copy, sizeof(copy)), 0);
	EXPECT_EQ(st.shiftstate, NLKED);
	// Clearing keeps only the lock bits.
	st.shiftstate |= SHIFTS1;
	st.accents = 3;
	atkbdsw.clear_state(&kbd);
	EXPECT_EQ(st.shiftstate, NLKED);
	EXPECT_EQ(st.accents, 0);
}

} // namespace
