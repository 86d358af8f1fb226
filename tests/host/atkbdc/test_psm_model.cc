// The mouse model probes against the controller model, and the decoding
// of each model's packets.

#include <gtest/gtest.h>

#include "dev/atkbdc/psm_model.h"
#include "fake_i8042.h"

using namespace kernel;

namespace kernel {
// Running total of delay time, so tests compare a difference between two readings.
extern long host_delay_total_us;
}

namespace {

// Member order matters: the model must exist before it is installed on the ports and outlive that
// installation, and SetUp talks to the controller only once both are in place.
struct Probe : ::testing::Test {
	fake_i8042::Model model;
	fake_i8042::Installed installed{&model};
	atkbdc_handle h{};
	KBDC kbdc = &h;
	mousehw_t hw{};
	int config = 0;
	void SetUp() override { ASSERT_EQ(atkbdc_setup(kbdc, 0x60, 0x64), 0); }
	int identify()
	{
		// The button count is read before the probes run, and a probe may then replace it: the
		// Explorer ends with 5, while an absent mouse keeps 2.
		hw.buttons = get_mouse_buttons(kbdc);
		return psm_identify(kbdc, 0, &hw, &config)->model;
	}
};

TEST_F(Probe, EmulatorWheelMouseIsAnIntelliMouse)
{
	// The explorer sequence switches it to 4, but the sequence after it
	// is the IntelliMouse one, and then it answers 3.
	EXPECT_EQ(identify(), MOUSE_MODEL_INTELLI);
	EXPECT_EQ(hw.hwid, 3);
	EXPECT_EQ(hw.buttons, 3);
	// In the model, sample rates 200, 100, 80 step detect through 1 and 2 and set type 3, even
	// when 200, 200, 80 had just set type 4.
	EXPECT_EQ(model.mouse_type, 3);
	EXPECT_STREQ(model_name(hw.model), "IntelliMouse");
	EXPECT_EQ(psm_find_model(hw.model)->packetsize, 4);
}

TEST_F(Probe, ExplorerThatStaysIsAnExplorer)
{
	// Makes detect_rate ignore the 200, 100, 80 sequence while the type is 4, so the later
	// IntelliMouse probe cannot switch the mouse back.
	model.explorer_sticks = true;
	EXPECT_EQ(identify(), MOUSE_MODEL_EXPLORER);
	EXPECT_EQ(hw.hwid, 4);
	EXPECT_EQ(hw.buttons, 5);
}

TEST_F(Probe, AbsentMouseIsGeneric)
{
	// The model still records the bytes sent but answers none, so each wait for a reply has to
	// time out.
	model.mouse_present = false;
	long before = host_delay_total_us;
	EXPECT_EQ(identify(), MOUSE_MODEL_GENERIC);
	EXPECT_EQ(hw.buttons, 2);
	// Every probe gives up on its own bound: seconds, not a hang.
	EXPECT_LT(host_delay_total_us - before, 60L * 1000 * 1000);
}

TEST_F(Probe, GarbageAnswersEndInSomeModel)
{
	for (int g : {0x00, 0xfa, 0xfe, 0xaa, 0x55, 0xff}) {
		// Replaces the value of each reply byte but not their number: an identifier request still
		// yields two bytes, both g.
		model.garbage = [g] { return g; };
		hw = {};
		int m = identify();
		EXPECT_STRNE(model_name(m), "Unknown") << g;
		EXPECT_EQ(psm_find_model(m)->model, m) << g;
	}
}

TEST(PsmModel, NamesOfEveryModelAndUnknown)
{
	for (const psm_model &m : vendortype)
		EXPECT_STRNE(model_name(m.model), "Unknown") << m.model;
	// 6 must stay unused in vendortype, since the loop above demands a name for every entry.
	EXPECT_STREQ(model_name(6), "Unknown");
	EXPECT_STREQ(model_name(MOUSE_MODEL_GENERIC), "Generic PS/2 mouse");
	EXPECT_EQ(vendortype[11].probefunc, nullptr);
}

struct DecodeCase {
	const char *what;
	int model;
	int config;
	u_char pkt[6];
	// Buttons held before the packet, for models whose ordinary packets do not carry all of them.
	int prev;
	psm_motion want;
};

TEST(PsmDecode, Table)
{
	// Buttons are a mask with left 1, middle 2, right 4: first byte 0x0b has left and right set,
	// giving 5. Explorer's 0x2e splits into 0x20 for button 5 and a signed low nibble, 0xe = -2.
	const DecodeCase cases[] = {
		{"plain left and right", MOUSE_MODEL_GENERIC, 0, {0x0b, 5, 3}, 0, {5, 5, 3, 0}},
		{"negative x and y", MOUSE_MODEL_GENERIC, 0, {0x38, 0xfb, 0xfe}, 0, {0, -5, -2, 0}},
		{"middle", MOUSE_MODEL_GENERIC, 0, {0x0c, 0, 0}, 0, {2, 0, 0, 0}},
		{"forced tap on any model", MOUSE_MODEL_GENERIC, PSM_CONFIG_FORCETAP, {0x00, 0, 0}, 0,
		 {8, 0, 0, 0}},
		{"IntelliMouse wheel", MOUSE_MODEL_INTELLI, 0, {0x08, 0, 0, 0xff}, 0, {0, 0, 0, -1}},
		{"IntelliMouse wheel of 7 is noise", MOUSE_MODEL_INTELLI, 0, {0x08, 0, 0, 7}, 0,
		 {0, 0, 0, 0}},
		{"IntelliMouse buttons 4 and 5", MOUSE_MODEL_INTELLI, 0, {0xc8, 0, 0, 0}, 0,
		 {0x18, 0, 0, 0}},
		{"Explorer wheel and button 5", MOUSE_MODEL_EXPLORER, 0, {0x08, 0, 0, 0x2e}, 0,
		 {0x10, 0, 0, -2}},
		{"GlidePoint tap", MOUSE_MODEL_GLIDEPOINT, 0, {0x00, 0, 0}, 0, {8, 0, 0, 0}},
		{"MouseMan+ wheel -1", MOUSE_MODEL_MOUSEMANPLUS, 0, {0xc8, 0xde, 0x0f}, 0,
		 {0, 0, 0, -1}},
		{"MouseMan+ horizontal roller", MOUSE_MODEL_MOUSEMANPLUS, 0, {0xc8, 0xde, 0x8f}, 0,
		 {0, 0, 0, 0}},
		{"MouseMan+ normal packet keeps buttons 4, 5", MOUSE_MODEL_MOUSEMANPLUS, 0,
		 {0x09, 1, 1}, 0x18, {0x19, 1, 1, 0}},
		{"4D wheel", MOUSE_MODEL_4D, 0, {0x38, 0x80, 0x7f}, 0, {0, -128, 127, -1}},
		{"4D+ wheel packet", MOUSE_MODEL_4DPLUS, 0, {0x38, 0x00, 0x0b}, 0, {8, 0, 0, 3}},
		{"NetScroll wheel", MOUSE_MODEL_NETSCROLL, 0, {0x08, 0, 0, 0x12, 0xfe, 0}, 0,
		 {8, 0, 0, -2}},
		{"ThinkingMouse button 4", MOUSE_MODEL_THINK, 0, {0x08, 0, 0}, 0, {8, 0, 0, 0}},
	};
	for (const DecodeCase &c : cases) {
		psm_decoder d{c.model, c.config, 0, 0, 0};
		u_char pkt[6];
		// The decoder takes a writable packet and may rewrite it, so it gets a copy of the const
		// case.
		memcpy(pkt, c.pkt, sizeof pkt);
		psm_motion m{c.prev, 0, 0, 0};
		psm_decode_packet(&d, pkt, psm_find_model(c.model)->packetsize, &m);
		EXPECT_EQ(m.buttons, c.want.buttons) << c.what;
		EXPECT_EQ(m.x, c.want.x) << c.what;
		EXPECT_EQ(m.y, c.want.y) << c.what;
		EXPECT_EQ(m.z, c.want.z) << c.what;
	}
}

TEST(PsmDecode, VersaPadMovesRelativeToTheLastTouch)
{
	// One decoder serves all three packets because it holds the last touch position and the
	// finger-down flag between calls.
	psm_decoder d{MOUSE_MODEL_VERSAPAD, 0, 0, 0, 0};
	u_char first[6] = {0x10, 100, 50, 0, 0, 0};
	psm_motion m{};
	psm_decode_packet(&d, first, 6, &m);
	EXPECT_EQ(m.x, 0);	// first contact reports nothing
	EXPECT_TRUE(d.flags & PSM_FLAGS_FINGERDOWN);
	u_char next[6] = {0x10, 90, 60, 0, 0, 0};
	psm_decode_packet(&d, next, 6, &m);
	EXPECT_EQ(m.x, 9);	// old - new, one step towards 0
	// y is new minus old, 60 - 50 = 10, again brought one step towards 0.
	EXPECT_EQ(m.y, 9);
	// The bit was set in the input's 0x10, so finding it clear shows the decoder rewrote the first
	// byte to match the positive x.
	EXPECT_FALSE(next[0] & MOUSE_PS2_XNEG);
	u_char lift[6] = {0x00, 0, 0, 0, 0, 0};
	psm_decode_packet(&d, lift, 6, &m);
	EXPECT_FALSE(d.flags & PSM_FLAGS_FINGERDOWN);
}

TEST(PsmDecode, ShortPacketDecodesThePs2PartOnly)
{
	psm_decoder d{MOUSE_MODEL_NETSCROLL, 0, 0, 0, 0};
	// Only three bytes exist here, so the decoder must go by the length passed and not by the
	// model's six-byte packet size.
	u_char pkt[3] = {0x09, 1, 2};
	psm_motion m{};
	psm_decode_packet(&d, pkt, 3, &m);
	EXPECT_EQ(m.buttons, 1);
	EXPECT_EQ(m.z, 0);
}

} // namespace
