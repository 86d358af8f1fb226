#pragma once
// Taking the kernel down: the shutdown sequence, panics, and the reboot
// system call's kernel side. Shutdown handlers register on the events
// "shutdown_drain" (terminals finish their output; not during a panic),
// "shutdown_pre_sync", "shutdown_post_sync" and "shutdown_final" with
// (argument, howto); lower priorities run first.

#include "sys/types.h"

namespace kernel {

struct proc;
struct thread;

[[noreturn]] void boot(int howto);
void boot_sync_disk(int howto);
void shutdown_nice(int howto);
// Shutdown handler of kernel processes: asks the process to suspend.
void kproc_shutdown(void *arg, int howto);
// Prints "Uptime: ..." for the given seconds.
void print_uptime(long seconds);

struct reboot_args {
	int opt;
};
// System call 55: the privilege error, or it does not return.
[[nodiscard]] int reboot(thread *td, reboot_args *uap);

extern int rebooting;
extern int shutdown_howto;
extern int waittime;
extern int shutdown_pre_sync_done;
extern int debugger_on_panic;
extern int trace_on_panic;
extern int sync_on_panic;
extern int do_dump;
extern int poweroff_delay;
extern int kproc_shutdown_wait;
extern int log_panic_trace;

} // namespace kernel
