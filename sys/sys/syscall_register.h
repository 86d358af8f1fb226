#pragma once
// Registration of system calls supplied by modules.

#include "sys/module.h"
#include "sys/sysent.h"

namespace kernel {

// What a system-call module declares; old_sysent is filled by the load.
struct syscall_module_data {
	modeventhand_t chainevh;
	void *chainarg;
	int *offset;		// -1 asks for any spare entry
	struct sysent *new_sysent;
	struct sysent old_sysent;
	bool registered;	// the load installed the entry
};

// The spare entries' handlers: both fail as nosys does.
int lkmnosys(thread *td, void *args);
int lkmressys(thread *td, void *args);

// 0, EINVAL (number out of range, or more argument words than the
// dispatcher copies), EEXIST (entry in use) or ENFILE (no spare left).
[[nodiscard]] int syscall_register(int *offset, struct sysent *new_sysent,
    struct sysent *old_sysent);
int syscall_deregister(int *offset, struct sysent *old_sysent);
int syscall_module_handler(module_t mod, int what, void *arg);

} // namespace kernel
