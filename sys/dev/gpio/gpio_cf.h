#pragma once
// The removable compact-flash card on the secondary ATA channel: the
// channel is detached before a card goes and probed again once a card
// came and a daemon acknowledged it.

#include "sys/bus.h"

namespace kernel {

// What the hot swap needs of the disk subsystem: the ATA controller's
// configuration, the secondary channel's device, its detach and re-probe,
// and the channel's lock around a probe of the bus. Host tests replace it.
struct cf_ata_ops {
	device_t (*controller)();	// "atapci" unit 0
	bool (*ata_class)();		// the "ata" class exists
	device_t (*channel)();		// "ata" unit 1
	bool (*channel_state)(device_t ch);	// it has channel state
	uint32_t (*cfg_read)(device_t ctl, int reg, int width);
	void (*cfg_write)(device_t ctl, int reg, uint32_t v, int width);
	int (*detach)(device_t ch);
	void (*mark_reprobe)(device_t ch);	// the next probe bids for it again
	int (*attach)(device_t ch);
	void (*lock)(device_t ch);
	void (*unlock)(device_t ch);
};
extern const cf_ata_ops *cf_ata;

void tavrel_cf_event(int inserted, int at_start);
void rk570_series_cf_event(int inserted, int at_start);
int rk570_series_cf_probe();
int rk570_series_cf_check_debounce(uint32_t *state);

// The acknowledge ioctl of each board.
int tavrel_cf_ack();
int rk570_cf_ack();

} // namespace kernel
