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

// The table entry of a module's call written against its own argument
// record; it runs under Giant.
template <typename Args, int (*Call)(thread *, Args *)>
int
module_syscall_call(thread *td, void *args)
{
	return Call(td, static_cast<Args *>(args));
}

template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
module_syscall_entry()
{
	static_assert(sizeof(Args) % sizeof(int) == 0);
	return {int(sizeof(Args) / sizeof(int)), module_syscall_call<Args, Call>, 0};
}

// A module that installs one system call at *offset when it loads (its
// entry runs under Giant: narg argument words, no MP-safe mark), then
// passes the event on to evh.
#define SYSCALL_MODULE(name, offset, new_sysent, evh, arg, sub)              \
	static ::kernel::syscall_module_data name##_syscall_mod = {           \
	    evh, arg, offset, new_sysent, {0, nullptr, 0}, false};            \
	static ::kernel::moduledata_t name##_mod = {                          \
	    #name, ::kernel::syscall_module_handler, &name##_syscall_mod};    \
	DECLARE_MODULE(name, name##_mod, sub, ::kernel::SI_ORDER_ANY)

} // namespace kernel
