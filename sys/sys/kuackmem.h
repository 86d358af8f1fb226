#pragma once
// The kernel/user shared window at the top of every user address space:
// the per-process acknowledgement region (16 pages at KUACKMEM_VA) and the
// system-wide time page (one page at KUSHMEM_VA), both mapped read-only
// straight into the process's physical map, never into its address map.
//
// An acknowledgement entry is 8 bytes; entry 0 stands for "none" and is
// reserved. The kernel keeps the records an entry waits for in a private
// table of its own: the user's copy of that field always reads 0.
//
// Locking: kuackmem_mtx guards every region's entries, its free head and
// the private tables; the process lock guards the router flag word.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct proc;
struct rts_ifstate;
struct thread;

constexpr uint32_t KUACKMEM_VA = 0xbfbef000;
constexpr uint32_t KUACKMEM_SIZE = 64 * 1024;
constexpr uint32_t KUSHMEM_VA = 0xbfbff000;
constexpr int KUACK_NENTRIES = KUACKMEM_SIZE / 8;
constexpr int P_RFLAG_KUSHMEM = 0x2;	// p_rflag: the time page is mapped

enum : uint8_t { KUACK_FREE = 0, KUACK_TAKEN = 1, KUACK_AWAITING = 2, KUACK_ACKED = 3,
	KUACK_RESERVED = 15 };

struct kuackmem_ackentry {
	uint8_t state;		// low 4 bits; high 4 bits 0
	uint8_t pad;
	uint16_t next_free;	// byte offset of the next free entry, 0 = none
	uint32_t ifstate;	// what the user sees of the awaited record: always 0
};
static_assert(sizeof(kuackmem_ackentry) == 8);
static_assert(offsetof(kuackmem_ackentry, next_free) == 2 &&
    offsetof(kuackmem_ackentry, ifstate) == 4);

// Regions one user may hold at once; a further request gives ENOMEM.
extern int kuackmem_peruser_max;

// The region's free list, laid out when it is installed (the VM).
void kuackmem_init(proc *p, void *region, size_t length);
// Whether the process holds a region (the VM).
int proc_needs_ack(proc *p);
// Start-up of the routing socket's side: installs the hooks below and the
// acknowledgement filter (EVFILT_ACK) in the kernel's event filters.
void kuackmem_hook_init(void *);
// Lets go of the records a region's entries await (the routing socket's
// side); the VM calls it through kuackmem_clean_hook, null until installed.
void clean_ack_mem(proc *p);
extern void (*kuackmem_clean_hook)(proc *p);
// Entry life, by byte offset: take a free entry (0 when none), mark it
// awaiting a record, mark it acknowledged (posting to the process's notes),
// release acknowledged entries by index (vm.kuackmemrel).
uint16_t kuackmem_ackentry_take(proc *p);
[[nodiscard]] int kuackmem_ackentry_set_await(proc *p, uint16_t offset, rts_ifstate *record);
void kuackmem_ackentry_ack(proc *p, uint16_t offset);
[[nodiscard]] int kuackmem_release(proc *p, const uint32_t *indexes, int count);

struct rts_ifstate_ident;
// Counters of the acknowledgement entries (net.ku_acks_*), under kuackmem_mtx.
struct ku_ack_stats_t {
	u_int ku_acks_req;
	u_int ku_acks_ack;
	u_int ku_acks_ind_sent;
	u_int ku_acks_del;
	u_int ku_acks_errors;
};
extern ku_ack_stats_t ku_ack_stats;
// True when the process has no free entry (or no region).
bool kuackmem_ackentry_alloc_check(proc *p);
// Gives the record an entry awaiting its acknowledgement: 0, or 2 when the
// region is full.
[[nodiscard]] int set_ack_expected(proc *p, rts_ifstate *record);
// The entry index a reply names, 0 for none.
uint16_t ifstate_ack_index_get(rts_ifstate_ident *ident);
// The record forgets its entry.
void ackmem_update(rts_ifstate *record);
// A deleted record lets its entry go, acknowledged.
void ku_ackentry_clear(rts_ifstate *record);
// The owners' attach and change: when the current request asked for an
// acknowledgement (of this next-hop type; -1 for other objects), the
// record takes the entry. 0, or 2 when none is free.
int rts_ack_expect(rts_ifstate *record, int nhtype);

// The region's memory and mappings (VM side).
[[nodiscard]] int kuackmem_create(thread *td);	// the write of 2 to vm.kuackmem
void kuackmem_attach(proc *p, vm_offset_t kva, vm_offset_t uva, vm_size_t len);
void kuackmem_reattach(proc *p);
void kuackmem_fork_init(proc *child);
void kuackmem_detach(proc *p);
// Removes the region from the address space the process is about to leave
// (exec, unshare): the region is entered only into its owner's current
// space, so no other space may keep its pages once the owner has gone.
void kuackmem_unmap(proc *p);

// The time page.
void kushmem_attach(proc *p, vm_offset_t uva);
void kushmem_reattach(proc *p);
void kushmem_fork(proc *parent, proc *child, vm_offset_t uva);
void kushmem_time_init();
extern vm_offset_t ku_shmemp;	// the time page's kernel address, 0 until made

} // namespace kernel
