#pragma once
// Boot and reboot flags (boothowto).

namespace kernel {
enum : unsigned {
	RB_AUTOBOOT = 0,
	RB_ASKNAME = 0x1,
	RB_SINGLE = 0x2,
	RB_NOSYNC = 0x4,
	RB_HALT = 0x8,
	RB_INITNAME = 0x10,
	RB_DFLTROOT = 0x20,
	RB_KDB = 0x40,
	RB_RDONLY = 0x80,
	RB_DUMP = 0x100,
	RB_MINIROOT = 0x200,
	RB_VERBOSE = 0x800,
	RB_SERIAL = 0x1000,
	RB_CDROM = 0x2000,
	RB_POWEROFF = 0x4000,
	RB_GDB = 0x8000,
	RB_MUTE = 0x10000,
	RB_PAUSE = 0x100000,
	RB_XFLAG = 0x400000,
	RB_SCRUB = 0x800000,	// zero memory before the reset	// adds "x" to the first program's options
	RB_BOOTINFO = 0x80000000,	// the boot information record's size is valid
};
extern "C" unsigned boothowto;	// set by the entry code
extern "C" unsigned bootdev;
} // namespace kernel
