// The boot-device tables of the boards: name, mask bit, the BIOS's index
// and the disk it is (1-4 "ad0"-"ad3", 5 "da0").

#include "vlx/vlx_bootdev.h"

namespace kernel {

constexpr vlhost_bootdev BOOTDEV_END = {nullptr, 0, 0xffffffffu, 0};

const vlhost_bootdev vlhost_std_bootdevs[] = {
	{"pcmcia-flash", 0x08, 3, 0},
	{"compact-flash", 0x04, 2, 1},
	{"disk", 0x02, 1, 2},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_sevrin_bootdevs[] = {
	{"floppy", 0x08, 3, 0},
	{"compact-flash", 0x04, 2, 1},
	{"disk", 0x02, 1, 3},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_dossa_bootdevs[] = {
	{"pcmcia-flash", 0x10, 4, 0},
	{"pcmcia-flash-1", 0x08, 3, 0},
	{"compact-flash", 0x04, 2, 1},
	{"disk", 0x02, 1, 2},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_dossa_sevrin_bootdevs[] = {
	{"floppy", 0x08, 3, 0},
	{"compact-flash", 0x04, 2, 1},
	{"disk", 0x02, 1, 3},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_re_morvel_bootdevs[] = {
	{"usb", 0x08, 3, 0},
	{"compact-flash", 0x04, 2, 1},
	{"disk", 0x02, 1, 3},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_qoltrex_bootdevs[] = {
	{"usb", 0x10, 4, 5},
	{"compact-flash", 0x08, 3, 1},
	{"recovery-compact-flash", 0x04, 2, 1},
	{"removable-compact-flash", 0x02, 1, 3},
	{"lan", 0x01, 0, 0},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_kw740_bootdevs[] = {
	{"compact-flash", 0x20, 5, 1},
	{"recovery-compact-flash", 0x10, 4, 2},
	{"usb", 0x08, 3, 5},
	BOOTDEV_END,
};

const vlhost_bootdev vlhost_rk570_bootdevs[] = {
	{"compact-flash", 0x10, 4, 1},
	{"recovery-compact-flash", 0x08, 3, 1},
	{"removable-compact-flash", 0x04, 2, 3},
	{"usb", 0x02, 1, 5},
	BOOTDEV_END,
};

} // namespace kernel
