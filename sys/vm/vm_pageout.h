#pragma once
// What the page and object code asks of the VM daemons: the wake-ups of the
// pageout and uncache daemons and of the idle page-zeroing process, the
// laundering cluster size, and the flush of a run of dirty pages to their
// pager. The daemons themselves are started elsewhere.

#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

extern int vm_pageout_page_count;	// pages per laundering cluster
// Most pages one request may wire; 0 until sized.
extern int vm_page_max_wired;
// Sizes vm_page_max_wired, unless set, as the page daemon's start does:
// all free memory over the lockable-memory ratio.
void vm_page_max_wired_init();
extern int vm_uncache_interval;		// vm.vmuncache_interval
extern int vm_uncache_freepg;		// vm.vmuncache_freepg
extern int vm_uncache_needed;		// the uncache daemon's wait channel
extern struct proc *vmuncacheproc;

// Wakes the pageout daemon unless it was already asked or is the caller.
void pagedaemon_wakeup();
// Wakes the uncache daemon unless it was already asked or is the caller.
void vmuncachedaemon_wakeup();
// Called by page freeing with the free-queue lock held.
void vm_page_zero_idle_wakeup();

// Writes count pages of one object (queues and object locked) through its
// pager; returns the number written or pending.
int vm_pageout_flush(vm_page_t *mc, int count, int flags);

// The paging thresholds in cnt, from the page and free counts.
void vm_pageout_set_targets();
// Pages short of the free target (negative when above it).
int vm_paging_target();
// Whether free and cached pages are below the reserve the daemon keeps.
bool vm_paging_needed();
// One scan of the page queues; pass counts scans that left pages short.
// Returns the pages freed, cached or sent to their pager.
int vm_pageout_scan(int pass);

} // namespace kernel
