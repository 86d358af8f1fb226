// The removable compact-flash hot swap. The card sits on the secondary
// ATA channel; its presence input says when it comes or goes. On removal
// the channel is detached (and, on the Intel board, isolated and its card
// powered down); on an acknowledged insertion the channel's timing is
// matched to the primary's and the channel probed and attached again.

#include "dev/gpio/gpio_cf.h"
#include "dev/ata/ata_all.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_chips.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

device_t
bus_controller()
{
	devclass_t dc = devclass_find("atapci");
	return dc != nullptr ? devclass_get_device(dc, 0) : nullptr;
}

bool
bus_ata_class()
{
	return devclass_find("ata") != nullptr;
}

device_t
bus_channel()
{
	devclass_t dc = devclass_find("ata");
	return dc != nullptr ? devclass_get_device(dc, 1) : nullptr;
}

bool
bus_channel_state(device_t ch)
{
	return device_get_softc(ch) != nullptr;
}

int
bus_attach(device_t ch)
{
	return device_probe_and_attach(ch);
}

void
bus_lock(device_t ch)
{
	mtx_lock(&static_cast<ata_chan *>(device_get_softc(ch))->state_mtx);
}

void
bus_unlock(device_t ch)
{
	mtx_unlock(&static_cast<ata_chan *>(device_get_softc(ch))->state_mtx);
}

constexpr cf_ata_ops bus_ops = {bus_controller, bus_ata_class, bus_channel, bus_channel_state,
	gpio_pci_cfg_read, gpio_pci_cfg_write, device_detach, set_dev_rebid_flag, bus_attach, bus_lock,
	bus_unlock};

enum : int { ATA_SIGNAL = 0x54, ATA_PTIM = 0x40, ATA_STIM = 0x42, ATA_SLAVE_TIM = 0x44 };
constexpr uint32_t SIGNAL_ISOLATE = 0x40000, SIGNAL_MODE = 0xc0000;
constexpr uint16_t CF_DEFAULT_TIMING = 0xe307;
constexpr u_int CH1_DRIVE = 0x176, CH1_ALTSTATUS = 0x17a;

constexpr gpio_pin cf_enable = {GPIO_CHIP_SIO, 13, {}};
constexpr gpio_pin rk570_cf_detect = {GPIO_CHIP_LPC, 7, {}};

const char *
inserted_word(int inserted)
{
	return inserted ? "inserted" : "removed";
}

// The secondary channel takes the primary's timing.
void
copy_timing(device_t ctl)
{
	uint32_t p = cf_ata->cfg_read(ctl, ATA_PTIM, 2);
	if (p == 0 && re_has_feature(RE_F_CF_HOTSWAP))
		p = CF_DEFAULT_TIMING;
	if (cf_ata->cfg_read(ctl, ATA_STIM, 2) != p)
		cf_ata->cfg_write(ctl, ATA_STIM, p, 2);
	uint32_t s = cf_ata->cfg_read(ctl, ATA_SLAVE_TIM, 1);
	if ((s & 0x0f) != (s >> 4))
		cf_ata->cfg_write(ctl, ATA_SLAVE_TIM, s | (s & 0x0f) << 4, 1);
}

} // namespace

const cf_ata_ops *cf_ata = &bus_ops;

void
tavrel_cf_event(int inserted, int at_start)
{
	if (!at_start)
		printf("\nRemovable Compact Flash %s\n", inserted_word(inserted));
	device_t ctl = cf_ata->controller();
	if (ctl == nullptr)
		return;
	uint32_t sig = cf_ata->cfg_read(ctl, ATA_SIGNAL, 4);
	device_t ch = cf_ata->channel();
	if (ch == nullptr)
		return;
	if (!inserted) {
		if (!at_start)
			if (int error = cf_ata->detach(ch))
				kern_log(LOG_WARNING, "%s: device_detach failed %d \n", "tavrel_cf_event",
				    error);
		if (tavrel_led_pins != nullptr)
			(void)gpio_set_led(tavrel_led_pins[5], GPIO_LED_OFF);
		cf_ata->cfg_write(ctl, ATA_SIGNAL, sig | SIGNAL_ISOLATE, 4);
		(void)gpio_set_level(cf_enable, 0);
		return;
	}
	(void)gpio_set_level(cf_enable, 1);
	cf_ata->cfg_write(ctl, ATA_SIGNAL, sig & ~SIGNAL_MODE, 4);
	copy_timing(ctl);
	cf_ata->mark_reprobe(ch);
	(void)cf_ata->attach(ch);
}

int
tavrel_cf_ack()
{
	if (tavrel_pending_events & GPIO_EV_CF_INSERTED) {
		tavrel_pending_events &= ~GPIO_EV_CF_INSERTED;
		if (tavrel_gpi[0] == 0)
			tavrel_cf_event(1, 0);
	} else if (tavrel_pending_events & GPIO_EV_CF_REMOVED) {
		tavrel_pending_events &= ~GPIO_EV_CF_REMOVED;
	}
	return 0;
}

int
rk570_series_cf_probe()
{
	if (!cf_ata->ata_class()) {
		printf("\nRemovable Compact Flash: ata class not found\n");
		return -1;
	}
	device_t ch = cf_ata->channel();
	if (ch == nullptr) {
		printf("\nRemovable Compact Flash: ata1 device not found\n");
		return -1;
	}
	if (!cf_ata->channel_state(ch)) {
		printf("\nRemovable Compact Flash: ata1 channel not found\n");
		return -1;
	}
	cf_ata->lock(ch);
	outb(CH1_DRIVE, 0xa0);
	DELAY(10);
	uint8_t v = inb(CH1_ALTSTATUS);
	cf_ata->unlock(ch);
	// Nothing driving the bus, or a floating one.
	if (v == 0 || (v & 0xf8) == 0xf8 || v == 0xa5)
		return 0;
	return 1;
}

int
rk570_series_cf_check_debounce(uint32_t *state)
{
	for (int round = 0; round < 10; round++) {
		int ticks = hz / 20;
		if (ticks > 0)
			(void)tsleep(state, PZERO, "rcfslp", ticks);
		else
			DELAY(50000);
		uint32_t e = 0;
		(void)gpio_sci_handle(rk570_cf_detect, GPIO_SCI_STATUS, &e);
		int p = e == 1 ? rk570_series_cf_probe() : int(*state);
		if (p < 0)
			return -1;
		printf("\nRemovable Compact Flash: probing, gp/ata/level: %s/%s/%d\n",
		    *state ? "inserted" : "removed", p ? "present" : "absent", int(e));
		if (e != 1 && uint32_t(p) == *state)
			return 0;
		*state = uint32_t(p);
		DELAY(1000);
		(void)gpio_select_polarity(rk570_cf_detect, p ? GPIO_POL_NORMAL : GPIO_POL_INVERT);
		rk570_series_gpi[2] = p ? 0 : 1;
		DELAY(1000);
		(void)gpio_sci_handle(rk570_cf_detect, GPIO_SCI_ACK, nullptr);
		DELAY(1000);
		// The next round confirms the state or sees another change.
	}
	return -1;
}

void
rk570_series_cf_event(int inserted, int at_start)
{
	uint32_t state = uint32_t(inserted != 0);
	if (!at_start) {
		if (rk570_series_cf_check_debounce(&state) != 0) {
			printf("\nRemovable Compact Flash: error while probing, please make sure the "
			       "card is inserted properly\n");
			return;
		}
		printf("\nRemovable Compact Flash %s\n", inserted_word(int(state)));
	}
	device_t ctl = cf_ata->controller();
	if (ctl == nullptr) {
		printf("\nRemovable Compact Flash: %s\n", "atapci class not found");
		return;
	}
	uint32_t sig = cf_ata->cfg_read(ctl, ATA_SIGNAL, 4);
	if (!cf_ata->ata_class()) {
		printf("\nRemovable Compact Flash: %s\n", "ata class not found");
		return;
	}
	device_t ch = cf_ata->channel();
	if (ch == nullptr) {
		printf("\nRemovable Compact Flash: %s\n", "ata1 device not found");
		return;
	}
	if (state) {
		cf_ata->cfg_write(ctl, ATA_SIGNAL, sig & ~SIGNAL_MODE, 4);
		copy_timing(ctl);
		cf_ata->mark_reprobe(ch);
		(void)cf_ata->attach(ch);
	} else if (!at_start) {
		if (int error = cf_ata->detach(ch))
			kern_log(LOG_WARNING, "%s: device_detach failed: %d \n", "rk570_series_cf_event",
			    error);
	}
}

int
rk570_cf_ack()
{
	if (tavrel_pending_events & GPIO_EV_CF_INSERTED) {
		tavrel_pending_events &= ~GPIO_EV_CF_INSERTED;
		if (rk570_series_gpi[2] == 0)
			rk570_series_cf_event(1, 0);
	} else if (tavrel_pending_events & GPIO_EV_CF_REMOVED) {
		tavrel_pending_events &= ~GPIO_EV_CF_REMOVED;
		rk570_series_cf_event(0, 0);
		uint32_t e;
		(void)gpio_sci_handle(rk570_cf_detect, GPIO_SCI_STATUS, &e);
	}
	return 0;
}

} // namespace kernel
