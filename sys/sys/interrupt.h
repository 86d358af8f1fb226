#pragma once
// Interrupt events, their handlers and interrupt threads.
//
// An event stands for one hardware line or one software interrupt; the
// handlers hang on it sorted by priority. The first handler that is not
// fast gives the event a kernel thread that runs the handlers whenever the
// line (or swi_sched) asks for it. The handler list changes under the
// event's lock; the thread walks it without the lock, so a handler removed
// while the thread may be running is only marked dead and unlinked by the
// thread itself.

#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct intr_event;
struct intr_thread;
struct proc;
struct thread;

using driver_intr_t = void(void *);	// a handler; held and passed as a pointer

struct intr_handler {
	driver_intr_t *ih_handler;
	void *ih_argument;
	int ih_flags;
	const char *ih_name;	// not copied
	intr_event *ih_event;
	int ih_need;		// software interrupts: this handler was scheduled
	tailq_entry<intr_handler> ih_next;
	u_char ih_pri;
};

// ih_flags
enum : int {
	IH_FAST = 0x1, IH_EXCLUSIVE = 0x2, IH_ENTROPY = 0x4, IH_DEAD = 0x8,
	IH_MPSAFE = int(0x80000000u),
};

struct intr_event {
	tailq_entry<intr_event> ie_list;
	tailq_head<intr_handler, &intr_handler::ih_next> ie_handlers;
	char ie_name[MAXCOMLEN];
	char ie_fullname[MAXCOMLEN];
	mtx ie_lock;
	void *ie_source;
	intr_thread *ie_thread;
	void (*ie_enable)(void *);
	int ie_flags;
	int ie_count;	// passes since the thread last went idle
	int ie_warned;
};

// ie_flags
enum : int { IE_SOFT = 0x1, IE_ENTROPY = 0x2, IE_ADDING_THREAD = 0x4 };

struct intr_thread {
	intr_event *it_event;
	thread *it_thread;
	int it_flags;
	int it_need;	// run the handlers again
};

enum : int { IT_DEAD = 0x1 };

// Driver flags: one type bit, then the modifiers.
enum : int {
	INTR_TYPE_TTY = 0x1, INTR_TYPE_BIO = 0x2, INTR_TYPE_NET = 0x4,
	INTR_TYPE_CAM = 0x8, INTR_TYPE_MISC = 0x10, INTR_TYPE_CLK = 0x20,
	INTR_TYPE_AV = 0x40, INTR_FAST = 0x80, INTR_EXCL = 0x100,
	INTR_MPSAFE = 0x200, INTR_ENTROPY = 0x400,
};

// Thread priorities of interrupt work; smaller is more urgent.
enum : int {
	PI_REALTIME = 0, PI_AV = 4, PI_TTYHIGH = 8, PI_TAPE = 12, PI_NET = 16,
	PI_DISK = 20, PI_TTYLOW = 24, PI_DISKLOW = 28, PI_DULL = 32, PI_SOFT = 36,
};

// Software interrupt levels.
enum : int {
	SWI_TTY = 0, SWI_NET = 1, SWI_CAMBIO = 5, SWI_VM = 6, SWI_CLOCK = 7,
	SWI_TQ_FAST = 8, SWI_TQ = 9, SWI_TQ_GIANT = 9,
};

// swi_sched flags
enum : int { SWI_DELAY = 0x2 };

using event_list_t = tailq_head<intr_event, &intr_event::ie_list>;
extern event_list_t event_list;

// The debugger's lines for an event (and with handlers, one per handler).
void db_dump_intr_event(intr_event *ie, int handlers);
void db_dump_intrhand(intr_handler *ih);
extern int intr_storm_threshold;
extern intr_event *clk_ithd;
extern void *softclock_ih;
extern void *vm_ih;

u_char intr_priority(int flags);
[[nodiscard]] int intr_event_create(intr_event **event, void *source, int flags,
    void (*enable)(void *), const char *fmt, ...) __printflike(5, 6);
[[nodiscard]] int intr_event_destroy(intr_event *ie);
[[nodiscard]] int intr_event_add_handler(intr_event *ie, const char *name,
    driver_intr_t handler, void *arg, u_char pri, int flags, void **cookiep);
[[nodiscard]] int intr_event_remove_handler(void *cookie);
[[nodiscard]] int intr_event_schedule_thread(intr_event *ie);
[[nodiscard]] int swi_add(intr_event **eventp, const char *name, driver_intr_t handler,
    void *arg, int pri, int flags, void **cookiep);
void swi_sched(void *cookie, int flags);
[[nodiscard]] int swi_remove(void *cookie);
[[nodiscard]] int ithread_remove_handler(void *cookie);
[[nodiscard]] int ithread_destroy(intr_event *ie);
// Rebuilds the full name from the name and the handler names.
void intr_event_update(intr_event *ie);

// Software interrupts counted (summed into vm.stats.sys.v_soft).

} // namespace kernel
