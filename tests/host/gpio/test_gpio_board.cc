// The board handlers over models of both chips: the Intel board's start-up
// pin set-up and LED states, the LED, UART-select and slot-reset ioctls
// with their refusals, the slot locks around a reset, the kw740 and rk570
// LED pairs, button presses through the interrupt, and the daemons that
// register for events: signalled on a power-button press that then does
// not halt, the events read and cleared, removed when their process exits.
#include "gpio_fixture.h"

#include <cstring>
#include <vector>

#include "../signal/sig_fixture.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cf.h"
#include "dev/gpio/gpio_ds2502.h"
#include "machine/host_console.h"
#include "onewire_line.h"
#include "no_ata.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"

using namespace kernel;
using namespace gpio_test;

namespace {

constexpr u_int B_GB = 0x500, B_PM = 0x400, B_RT = 0x800;

struct BoardFixture : GpioFixture {
	const cf_ata_ops *saved_ata = cf_ata;
	BoardFixture()
	{
		cf_ata = &no_ata;
		gpio_chip_register(GPIO_CHIP_LPC, B_GB, B_PM, &gpio_ich4_callbacks);
		gpio_chip_register(GPIO_CHIP_SIO, B_RT, 0, &gpio_smc_callbacks);
		for (u_int p : {B_PM + PM1_STS + 1, B_PM + GPE0_STS_ICH4, B_PM + GPE0_STS_ICH4 + 1})
			ports.w1c.insert(p);
		for (u_int g = 1; g <= 6; g++)
			ports.w1c.insert(B_RT + 0x04 + g);
		std::memset(tavrel_buttons, 0, sizeof(tavrel_buttons));
		tavrel_pending_events = 0;
		gpio_slot_lock = nullptr;
		gpio_slot_unlock = nullptr;
	}
	~BoardFixture() override
	{
		cf_ata = saved_ata;
		gpio_slot_lock = nullptr;
		gpio_slot_unlock = nullptr;
	}
	static int ioctl(u_long cmd, void *data, thread *td = nullptr)
	{
		return gpio_platform_ioctl(nullptr, cmd, static_cast<caddr_t>(data), 0, td);
	}
	bool lpc_level(unsigned pin) const { return ports.bit(B_GB + 0x0c + pin / 8, pin % 8); }
	bool lpc_blink(unsigned pin) const { return ports.bit(B_GB + 0x18 + pin / 8, pin % 8); }
	bool sio_level(unsigned pin) const { return ports.bit(B_RT + 0x4a + pin / 10, pin % 10); }
};

using GpioBoard = BoardFixture;

bool
lpc_blink_of(const PortModel &ports, unsigned pin)
{
	return ports.bit(B_GB + 0x18 + pin / 8, pin % 8);
}

TEST_F(GpioBoard, IntelStartUp)
{
	ports.mem[B_RT + 0x23 + 3] = 0x01;	// pin 13 left an input by the firmware
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	ASSERT_NE(gpio_platform_ioctl, nullptr);
	ASSERT_NE(gpio_platform_sci_handler, nullptr);
	ASSERT_NE(gpio_reset_hook, nullptr);
	// LED 1 on, LED 2 blinking, the rest off.
	EXPECT_TRUE(lpc_level(28));
	EXPECT_FALSE(lpc_blink(28));
	EXPECT_TRUE(lpc_blink(27));
	EXPECT_FALSE(lpc_level(27));
	EXPECT_FALSE(sio_level(41));
	// Buttons are event inputs, the interrupt pin an inverted input with
	// its event on, the power button enabled.
	u_int btn1 = B_RT + 0x23 + 8 + 1;	// pin 21
	EXPECT_EQ(ports.mem[btn1] & 0x0d, 0x01 | 2 << 2);
	EXPECT_TRUE(ports.bit(B_GB + 0x05, 4));
	EXPECT_TRUE(ports.bit(B_GB + 0x2d, 4));
	EXPECT_TRUE(ports.bit(B_PM + GPE0_EN + 1, 4));
	EXPECT_TRUE(ports.bit(B_PM + PM1_EN + 1, 0));
	EXPECT_TRUE(ports.bit(B_RT + 0x0a + 2, 1)) << "button 1's event enabled";
	EXPECT_EQ(ports.mem[B_RT + 0x23 + 3] & 0x01, 0) << "the compact-flash enable line drives";
}

TEST_F(GpioBoard, LedIoctls)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	gpio_led_req r{4, GPIO_LED_ON};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_TRUE(sio_level(41));
	r = {4, 0};
	r.state = 9;
	ASSERT_EQ(ioctl(GPIO_GET_LED, &r), 0);
	EXPECT_EQ(r.state, GPIO_LED_ON);
	size_t before = ports.writes();
	for (gpio_led_req bad : {gpio_led_req{0, 1}, gpio_led_req{7, 1}, gpio_led_req{2, 4}})
		EXPECT_EQ(ioctl(GPIO_SET_LED, &bad), EINVAL);
	EXPECT_EQ(ports.writes(), before) << "a refused request drives nothing";

	// Celestica has no sixth LED.
	ASSERT_EQ(gpio_celestica_tvr1_init(), 0);
	r = {6, 1};
	EXPECT_EQ(ioctl(GPIO_SET_LED, &r), EINVAL);
	EXPECT_EQ(ioctl(GPIO_GET_LED, &r), EINVAL);
	uint8_t slot = 1;
	EXPECT_EQ(ioctl(GPIO_UART_SELECT, &slot), ENOTTY);
}

// An LED or button number past the signed range is past the board's
// table too: refused, never used to index below the table.
TEST_F(GpioBoard, NumbersPastTheSignedRangeAreRefused)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	for (uint32_t n : {0x80000000u, 0x80000001u, 0xfffffff0u, 0xffffffffu}) {
		gpio_led_req r{n, 0};
		EXPECT_EQ(ioctl(GPIO_GET_LED, &r), EINVAL) << n;
		EXPECT_EQ(r.state, 0u) << n;
		gpio_button_req b{n, {}, {}};
		EXPECT_EQ(ioctl(GPIO_GET_BUTTON, &b), EINVAL) << n;
	}
}

TEST_F(GpioBoard, Kw740AndRk570LedPairs)
{
	ASSERT_EQ(gpio_velorin_kw740_init(), 0);
	gpio_led_req r{4, 1};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_TRUE(sio_level(16));
	EXPECT_FALSE(sio_level(17));
	r = {5, 1};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_FALSE(sio_level(16));
	EXPECT_TRUE(sio_level(17));
	// LED 1's on and off are swapped.
	r = {1, GPIO_LED_ON};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_FALSE(lpc_level(28));
	// LED 3 drives LED 7's pin too, swapped on kw740.
	r = {3, GPIO_LED_OFF};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_TRUE(lpc_level(25));
	EXPECT_TRUE(sio_level(12));
	r = {6, 1};
	EXPECT_EQ(ioctl(GPIO_SET_LED, &r), EINVAL);
	r = {9, 0};
	EXPECT_EQ(ioctl(GPIO_GET_LED, &r), 0) << "reads reach LED 9";
	r = {10, 0};
	EXPECT_EQ(ioctl(GPIO_GET_LED, &r), EINVAL);

	// rk570: LED 7's pin gets the state unswapped.
	ASSERT_EQ(re_rk570_gpio_init(), 0);
	r = {3, GPIO_LED_OFF};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_FALSE(sio_level(23));
	EXPECT_TRUE(sio_level(22));
}

// The kw740 ID EEPROM on chipset pin 24, a DS2502 on a modelled line: a
// failed read is said and retried at the next request, a good one kept.
TEST_F(GpioBoard, Kw740IdEepromIoctls)
{
	ASSERT_EQ(gpio_velorin_kw740_init(), 0);
	EXPECT_TRUE(lpc_level(24)) << "the ID line starts high";
	test::Ds2502Chip chip;
	chip.present = false;
	test::OneWireLine wire(&chip, 24);
	test::line = &wire;
	test::line_others = &gpio_ich4_callbacks;
	gpio_chip_register(GPIO_CHIP_LPC, B_GB, B_PM, &test::line_ops);
	cninit();
	host_console_clear();
	uint8_t rom[8] = {}, mem[128] = {};
	EXPECT_EQ(ioctl(GPIO_EEPROM_ROMID, rom), 1);
	EXPECT_NE(std::string(host_console_text()).find("Unable to read ds2502 error - 1\n"),
	    std::string::npos);
	chip.present = true;
	ASSERT_EQ(ioctl(GPIO_EEPROM_MEM, mem), 0);
	EXPECT_EQ(memcmp(mem, chip.mem, sizeof mem), 0);
	int resets = chip.resets;
	ASSERT_EQ(ioctl(GPIO_EEPROM_ROMID, rom), 0);
	EXPECT_EQ(memcmp(rom, chip.rom, sizeof rom), 0);
	EXPECT_EQ(chip.resets, resets) << "served from the kept copy";
	EXPECT_EQ(wire.bad_slots, 0);
	// A platform component's fresh read replaces the copy.
	chip.mem[40] ^= 0xff;
	chip.seal();
	ASSERT_EQ(gpio_ds2502_read_save_contents(lpc(24)), 0);
	ASSERT_EQ(ioctl(GPIO_EEPROM_MEM, mem), 0);
	EXPECT_EQ(mem[40], chip.mem[40]);
	// The board's other pins still reach the chipset.
	gpio_led_req r{1, GPIO_LED_OFF};
	ASSERT_EQ(ioctl(GPIO_SET_LED, &r), 0);
	EXPECT_TRUE(lpc_level(28));
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	EXPECT_EQ(ioctl(GPIO_EEPROM_ROMID, rom), ENOTTY);
	EXPECT_EQ(ioctl(GPIO_EEPROM_MEM, mem), ENOTTY);
	test::line = nullptr;
}

TEST_F(GpioBoard, UartSelect)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	auto lines = [&] { return sio_level(35) | sio_level(32) << 1 | sio_level(34) << 2; };
	uint8_t slot = 0;
	ASSERT_EQ(ioctl(GPIO_UART_SELECT, &slot), 0);
	EXPECT_EQ(lines(), 7);
	slot = 3;
	ASSERT_EQ(ioctl(GPIO_UART_SELECT, &slot), 0);
	EXPECT_EQ(lines(), 2);
	slot = 7;
	EXPECT_EQ(ioctl(GPIO_UART_SELECT, &slot), EINVAL);
	EXPECT_EQ(lines(), 2);

	ASSERT_EQ(gpio_velorin_kw740_init(), 0);
	auto kw = [&] { return sio_level(22) | sio_level(23) << 1 | sio_level(24) << 2; };
	slot = 0;
	EXPECT_EQ(ioctl(GPIO_UART_SELECT, &slot), EINVAL);
	for (auto [s, want] : {std::pair{1, 4}, {2, 2}, {4, 5}, {6, 1}}) {
		slot = uint8_t(s);
		ASSERT_EQ(ioctl(GPIO_UART_SELECT, &slot), 0);
		EXPECT_EQ(kw(), want) << s;
	}
	ASSERT_EQ(gpio_velorin_rk570_init(), 0);
	slot = 6;
	EXPECT_EQ(ioctl(GPIO_UART_SELECT, &slot), EINVAL) << "no map entry for slot 6";
	slot = 5;
	ASSERT_EQ(ioctl(GPIO_UART_SELECT, &slot), 0);
	EXPECT_EQ(sio_level(14) | sio_level(15) << 1 | sio_level(16) << 2, 4);
}

std::vector<std::string> lock_calls;
int lock_already;
int fake_lock(int slot, int *already)
{
	lock_calls.push_back("lock " + std::to_string(slot));
	*already = lock_already;
	return 0;
}
int fake_unlock(int slot)
{
	lock_calls.push_back("unlock " + std::to_string(slot));
	return 0;
}

TEST_F(GpioBoard, SlotResetPulsesUnderTheLock)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	gpio_slot_lock = fake_lock;
	gpio_slot_unlock = fake_unlock;
	for (int already : {0, 1}) {
		lock_calls.clear();
		lock_already = already;
		ports.log.clear();
		uint8_t slot = 2;	// chipset pin 20
		ASSERT_EQ(ioctl(GPIO_SLOT_RESET, &slot), 0);
		std::vector<unsigned> levels;
		for (auto &a : ports.log)
			if (a.write && a.port == B_GB + 0x0c + 2)
				levels.push_back((a.value >> 4) & 1);
		EXPECT_EQ(levels, (std::vector<unsigned>{0, 1}));
		std::vector<std::string> want = {"lock 2"};
		if (!already)
			want.push_back("unlock 2");
		EXPECT_EQ(lock_calls, want);
	}
	lock_calls.clear();
	ports.log.clear();
	uint8_t slot = 7;
	EXPECT_EQ(ioctl(GPIO_SLOT_RESET, &slot), EINVAL);
	EXPECT_EQ(gpio_reset_hook(-1), EINVAL);
	EXPECT_TRUE(lock_calls.empty());
	EXPECT_EQ(ports.writes(), 0u);
	EXPECT_EQ(gpio_reset_hook, &gpio_intel_tvr1_reset);
	// The kw740 ioctl refuses slot 0 (it has no pin); rk570 has six slots.
	ASSERT_EQ(gpio_velorin_kw740_init(), 0);
	EXPECT_EQ(gpio_reset_hook, &kw740_reset);
	slot = 0;
	EXPECT_EQ(ioctl(GPIO_SLOT_RESET, &slot), EINVAL);
	EXPECT_EQ(kw740_gpio_reset_slot(0), EINVAL);
	ASSERT_EQ(gpio_velorin_rk570_init(), 0);
	EXPECT_EQ(gpio_reset_hook, &rk570_reset);
	EXPECT_EQ(rk570_gpio_reset_slot(0), EINVAL);
	slot = 6;
	EXPECT_EQ(ioctl(GPIO_SLOT_RESET, &slot), EINVAL);
	slot = 5;
	EXPECT_EQ(ioctl(GPIO_SLOT_RESET, &slot), 0);
}

// A button event: the interrupt pin's and the button's status set.
void
press_button1(PortModel &ports)
{
	ports.mem[B_PM + GPE0_STS_ICH4 + 1] |= 0x10;	// pin 12
	ports.mem[B_RT + 0x04 + 2] |= 0x02;		// pin 21
	gpio_platform_sci_handler();
}

TEST_F(GpioBoard, ButtonPressAndRelease)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	tavrel_buttons[0].release = {5, 5};
	press_button1(ports);
	EXPECT_EQ(tavrel_buttons[0].pressed, 1);
	EXPECT_EQ(ports.mem[B_RT + 0x04 + 2], 0) << "button acknowledged";
	EXPECT_EQ(ports.mem[B_PM + GPE0_STS_ICH4 + 1], 0) << "interrupt pin acknowledged";
	gpio_button_req r{1, {}, {9, 9}};
	ASSERT_EQ(ioctl(GPIO_GET_BUTTON, &r), 0);
	EXPECT_EQ(r.released.tv_sec, 0) << "held: no release time";
	EXPECT_EQ(r.released.tv_usec, 0);
	press_button1(ports);
	EXPECT_EQ(tavrel_buttons[0].pressed, 0);
	ASSERT_EQ(ioctl(GPIO_GET_BUTTON, &r), 0);
	EXPECT_EQ(r.released.tv_sec, tavrel_buttons[0].release.tv_sec);
	EXPECT_EQ(r.pressed.tv_sec, tavrel_buttons[0].press.tv_sec);
	// No interrupt-pin status: the button is not looked at.
	ports.mem[B_RT + 0x04 + 2] |= 0x02;
	gpio_platform_sci_handler();
	EXPECT_EQ(tavrel_buttons[0].pressed, 0);
	for (uint32_t bad : {0u, 4u}) {
		r.button = bad;
		EXPECT_EQ(ioctl(GPIO_GET_BUTTON, &r), EINVAL);
	}
	ASSERT_EQ(gpio_celestica_tvr1_init(), 0);
	r.button = 2;
	EXPECT_EQ(ioctl(GPIO_GET_BUTTON, &r), EINVAL) << "Celestica has one button";
}

struct GpioDaemons : SigTest {
	PortModel ports;
	const cf_ata_ops *saved_ata = cf_ata;
	void SetUp() override
	{
		SigTest::SetUp();
		BoardFixture::clear();
		cf_ata = &no_ata;
		gpio_chip_register(GPIO_CHIP_LPC, B_GB, B_PM, &gpio_ich4_callbacks);
		gpio_chip_register(GPIO_CHIP_SIO, B_RT, 0, &gpio_smc_callbacks);
		ports.w1c.insert(B_PM + PM1_STS + 1);
		ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	}
	void TearDown() override
	{
		while (tavrel_gpio_sigps != nullptr)
			gpio_remove_sigp(&tavrel_gpio_sigps, tavrel_gpio_sigps->p);
		cf_ata = saved_ata;
		BoardFixture::clear();
		SigTest::TearDown();
	}
	static int ioctl(u_long cmd, void *data, thread *td)
	{
		return gpio_platform_ioctl(nullptr, cmd, static_cast<caddr_t>(data), 0, td);
	}
};

TEST_F(GpioDaemons, PowerButtonSignalsTheDaemonInsteadOfHalting)
{
	proc *p = target(4100);
	thread *td = p->p_threads.first();
	gpio_sig_req reg{GPIO_EV_BUTTON1, SIGNO_USR2};
	ASSERT_EQ(ioctl(GPIO_REGISTER, &reg, td), 0);
	reg = {GPIO_EV_PWRBTN, SIGNO_USR1};	// re-registering replaces the entry
	ASSERT_EQ(ioctl(GPIO_REGISTER, &reg, td), 0);
	ASSERT_NE(tavrel_gpio_sigps, nullptr);
	EXPECT_EQ(tavrel_gpio_sigps->next, nullptr);

	ports.mem[B_PM + PM1_STS + 1] = 0x01;
	gpio_platform_sci_handler();	// would throw had it halted
	EXPECT_TRUE(sig_pending(p, SIGNO_USR1));
	EXPECT_FALSE(sig_pending(p, SIGNO_USR2));
	EXPECT_EQ(pwrbtn_lvl, 1u);
	EXPECT_TRUE(lpc_blink_of(ports, 28)) << "LED 1 blinks";
	uint32_t ev = 0;
	ASSERT_EQ(ioctl(GPIO_GET_EVENTS, &ev, td), 0);
	EXPECT_EQ(ev, GPIO_EV_PWRBTN);
	ASSERT_EQ(ioctl(GPIO_GET_EVENTS, &ev, td), 0);
	EXPECT_EQ(ev, 0u) << "read events are cleared";
	gpio_button_req b{3, {}, {}};
	ASSERT_EQ(ioctl(GPIO_GET_BUTTON, &b, td), 0);
	EXPECT_EQ(b.released.tv_sec, b.pressed.tv_sec);

	// The process exits: its entry goes.
	EVENTHANDLER_INVOKE(process_exit, p);
	EXPECT_EQ(tavrel_gpio_sigps, nullptr);
	drop_target(p);
}

TEST_F(GpioDaemons, RefusedRegistrations)
{
	proc *p = target(4101);
	thread *td = p->p_threads.first();
	for (uint32_t sig : {0u, uint32_t(SIGNO_MAX) + 1, 0xffffffffu}) {
		gpio_sig_req reg{GPIO_EV_PWRBTN, sig};
		EXPECT_EQ(ioctl(GPIO_REGISTER, &reg, td), EINVAL) << sig;
	}
	EXPECT_EQ(tavrel_gpio_sigps, nullptr);
	uint32_t ev = 7;
	ASSERT_EQ(ioctl(GPIO_GET_EVENTS, &ev, td), 0);
	EXPECT_EQ(ev, 0u) << "no entry: nothing to read";
	EXPECT_EQ(ioctl(0xc0047099, &ev, td), ENOTTY);
	drop_target(p);
}

TEST_F(GpioDaemons, UnheardPowerButtonHalts)
{
	ports.mem[B_PM + PM1_STS + 1] = 0x01;
	EXPECT_ANY_THROW(gpio_platform_sci_handler());
}

} // namespace
