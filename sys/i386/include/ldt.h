#pragma once
// Private local descriptor tables of processes (sysarch's LDT
// operations), shared by reference between processes that share memory.
//
// Locking: a process's md_ldt and the table contents change under
// sched_lock; the allocations are made with it dropped.

#include "sys/types.h"
#include "machine/segments.h"

namespace kernel {

struct thread;
struct mdproc;
struct i386_ldt_args;

struct user_ldt {
	caddr_t ldt_base;	// the descriptor array, ldt_len entries
	int ldt_len;
	int ldt_refcnt;		// processes sharing it
	u_long ldt_active;	// 0
	segment_descriptor ldt_sd;	// the system descriptor of the array
};

constexpr int MAX_LD_ENTRIES = 8192;
constexpr int NEW_MAX_LD = 512;	// tables grow in steps of this many entries
constexpr int NULL_LDT_BASE_MIN = 18;	// the least private table
constexpr u_int LDT_AUTO_ALLOC = 0xffffffffu;	// start: any free entry
constexpr uint32_t USER_LDT_SEL = 0x58;

// The default table, 17 entries.
extern segment_descriptor ldt[NLDT];
extern int _default_ldt;

// A new table of at least len entries holding a copy of the process's
// current one; null when memory runs out. Called with or without
// sched_lock; returns with it held either way.
user_ldt *user_ldt_alloc(mdproc *mdp, int len);
// Drops the thread's process's table (the last sharer frees it); the
// current thread goes back to the default LDT.
void user_ldt_free(thread *td);
// Drops one sharer's reference to pldt (sched_lock not held); the last
// frees it.
void user_ldt_deref(user_ldt *pldt);
// Loads mdp's table into this CPU's user-LDT slot (sched_lock held).
void set_user_ldt(mdproc *mdp);
[[nodiscard]] int i386_get_ldt(thread *td, i386_ldt_args *uap);
// descs (kernel memory) may be changed by the checks; null clears entries.
[[nodiscard]] int i386_set_ldt(thread *td, i386_ldt_args *uap, segment_descriptor *descs);
void i386_set_ldt_data(thread *td, int start, int num, const segment_descriptor *descs);
[[nodiscard]] int i386_ldt_grow(thread *td, int len);
// Whether a user descriptor may go into a private table: 0, or EACCES.
// A null descriptor comes back with its present bit cleared.
[[nodiscard]] int ldt_descriptor_check(segment_descriptor *sd);

// This CPU's LDT register (machine side).
void cpu_load_ldt(uint32_t sel);

} // namespace kernel
