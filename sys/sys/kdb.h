#pragma once
// The debugger framework: picks one of the debugger back ends linked into
// the kernel, enters it on request or on a trap, and gives the back ends
// one view of threads and a jump buffer to survive faults in the debugger.

#include "sys/linker_set.h"
#include "sys/types.h"
#include "machine/setjmp.h"

namespace kernel {

struct trapframe;
struct pcb;
struct thread;

using dbbe_init_f = int();
using dbbe_trace_f = void();
using dbbe_trap_f = int(int type, int code);

struct kdb_dbbe {
	const char *dbbe_name;
	dbbe_init_f *dbbe_init;		// priority, negative when unusable
	dbbe_trace_f *dbbe_trace;
	dbbe_trap_f *dbbe_trap;		// a back end without it is never entered
	int dbbe_active;		// 0 usable, -1 unusable
};

extern struct kdb_dbbe *kdb_dbbe;
extern trapframe *kdb_frame;
extern pcb kdb_pcb;
extern thread *kdb_thread;
extern pcb *kdb_thrctx;
extern void (*kvr_kdb_callback)(int entering);

void kdb_init();
[[nodiscard]] int kdb_dbbe_select(const char *name);
void kdb_enter(const char *msg);
int kdb_trap(int type, int code, trapframe *frame);
void kdb_backtrace();
int kdb_alt_break(int key, int *state);
_jmp_buf *kdb_jmpbuf(_jmp_buf *buf);
void kdb_reenter();

thread *kdb_thr_first();
thread *kdb_thr_next(thread *td);
thread *kdb_thr_from_pid(pid_t pid);
thread *kdb_thr_lookup(int tid);
pcb *kdb_thr_ctx(thread *td);
[[nodiscard]] int kdb_thr_select(thread *td);

// The panic-trace routine (null once a panic trace ran, or when the
// debugger asked for none).
extern int (*do_db_log_stack_trace_cmd)(const char *msg);

// Machine layer: the trapping context from a trap frame, and the
// breakpoint instruction.
void makectx(trapframe *frame, pcb *pcb);
void kdb_cpu_trap_breakpoint();

} // namespace kernel

#define KDB_BACKEND(name, init, trace, trap)                                  \
	static struct ::kernel::kdb_dbbe name##_dbbe = {#name, init, trace, trap, 0}; \
	DATA_SET(kdb_dbbe_set, name##_dbbe)

SET_DECLARE(kdb_dbbe_set, struct ::kernel::kdb_dbbe);
