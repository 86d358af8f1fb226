#pragma once
// The kernel's own record of an acknowledgement region, shared by the
// region's VM side and the interface-state side: the records the entries
// wait for (never shown to the user) and the user it is counted against.

#include "sys/kuackmem.h"
#include "sys/mutex.h"

namespace kernel {

struct uidinfo;

struct kuack_region {
	kuack_region *next;	// on kuack_regions (kuackmem_mtx)
	proc *p;
	uidinfo *ui;		// held; the user the region counts against
	rts_ifstate *refs[KUACK_NENTRIES];	// awaited record per entry
};

extern mtx kuackmem_mtx;
// kuackmem_mtx held.
kuack_region *kuack_region_find(proc *p);
// Makes va (64 KiB, zeroed by the call) the process's region, counted
// against ui: EINVAL when it has one, ENOMEM past the per-user bound.
[[nodiscard]] int kuackmem_install(proc *p, uidinfo *ui, vm_offset_t va, kuack_region *r);
// Forgets the process's region (its entries' records first); the caller
// frees the memory and the returned record (its ui still held).
kuack_region *kuackmem_uninstall(proc *p);

} // namespace kernel
