#pragma once
// What the page and object code asks of the VM daemons: the wake-ups of the
// pageout and uncache daemons and of the idle page-zeroing process, the
// laundering cluster size, and the flush of a run of dirty pages to their
// pager. The daemons themselves are started elsewhere.

#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct proc;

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
// The uncache daemon's interval clamped to 1 .. hz runs a second, and one
// run (queues locked) from the colour after *colourp: the pages freed.
int vm_uncache_clamp_interval(int interval, int hz_);
int vm_uncache_run(int *colourp);
// Wakes the uncache daemon unless it was already asked or is the caller.
void vmuncachedaemon_wakeup();
// Called by page freeing with the free-queue lock held.
void vm_page_zero_idle_wakeup();

// Writes count pages of one object (queues and object locked) through its
// pager; returns the number written or pending.
int vm_pageout_flush(vm_page_t *mc, int count, int flags);
// Writes the dirty page m (queues and object locked) with the dirty
// inactive neighbours of its cluster, up to vm_pageout_page_count pages
// ending on cluster boundaries; the number written or pending, 0 when m
// is held, busy or unmanaged.
constexpr int VM_PAGEOUT_CLUSTER_MAX = 16;
int vm_pageout_clean(vm_page_t m);

// The paging thresholds in cnt, from the page and free counts.
void vm_pageout_set_targets();
// Pages short of the free target (negative when above it).
int vm_paging_target();
// Whether free and cached pages are below the reserve the daemon keeps.
bool vm_paging_needed();
// One scan of the page queues; pass counts scans that left pages short.
// Returns the pages freed, cached or sent to their pager.
int vm_pageout_scan(int pass);
// Whether dirty anonymous pages may go to swap under the settings
// vm.defer_swapspace_pageouts and vm.disable_swapspace_pageouts (on by
// default: anonymous memory stays in memory unless an operator allows
// swap pageouts).
extern int defer_swap_pageouts;
extern int disable_swap_pageouts;
// Vnodes whose lock or write count laundering could not get in time
// (vm.pageout_lock_miss).
extern int vm_pageout_lock_miss;
bool vm_pageout_swap_allowed(bool below_min);

// The statistics scan between paging runs (queues locked): ages up to a
// share of the active queue (all of it once per full interval) while free,
// inactive and cached pages fall short of the reserve; the pages examined.
extern int vm_pageout_stats_max;		// vm.pageout_stats_max
extern int vm_pageout_stats_interval;		// vm.pageout_stats_interval, seconds
extern int vm_pageout_full_stats_interval;	// vm.pageout_full_stats_interval
extern int vm_pageout_stats_accum;		// seconds towards the full interval
// The settings left at 0 take their defaults (after the paging targets).
void vm_pageout_stats_init();
int vm_pageout_page_stats();

// The low-memory notice: signal 16 to init, at most once per
// vm.low_mem_sig_interval seconds (0 counts as 1), with a warning at most
// every 180 seconds.
extern int low_mem_sig_enabled;
extern int low_mem_sig_interval;
extern int low_mem_sig_count;
extern int32_t low_mem_sig_last;
bool signal_low_mem_due(int32_t now);
void signal_low_mem();
// The out-of-swap kill (vm.vmkill_bigprocs, off by default): whether a
// scan of this pass should kill, which processes are never chosen, and
// the kill of the largest of the rest by swap plus resident pages.
extern int vm_pageout_kill_bigprocs;
bool vm_pageout_kill_wanted(int pass);
bool vm_pageout_kill_exempt(const proc *p, bool swap_left);
// The process the kill would choose, returned locked (none: null);
// listing logs every candidate.
proc *vm_pageout_kill_choose(bool listing);
void vm_pageout_kill_largest();

// Place-keeping in a page queue while its lock is let go. A marker is a
// page record that no scan takes for a real page.
void vm_pageout_init_marker(vm_page_t marker, int queue);
// Locks m's object, waiting with the queue lock dropped; *next becomes the
// page now after m's place. True when m stayed in its queue and object.
bool vm_pageout_fallback_object_lock(vm_page_t m, vm_page_t *next);
// After pageout_hogticks ticks on the processor (0 or less: hz / 10),
// gives it up with lock dropped, counting in *counter. With a page, marker
// keeps its place and *next becomes the page after it; 1 when the page
// moved meanwhile, else 0.
extern int pageout_hogticks;
extern int vm_pageout_yield_inactive;	// vm.yield_inactive
extern int vm_pageout_yield_active;	// vm.yield_active
extern int vm_pageout_yield_page_stat;	// vm.yield_page_stat
int pageout_yield(struct mtx *lock, vm_page_t m, vm_page_t marker, vm_page_t *next,
    int *counter);
// Takes every unpinned page's mappings away when the physical-map layer
// asked for entries back, with a rate-limited warning.
extern int vm_pageout_pmap_msg_interval;	// vm.pmap_msg_interval
extern int vm_pageout_pmap_collections;
extern int32_t vm_pageout_pmap_msg_last;
bool vm_pageout_pmap_msg_due(int count, int32_t now);
void vm_pageout_pmap_collect();

} // namespace kernel
