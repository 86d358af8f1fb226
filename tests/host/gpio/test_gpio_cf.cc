// The compact-flash hot swap against a model of the ATA controller's
// configuration, the secondary channel's detach and attach, and the bus
// the card probe reads: the Intel board detaches at once on removal and
// attaches only after the acknowledgement; the rk570 debounce settles a
// bouncing card and gives up on one that never settles.
#include "gpio_fixture.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cf.h"
#include "machine/host_console.h"
#include "vlx/vlx_re.h"

using namespace kernel;
using namespace gpio_test;

namespace {

constexpr u_int C_GB = 0x500, C_PM = 0x400, C_RT = 0x800;

struct AtaModel {
	uint8_t cfg[256] = {};
	bool have_ctl = true, have_class = true, have_ch = true;
	std::vector<std::string> calls;
	int locked = 0;
	std::deque<uint8_t> altstatus;	// what the card probe reads, oldest first
	int bounces = 0;		// acks of the detect event that do not clear it
	static AtaModel *cur;
	static int ctl_stub, ch_stub;

	static device_t controller() { return cur->have_ctl ? reinterpret_cast<device_t>(&ctl_stub) : nullptr; }
	static bool ata_class() { return cur->have_class; }
	static device_t channel() { return cur->have_ch ? reinterpret_cast<device_t>(&ch_stub) : nullptr; }
	static bool state(device_t) { return true; }
	static uint32_t rd(device_t, int reg, int w)
	{
		uint32_t v = 0;
		std::memcpy(&v, cur->cfg + reg, size_t(w));
		return v;
	}
	static void wr(device_t, int reg, uint32_t v, int w) { std::memcpy(cur->cfg + reg, &v, size_t(w)); }
	static int detach(device_t) { cur->calls.push_back("detach"); return 0; }
	static void mark(device_t) { cur->calls.push_back("mark"); }
	static int attach(device_t) { cur->calls.push_back("attach"); return 0; }
	static void lock(device_t) { cur->locked++; }
	static void unlock(device_t) { cur->locked--; }

	static u_int in(u_int port, bool *handled)
	{
		if (port != 0x17a)
			return 0;
		*handled = true;
		EXPECT_EQ(cur->locked, 1) << "the probe holds the channel lock";
		if (cur->altstatus.empty())
			return 0xff;
		uint8_t v = cur->altstatus.front();
		if (cur->altstatus.size() > 1)
			cur->altstatus.pop_front();
		return v;
	}
	// The detect pin (chipset 7) keeps its event while the card bounces.
	static bool out(u_int port, u_int v)
	{
		if (port == C_PM + GPE0_STS_ICH4 && (v & 0x80) && cur->bounces > 0) {
			cur->bounces--;
			return true;
		}
		return false;
	}
	uint32_t signal_mode() const
	{
		uint32_t v;
		std::memcpy(&v, cfg + 0x54, 4);
		return v & 0xc0000;
	}
	uint16_t stim() const
	{
		uint16_t v;
		std::memcpy(&v, cfg + 0x42, 2);
		return v;
	}
};
AtaModel *AtaModel::cur;
int AtaModel::ctl_stub, AtaModel::ch_stub;
constexpr cf_ata_ops ata_model_ops = {AtaModel::controller, AtaModel::ata_class, AtaModel::channel,
	AtaModel::state, AtaModel::rd, AtaModel::wr, AtaModel::detach, AtaModel::mark, AtaModel::attach,
	AtaModel::lock, AtaModel::unlock};

bool
printed(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

struct GpioCf : GpioFixture {
	AtaModel ata;
	const cf_ata_ops *saved_ata = cf_ata;
	const re_data *saved_re = this_re;
	GpioCf()
	{
		AtaModel::cur = &ata;
		cf_ata = &ata_model_ops;
		ports.dev_in = AtaModel::in;
		ports.dev_out = AtaModel::out;
		this_re = vlx_re_data[8];	// an Intel board: compact-flash hot swap
		gpio_chip_register(GPIO_CHIP_LPC, C_GB, C_PM, &gpio_ich4_callbacks);
		gpio_chip_register(GPIO_CHIP_SIO, C_RT, 0, &gpio_smc_callbacks);
		for (u_int p : {C_PM + GPE0_STS_ICH4, C_PM + GPE0_STS_ICH4 + 1, C_PM + PM1_STS + 1})
			ports.w1c.insert(p);
		for (u_int g = 1; g <= 6; g++)
			ports.w1c.insert(C_RT + 0x04 + g);
		tavrel_pending_events = 0;
	}
	~GpioCf() override
	{
		cf_ata = saved_ata;
		this_re = saved_re;
	}
	bool sio_level(unsigned pin) const { return ports.bit(C_RT + 0x4a + pin / 10, pin % 10); }
	// Input 1 (Super I/O pin 10) changes to level, raising its event.
	void card_input(int level)
	{
		uint32_t v = uint32_t(level);
		gpio_getset_pin(1, C_RT + 0x4a + 1, 0, &v);
		ports.mem[C_RT + 0x04 + 1] |= 0x01;
		ports.mem[C_PM + GPE0_STS_ICH4 + 1] |= 0x10;	// the interrupt pin, 12
		gpio_platform_sci_handler();
	}
};

TEST_F(GpioCf, IntelRemovalAtOnceInsertionOnAcknowledge)
{
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);	// card present at start: nothing happens
	EXPECT_TRUE(ata.calls.empty());
	host_console_clear();
	(void)gpio_set_led(tavrel_led_pins[5], GPIO_LED_ON);
	(void)gpio_set_level({GPIO_CHIP_SIO, 13, {}}, 1);

	card_input(1);
	EXPECT_EQ(ata.calls, std::vector<std::string>{"detach"});
	EXPECT_EQ(ata.signal_mode(), 0x40000u) << "channel isolated";
	EXPECT_FALSE(ports.bit(C_GB + 0x0c + 3, 1)) << "compact-flash LED off";
	EXPECT_FALSE(sio_level(13)) << "card powered down";
	EXPECT_EQ(tavrel_pending_events, GPIO_EV_CF_REMOVED);
	EXPECT_TRUE(printed("\nRemovable Compact Flash removed\n"));

	card_input(0);
	EXPECT_EQ(ata.calls.size(), 1u) << "insertion waits for the acknowledgement";
	EXPECT_EQ(tavrel_pending_events, GPIO_EV_CF_INSERTED);
	ata.cfg[0x44] = 0x03;	// primary slave timing only
	ASSERT_EQ(gpio_platform_ioctl(nullptr, GPIO_CF_ACK, nullptr, 0, nullptr), 0);
	EXPECT_EQ(ata.calls, (std::vector<std::string>{"detach", "mark", "attach"}));
	EXPECT_EQ(ata.signal_mode(), 0u);
	EXPECT_TRUE(sio_level(13));
	EXPECT_EQ(ata.stim(), 0xe307) << "no primary timing: the hot-swap default";
	EXPECT_EQ(ata.cfg[0x44], 0x33);
	EXPECT_EQ(tavrel_pending_events, 0u);
	ASSERT_EQ(gpio_platform_ioctl(nullptr, GPIO_CF_ACK, nullptr, 0, nullptr), 0);
	EXPECT_EQ(ata.calls.size(), 3u) << "nothing pending: nothing runs";
}

TEST_F(GpioCf, IntelCardAbsentAtStartUp)
{
	uint32_t one = 1;
	gpio_getset_pin(1, C_RT + 0x4a + 1, 0, &one);	// no card
	host_console_clear();
	ASSERT_EQ(gpio_intel_tvr1_init(), 0);
	EXPECT_TRUE(ata.calls.empty()) << "no detach at start-up";
	EXPECT_FALSE(printed("Removable Compact Flash"));
	EXPECT_EQ(ata.signal_mode(), 0x40000u);
	EXPECT_EQ(tavrel_gpi[0], 1u);
	EXPECT_TRUE(ports.bit(C_RT + 0x23 + 0, 1)) << "inverted so an insertion raises the event";
}

TEST_F(GpioCf, CardProbe)
{
	struct {
		uint8_t bus;
		int present;
	} cases[] = {{0x00, 0}, {0xff, 0}, {0xf8, 0}, {0xa5, 0}, {0x50, 1}, {0xf0, 1}};
	for (auto &c : cases) {
		ata.altstatus = {c.bus};
		EXPECT_EQ(rk570_series_cf_probe(), c.present) << int(c.bus);
		EXPECT_EQ(ata.locked, 0);
	}
	ata.have_ch = false;
	EXPECT_EQ(rk570_series_cf_probe(), -1);
	ata.have_class = false;
	EXPECT_EQ(rk570_series_cf_probe(), -1);
}

TEST_F(GpioCf, Rk570DebounceSettlesOrGivesUp)
{
	this_re = vlx_re_data[17];
	ata.altstatus = {0x50};
	ata.bounces = 2;
	ports.mem[C_PM + GPE0_STS_ICH4] = 0x80;	// detect event pending
	host_console_clear();
	rk570_series_cf_event(1, 0);
	EXPECT_EQ(ata.calls, (std::vector<std::string>{"mark", "attach"}));
	EXPECT_TRUE(printed("\nRemovable Compact Flash: probing, gp/ata/level: inserted/present/1\n"));
	EXPECT_TRUE(printed("\nRemovable Compact Flash inserted\n"));
	EXPECT_EQ(rk570_series_gpi[2], 0u);

	ata.calls.clear();
	ata.bounces = 1000;
	ports.mem[C_PM + GPE0_STS_ICH4] = 0x80;
	host_console_clear();
	rk570_series_cf_event(1, 0);
	EXPECT_TRUE(ata.calls.empty()) << "never settled: no attach";
	EXPECT_TRUE(printed("error while probing, please make sure the card is inserted properly"));
	EXPECT_EQ(ata.bounces, 990) << "ten rounds";

	// A settled removal detaches.
	ata.bounces = 0;
	ports.mem[C_PM + GPE0_STS_ICH4] = 0;
	rk570_series_cf_event(0, 0);
	EXPECT_EQ(ata.calls, std::vector<std::string>{"detach"});
}

} // namespace
