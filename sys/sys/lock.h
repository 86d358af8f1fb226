#pragma once
// The lock header every mutex and shared/exclusive lock begins with, and
// the lock classes.

#include "sys/types.h"

namespace kernel {

struct lock_object;

struct lock_class {
	const char *lc_name;
	u_int lc_flags;
	void (*lc_ddb_show)(lock_object *lock);
};

enum : u_int { LC_SLEEPLOCK = 0x1, LC_SPINLOCK = 0x2, LC_SLEEPABLE = 0x4,
	LC_RECURSABLE = 0x8, LC_UPGRADABLE = 0x10 };

struct lock_object {
	lock_class *lo_class;
	const char *lo_name;
	const char *lo_type;	// the name when none was given
	u_int lo_flags;
	u_int lo_spare[3];
};
static_assert(sizeof(lock_object) == 28);
static_assert(offsetof(lock_object, lo_flags) == 12);

enum : u_int {
	LO_INITIALIZED = 0x00010000,
	LO_WITNESS = 0x00020000,
	LO_QUIET = 0x00040000,
	LO_RECURSABLE = 0x00080000,
	LO_DUPOK = 0x00400000,
};

extern lock_class lock_class_mtx_sleep;
extern lock_class lock_class_mtx_spin;
extern lock_class lock_class_sx;

} // namespace kernel
