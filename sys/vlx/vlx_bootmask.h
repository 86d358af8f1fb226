#pragma once
// The disks' side of the routing engine's boot list. The descriptor gives
// each ATA disk number a boot position and each position its bit in the
// boot-device mask the board keeps; disk drivers ask whether a disk is in
// the mask before they attach, and take a failed disk out of it, which may
// also ask for a switchover and a reboot.

#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

// Cleared by the ATA disk driver when a board can boot from more than its
// hard disk; read when a failed disk is taken out of the list.
extern int hard_disk_only_config;

// hw.re.bdevstatus: bit p set when the disk at boot position p left the
// list after a failure, bit 8+p when it was found outside the mask at
// attach.
extern int32_t vlx_re_bdevstatus;

// hw.re.failover_on_diskfail and hw.re.reboot_on_diskfail.
extern int failover_on_diskfail;
extern int reboot_on_diskfail;

// Boot positions run 0-14; a disk with none is no matter of the boot list.
constexpr int VLX_BOOTPOS_COUNT = 15;
constexpr int VLX_BOOTPOS_NONE = -1;

// The boot position of ATA disk number disk (its slot's entry in the
// descriptor), or VLX_BOOTPOS_NONE when the board gives it none.
int vlx_disk_boot_code(int disk);

// The mask bit of boot position pos (0 when it has none) and its
// bdevstatus bit for a disk found outside the mask. Returns 0.
int platform_is_in_bootmask(int pos, uint8_t *bit, int32_t *status);

// Non-zero when the disk at pos is in the board's mask, or the mask is
// empty; a disk outside it is recorded in bdevstatus.
int vlhost_is_in_bootmask(int pos);

// A disk at pos failed or left: once per position, takes it out of the
// mask unless no boot device would remain, then asks for the switchover
// and the reboot the settings want.
void vlhost_remove_from_bootmask(int pos);

// Once per boot each: give mastership up for the other engine, and ask
// for a reboot (60 seconds later when a switchover was asked for).
void request_switchover_on_diskfail();
void request_reboot_on_diskfail();
void delayed_reboot_on_diskfail(void *);

// Set once the reboot after a disk failure was asked for (now or after
// the switchover's delay); a switchover's own once-only mark is
// vlx_switchover_on_failure.
extern int vlx_diskfail_reboot_asked;
// Runs delayed_reboot_on_diskfail after a switchover was asked for.
extern callout diskfail_reboot_callout;

} // namespace kernel
