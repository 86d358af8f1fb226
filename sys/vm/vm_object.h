#pragma once
// VM objects: containers of pages indexed by page number (file contents,
// anonymous memory, devices, physical memory). Copy-on-write is built from
// shadow chains: an object in front of its backing object holds only the
// pages written since the copy.
//
// Locks: each object's mtx guards its fields and its pages' membership;
// an object is locked before its backing object and before the page-queue
// mutex; vm_object_list_mtx is taken alone. Code that holds a backing
// object and needs the object in front only tries that object's mutex.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "vm/vm.h"
#include "vm/vm_page.h"

namespace kernel {

struct vnode;
struct uma_zone;

struct vm_object {
	::kernel::mtx mtx;	// "vm object"
	tailq_entry<vm_object> object_list;	// in vm_object_list
	list_entry<vm_object> shadow_list;	// in the backing object's shadow_head
	list_head<vm_object, &vm_object::shadow_list> shadow_head;
	tailq_head<vm_page, &vm_page::object_link> page_list;	// resident, index order
	vm_page *root;			// resident-page splay tree
	vm_pindex_t size;		// pages
	int generation;			// raised when pages or shadows change
	int ref_count;
	int shadow_count;
	objtype_t type;			// OBJT_*: the pager
	uint16_t flags;			// OBJ_*
	uint16_t color_base;		// colour of page 0
	uint16_t paging_in_progress;
	int resident_page_count;
	vm_object *backing_object;
	vm_ooffset_t backing_object_offset;	// bytes
	tailq_entry<vm_object> pager_object_list;	// in the pager's named list
	void *handle;			// vnode, device, or a phys pager handle
	union {
		struct {	// device pager: its fake pages, linked by pageq
			vm_pagelist devp_pglist;
		} devp;
		struct {	// swap pager
			int swp_bcount;	// swap metadata blocks
		} swp;
		struct {	// vnode pager
			vm_ooffset_t vnp_size;
		} vnp;
	} pager_private;
};

using vm_object_list_t = tailq_head<vm_object, &vm_object::object_list>;
using vm_pager_object_list_t = tailq_head<vm_object, &vm_object::pager_object_list>;

// Object flags.
enum : uint16_t {
	OBJ_ACTIVE = 0x0004,
	OBJ_DEAD = 0x0008,
	OBJ_NOSPLIT = 0x0010,
	OBJ_PIPWNT = 0x0040,
	OBJ_WRITEABLE = 0x0080,
	OBJ_MIGHTBEDIRTY = 0x0100,
	OBJ_CLEANING = 0x0200,
	OBJ_PHYS_CONTIG = 0x0400,
	OBJ_ONEMAPPING = 0x2000,
	OBJ_DISCONNECTWNT = 0x4000,
	OBJ_NEEDGIANT = 0x8000,
};

// Page-clean flags.
enum : int { OBJPC_SYNC = 0x1, OBJPC_INVAL = 0x2, OBJPC_NOSYNC = 0x4 };

// Advice.
enum : int { MADV_WILLNEED = 3, MADV_DONTNEED = 4, MADV_FREE = 5 };

// Backing-scan operations.
enum : int { OBSC_TEST_ALL_SHADOWED = 0x1, OBSC_COLLAPSE_NOWAIT = 0x2,
	OBSC_COLLAPSE_WAIT = 0x4 };

extern vm_object_list_t vm_object_list;
extern mtx vm_object_list_mtx;
extern vm_object kernel_object_store;
extern vm_object kmem_object_store;
#define kernel_object (&::kernel::kernel_object_store)
#define kmem_object (&::kernel::kmem_object_store)
extern long object_collapses;
extern long object_bypasses;
extern int next_index;
extern int msync_flush_flags;
extern int old_msync;

inline void VM_OBJECT_LOCK(vm_object_t o) { mtx_lock(&o->mtx); }
inline void VM_OBJECT_UNLOCK(vm_object_t o) { mtx_unlock(&o->mtx); }
[[nodiscard]] inline int VM_OBJECT_TRYLOCK(vm_object_t o) { return mtx_trylock(&o->mtx); }
inline bool VM_OBJECT_LOCKED(vm_object_t o) { return mtx_owned(&o->mtx); }

void vm_object_init();
// Zone "VM OBJECT" of object records.
extern uma_zone *obj_zone;
int vm_object_zinit(void *mem, int size, int flags);
void _vm_object_allocate(objtype_t type, vm_pindex_t size, vm_object_t object);
vm_object_t vm_object_allocate(objtype_t type, vm_pindex_t size);
void vm_object_reference(vm_object_t object);
void vm_object_reference_locked(vm_object_t object);
void vm_object_deallocate(vm_object_t object);
void vm_object_vndeallocate(vm_object_t object);
void vm_object_terminate(vm_object_t object);
void vm_object_shadow(vm_object_t *object, vm_ooffset_t *offset, vm_pindex_t length);
// The body of vm_object_split(entry) over the entry's object (locked), its
// offset in bytes and its page count. Returns none, the object still
// locked, when it may not be split; else the new object, locked, holding
// the range's pages, with the old object unlocked and one reference fewer.
// The caller points the entry at the new object at offset 0.
vm_object_t vm_object_split_range(vm_object_t orig, vm_ooffset_t offset, vm_pindex_t size);
void vm_object_collapse(vm_object_t object);
bool vm_object_coalesce(vm_object_t prev_object, vm_ooffset_t prev_offset,
    vm_size_t prev_size, vm_size_t next_size);
void vm_object_page_remove(vm_object_t object, vm_pindex_t start, vm_pindex_t end,
    bool clean_pages_only);
void vm_object_page_clean(vm_object_t object, vm_pindex_t start, vm_pindex_t end, int flags);
void vm_object_sync(vm_object_t object, vm_ooffset_t offset, vm_size_t size,
    bool syncio, bool invalidate);
void vm_object_madvise(vm_object_t object, vm_pindex_t pindex, int count, int advise);
void vm_object_set_writeable_dirty(vm_object_t object);
void vm_object_clear_flag(vm_object_t object, uint16_t bits);
inline void vm_object_set_flag(vm_object_t object, uint16_t bits) { object->flags |= bits; }
void vm_object_pip_add(vm_object_t object, short n);
void vm_object_pip_subtract(vm_object_t object, short n);
void vm_object_pip_wakeup(vm_object_t object);
void vm_object_pip_wakeupn(vm_object_t object, short n);
void vm_object_pip_wait(vm_object_t object, const char *waitid);

// Debugger output.
void vm_object_print_static(vm_object_t object, bool full);
void vm_object_print(vm_object_t object, bool full);
void vm_object_print_pages();
// Reports anonymous objects without references or not reached by any map.
void vm_object_check();

} // namespace kernel
