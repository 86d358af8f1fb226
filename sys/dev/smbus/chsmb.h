#pragma once
// The chassis side of the system-management bus: the mastership device
// that arbitrates between the two routing engines of a chassis, the bus
// segment selectors (the chassis I/O expander, the branch routers' bus
// multiplexer), bus-hang recovery through the mastership device's bus
// watchdog, and the slot expander of the qv55 chassis. Every access goes
// through the controller interface.

#include "dev/smbus/smb_ctlr.h"
#include "sys/types.h"

namespace kernel {

// Slave addresses.
enum : uint8_t {
	CHSMB_MASTERSHIP_ADDR = 0x58,
	QV55_CONTROL_ADDR = 0x20,
	QV55_SLOTID_ADDR = 0x21,
	CHSMB_IOX_ADDR = 0x27,
	TAVREL_MUX_ADDR = 0x77,
};

// Registers of the mastership device: two-byte transfers, meaning in the
// first byte.
enum : uint8_t {
	CHSMB_REG_PRESENCE = 0x10,	// 0x08: the other engine is present
	CHSMB_REG_BUS_WDOG = 0x1e,	// 0x04: the bus is clear; written set: clear a hang
	CHSMB_REG_ONLINE_LED = 0x24,	// 0x04 on
	CHSMB_REG_MASTER_CONF = 0x60,
	CHSMB_REG_MASTER_ALIVE = 0x62,
	CHSMB_REG_MASTER_ALIVE_CNT = 0x64,
};

enum : uint8_t {
	CHSMB_NRE_PRESENT = 0x08,
	CHSMB_BUS_CLEAR = 0x04,
	CHSMB_LED_ON = 0x04,
	CHSMB_CONF_REQUEST = 0x01,
	CHSMB_CONF_SLOT = 0x04,
	CHSMB_CONF_MASTER = 0x10,
};

// Cached selector values: read from the device once, then kept in step
// with every write.
extern uint32_t iox_reg_initialized;
extern uint8_t iox_reg_value;
extern uint32_t tvr_smb_mux_initialized;
extern uint8_t tvr_smb_mux_value;

// The group bytes of the branch routers' multiplexers.
extern const uint32_t kw720_mux_settings[8];
extern const uint32_t fenlow_gossin_mux_settings[7];
extern const uint32_t doveth_elsket_mux_settings[7];

// Mastership registers.
int chsmb_init_mastership();
int chsmb_is_nre_present();
void chsmb_relinquish_master();
[[nodiscard]] int chsmb_become_master();
int chsmb_refresh_mastership();
void chsmb_update_master_alive_interval(int seconds);

// Start-up and the online LED.
void chsmb_init();
void chsmb_online_led(int on);
void tavrel_smb_init();

// Segment selection (descriptor set_group operations).
int chsmb_set_group(int group);
int tavrel_set_group(int group);

// Bus recovery (descriptor smb_error_recovery operation).
int chsmb_error_recovery(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf, int is_read);

// The qv55 chassis.
int smb_qv55_get_re_id();
int smb_qv55_set_default();
int smb_qv55_set_online_default();

} // namespace kernel
