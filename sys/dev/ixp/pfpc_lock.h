#pragma once
// Forwarding-processor slot locks: per interface-card slot a reader/writer
// lock keyed by process id, the flag that the slot's processor needs
// reloading, a count of writers asking the holders to let go, and the
// processor-local address of a pair of words cleared when the registered
// clean-up process dies holding the slot.

#include "sys/types.h"

namespace kernel {

constexpr int PFPC_READERS = 5;

struct pfpc_slot_lock {
	int32_t need_reload;
	int32_t unlock_requests;
	int32_t readers[PFPC_READERS];	// pids; 0: free
	int32_t writer;			// pid; 0: none
};
static_assert(sizeof(pfpc_slot_lock) == 32);
static_assert(offsetof(pfpc_slot_lock, readers) == 8);
static_assert(offsetof(pfpc_slot_lock, writer) == 28);

struct proc;

extern pfpc_slot_lock *pfpc_locks;	// pfpc_nslots records
extern uint32_t *pfpc_info;		// per slot: clean-up pair's local address, 0: none
extern int pfpc_nslots;
extern proc *pfpc_cleanup_proc;
extern int pfpc_locking;

// Allocates the records for nslots slots, each needing reload: 0, or
// which allocation failed (nothing is kept then).
enum { PFPC_NO_LOCKS = 1, PFPC_NO_INFO = 2 };
int pfpc_locks_init(int nslots);

// The operations of the calling process. A slot at or past pfpc_nslots is
// ignored and answers 0.
int pfpc_r_lock(int slot);		// 1: already a reader
int pfpc_w_lock(int slot, int *already);	// 0; *already 1: already the writer
int pfpc_cond_read_lock(int slot);	// 1: attempted; 0: refused at once
int pfpc_release_lock(int slot);	// 0
void pfpc_set_need_reload(int slot);
void pfpc_clr_need_reload_flag(int slot);
void pfpc_req_unlock(int slot);
int pfpc_get_unlock_req(int slot);
int pfpc_read_locked(int slot);
int pfpc_write_locked(int slot);
// Registers the calling process as the one whose death cleans its slots.
void pfpc_cleanup_register();

// Clears pid's reader entries and writer word on slot; wakes the slot's
// sleepers when that cleared something.
void do_release_lock(int slot, int32_t pid);
bool pfpc_pid_reads(int slot, int32_t pid);
// Every exiting process's locks go; the clean-up process's death also
// cleans the cards it held.
void clean_up_pfpcs(void *arg, proc *p);
void at_exit_locks(proc *p);

// The GPIO layer's slot reset takes the write lock through its hooks
// (dev/gpio/gpio_board.h); the slot lock device installs them at start-up.

} // namespace kernel
