#pragma once
// The flash windows: "bios" and, on the board that has one, "uflash",
// the top of the physical address space the descriptor names, mapped
// while one privileged process holds a device open; and the boards'
// operations that make the flash writable around that time.

#include "sys/types.h"

namespace kernel {

struct cdev;
struct module;

constexpr int VLMEM_UFLASH = 0;	// minors
constexpr int VLMEM_BIOS = 1;

// The firmware hub's lock registers.
constexpr uint32_t BIOS_LOCK_PA = 0xffb00000;
constexpr uint32_t BIOS_LOCK_LEN = 0x100000;

// ioctl record and commands (group 'b').
struct vlmem_lock_req {
	uint32_t pa;	// inside the lock-register window
	uint8_t value;
	uint8_t unused[3];
};
static_assert(sizeof(vlmem_lock_req) == 8);
static_assert(offsetof(vlmem_lock_req, value) == 4);
constexpr u_long VLMEM_LOCK_READ = 0xc0086201;
constexpr u_long VLMEM_LOCK_WRITE = 0x80086202;

extern void *biosmap;		// the open window; null when closed
extern uint32_t biosmap_len;	// its mapped length
extern void *bios_lockmap;	// the lock-register window, when a board maps it
extern int biosopen;		// 0 or 1
extern cdev *vlmem_dev[2];	// by minor

// The module's events: load makes both nodes, unload removes them.
int vlmem_modevent(module *mod, int type, void *arg);

// Gives back the open window and clears the pointer to it.
void vlmem_release_window(void **window);

// The boards' operations: make the window writable (0, or an error with
// nothing left changed) and undo that.
int re_lumet_mmopen(void **lockmap, void **window);
int re_lumet_mmclose(void **lockmap);
int re_varne_mmopen(void **lockmap, void **window);
int re_varne_mmclose(void **lockmap);
int re_dossa_mmopen(void **lockmap, void **window);
int re_dossa_mmclose(void **lockmap);
int re_dunmel_mmopen(void **lockmap, void **window);
int re_dunmel_mmclose(void **lockmap);

} // namespace kernel
