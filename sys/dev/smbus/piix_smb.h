#pragma once
// The PIIX4-type SMBus host (82371AB and a compatible south-bridge
// function): its controller-interface operations and state.

#include "dev/smbus/smb_ctlr.h"
#include "sys/bus.h"

namespace kernel {

// Host registers, at the I/O base.
enum : u_int {
	PIIX_SMB_HST_STS = 0,
	PIIX_SMB_HST_CNT = 2,
	PIIX_SMB_HST_CMD = 3,
	PIIX_SMB_HST_ADD = 4,
	PIIX_SMB_HST_D0 = 5,
	PIIX_SMB_HST_D1 = 6,
};
enum : uint8_t {
	PIIX_STS_BUSY = 0x01,
	PIIX_STS_INTR = 0x02,
	PIIX_STS_DEV_ERR = 0x04,
	PIIX_STS_COLLISION = 0x08,
	PIIX_STS_FAILED = 0x10,
	PIIX_STS_ERRORS = 0x1e,
	PIIX_CNT_KILL = 0x02,
	PIIX_CNT_START = 0x40,
	PIIX_PROTO_BYTE = 0x04,
	PIIX_PROTO_BYTE_DATA = 0x08,
	PIIX_PROTO_WORD_DATA = 0x0c,
};

// The driver record.
struct piix_smb_softc {
	uint32_t base;		// I/O base, low 4 bits clear
	device_t dev;
	void *node;		// the SMBus device node, when created
};
extern piix_smb_softc *gblsc;

extern uint32_t piix_smb_ctlr_initialized;
extern uint32_t piix_smb_busy_timeouts, piix_smb_busy_loops, piix_smb_read_bytes,
    piix_smb_write_bytes, piix_smb_target_ack_timeouts, piix_smb_target_timeouts,
    piix_smb_xmit_failures, piix_smb_collisions, piix_smb_dev_err, piix_smb_stat_loop_max;

int piix_smb_ctlr_read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf);
int piix_smb_ctlr_write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf);
int piix_smb_ctlr_get_stats(bus_stats *out);

// On boards whose host shares its lines with the bit-bang EEPROM: turns
// the host on or off; elsewhere nothing.
void cfg_smb_interface(int on);
// The one-retry recovery of those boards; 0 and nothing elsewhere.
int piix_smb_error_recovery(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf, int is_read);

int piix_smb_probe(device_t dev);
int piix_smb_attach(device_t dev);
int piix_smb_detach(device_t dev);

} // namespace kernel
