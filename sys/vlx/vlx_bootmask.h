#pragma once
// The routing engine's boot list: the mask of disks the next boot may come
// from. Disk drivers ask whether a disk is in it before they attach, and
// take a failed disk out of it. Until a board model provides its own table,
// a disk's boot code is its disk number.

#include "sys/types.h"

namespace kernel {

// Cleared by the ATA disk driver when a board can boot from more than its
// hard disk; read when a failed disk is taken out of the list.
extern int hard_disk_only_config;

// The boot code of disk number disk (-1 when the board has none).
int vlx_disk_boot_code(int disk);

// Non-zero when the disk with that boot code is in the mask, or the mask is
// empty; a disk outside it is recorded as excluded.
int vlhost_is_in_bootmask(int code);

// Takes a failed disk out of the mask, once per disk, unless the board
// boots from its hard disk only or no boot device would remain.
void vlhost_remove_from_bootmask(int code);

// Writes the mask; 0 restores the default (every disk).
void vlx_set_bootdevs(uint32_t mask);

// What the list holds now, for tests and the state sysctls.
struct vlhost_bootmask_state {
	uint32_t mask;		// 0: every disk
	uint32_t seen;		// disks asked about
	uint32_t excluded;	// disks asked about and not in the mask
	uint32_t removed;	// disks taken out after a failure
	int removals;		// times a disk was taken out
};
vlhost_bootmask_state vlhost_bootmask_get();

} // namespace kernel
