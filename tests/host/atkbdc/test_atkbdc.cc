// The i8042 primitives against the controller model: the two devices'
// queues, the lock flag, the retries of the command sequences, the
// command byte under a mask, and waits that end on a controller that
// never answers.

#include <gtest/gtest.h>

#include "dev/atkbdc/atkbdc.h"
#include "fake_i8042.h"
#include "machine/cpufeature.h"

using namespace kernel;

namespace kernel {
extern long host_delay_total_us;
}

namespace {

struct Controller : ::testing::Test {
	fake_i8042::Model model;
	fake_i8042::Installed installed{&model};
	atkbdc_handle h{};
	KBDC kbdc = &h;
	void SetUp() override { ASSERT_EQ(atkbdc_setup(kbdc, 0x60, 0x64), 0); }
};

TEST_F(Controller, QueueHoldsThirtyOneBytesAndDropsTheNext)
{
	// Mouse bytes that arrive while the keyboard is waited for are kept.
	for (int i = 0; i < 32; i++)
		model.put(i, true);
	model.put(0x1e, false);
	EXPECT_EQ(read_kbd_data(kbdc), 0x1e);
	for (int i = 0; i < 31; i++)
		EXPECT_EQ(read_aux_data_no_wait(kbdc), i) << i;
	EXPECT_EQ(read_aux_data_no_wait(kbdc), -1);
}

TEST_F(Controller, WaitingReadOfEitherDeviceQueuesTheOthersBytes)
{
	struct Case {
		bool aux;	// the device read
		int (*read)(KBDC);
		int (*other)(KBDC);
	} cases[] = {
		{false, read_kbd_data, read_aux_data_no_wait},
		{true, read_aux_data, read_kbd_data_no_wait},
	};
	for (const Case &c : cases) {
		model.put(0x41, !c.aux);
		model.put(0x42, !c.aux);
		model.put(0x17, c.aux);
		EXPECT_EQ(c.read(kbdc), 0x17) << c.aux;
		EXPECT_EQ(c.read(kbdc), -1) << c.aux;	// nothing more of its own
		EXPECT_EQ(c.other(kbdc), 0x41) << c.aux;
		EXPECT_EQ(c.other(kbdc), 0x42) << c.aux;
		EXPECT_EQ(c.other(kbdc), -1) << c.aux;
	}
}

TEST_F(Controller, NoWaitReadsSortTheDevicesBytes)
{
	model.put(0x09, true);
	model.put(0x1c, false);
	EXPECT_EQ(read_kbd_data_no_wait(kbdc), 0x1c);	// the mouse byte queued
	EXPECT_EQ(kbdc_data_ready(kbdc), 1);
	EXPECT_EQ(read_kbd_data_no_wait(kbdc), -1);
	EXPECT_EQ(read_aux_data_no_wait(kbdc), 0x09);
	EXPECT_EQ(kbdc_data_ready(kbdc), 0);
}

TEST_F(Controller, LockFlagReportsAChange)
{
	EXPECT_EQ(kbdc_lock(kbdc, 1), 1);
	EXPECT_EQ(kbdc_lock(kbdc, 1), 0);
	EXPECT_EQ(kbdc_lock(kbdc, 0), 1);
}

TEST_F(Controller, CommandAndDataResendAfterFe)
{
	struct Case {
		std::deque<int> replies;
		int result;
		size_t writes;
	} cases[] = {
		{{0xfa, 0xfa}, 0xfa, 2},
		{{0xfe, 0xfa, 0xfa}, 0xfa, 3},		// the command again
		{{0xfa, 0xfe, 0xfa}, 0xfa, 3},		// the data again
		{{0xfe, 0xfe, 0xfe}, 0xfe, 3},		// gives up after three
		{{0xfc}, 0xfc, 1},			// a failure is final
	};
	for (const Case &c : cases) {
		model.kbd_written.clear();
		model.kbd_replies = c.replies;
		EXPECT_EQ(send_kbd_command_and_data(kbdc, 0xed, 0x02), c.result);
		EXPECT_EQ(model.kbd_written.size(), c.writes);
	}
}

TEST_F(Controller, SilentKeyboardTimesOut)
{
	model.kbd_replies = {-1, -1, -1};
	EXPECT_EQ(send_kbd_command(kbdc, 0xf4), -1);
	EXPECT_EQ(model.kbd_written.size(), 3u);
	EXPECT_EQ(read_kbd_data(kbdc), -1);
}

TEST_F(Controller, CommandByteChangesOnlyMaskedBits)
{
	model.command_byte = 0x74;
	ASSERT_EQ(get_controller_command_byte(kbdc), 0x74);
	EXPECT_EQ(set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, KBD_ENABLE_KBD_INT), 1);
	EXPECT_EQ(model.command_byte, 0x65);	// 0x01 set, 0x10 cleared, the rest kept
	EXPECT_EQ(get_controller_command_byte(kbdc), 0x65);
	// Disabling the keyboard port disables it first.
	model.controller_commands.clear();
	EXPECT_EQ(set_controller_command_byte(kbdc, 0x33, KBD_DISABLE_KBD_PORT), 1);
	ASSERT_GE(model.controller_commands.size(), 2u);
	EXPECT_EQ(model.controller_commands[0], KBDC_DISABLE_KBD_PORT);
	EXPECT_EQ(model.command_byte, 0x54);
}

TEST_F(Controller, BusyControllerFailsEveryWrite)
{
	model.busy_forever = true;
	EXPECT_EQ(write_controller_command(kbdc, KBDC_GET_COMMAND_BYTE), 0);
	EXPECT_EQ(get_controller_command_byte(kbdc), -1);
	EXPECT_EQ(set_controller_command_byte(kbdc, 0x11, 0x01), 0);
	EXPECT_EQ(send_aux_command(kbdc, 0xf4), -1);
	EXPECT_EQ(reset_aux_dev(kbdc), 0);
}

TEST_F(Controller, DeviceMaskIsLimitedToBothDevicesBits)
{
	kbdc_set_device_mask(kbdc, 0xff);
	EXPECT_EQ(kbdc_get_device_mask(kbdc), 0x33);
}

TEST_F(Controller, AuxResetAndPortTests)
{
	EXPECT_EQ(test_controller(kbdc), 1);
	EXPECT_EQ(test_kbd_port(kbdc), 0);
	EXPECT_EQ(test_aux_port(kbdc), 0);
	EXPECT_EQ(reset_aux_dev(kbdc), 1);
	model.mouse_present = false;
	EXPECT_EQ(test_aux_port(kbdc), 2);
	EXPECT_EQ(reset_aux_dev(kbdc), 0);
}

// A mouse that answers its reset at once is not waited for; one that
// never answers is still given a second for each byte on each try.
TEST_F(Controller, AuxResetWaitsOnlyAsLongAsTheMouseTakes)
{
	long before = host_delay_total_us;
	EXPECT_EQ(reset_aux_dev(kbdc), 1);
	EXPECT_LT(host_delay_total_us - before, 100 * 1000);
	model.mouse_present = false;
	before = host_delay_total_us;
	EXPECT_EQ(reset_aux_dev(kbdc), 0);
	EXPECT_GE(host_delay_total_us - before, 3 * 1000 * 1000);
	EXPECT_LT(host_delay_total_us - before, 4 * 1000 * 1000);
}

// Draining waits out a quiet spell: the whole of it on a real board, a
// few milliseconds under a hypervisor, whose controller holds every byte
// at once; either way every byte waiting is read.
TEST_F(Controller, DrainWaitsLessUnderAHypervisor)
{
	struct {
		u_int feature2;
		long least_us, most_us;
	} cases[] = {
		{0, 200 * 1000, 220 * 1000},
		{1u << 31, 2 * 1000, 10 * 1000},
	};
	u_int saved = cpu_feature2;
	for (auto &c : cases) {
		cpu_feature2 = c.feature2;
		for (int b : {0x1c, 0x9c, 0xfa})
			model.put(b, b == 0xfa);
		long before = host_delay_total_us;
		empty_both_buffers(kbdc, 200);
		long spent = host_delay_total_us - before;
		EXPECT_TRUE(model.out.empty()) << c.feature2;
		EXPECT_GE(spent, c.least_us) << c.feature2;
		EXPECT_LE(spent, c.most_us) << c.feature2;
	}
	cpu_feature2 = saved;
}

} // namespace
