#pragma once
// Kernel profiling: the parameter record exported whole through kern.prof,
// the histogram the profiling clock fills, and the calls that switch it.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct uprof;
struct sysctl_oid;
struct sysctl_req;

// Profiling states (kern.prof.state).
enum : int { GMON_PROF_ON = 0, GMON_PROF_OFF = 3, GMON_PROF_UNINIT = 5 };
// Items under kern.prof.
enum : int { GPROF_STATE = 0, GPROF_COUNT = 1, GPROF_FROMS = 2, GPROF_TOS = 3,
	GPROF_GMONPARAM = 4 };
enum : int { HISTFRACTION = 8, HASHFRACTION = 8, ARCDENSITY = 2, MINARCS = 50,
	MAXARCS = 65534, GMON_TEXT_ROUND = 16 };
// The histogram's counters are 16 bits wide.
enum : int { GMON_HISTCOUNTER_TYPE = 16 };

// One call-graph arc.
struct tostruct {
	uint32_t selfpc;
	int32_t count;
	uint16_t link;
	uint16_t pad;
};
static_assert(sizeof(tostruct) == 12);

// Every field is 32 bits; tools read the record by these offsets. The
// high-resolution profiler's overhead counters stay zero here.
struct gmonparam {
	int state;
	uint32_t kcount;	// histogram (uint16_t counters)
	uint32_t kcountsize;	// bytes
	uint32_t froms;		// call-site table
	uint32_t fromssize;
	uint32_t tos;		// arc table
	uint32_t tossize;
	int32_t tolimit;
	uint32_t lowpc;
	uint32_t highpc;
	uint32_t textsize;
	uint32_t hashfraction;
	int32_t profrate;
	uint32_t cputime_count;
	int32_t cputime_overhead;
	uint32_t mcount_count;
	int32_t mcount_overhead;
	int32_t mcount_post_overhead;
	int32_t mcount_pre_overhead;
	uint32_t mexitcount_count;
	int32_t mexitcount_overhead;
	int32_t mexitcount_post_overhead;
	int32_t mexitcount_pre_overhead;
	int32_t histcounter_type;
};
static_assert(sizeof(gmonparam) == 96);
static_assert(offsetof(gmonparam, lowpc) == 32 && offsetof(gmonparam, profrate) == 48);

extern gmonparam _gmonparam;
// Non-zero starts kernel profiling at boot; nothing sets it.
extern int profile_on_boot;

// Lays out and allocates the tables for the kernel text; 0.
int kminit();
void kmfree();
void kmstartup(void *);
// Extends the profiled range up to a new end of text.
void kmupetext(uintptr_t nhighpc);
int sysctl_kern_prof(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// The kernel text the profiler covers (the machine's text bounds).
void gmon_text_bounds(uintptr_t *lowpc, uintptr_t *highpc);

// The byte index of pc's counter in a process's sample buffer, or -1.
long profil_counter_index(const uprof &pr, uint32_t pc);
// The profiling clock's samples.
void addupc_intr(thread *td, uint32_t pc, u_int ticks);
void addupc_task(thread *td, uint32_t pc, u_int ticks);
// Counts one kernel-mode tick at pc in the kernel histogram.
void kprof_tick(uint32_t pc);

struct profil_args {
	user_ptr<void> samples;
	size_t size;
	size_t offset;
	u_int scale;
};
static_assert(sizeof(profil_args) == 16);
int profil(thread *td, profil_args *uap);

void tcov_init(void *);
extern "C" void __bb_fork_func();

} // namespace kernel
