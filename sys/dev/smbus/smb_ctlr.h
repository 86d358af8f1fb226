#pragma once
// The system-management bus controller interface: three entry points
// every user of the bus calls (the chassis mastership logic, product
// identification, the SMBus device). They start bound to the PIIX4 host;
// the ICH host rebinds them when it attaches.

#include "sys/errno.h"
#include "sys/types.h"

namespace kernel {

// Transfer flags, shared with the SMBus device's handle flags.
enum : uint8_t {
	SMB_F_BYTE = 0x04,	// send byte / receive byte: no command byte
	SMB_F_SHORT = 0x08,	// 1 or 2 bytes at one command
	SMB_F_QUIET = 0x10,	// no log lines on the paths that honour it
};

// The statistics record both statistics ioctls copy out.
struct bus_stats {
	uint32_t busy_timeouts;
	uint32_t busy_loops;		// largest poll count seen while busy
	uint32_t read_bytes;
	uint32_t write_bytes;
	uint32_t target_ack_timeouts;
	uint32_t target_timeouts;
	uint32_t xmit_failures;
	uint32_t collisions;
	uint32_t open_handles;		// the device fills it
};
static_assert(sizeof(bus_stats) == 36);
static_assert(offsetof(bus_stats, read_bytes) == 8);
static_assert(offsetof(bus_stats, xmit_failures) == 24);
static_assert(offsetof(bus_stats, open_handles) == 32);

// A host's record from its counters (the device fills open_handles),
// or EIO before the host is set up.
inline int
smb_stats_copy(bool initialized, bus_stats *out, uint32_t busy_timeouts, uint32_t busy_loops,
    uint32_t read_bytes, uint32_t write_bytes, uint32_t target_ack_timeouts,
    uint32_t target_timeouts, uint32_t xmit_failures, uint32_t collisions)
{
	if (!initialized)
		return EIO;
	*out = {busy_timeouts, busy_loops, read_bytes, write_bytes, target_ack_timeouts,
	    target_timeouts, xmit_failures, collisions, out->open_handles};
	return 0;
}

using smb_read_fn = int(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf);
using smb_write_fn = int(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf);
using smb_stats_fn = int(bus_stats *out);

// 0, or ENXIO (no host), EPERM (a request the host refuses), EIO (the
// bus or device failed) or the ICH host's codes.
extern smb_read_fn *smb_ctlr_read;
extern smb_write_fn *smb_ctlr_write;
extern smb_stats_fn *smb_ctlr_get_stats;

// The SMBus device's handle as the bus recovery sees it: the slave it
// talks to and its transfer flags (SMB_F_QUIET among them).
struct smb_handle {
	uint8_t addr;
	uint8_t flags;
};

// Recovers the bus after a failed transfer and repeats it once (is_read:
// the transfer was a read); its result, or the recovery's error.
using smb_recovery_fn = int(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf, int is_read);

// The bus recovery the SMBus device calls after a failed transfer; set
// from the descriptor when a host attaches (null: none).
extern smb_recovery_fn *smb_hw_error_recovery_vector;
// Selects the bus segment (group) the SMBus device's next transfer
// reaches; set from the descriptor on boards with segments (null: none).
extern int (*smb_hw_group_select_vector)(int group);

} // namespace kernel
