#pragma once
// Boot devices: the per-board table that names them, the boot list and
// next-boot pointer the board keeps (through the descriptor), and the
// device the kernel booted from.

#include "sys/types.h"

namespace kernel {

// One row of a boot-device table; a null name ends the table.
struct vlhost_bootdev {
	const char *name;
	uint32_t mask;		// the device's bit in the boot-device mask
	uint32_t index;		// how the BIOS's next-boot pointer names it
	uint32_t device;	// index into the disk names, 0: not a disk
};

extern const vlhost_bootdev vlhost_std_bootdevs[];
extern const vlhost_bootdev vlhost_sevrin_bootdevs[];
extern const vlhost_bootdev vlhost_dossa_bootdevs[];
extern const vlhost_bootdev vlhost_dossa_sevrin_bootdevs[];
extern const vlhost_bootdev vlhost_re_morvel_bootdevs[];
extern const vlhost_bootdev vlhost_qoltrex_bootdevs[];
extern const vlhost_bootdev vlhost_kw740_bootdevs[];
extern const vlhost_bootdev vlhost_rk570_bootdevs[];

// The table in use; identification chooses it.
extern const vlhost_bootdev *vlhost_bootdevs;

extern char currbootdev[64];		// machdep.currbootdev
extern int32_t currbootdev_num;		// its row, -1 until worked out
extern int32_t vlx_re_bootsuccess;	// set once the boot was declared good
// Set once a disk failure gave mastership up for a switchover.
extern int32_t vlx_switchover_on_failure;

int vlhost_num_bootdevs();
const char *vlhost_bootnum_to_str(uint32_t index);
// Names of the rows in mask, joined by ","; one static buffer, valid until
// the next call.
const char *vlhost_bootmask_to_str(uint32_t mask);
// The row whose name is exactly len characters of name (len -1: all of
// name); null when none.
const vlhost_bootdev *vlhost_bootname_to_ent(const char *name, int len);
uint32_t vlhost_bootstr_to_mask(const char *text);

void vlx_set_bootdevs(int mask);
void vlhost_set_nextboot(char *text, size_t size);

// The product id in the chassis EEPROM (bytes 4-5, big-endian), or -1
// when it cannot be read.
int vlhost_get_router_model();

// Creates the device alias alias for the device node at path, when there
// is one.
void vlhost_create_bootdev(const char *path, const char *alias);

// Works out the device the kernel booted from (the argument is not used).
void vlhost_determine_currbootdev(int unused);

} // namespace kernel
