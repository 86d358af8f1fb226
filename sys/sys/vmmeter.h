#pragma once
// The VM counters record: event counters raised by the code that counts the
// events, and the page counts and thresholds (in pages) of the page queues.
// Each processor's private area holds a second record of the same layout.

#include "sys/types.h"

namespace kernel {

struct vmmeter {
	// System counters.
	u_int v_swtch;
	u_int v_trap;
	u_int v_syscall;
	u_int v_intr;
	u_int v_soft;
	// VM counters.
	u_int v_vm_faults;
	u_int v_cow_faults;
	u_int v_cow_optim;
	u_int v_zfod;
	u_int v_ozfod;
	u_int v_swapin;
	u_int v_swapout;
	u_int v_swappgsin;
	u_int v_swappgsout;
	u_int v_vnodein;
	u_int v_vnodeout;
	u_int v_vnodepgsin;
	u_int v_vnodepgsout;
	u_int v_intrans;
	u_int v_reactivated;
	u_int v_pdwakeups;
	u_int v_pdpages;
	u_int v_dfree;
	u_int v_pfree;
	u_int v_tfree;
	// Page counts and thresholds.
	u_int v_page_size;
	u_int v_page_count;
	u_int v_free_reserved;
	u_int v_free_target;
	u_int v_free_min;
	u_int v_free_count;
	u_int v_wire_count;
	u_int v_active_count;
	u_int v_inactive_target;
	u_int v_inactive_count;
	u_int v_cache_count;
	u_int v_cache_min;
	u_int v_cache_max;
	u_int v_pageout_free_min;
	u_int v_interrupt_free_min;
	u_int v_free_severe;
	// Fork counters.
	u_int v_forks;
	u_int v_vforks;
	u_int v_rforks;
	u_int v_kthreads;
	u_int v_forkpages;
	u_int v_vforkpages;
	u_int v_rforkpages;
	u_int v_kthreadpages;
};
static_assert(offsetof(vmmeter, v_page_size) == 100);
static_assert(offsetof(vmmeter, v_free_count) == 120);
static_assert(offsetof(vmmeter, v_free_severe) == 160);
static_assert(sizeof(vmmeter) == 196);

extern vmmeter cnt;

// The system totals of vm.vmtotal: threads by what they wait for, then
// pages of all objects and of objects some process maps.
struct vmtotal {
	int16_t t_rq;	// on a run queue or running
	int16_t t_dw;	// sleeping at a priority of 84 or better
	int16_t t_pw;	// processes with paging in progress
	int16_t t_sl;	// sleeping at a worse priority
	int16_t t_sw;	// runnable but not queued, on a lock, or swapped
	int16_t t_pad;
	int32_t t_vm, t_avm, t_rm, t_arm;
	int32_t t_vmshr, t_avmshr, t_rmshr, t_armshr;
	int32_t t_free;	// free and cached pages
};
static_assert(sizeof(vmtotal) == 48);
static_assert(offsetof(vmtotal, t_vm) == 12 && offsetof(vmtotal, t_free) == 44);

// vm.loadavg: three fixed-point load averages and their scale.
struct loadavg {
	uint32_t ldavg[3];
	int32_t fscale;
};
static_assert(sizeof(loadavg) == 16);

// Pages are short: the test that wakes the pageout daemon from the
// allocation and queue paths.
inline bool
vm_page_count_short()
{
	return cnt.v_free_count + cnt.v_cache_count <
	    cnt.v_free_reserved + cnt.v_cache_min;
}

// Pages are severely short: free and cached pages below the severe mark.
// Writers then write at once, and released buffers give their pages back.
inline bool
vm_page_count_severe()
{
	return cnt.v_free_count + cnt.v_cache_count < cnt.v_free_severe;
}

} // namespace kernel
