#pragma once
// The swap pager: anonymous memory backed by blocks on swap devices. An
// object becomes a swap object on its first block assignment; from then on
// the pager keeps, for every page with a copy on swap, the block holding
// it, in metadata blocks of 32 pages found through a hash.
//
// Block numbers form one global space across the devices, one page per
// block; one unused block separates devices so no run spans two.
//
// Locks (order: object mutex, then swhash_mtx, then sw_dev_mtx).

#include "sys/blist.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

MALLOC_DECLARE(M_VMPGDATA);

struct thread;
struct vnode;
struct swap_device;
struct vmspace;

struct buf;
// Moves the pages of bp (b_pages, b_npages; mapped at b_data) between
// memory and device-relative block blk of sp. Without a completion
// routine (b_iodone) it waits for the transfer: 0 or an error number.
// With one it only starts it, and the routine runs when it ends.
using swap_strategy_t = int(swap_device *sp, int cmd, daddr_t blk, buf *bp);
// Hands bp to the device holding its first global block (b_blkno).
int swp_pager_strategy(buf *bp);
// Completes an asynchronous page-out buffer.
void swp_pager_async_iodone(buf *bp);
using swap_close_t = void(thread *td, swap_device *sp);

enum : int {
	SW_CLOSING = 0x4,	// being removed: no allocation, no release
};

struct swap_device {
	int sw_flags;
	int sw_nblks;		// pages
	int sw_used;		// pages in use
	uint32_t sw_dev;	// user-visible device number
	vnode *sw_vp;		// the vnode named at swap-on
	void *sw_id;		// the back end's handle; none once closed
	daddr_t sw_first;	// first global block
	daddr_t sw_end;		// first + nblks
	blist_t sw_blist;	// free blocks, indexed by block - first
	tailq_entry<swap_device> sw_list;
	swap_strategy_t *sw_strategy;
	swap_close_t *sw_close;
};
using swdevt_list = tailq_head<swap_device, &swap_device::sw_list>;

// One metadata block: the blocks of 32 consecutive pages of one object.
constexpr int SWAP_META_PAGES = 32;
constexpr int SWAP_META_MASK = SWAP_META_PAGES - 1;
struct swap_meta_block {
	swap_meta_block *swb_next;	// hash chain
	vm_object *swb_object;
	vm_pindex_t swb_index;		// first page covered
	int swb_count;			// entries that are not none
	daddr_t swb_pages[SWAP_META_PAGES];
};

// The record "vm.swap_info" returns for one device.
struct xswdev {
	uint32_t xsw_version;
	uint32_t xsw_dev;
	int xsw_flags;
	int xsw_nblks;
	int xsw_used;
};
static_assert(sizeof(xswdev) == 20);
static_assert(offsetof(xswdev, xsw_nblks) == 12);
constexpr uint32_t XSWDEV_VERSION = 1;

// Devices and space (guarded by sw_dev_mtx).
extern mtx sw_dev_mtx;
extern swdevt_list swtailq;
extern int nswapdev;
extern swap_device *swdevhd;
extern int swap_pager_avail;
extern int swap_pager_full;
extern int swap_pager_almost_full;
extern int nswap_lowat;
extern int nswap_hiwat;
extern int dmmax;
extern int cur_swap_used;
extern int peak_swap_used;
extern mtx swhash_mtx;
extern int nsw_rcount, nsw_wcount_sync, nsw_wcount_async, nsw_wcount_async_max;
extern int nsw_cluster_max;
extern int swap_async_max;
// The metadata zone ("SWAPMETA"), made by swap_pager_swap_init, and the
// object its pages belong to; no device can be added before it exists.
struct uma_zone;
extern uma_zone *swap_zone;
extern vm_object swap_zone_obj;

// Pager entry points.
void swap_pager_init();
void swap_pager_swap_init();
vm_object_t swap_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t prot,
    vm_ooffset_t offset);
void swap_pager_dealloc(vm_object_t object);
int swap_pager_getpages(vm_object_t object, vm_page_t *m, int count, int reqpage);
void swap_pager_putpages(vm_object_t object, vm_page_t *m, int count, int flags,
    int *rtvals);
bool swap_pager_haspage(vm_object_t object, vm_pindex_t pindex, int *before, int *after);
void swap_pager_unswapped(vm_page_t m);
void swap_pager_freespace(vm_object_t object, vm_pindex_t start, vm_size_t size);
int swap_pager_reserve(vm_object_t object, vm_pindex_t start, vm_size_t size);
void swap_pager_copy(vm_object_t srcobject, vm_object_t dstobject, vm_pindex_t offset,
    int destroysource);
int swap_pager_isswapped(vm_object_t object, swap_device *sp);
int vmspace_swap_count(vmspace *vm);
void swap_pager_status(int *total, int *used);

// Space.
daddr_t swp_pager_getswapspace(int npages);
void swp_pager_freeswapspace(daddr_t blk, int npages);
bool swp_pager_isondev(daddr_t blk, const swap_device *sp);
swap_device *swp_pager_find_dev(daddr_t blk);
void swp_sizecheck();

// Metadata (object mutex held).
enum : int {
	SWM_FREE = 0x02,	// release the block to its device
	SWM_POP = 0x04,		// clear the entry, keep the block allocated
};
void swp_pager_meta_build(vm_object_t object, vm_pindex_t index, daddr_t blk);
// The page-out's form: never waits, and ENOMEM when a new metadata block
// is needed and the zone has none (every item may be taken with memory
// free, when waiting for memory would never end).
[[nodiscard]] int swp_pager_meta_build_nowait(vm_object_t object, vm_pindex_t index,
    daddr_t blk);
void swp_pager_meta_free(vm_object_t object, vm_pindex_t index, int64_t count);
void swp_pager_meta_free_all(vm_object_t object);
daddr_t swp_pager_meta_ctl(vm_object_t object, vm_pindex_t index, int flags);

// Devices. swaponsomething registers a device of nblks 512-byte blocks.
int swaponsomething(vnode *vp, void *id, uint64_t nblks, swap_strategy_t *strategy,
    swap_close_t *close, uint32_t dev);
// The vnode back end: swap on a regular file of nblks 512-byte blocks
// (0 or an error number), its transfers and its close.
int swaponvp(thread *td, vnode *vp, uint64_t nblks);
int swapdev_strategy(swap_device *sp, int cmd, daddr_t blk, buf *bp);
void swapdev_close(thread *td, swap_device *sp);
// Takes the device out of service and pages everything on it back in. On
// success the device is closed and released; a page that cannot be read
// back fails the request with EIO and leaves the device in service.
int swap_dev_remove(thread *td, swap_device *sp);
// The device record at position n of the list, or none.
swap_device *swap_dev_at(int n);
// Pages every page with a block on sp in; 0, or EIO when one could not be
// read (its block stays on the device).
int swap_pager_swapoff(swap_device *sp);

} // namespace kernel
