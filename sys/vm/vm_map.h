#pragma once
// Address maps: an ordered set of non-overlapping entries, each mapping a
// range of a VM object (or a submap) with protections and inheritance.
//
// Locking: a system map is guarded by its mutex, every other map by its
// sx lock. Read locks are exclusive too, so an upgrade never fails. Map
// lock before the objects it maps, before the page-queue mutex.

#include "sys/mutex.h"
#include "sys/sx.h"
#include "sys/types.h"
#include "vm/pmap.h"
#include "vm/vm.h"
#include "vm/vm_param.h"

namespace kernel {

struct vm_object;
struct proc;

enum : u_int {
	MAP_ENTRY_NOSYNC = 0x0001,
	MAP_ENTRY_IS_SUB_MAP = 0x0002,
	MAP_ENTRY_COW = 0x0004,
	MAP_ENTRY_NEEDS_COPY = 0x0008,
	MAP_ENTRY_NOFAULT = 0x0010,
	MAP_ENTRY_USER_WIRED = 0x0020,
	MAP_ENTRY_BEHAV_NORMAL = 0x0000,
	MAP_ENTRY_BEHAV_SEQUENTIAL = 0x0040,
	MAP_ENTRY_BEHAV_RANDOM = 0x0080,
	MAP_ENTRY_BEHAV_MASK = 0x00c0,
	MAP_ENTRY_IN_TRANSITION = 0x0100,
	MAP_ENTRY_NEEDS_WAKEUP = 0x0200,
	MAP_ENTRY_NOCOREDUMP = 0x0400,
	MAP_ENTRY_GROWS_DOWN = 0x1000,
	MAP_ENTRY_GROWS_UP = 0x2000,
	MAP_ENTRY_FORCECORE = 0x4000,
	MAP_ENTRY_PHYS_CONTIG = 0x8000,
	MAP_ENTRY_FAULT_IGNORE = 0x10000,
};

// Insertion flags (the cow argument of vm_map_insert and vm_map_find).
enum : int {
	MAP_COPY_ON_WRITE = 0x0002,
	MAP_NOFAULT = 0x0004,
	MAP_PREFAULT = 0x0008,
	MAP_PREFAULT_PARTIAL = 0x0010,
	MAP_DISABLE_SYNCER = 0x0020,
	MAP_PREFAULT_MADVISE = 0x0200,
	MAP_DISABLE_COREDUMP = 0x0100,
	MAP_ENABLE_COREDUMP = 0x0400,
	MAP_PHYS_CONTIG = 0x0800,
	MAP_STACK_GROWS_DOWN = 0x1000,
	MAP_STACK_GROWS_UP = 0x2000,
	MAP_FAULT_IGNORE = 0x4000,
};

// vm_map flags
enum : u_char { MAP_WIREFUTURE = 0x01 };

// Wire flags.
enum : int { VM_MAP_WIRE_SYSTEM = 0, VM_MAP_WIRE_USER = 0x1,
	VM_MAP_WIRE_NOHOLES = 0, VM_MAP_WIRE_HOLESOK = 0x2 };

// Advice values of vm_map_madvise; 3 to 5 (MADV_WILLNEED, MADV_DONTNEED,
// MADV_FREE) are the object advice of vm_object.h.
enum : int { MADV_NORMAL = 0, MADV_RANDOM = 1, MADV_SEQUENTIAL = 2,
	MADV_NOSYNC = 6, MADV_AUTOSYNC = 7, MADV_NOCORE = 8, MADV_CORE = 9 };

// One entry; the map's header is an entry too (start/end are the map's
// bounds, prev/next the circular list). The splay tree links through
// left/right; max_free is the largest free_after in the subtree.
struct vm_map_entry {
	vm_map_entry *prev;
	vm_map_entry *next;
	vm_map_entry *left;
	vm_map_entry *right;
	vm_offset_t start;
	vm_offset_t end;
	vm_offset_t stack_grow_room;
	vm_size_t free_after;
	vm_size_t max_free;
	union {
		::kernel::vm_object *vm_object;	// object entries
		::kernel::vm_map *sub_map;	// MAP_ENTRY_IS_SUB_MAP entries
	} object;
	vm_ooffset_t offset;
	u_int eflags;
	vm_prot_t protection;
	vm_prot_t max_protection;
	vm_inherit_t inheritance;
	int wired_count;
	vm_pindex_t last_read_index;
};
static_assert(offsetof(vm_map_entry, start) == 16);
static_assert(offsetof(vm_map_entry, object) == 36);
static_assert(offsetof(vm_map_entry, offset) == 40);
static_assert(offsetof(vm_map_entry, eflags) == 48);
static_assert(offsetof(vm_map_entry, wired_count) == 56);
static_assert(sizeof(vm_map_entry) == 68);

struct vm_map {
	vm_map_entry header;	// list head; start = min_offset, end = max_offset
	sx lock;		// "user map"
	mtx system_mtx;		// "system map"
	int nentries;
	vm_size_t size;		// bytes mapped
	u_int timestamp;	// raised on every exclusive lock ("version")
	u_char needs_wakeup;
	u_char system_map;
	u_char flags;		// MAP_WIREFUTURE
	vm_map_entry *root;	// splay root; its address is the waiters' channel
	::kernel::pmap *pmap;
};

inline vm_offset_t vm_map_min(const vm_map *map) { return map->header.start; }
inline vm_offset_t vm_map_max(const vm_map *map) { return map->header.end; }
inline pmap *vm_map_pmap(vm_map *map) { return map->pmap; }

extern mtx map_sleep_mtx;
extern int debug_mpsafevm;

// Start-up and records.
void vm_map_startup();
void vm_map_zinit(vm_map *map);
void vm_map_zfini(vm_map *map);
vm_map *vm_map_create(pmap *pmap, vm_offset_t min, vm_offset_t max);
void vm_map_destroy(vm_map *map);
void _vm_map_init(vm_map *map, vm_offset_t min, vm_offset_t max);
void vm_map_init(vm_map *map, vm_offset_t min, vm_offset_t max);
vm_map_entry *vm_map_entry_create(vm_map *map);
void vm_map_entry_dispose(vm_map *map, vm_map_entry *entry);

// Locking. The file/line pair is for lock diagnostics.
void _vm_map_lock(vm_map *map, const char *file, int line);
void _vm_map_unlock(vm_map *map, const char *file, int line);
void _vm_map_lock_read(vm_map *map, const char *file, int line);
void _vm_map_unlock_read(vm_map *map, const char *file, int line);
[[nodiscard]] int _vm_map_trylock(vm_map *map, const char *file, int line);
[[nodiscard]] int _vm_map_trylock_read(vm_map *map, const char *file, int line);
[[nodiscard]] int _vm_map_lock_upgrade(vm_map *map, const char *file, int line);
void _vm_map_lock_downgrade(vm_map *map, const char *file, int line);
inline void vm_map_lock(vm_map *m) { _vm_map_lock(m, __FILE__, __LINE__); }
inline void vm_map_unlock(vm_map *m) { _vm_map_unlock(m, __FILE__, __LINE__); }
inline void vm_map_lock_read(vm_map *m) { _vm_map_lock_read(m, __FILE__, __LINE__); }
inline void vm_map_unlock_read(vm_map *m) { _vm_map_unlock_read(m, __FILE__, __LINE__); }
[[nodiscard]] inline int vm_map_trylock(vm_map *m) { return _vm_map_trylock(m, __FILE__, __LINE__); }
[[nodiscard]] inline int vm_map_trylock_read(vm_map *m) { return _vm_map_trylock_read(m, __FILE__, __LINE__); }
[[nodiscard]] inline int vm_map_lock_upgrade(vm_map *m) { return _vm_map_lock_upgrade(m, __FILE__, __LINE__); }
inline void vm_map_lock_downgrade(vm_map *m) { _vm_map_lock_downgrade(m, __FILE__, __LINE__); }
// Unlocks map and sleeps on its channel until vm_map_wakeup().
int vm_map_unlock_and_wait(vm_map *map, bool user_wait);
void vm_map_wakeup(vm_map *map);

// Entry tree and search (map locked).
vm_map_entry *vm_map_entry_splay(vm_offset_t addr, vm_map_entry *root);
void vm_map_entry_link(vm_map *map, vm_map_entry *after_where, vm_map_entry *entry);
void vm_map_entry_unlink(vm_map *map, vm_map_entry *entry);
void vm_map_entry_resize_free(vm_map *map, vm_map_entry *entry);
bool vm_map_lookup_entry(vm_map *map, vm_offset_t addr, vm_map_entry **entry);
// Non-zero when no room of length bytes at or above start.
int vm_map_findspace(vm_map *map, vm_offset_t start, vm_size_t length, vm_offset_t *addr);

// Changing the map. Locked by the caller unless said otherwise.
[[nodiscard]] int vm_map_insert(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot, vm_prot_t max, int cow);
// vm_map_insert; a stack piece never extends the entry before it.
[[nodiscard]] int vm_map_insert_entry(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot, vm_prot_t max, int cow,
    bool stack_piece);
// Locks the map itself.
[[nodiscard]] int vm_map_find(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t *addr, vm_size_t length, bool find_space, vm_prot_t prot,
    vm_prot_t max, int cow);
void _vm_map_clip_start(vm_map *map, vm_map_entry *entry, vm_offset_t addr);
void _vm_map_clip_end(vm_map *map, vm_map_entry *entry, vm_offset_t addr);
inline void vm_map_clip_start(vm_map *map, vm_map_entry *entry, vm_offset_t addr)
{
	if (addr > entry->start)
		_vm_map_clip_start(map, entry, addr);
}
inline void vm_map_clip_end(vm_map *map, vm_map_entry *entry, vm_offset_t addr)
{
	if (addr < entry->end)
		_vm_map_clip_end(map, entry, addr);
}
void vm_map_simplify_entry(vm_map *map, vm_map_entry *entry);
// Moves [*start, *end) inside the map; a start above the end becomes the end.
void vm_map_range_clamp(const vm_map *map, vm_offset_t *start, vm_offset_t *end);
[[nodiscard]] int vm_map_submap(vm_map *map, vm_offset_t start, vm_offset_t end, vm_map *submap);
int vm_map_delete(vm_map *map, vm_offset_t start, vm_offset_t end);
int vm_map_remove(vm_map *map, vm_offset_t start, vm_offset_t end);
void vm_map_entry_delete(vm_map *map, vm_map_entry *entry);
bool vm_map_check_protection(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_prot_t protection);

// Range operations (lock the map themselves, clamp the range to it).
[[nodiscard]] int vm_map_protect(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_prot_t new_prot, bool set_max);
[[nodiscard]] int vm_map_inherit(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_inherit_t new_inheritance);
[[nodiscard]] int vm_map_madvise(vm_map *map, vm_offset_t start, vm_offset_t end, int behav);
[[nodiscard]] int vm_map_wire(vm_map *map, vm_offset_t start, vm_offset_t end, int flags);
[[nodiscard]] int vm_map_unwire(vm_map *map, vm_offset_t start, vm_offset_t end, int flags);
[[nodiscard]] int vm_map_sync(vm_map *map, vm_offset_t start, vm_offset_t end,
    bool syncio, bool invalidate);
void vm_map_entry_unwire(vm_map *map, vm_map_entry *entry);
void vm_map_pmap_enter(vm_map *map, vm_offset_t addr, vm_prot_t prot,
    vm_object *object, vm_pindex_t pindex, vm_size_t size, int flags);

// Stacks.
[[nodiscard]] int vm_map_stack(vm_map *map, vm_offset_t addrbos, vm_size_t max_ssize,
    vm_prot_t prot, vm_prot_t max, int cow);

// Fault-time lookup. On success the map (possibly changed to a submap)
// stays read-locked until vm_map_lookup_done().
[[nodiscard]] int vm_map_lookup(vm_map **var_map, vm_offset_t vaddr, vm_prot_t fault_typea,
    vm_map_entry **out_entry, vm_object **object, vm_pindex_t *pindex,
    vm_prot_t *out_prot, bool *wired);
[[nodiscard]] int vm_map_lookup_locked(vm_map **var_map, vm_offset_t vaddr,
    vm_prot_t fault_typea, vm_map_entry **out_entry, vm_object **object,
    vm_pindex_t *pindex, vm_prot_t *out_prot, bool *wired);
void vm_map_lookup_done(vm_map *map, vm_map_entry *entry);

// Debugger output of a map.
void vm_map_print(vm_map *map, bool full);
// Debugger "procvm": the address space of p (null: the current process).
void procvm(proc *p);

// A process's address space: its user map, its physical map and the
// segment sizes. Shared by vmspace_refs holders; exited users move to
// vmspace_exiting; destroyed when both reach 0.
struct vmspace {
	::kernel::vm_map vm_map;
	::kernel::pmap vm_pmap;
	void *vmspace_shm_state;	// System V shared-memory attachments
	int32_t vmspace_swap_rss;	// pages
	int32_t vmspace_text_pages;
	int32_t vmspace_data_pages;
	int32_t vmspace_stack_pages;
	vm_offset_t vmspace_text_addr;
	vm_offset_t vmspace_data_addr;
	vm_offset_t vmspace_stack_limit;	// lowest address the process stack may reach
	int vmspace_exiting;
	int vmspace_refs;
};

inline pmap *vmspace_pmap(vmspace *vm) { return &vm->vm_pmap; }

void vmspace_zinit(vmspace *vm);
void vmspace_zfini(vmspace *vm);
vmspace *vmspace_alloc(vm_offset_t min, vm_offset_t max);
void vmspace_free(vmspace *vm);
long vmspace_resident_count(vmspace *vm);
long vmspace_wired_count(vmspace *vm);
vmspace *vmspace_fork(vmspace *vm1);
void vm_map_copy_entry(vm_map *src_map, vm_map *dst_map, vm_map_entry *src_entry,
    vm_map_entry *dst_entry);
// Gives a copy-on-write entry an object of its own holding its range's
// pages, when its object may be split.
void vm_object_split(vm_map_entry *entry);
void vmspace_map_entry_forked(const vmspace *vm1, vmspace *vm2, vm_map_entry *entry);

// What a stack growth may use, read from the growing process.
struct vm_stack_limits {
	vm_size_t stack;	// soft stack limit, bytes
	vm_size_t vmem;		// soft address-space limit, bytes
	vm_prot_t stack_prot;	// protection of new stack pieces
	bool system;		// a system process: wirings are system wirings
};

// Grows the stack of vm towards addr (a fault at an unmapped address).
[[nodiscard]] int vm_map_growstack_vm(vmspace *vm, vm_offset_t addr,
    const vm_stack_limits &lim);
[[nodiscard]] int vm_map_growstack(proc *p, vm_offset_t addr);

} // namespace kernel
