#pragma once
// The pager framework: the method table through which an object's type
// selects the pager that reads its pages from backing store and writes them
// back, the pool of physical buffers pagers and raw I/O move pages with, and
// the simple pagers without a store of their own (default, dead, device,
// physical).
//
// Get, put, has and unswapped requests are made with the object's mutex
// held.

#include "sys/mutex.h"
#include "sys/types.h"
#include "vm/vm.h"
#include "vm/vm_object.h"

namespace kernel {

struct buf;
struct bufobj;
struct vnode;
struct cdev;

struct pagerops {
	void (*pgo_init)();
	vm_object_t (*pgo_alloc)(void *handle, vm_ooffset_t size, vm_prot_t prot,
	    vm_ooffset_t off);
	void (*pgo_dealloc)(vm_object_t object);
	int (*pgo_getpages)(vm_object_t object, vm_page_t *m, int count, int reqpage);
	void (*pgo_putpages)(vm_object_t object, vm_page_t *m, int count, int flags,
	    int *rtvals);
	bool (*pgo_haspage)(vm_object_t object, vm_pindex_t pindex, int *before,
	    int *after);
	void (*pgo_pageunswapped)(vm_page_t m);
};

extern pagerops defaultpagerops;
extern pagerops swappagerops;
extern pagerops vnodepagerops;
extern pagerops devicepagerops;
extern pagerops physpagerops;
extern pagerops deadpagerops;

constexpr int PAGERTAB_SIZE = 6;
extern pagerops *pagertab[PAGERTAB_SIZE];

// Pager results.
enum : int {
	VM_PAGER_OK = 0,
	VM_PAGER_BAD = 1,
	VM_PAGER_FAIL = 2,
	VM_PAGER_PEND = 3,
	VM_PAGER_ERROR = 4,
	VM_PAGER_AGAIN = 5,
};

// Put flags.
enum : int {
	VM_PAGER_PUT_SYNC = 0x1,
	VM_PAGER_PUT_INVAL = 0x2,
	VM_PAGER_IGNORE_CLEANCHK = 0x4,
	VM_PAGER_CLUSTER_OK = 0x8,
};

// Framework.
void vm_pager_init();
void vm_pager_bufferinit();
vm_object_t vm_pager_allocate(objtype_t type, void *handle, vm_ooffset_t size,
    vm_prot_t prot, vm_ooffset_t off);
void vm_pager_deallocate(vm_object_t object);
vm_object_t vm_pager_object_lookup(vm_pager_object_list_t *pg_list, void *handle);

// Dispatch through the object's type (object mutex held). A get of OK
// leaves the requested page wholly valid, its invalid blocks zeroed.
int vm_pager_get_pages(vm_object_t object, vm_page_t *m, int count, int reqpage);
void vm_pager_put_pages(vm_object_t object, vm_page_t *m, int count, int flags,
    int *rtvals);
bool vm_pager_has_page(vm_object_t object, vm_pindex_t offset, int *before,
    int *after);
void vm_pager_page_unswapped(vm_page_t m);

// Physical buffers. A counter is the number of pool buffers its consumer
// may still take; all are read and written under pbuf_mtx.
extern buf *swbuf;
extern int nswbuf;
extern vm_offset_t swapbkva;
extern int cluster_pbuf_freecnt;
extern int vnode_pbuf_freecnt;
extern mtx pbuf_mtx;
extern int bswneeded;

// Builds the pool over a window of nswbuf x MAXPHYS bytes of kernel space
// (vm_pager_bufferinit reserves it in pager_map).
void pbuf_pool_init(vm_offset_t window);
buf *getpbuf(int *pfreecnt);
buf *trypbuf(int *pfreecnt);
void relpbuf(buf *bp, int *pfreecnt);
void pbgetvp(vnode *vp, buf *bp);
void pbgetbo(bufobj *bo, buf *bp);
void pbrelvp(buf *bp);
void pbrelbo(buf *bp);

// Device pager.
extern vm_pager_object_list_t dev_pager_object_list;
vm_page_t dev_pager_getfake(vm_paddr_t paddr);
void dev_pager_putfake(vm_page_t m);
void dev_pager_updatefake(vm_page_t m, vm_paddr_t paddr);

// Physical pager.
extern vm_pager_object_list_t phys_pager_object_list;
extern int phys_pager_alloc_lock;

} // namespace kernel
