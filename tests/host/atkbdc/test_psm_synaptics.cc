// The Synaptics touchpad: its identification against a model of a pad
// behind the controller model (versions, capabilities, the mode byte
// written, the failures that give the pad up), and the decoding of its
// absolute packets: movement slow and fast, the squelch, taps by pressure
// and time, the directional pad, the pointing stick behind the pad, and
// packets of another format dropped.

#include <gtest/gtest.h>

#include <vector>

#include "dev/atkbdc/atkbdc.h"
#include "dev/atkbdc/psm_model.h"
#include "fake_i8042.h"

using namespace kernel;

namespace {

// A touchpad as its extended commands see it: four resolution commands
// carry a query or mode byte, two bits each; a status request after them
// answers the query, a sample rate of 20 after them writes the mode.
struct Pad {
	int major = 7, minor = 2;
	int model[3] = {0x01, 0x00, 0x80};	// sensor 1, new absolute format
	int caps[3] = {0x80, 0x47, 0x88};	// extended: pass-through, four buttons
	int extra = 0;				// additional buttons
	int mode = -1;				// the mode byte written
	std::vector<int> args;
	int pending = 0;

	std::vector<int> query(int q)
	{
		switch (q) {
		case 0x00: return {minor, 0x47, 0x40 | major};
		case 0x03: return {model[0], model[1], model[2]};
		case 0x02: return {caps[0], caps[1], caps[2]};
		case 0x09: return {0, extra << 4, 0};
		case 0x01: return {mode < 0 ? 0 : mode, 0x47, 0};
		default: return {0, 0, 0};
		}
	}
	int packed() const { return args[0] << 6 | args[1] << 4 | args[2] << 2 | args[3]; }
	std::vector<int> answer(int b)
	{
		if (pending != 0) {
			int c = pending;
			pending = 0;
			if (c == 0xe8) {
				args.push_back(b & 3);
			} else if (c == 0xf3 && b == 20 && args.size() == 4) {
				mode = packed();
				args.clear();
			}
			return {0xfa};
		}
		switch (b) {
		case 0xe8: case 0xf3:
			pending = b;
			return {0xfa};
		case 0xe9: {
			std::vector<int> r{0xfa};
			std::vector<int> q = args.size() == 4 ? query(packed()) : std::vector<int>{0, 2, 100};
			args.clear();
			r.insert(r.end(), q.begin(), q.end());
			return r;
		}
		case 0xf2:
			args.clear();
			return {0xfa, 0};
		case 0xff:
			args.clear();
			return {0xfa, 0xaa, 0};
		default:
			args.clear();
			return {0xfa};
		}
	}
};

struct Identify : ::testing::Test {
	fake_i8042::Model model;
	fake_i8042::Installed installed{&model};
	atkbdc_handle h{};
	Pad pad;
	mousehw_t hw{};
	int config = 0;
	psm_decoder dec{};
	void SetUp() override
	{
		ASSERT_EQ(atkbdc_setup(&h, 0x60, 0x64), 0);
		model.mouse_answer = [this](int b) { return pad.answer(b); };
		synaptics_support = 1;
	}
	void TearDown() override { synaptics_support = 0; }
	int probe()
	{
		psm_probe_info pi{&hw, &config, &dec};
		return enable_synaptics(&h, &pi);
	}
};

TEST_F(Identify, CapabilitiesAndTheModeWritten)
{
	struct Case {
		const char *what;
		int caps0, caps2, extra;
		int found, buttons, extended, passthrough, mode;
	} cases[] = {
		{"extended, pass-through, four buttons", 0x80, 0x88, 0, 1, 4, 1, 1, 0xc1},
		{"extended, two more buttons", 0x90, 0x00, 2, 1, 5, 1, 0, 0xc1},
		{"no extended capabilities", 0x00, 0x88, 0, 1, 3, 0, 0, 0xc0},
	};
	for (const Case &c : cases) {
		pad = {};
		dec = {};
		hw = {};
		pad.caps[0] = c.caps0;
		pad.caps[2] = c.caps2;
		pad.extra = c.extra;
		EXPECT_EQ(probe(), c.found) << c.what;
		EXPECT_EQ(hw.buttons, c.buttons) << c.what;
		EXPECT_EQ(dec.synhw.infoMajor, 7) << c.what;
		EXPECT_EQ(dec.synhw.infoMinor, 2) << c.what;
		EXPECT_EQ(dec.synhw.infoSensor, 1) << c.what;
		EXPECT_EQ(dec.synhw.infoNewAbs, 1) << c.what;
		EXPECT_EQ(dec.synhw.capExtended, c.extended) << c.what;
		EXPECT_EQ(dec.synhw.capPassthrough, c.passthrough) << c.what;
		EXPECT_EQ(pad.mode, c.mode) << c.what;
	}
}

TEST_F(Identify, PadsGivenUp)
{
	struct Case {
		const char *what;
		void (*change)(Pad &);
	} cases[] = {
		{"pre-v4", [](Pad &p) { p.major = 3; }},
		{"no model information", [](Pad &p) { p.model[1] = 0x01; }},
		{"no capability bits", [](Pad &p) { p.caps[1] = 0x00; }},
	};
	for (const Case &c : cases) {
		pad = {};
		c.change(pad);
		EXPECT_EQ(probe(), 0) << c.what;
		EXPECT_EQ(pad.mode, -1) << c.what << ": the mode is left alone";
	}
	// Not a touchpad at all: the first query is not answered with 0x47.
	model.mouse_answer = nullptr;
	EXPECT_EQ(probe(), 0);
}

TEST_F(Identify, OnlyWithSupportAskedFor)
{
	EXPECT_EQ(psm_identify(&h, 0, &hw, &config, &dec)->model, MOUSE_MODEL_SYNAPTICS);
	synaptics_support = 0;
	model.mouse_commands.clear();
	pad = {};
	EXPECT_EQ(probe(), 0);
	EXPECT_TRUE(model.mouse_commands.empty()) << "nothing is sent";
	EXPECT_NE(psm_identify(&h, 0, &hw, &config, &dec)->model, MOUSE_MODEL_SYNAPTICS);
}

// A touchpad packet with finger width w, position (x, y), pressure z.
std::vector<u_char>
packet(int w, int x, int y, int z, int b0 = 0, int b3 = 0)
{
	return {u_char(0x80 | ((w & 0x0c) << 2) | ((w & 0x02) << 1) | (b0 & 3)),
		u_char(((y >> 8) & 0x0f) << 4 | ((x >> 8) & 0x0f)), u_char(z),
		u_char(0xc0 | ((w & 1) << 2) | (((x >> 12) & 1) << 4) | (((y >> 12) & 1) << 5) | b3),
		u_char(x), u_char(y)};
}

struct Decode : ::testing::Test {
	psm_decoder d{};
	long ms = 1000;
	void SetUp() override
	{
		synaptics_support = 1;
		d.model = MOUSE_MODEL_SYNAPTICS;
		d.synhw.capExtended = 1;
		d.synhw.capPassthrough = 1;
	}
	void TearDown() override { synaptics_support = 0; }
	psm_motion feed(std::vector<u_char> p, long after_ms = 10, bool *kept = nullptr)
	{
		ms += after_ms;
		d.now = {ms / 1000, (ms % 1000) * 1000};
		psm_motion m{};
		bool k = psm_decode_packet(&d, p.data(), int(p.size()), &m);
		if (kept != nullptr)
			*kept = k;
		return m;
	}
};

TEST_F(Decode, SlowAndFastMovementAfterTheSquelch)
{
	// The first contact reports nothing; the squelch holds the next
	// movements back until they add up to its level.
	struct Step {
		int x, y;
		int dx, dy;
	} steps[] = {
		{3000, 3000, 0, 0},	// contact
		{3005, 2999, 0, 0},	// squelched
		{3010, 2998, 1, 0},	// slow: one count, within the dead band y
		{3011, 2990, 0, 0},	// squelched again
		{3012, 2982, 0, 0},
		{3013, 2974, 0, -1},
	};
	for (const Step &s : steps) {
		psm_motion m = feed(packet(4, s.x, s.y, 50));
		EXPECT_EQ(m.x, s.dx) << s.x;
		EXPECT_EQ(m.y, s.dy) << s.x;
	}
	// Fast: smoothed towards the old position and scaled down.
	d.syn.squelch_level = 0;
	psm_motion m = feed(packet(4, 3013 + 400, 2974, 50));
	EXPECT_EQ(m.x, ((3 * 3013 + 3413) / 4 - 3013) * 10 / 85);
	EXPECT_EQ(m.y, 0);
}

TEST_F(Decode, TapsByPressureAndTime)
{
	struct Case {
		int pressure, lift_w;
		long touch_ms;
		int tap;
	} cases[] = {
		{30, 4, 50, MOUSE_BUTTON1DOWN},
		{30, 0, 50, MOUSE_BUTTON3DOWN},
		{30, 1, 50, MOUSE_BUTTON2DOWN},
		{20, 4, 50, 0},		// too light
		{30, 4, 200, 0},	// too long after the last lift
	};
	for (const Case &c : cases) {
		feed(packet(0, 0, 0, 0));	// no finger: the tap window opens
		feed(packet(4, 2000, 2000, c.pressure), c.touch_ms / 2);
		feed(packet(4, 2000, 2000, c.pressure), c.touch_ms / 2);
		psm_motion m = feed(packet(c.lift_w, 0, 0, 0), 1);
		EXPECT_EQ(m.buttons, c.tap) << c.pressure << " " << c.lift_w << " " << c.touch_ms;
	}
}

TEST_F(Decode, ButtonsTheDirectionalPadAndTheStick)
{
	psm_motion m = feed(packet(0, 0, 0, 0, 0x03));
	EXPECT_EQ(m.buttons, MOUSE_BUTTON1DOWN | MOUSE_BUTTON3DOWN);
	// The directional pad scrolls: up is button 4, a wheel step back.
	std::vector<u_char> p = packet(0, 0, 0, 0, 0, 0x02);
	p[4] = 0x01;
	p[5] = 0x00;
	m = feed(p);
	EXPECT_EQ(m.buttons, MOUSE_BUTTON4DOWN);
	EXPECT_EQ(m.z, -1);
	d.syn.directional_scrolls = 0;
	m = feed(p);
	EXPECT_EQ(m.buttons, MOUSE_BUTTON2DOWN) << "the third button instead";
	EXPECT_EQ(m.z, 0);
	// A pass-through packet of the stick: its buttons stay with the pad's.
	std::vector<u_char> stick = {0x80 | 0x04, 0x01 | 0x10, 0, 0xc0 | 0x04, 0xfb, 0x07};
	m = feed(stick);
	EXPECT_EQ(m.x, 0xfb - 256);
	EXPECT_EQ(m.y, 7);
	EXPECT_EQ(m.buttons & MOUSE_BUTTON1DOWN, MOUSE_BUTTON1DOWN);
	m = feed(packet(0, 0, 0, 0, 0x02));
	EXPECT_EQ(m.buttons, MOUSE_BUTTON1DOWN | MOUSE_BUTTON3DOWN) << "the stick's left still held";
}

TEST_F(Decode, PacketsOfAnotherFormatAreDropped)
{
	bool kept = true;
	std::vector<u_char> relative = {0x08, 1, 1, 0x00, 0, 0};
	(void)feed(relative, 10, &kept);
	EXPECT_FALSE(kept);
	std::vector<u_char> p = packet(4, 100, 100, 40);
	p[3] &= ~0x40;
	(void)feed(p, 10, &kept);
	EXPECT_FALSE(kept);
	// Without the support a touchpad's packets decode as plain PS/2.
	synaptics_support = 0;
	psm_motion m = feed(relative, 10, &kept);
	EXPECT_TRUE(kept);
	EXPECT_EQ(m.x, 1);
}

} // namespace
