// Swap space: the device list, allocation of runs of blocks round-robin
// across the devices, their release, the low- and high-water marks, and
// the registration and removal of a device.

#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"

namespace kernel {

// Hands out swap as runs of pages, each run from a single device, in one block number space where
// every device owns its own range. sw_dev_mtx guards the device list, the per-device use counts,
// the totals and the round-robin cursor swdevhd. Adding a device raises swap_pager_avail, while
// allocation and release move it together with the full marks. Removal first marks the device
// closing, so that allocation passes over it, then empties it and finally unlinks and frees it.
MALLOC_DEFINE(M_VMPGDATA, "VM pgdata", "swap devices and swap metadata");

mtx sw_dev_mtx;
swdevt_list swtailq;
int nswapdev;
// Where the next search starts; null means the head of the list.
swap_device *swdevhd;
int swap_pager_avail;
// 2 after a failed allocation or with no device; swp_sizecheck() sets it back to 0.
int swap_pager_full = 2;
int swap_pager_almost_full = 1;
int nswap_lowat = 128;
int nswap_hiwat = 512;
int dmmax = 32;
int cur_swap_used;
int peak_swap_used;

SYSCTL_INT(_vm, OID_AUTO, dmmax, CTLFLAG_RD, &dmmax, 0, "Maximum size of a swap block");
SYSCTL_INT(_vm, OID_AUTO, cur_swap_used, CTLFLAG_RD, &cur_swap_used, 0,
    "Current swap space utilization (in pages");
SYSCTL_INT(_vm, OID_AUTO, peak_swap_used, CTLFLAG_RD, &peak_swap_used, 0,
    "Max swap space utilization (in pages");
SYSCTL_INT(_vm, OID_AUTO, nswapdev, CTLFLAG_RD, &nswapdev, 0, "Number of swap devices");

// Callers here hold sw_dev_mtx. Between the two marks swap_pager_almost_full keeps its value: with
// 128 and 512, falling to 127 sets it, and it clears only at 513, so small swings do not toggle it
// or repeat the message.
void
swp_sizecheck()
{
	if (swap_pager_avail < nswap_lowat) {
		if (swap_pager_almost_full == 0) {
			printf("swap_pager: out of swap space\n");
			swap_pager_almost_full = 1;
		}
	} else {
		swap_pager_full = 0;
		if (swap_pager_avail > nswap_hiwat)
			swap_pager_almost_full = 0;
	}
}

// The range is half open: sw_end itself is not on the device.
bool
swp_pager_isondev(daddr_t blk, const swap_device *sp)
{
	return blk >= sp->sw_first && blk < sp->sw_end;
}

swap_device *
swp_pager_find_dev(daddr_t blk)
{
	for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp))
		if (swp_pager_isondev(blk, sp))
			return sp;
	return nullptr;
}

// Tries each device at most once, starting at the cursor. A run never spans two devices, so a
// large request can fail although swap_pager_avail exceeds npages.
daddr_t
swp_pager_getswapspace(int npages)
{
	mtx_guard g(&sw_dev_mtx);
	swap_device *sp = swdevhd;
	for (int i = 0; i < nswapdev; i++) {
		if (sp == nullptr)
			sp = swtailq.first();
		if ((sp->sw_flags & SW_CLOSING) == 0) {
			daddr_t blk = blist_alloc(sp->sw_blist, npages);
			if (blk != SWAPBLK_NONE) {
				// The blist counts from 0 on its own device; adding sw_first makes the number
				// global.
				blk += sp->sw_first;
				sp->sw_used += npages;
				swap_pager_avail -= npages;
				swp_sizecheck();
				// The next request starts on the following device, which spreads the load.
				swdevhd = swdevt_list::next(sp);
				cur_swap_used += npages;
				if (cur_swap_used > peak_swap_used)
					peak_swap_used = cur_swap_used;
				return blk;
			}
		}
		sp = swdevt_list::next(sp);
	}
	// The message appears once per shortage, until swp_sizecheck() clears the 2.
	if (swap_pager_full != 2) {
		if (nswapdev != 0)
			printf("swap_pager_getswapspace(%d): failed\n", npages);
		swap_pager_full = 2;
		swap_pager_almost_full = 1;
	}
	swdevhd = nullptr;
	return SWAPBLK_NONE;
}

void
swp_pager_freeswapspace(daddr_t blk, int npages)
{
	mtx_guard g(&sw_dev_mtx);
	swap_device *sp = swp_pager_find_dev(blk);
	if (sp == nullptr)
		panic("Swapdev not found");
	sp->sw_used -= npages;
	cur_swap_used -= npages;
	// A closing device takes its blocks back into its own list only, so
	// that a failed removal can put the device back in service whole.
	blist_free(sp->sw_blist, blk - sp->sw_first, npages);
	if ((sp->sw_flags & SW_CLOSING) == 0) {
		swap_pager_avail += npages;
		swp_sizecheck();
	}
}

// The total includes the two reserved pages of each device, so total minus used is more than can
// be allocated.
void
swap_pager_status(int *total, int *used)
{
	mtx_guard g(&sw_dev_mtx);
	*total = 0;
	*used = 0;
	for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp)) {
		*total += sp->sw_nblks;
		*used += sp->sw_used;
	}
}

// Takes no lock; the caller holds sw_dev_mtx for as long as it uses the result.
swap_device *
swap_dev_at(int n)
{
	int i = 0;
	for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp))
		if (i++ == n)
			return sp;
	return nullptr;
}

int
swaponsomething(vnode *vp, void *id, uint64_t nblks, swap_strategy_t *strategy,
    swap_close_t *close, uint32_t dev)
{
	constexpr uint64_t MAX_BLOCKS = 0x4000000;
	if (nblks > MAX_BLOCKS) {
		printf("WARNING: reducing size to maximum of %lu blocks per swap unit\n",
		    static_cast<unsigned long>(MAX_BLOCKS));
		nblks = MAX_BLOCKS;
	}
	// Eight blocks make a page: 80 blocks give 10 pages, of which 8 can be allocated.
	int pages = static_cast<int>(nblks / 8);
	// Blocks 0 and 1 are never handed out; a device needs one more.
	if (pages < 3)
		return EINVAL;
	// M_WAITOK may sleep, so the device is built before the mutex is taken.
	auto *sp = static_cast<swap_device *>(malloc(sizeof(swap_device), M_VMPGDATA,
	    M_WAITOK | M_ZERO));
	sp->sw_vp = vp;
	sp->sw_id = id;
	sp->sw_dev = dev;
	sp->sw_nblks = pages;
	sp->sw_strategy = strategy;
	sp->sw_close = close;
	sp->sw_blist = blist_create(pages);
	// Keeps a label at the front of the device from being overwritten.
	blist_free(sp->sw_blist, 2, pages - 2);

	mtx_guard g(&sw_dev_mtx);
	// Starts one past the highest sw_end, leaving an unused number between devices: after a first
	// device of 10 pages (0 to 10), the next begins at 11.
	daddr_t first = 0;
	for (swap_device *tp = swtailq.first(); tp != nullptr; tp = swdevt_list::next(tp))
		if (tp->sw_end >= first)
			first = tp->sw_end + 1;
	sp->sw_first = first;
	sp->sw_end = first + pages;
	swtailq.insert_tail(sp);
	nswapdev++;
	swap_pager_avail += pages - 2;
	swp_sizecheck();
	return 0;
}

int
swap_dev_remove(thread *td, swap_device *sp)
{
	// What the device holds has to fit into memory and the other devices.
	{
		mtx_guard g(&sw_dev_mtx);
		// Leaves out this device's own free pages. With 1000 pages and 300 used, 698 are
		// subtracted, and the rest must cover 300 plus nswap_lowat.
		u_int room = cnt.v_free_count + cnt.v_cache_count +
		    u_int(swap_pager_avail - (sp->sw_nblks - 2 - sp->sw_used));
		if (room < u_int(sp->sw_used + nswap_lowat))
			return ENOMEM;
		sp->sw_flags |= SW_CLOSING;
		swap_pager_avail -= static_cast<int>(sp->sw_blist->bl_free);
		if (swdevhd == sp)
			swdevhd = swdevt_list::next(sp);
	}
	int error = swap_pager_swapoff(sp);
	if (error != 0) {
		// Something could not be read back: the device stays in service.
		mtx_guard g(&sw_dev_mtx);
		// Pages released while closing went only into the blist, so adding its present free count
		// restores them too.
		sp->sw_flags &= ~SW_CLOSING;
		swap_pager_avail += static_cast<int>(sp->sw_blist->bl_free);
		swp_sizecheck();
		return error;
	}
	if (sp->sw_close != nullptr)
		sp->sw_close(td, sp);
	{
		mtx_guard g(&sw_dev_mtx);
		sp->sw_id = nullptr;
		swtailq.remove(sp);
		if (--nswapdev == 0) {
			swap_pager_full = 2;
			swap_pager_almost_full = 1;
		}
		// Allocation can move the cursor onto a closing device, so it is checked again before the
		// memory goes away.
		if (swdevhd == sp)
			swdevhd = nullptr;
	}
	blist_destroy(sp->sw_blist);
	free(sp, M_VMPGDATA);
	return 0;
}

namespace {

// Only writing 1 resets the peak; a plain read or another value returns EINVAL.
int
sysctl_reset_swap_peak(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int value = 0;
	int error = sysctl_handle_int(oidp, &value, 0, req);
	if (error != 0 || req->newptr == nullptr || value != 1)
		return EINVAL;
	int peak;
	{
		mtx_guard g(&sw_dev_mtx);
		peak_swap_used = cur_swap_used;
		peak = peak_swap_used;
	}
	kern_log(LOG_INFO, "Peak swap counter is reset to %d.\n", peak);
	return 0;
}

int
sysctl_vm_swap_info(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	if (arg2 != 1)
		return EINVAL;
	int n = static_cast<int *>(arg1)[0];
	// Filled under the mutex and copied out after its release, since the copy to the caller may
	// fault and sleep.
	xswdev xs{};
	{
		mtx_guard g(&sw_dev_mtx);
		swap_device *sp = n >= 0 ? swap_dev_at(n) : nullptr;
		if (sp == nullptr)
			return ENOENT;
		xs.xsw_version = XSWDEV_VERSION;
		xs.xsw_dev = sp->sw_dev;
		xs.xsw_flags = sp->sw_flags;
		xs.xsw_nblks = sp->sw_nblks;
		xs.xsw_used = sp->sw_used;
	}
	return SYSCTL_OUT(req, &xs, sizeof(xs));
}

} // namespace

SYSCTL_PROC(_vm, OID_AUTO, reset_swap_peak, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_reset_swap_peak, "I", "Reset swap peak mark");
SYSCTL_NODE(_vm, OID_AUTO, swap_info, CTLFLAG_RD, sysctl_vm_swap_info,
    "Swap statistics by device");

} // namespace kernel
