#pragma once
// Trap dispatch and the fatal-trap report.

#include "sys/types.h"
#include "machine/frame.h"
#include "machine/segments.h"

namespace kernel {

struct proc;
struct thread;

extern const char *const trap_msg[31];
extern segment_descriptor gdt[NGDT];
extern int debugger_on_panic;
extern int panic_on_nmi;
extern int kdb_on_nmi;
// 1 when the motherboard reports a hardware error behind the NMI.
int isa_nmi(int cd);

extern "C" void trap(trapframe *frame);
// Prints the report and panics (returns only when a debugger resumes).
void trap_fatal(trapframe *frame, vm_offset_t eva);
// 0 resolved or redirected, -1 fatal handled, else a signal number.
int trap_pfault(trapframe *frame, int usermode, vm_offset_t eva);
extern "C" void dblfault_handler();

// The system-call dispatcher, called by the entry stubs with the frame in
// place.
void syscall(trapframe *frame);
// Pats the board watchdog for a flagged process at most once per uptime
// second; the second of the last pat is kept here.
void syscall_dogpat(proc *p, int32_t uptime_sec);
extern int32_t syscall_dogpat_sec;

// The real-time layer's hook words (null unless it stores into them).
extern "C" {
extern int (*rtl_exception_intercept)(int vector, trapframe *frame);
extern void (*rtl_syscall_intercept)(trapframe *frame);
extern void (*rtl_intercept_callback)(int irq);
extern void (*rtl_update_cpl_intercept)();
extern int (*rtl_is_idle_intercept)();
extern int (*rtl_intercept_break)();
extern trapframe *(*rtl_find_trapframe)(proc *p);
// The frame whose registers a signal to td saves; null: none to deliver.
trapframe *find_trapframe(thread *td);
extern const int rtl_trap_translation[30];
extern volatile int breakpending;
void handle_deferred_break();
}

} // namespace kernel
