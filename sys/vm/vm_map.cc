// Address maps: records, locking, the entry splay tree with its free-space
// bookkeeping, insertion, search, clipping, merging and deletion.

#include "vm/vm_map.h"

#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/vm_map_alloc.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_kern.h"
#include "vm/vm_pager.h"

namespace kernel {

// The swap pager is linked in later; until then no object has swap space.
[[gnu::weak]] void swap_pager_freespace(vm_object_t object, vm_pindex_t start,
    vm_size_t size);

// One mutex shared by all maps as the interlock between vm_map_unlock_and_wait() and
// vm_map_wakeup(), so no wake-up falls between a waiter's unlock and its sleep.
mtx map_sleep_mtx;
// While this is zero, vm_map_delete() takes Giant around pmap_remove() for maps that are not
// system maps.
int debug_mpsafevm = 1;

// Both locks are set up because system_map, which picks the one in use, is assigned separately
// from this set-up.
void
vm_map_zinit(vm_map *map)
{
	map->nentries = 0;
	map->size = 0;
	mtx_init(&map->system_mtx, "system map", nullptr, MTX_DEF | MTX_DUPOK);
	sx_init(&map->lock, "user map");
}

void
vm_map_zfini(vm_map *map)
{
	mtx_destroy(&map->system_mtx);
	sx_destroy(&map->lock);
}

void
vm_map_startup()
{
	mtx_init(&map_sleep_mtx, "vm map sleep mutex", nullptr, MTX_DEF);
	vm_map_alloc_startup();
}

// Resets the map to empty: the header linked to itself is the empty list and a null root the empty
// tree. The locks, nentries and size are left alone, and system_map becomes 0, so a system map
// must be marked after this call.
void
_vm_map_init(vm_map *map, vm_offset_t min, vm_offset_t max)
{
	map->header.next = map->header.prev = &map->header;
	map->header.left = map->header.right = nullptr;
	map->header.eflags = 0;
	map->needs_wakeup = 0;
	map->system_map = 0;
	map->flags = 0;
	map->header.start = min;
	map->header.end = max;
	map->root = nullptr;
	map->timestamp = 0;
}

void
vm_map_init(vm_map *map, vm_offset_t min, vm_offset_t max)
{
	_vm_map_init(map, min, max);
	vm_map_zinit(map);
}

vm_map *
vm_map_create(pmap *pmap, vm_offset_t min, vm_offset_t max)
{
	vm_map *map = vm_map_record_alloc();
	_vm_map_init(map, min, max);
	map->pmap = pmap;
	return map;
}

void
vm_map_destroy(vm_map *map)
{
	vm_map_record_free(map);
}

vm_map_entry *
vm_map_entry_create(vm_map *map)
{
	// The system_map flag selects the allocator's mode here and again in vm_map_entry_dispose(),
	// so it must not change while the map has entries.
	vm_map_entry *e = vm_map_entry_alloc(map->system_map != 0);
	if (e == nullptr)
		panic("vm_map_entry_create: kernel resources exhausted");
	return e;
}

void
vm_map_entry_dispose(vm_map *map, vm_map_entry *entry)
{
	vm_map_entry_free(map->system_map != 0, entry);
}

// --- locking ---------------------------------------------------------------

void
_vm_map_lock(vm_map *map, const char *file, int line)
{
	_vm_map_lock_read(map, file, line);	// read locks are exclusive too
	// The count tells a thread that dropped the lock whether others took it exclusively meanwhile;
	// vm_map_delete() depends on this. It is changed with the lock held, and plain read locks
	// leave it alone.
	map->timestamp++;
}

void
_vm_map_unlock(vm_map *map, const char *, int)
{
	// The same test chose the lock at acquisition, so system_map must keep its value while the map
	// is locked.
	if (map->system_map)
		mtx_unlock(&map->system_mtx);
	else
		sx_xunlock(&map->lock);
}

void
_vm_map_lock_read(vm_map *map, const char *, int)
{
	if (map->system_map)
		mtx_lock(&map->system_mtx);
	else
		sx_xlock(&map->lock);
}

void
_vm_map_unlock_read(vm_map *map, const char *file, int line)
{
	_vm_map_unlock(map, file, line);
}

int
_vm_map_trylock(vm_map *map, const char *file, int line)
{
	if (!_vm_map_trylock_read(map, file, line))
		return 0;
	map->timestamp++;
	return 1;
}

int
_vm_map_trylock_read(vm_map *map, const char *, int)
{
	return map->system_map ? mtx_trylock(&map->system_mtx) :
	    sx_try_xlock(&map->lock);
}

int
_vm_map_lock_upgrade(vm_map *map, const char *, int)
{
	// The read lock is already exclusive, so the upgrade has nothing to wait for: it counts as a
	// write lock and returns 0 for success.
	map->timestamp++;
	return 0;
}

void
_vm_map_lock_downgrade(vm_map *, const char *, int)
{
}

int
vm_map_unlock_and_wait(vm_map *map, bool)
{
	// The interlock is taken before the map is released. A thread that then changes the map must
	// get this mutex in vm_map_wakeup() first, which it can do once msleep() has queued us and let
	// go of it.
	mtx_lock(&map_sleep_mtx);
	vm_map_unlock(map);
	// PDROP leaves the interlock released on return, and the map is unlocked too, so the caller
	// must relock it and check its state again. The timeout of 0 means no time limit.
	return msleep(&map->root, &map_sleep_mtx, PDROP | PVM, "vmmaps", 0);
}

void
vm_map_wakeup(vm_map *map)
{
	// Taking the interlock orders this wake-up after any sleeper that
	// unlocked the map before us has gone to sleep.
	mtx_lock(&map_sleep_mtx);
	mtx_unlock(&map_sleep_mtx);
	wakeup(&map->root);
}

// --- splay tree --------------------------------------------------------------

static inline vm_size_t
subtree_max_free(const vm_map_entry *e)
{
	return e == nullptr ? 0 : e->max_free;
}

// Derives max_free from the entry's own gap and its two children, so the children must be correct
// first. With a gap of 0x1000 and child maxima of 0x3000 and 0x2000, the result is 0x3000.
static void
entry_set_max_free(vm_map_entry *e)
{
	vm_size_t m = e->free_after;
	if (subtree_max_free(e->left) > m)
		m = e->left->max_free;
	if (subtree_max_free(e->right) > m)
		m = e->right->max_free;
	e->max_free = m;
}

// Top-down splay. Nodes passed on the way down are kept on two lists
// threaded through the child pointer that the assembly will overwrite
// anyway; unwinding the lists bottom-up rebuilds the two halves and
// recomputes max_free of every node whose children changed.
vm_map_entry *
vm_map_entry_splay(vm_offset_t addr, vm_map_entry *root)
{
	// The entry holding addr becomes the root. If none does, the root is a direct neighbour of
	// addr, either the one below or the one above, so callers must test which side they got.
	if (root == nullptr)
		return nullptr;
	vm_map_entry *llist = nullptr, *rlist = nullptr, *y;
	for (;;) {
		if (addr < root->start) {
			y = root->left;
			if (y == nullptr)
				break;
			// Two steps in the same direction are done as a rotation first, which keeps the tree
			// from staying a long chain. The old root's children are final here, so its max_free
			// can be set at once.
			if (addr < y->start && y->left != nullptr) {
				// Rotate right.
				root->left = y->right;
				y->right = root;
				entry_set_max_free(root);
				root = y;
				y = root->left;
			}
			// root and its right subtree lie above addr. Its left pointer now links to the
			// previously passed node, and its max_free stays stale until the unwinding below.
			root->left = rlist;
			rlist = root;
			root = y;
		} else if (addr >= root->end) {
			y = root->right;
			if (y == nullptr)
				break;
			if (addr >= y->end && y->right != nullptr) {
				// Rotate left.
				root->right = y->left;
				y->left = root;
				entry_set_max_free(root);
				root = y;
				y = root->right;
			}
			root->right = llist;
			llist = root;
			root = y;
		} else
			break;
	}
	// The last node passed on the left is the deepest, so it adopts the final root's left subtree
	// and each earlier node adopts the result. Going in this order means every max_free is
	// computed from finished children.
	vm_map_entry *ltree = root->left;
	while (llist != nullptr) {
		y = llist->right;
		llist->right = ltree;
		entry_set_max_free(llist);
		ltree = llist;
		llist = y;
	}
	vm_map_entry *rtree = root->right;
	while (rlist != nullptr) {
		y = rlist->left;
		rlist->left = rtree;
		entry_set_max_free(rlist);
		rtree = rlist;
		rlist = y;
	}
	root->left = ltree;
	root->right = rtree;
	entry_set_max_free(root);
	return root;
}

// Free bytes after entry: up to the next entry or the end of the map.
static inline vm_size_t
entry_free_after(const vm_map *map, const vm_map_entry *entry)
{
	// For an entry ending at 0x3000 with the next one at 0x5000 this gives 0x2000. The last entry
	// is measured against the map's end, since the header's start is the map's lower bound.
	vm_offset_t limit = entry->next == &map->header ? map->header.end :
	    entry->next->start;
	return limit - entry->end;
}

// Makes entry the new root. after_where must be its direct predecessor in address order, or the
// header when entry comes first; start and end must be set beforehand because the gaps are
// computed from them.
void
vm_map_entry_link(vm_map *map, vm_map_entry *after_where, vm_map_entry *entry)
{
	map->nentries++;
	entry->prev = after_where;
	entry->next = after_where->next;
	entry->next->prev = entry;
	after_where->next = entry;

	// With the predecessor splayed to the root, its right subtree holds just the entries above the
	// new one, so the tree can be cut there. Its gap now ends at the new entry.
	if (after_where != &map->header) {
		if (after_where != map->root)
			map->root = vm_map_entry_splay(after_where->start, map->root);
		entry->right = after_where->right;
		entry->left = after_where;
		after_where->right = nullptr;
		after_where->free_after = entry->start - after_where->end;
		entry_set_max_free(after_where);
	} else {
		// No predecessor exists, so the whole old tree lies above. The gap between the map's start
		// and its first entry is not recorded in any free_after; vm_map_findspace() tests it
		// separately.
		entry->right = map->root;
		entry->left = nullptr;
	}
	entry->free_after = entry_free_after(map, entry);
	entry_set_max_free(entry);
	map->root = entry;
}

void
vm_map_entry_unlink(vm_map *map, vm_map_entry *entry)
{
	if (entry != map->root)
		map->root = vm_map_entry_splay(entry->start, map->root);
	vm_map_entry *root;
	if (entry->left == nullptr)
		root = entry->right;
	else {
		// The largest node on the left is the predecessor: its right
		// child is empty and it inherits the entry's free space.
		root = vm_map_entry_splay(entry->start, entry->left);
		root->right = entry->right;
		vm_offset_t limit = entry->next == &map->header ?
		    map->header.end : entry->next->start;
		root->free_after = limit - root->end;
		entry_set_max_free(root);
	}
	map->root = root;

	// The list is changed last because the gap computed above still needs entry->next. The entry
	// keeps its own fields, which callers read after unlinking.
	vm_map_entry *prev = entry->prev, *next = entry->next;
	next->prev = prev;
	prev->next = next;
	map->nentries--;
}

// Must follow a change to entry->end or to the start of the entry after it. Bringing the entry to
// the root first means no ancestor is left with an outdated max_free.
void
vm_map_entry_resize_free(vm_map *map, vm_map_entry *entry)
{
	if (entry != map->root)
		map->root = vm_map_entry_splay(entry->start, map->root);
	entry->free_after = entry_free_after(map, entry);
	entry_set_max_free(entry);
}

// On a hit *entry contains addr; on a miss it is the entry before addr, or the header if there is
// none. Insertion uses that as the link position. Even a lookup reshapes the tree, so it needs the
// exclusive lock.
bool
vm_map_lookup_entry(vm_map *map, vm_offset_t addr, vm_map_entry **entry)
{
	vm_map_entry *cur = map->root;
	if (cur == nullptr) {
		*entry = &map->header;
		return false;
	}
	cur = vm_map_entry_splay(addr, cur);
	map->root = cur;
	if (addr >= cur->start) {
		*entry = cur;
		return addr < cur->end;
	}
	*entry = cur->prev;
	return false;
}

// Returns 0 and the lowest fitting address at or above start. The range is not reserved, so the
// map must stay locked until the insertion.
int
vm_map_findspace(vm_map *map, vm_offset_t start, vm_size_t length, vm_offset_t *addr)
{
	if (start < map->header.start)
		start = map->header.start;
	// The first test catches wrap-around of the address type, which would otherwise slip past the
	// upper bound check.
	if (start + length < start || start + length > map->header.end)
		return 1;
	vm_offset_t st;
	if (map->root == nullptr) {
		st = start;
		goto found;
	}
	{
		vm_map_entry *root = vm_map_entry_splay(start, map->root);
		map->root = root;
		// The splay may have brought up the entry above start. If the request ends before that
		// entry, it fits in the gap in front of it, including the one before the first entry.
		if (root->start >= start + length) {
			st = start;
			goto found;
		}
		st = root->end > start ? root->end : start;
		// The sum is the end of the root's gap. With the root at [0x2000, 0x3000), free_after
		// 0x2000 and start 0x4000, st is 0x4000 and 0x1000 bytes remain.
		if (root->end + root->free_after - st >= length)
			goto found;
		vm_map_entry *e = root->right;
		if (e == nullptr || e->max_free < length)
			return 1;
		// Left subtrees are tried first, then the node, then the right, which yields the lowest
		// gap. The max_free test above guarantees a fit, so running off the tree means the
		// bookkeeping is broken.
		while (e != nullptr) {
			if (e->left != nullptr && e->left->max_free >= length)
				e = e->left;
			else if (e->free_after >= length) {
				st = e->end;
				goto found;
			} else
				e = e->right;
		}
		panic("vm_map_findspace: max_free corrupt");
	}
found:
	if (map == kernel_map) {
		// Kernel page tables must reach the end of the range before it is used, so they are
		// extended here when it passes kernel_vm_end.
		vm_offset_t end = round_page(st + length);
		if (end > kernel_vm_end)
			pmap_growkernel(end);
	}
	*addr = st;
	return 0;
}

// --- insertion ---------------------------------------------------------------

static u_int
cow_to_eflags(int cow)
{
	// The prefault flags have no entry flag; vm_map_insert_entry() acts on them itself.
	u_int f = 0;
	if (cow & MAP_COPY_ON_WRITE)
		f |= MAP_ENTRY_COW | MAP_ENTRY_NEEDS_COPY;
	if (cow & MAP_NOFAULT)
		f |= MAP_ENTRY_NOFAULT;
	if (cow & MAP_DISABLE_SYNCER)
		f |= MAP_ENTRY_NOSYNC;
	if (cow & MAP_DISABLE_COREDUMP)
		f |= MAP_ENTRY_NOCOREDUMP;
	if (cow & MAP_ENABLE_COREDUMP)
		f |= MAP_ENTRY_FORCECORE;
	if (cow & MAP_PHYS_CONTIG)
		f |= MAP_ENTRY_PHYS_CONTIG;
	if (cow & MAP_FAULT_IGNORE)
		f |= MAP_ENTRY_FAULT_IGNORE;
	return f;
}

int
vm_map_insert_entry(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot, vm_prot_t max, int cow,
    bool stack_piece)
{
	if (start < map->header.start || end > map->header.end || start >= end)
		return KERN_INVALID_ADDRESS;
	vm_map_entry *prev_entry;
	if (vm_map_lookup_entry(map, start, &prev_entry))
		return KERN_NO_SPACE;
	// The lookup showed just that start is free; the following entry must also begin at or after
	// end.
	if (prev_entry->next != &map->header && prev_entry->next->start < end)
		return KERN_NO_SPACE;

	u_int protoeflags = cow_to_eflags(cow);

	// A further mapping of a shared or shadowed object ends its one-mapping state.
	// vm_map_entry_delete() relies on that flag to drop pages while other references remain.
	if (object != nullptr) {
		VM_OBJECT_LOCK(object);
		if (object->ref_count > 1 || object->shadow_count != 0)
			vm_object_clear_flag(object, OBJ_ONEMAPPING);
		VM_OBJECT_UNLOCK(object);
	} else if (!stack_piece && prev_entry != &map->header &&
	    prev_entry->eflags == protoeflags && prev_entry->end == start &&
	    prev_entry->wired_count == 0 &&
	    (prev_entry->object.vm_object == nullptr ||
	    vm_object_coalesce(prev_entry->object.vm_object, prev_entry->offset,
	    prev_entry->end - prev_entry->start, end - prev_entry->end))) {
		// Equal attributes let the previous entry simply grow, with no new entry or reference.
		// Since this can close the gap to the next entry, a merge with that one is tried as well.
		if (prev_entry->inheritance == VM_INHERIT_DEFAULT &&
		    prev_entry->protection == prot &&
		    prev_entry->max_protection == max) {
			map->size += end - prev_entry->end;
			prev_entry->end = end;
			vm_map_entry_resize_free(map, prev_entry);
			vm_map_simplify_entry(map, prev_entry);
			return KERN_SUCCESS;
		}
		// The object grew over the new range: share it.
		object = prev_entry->object.vm_object;
		// The new entry continues where the previous one stops in the object: offset 0x1000 and a
		// length of 0x3000 give 0x4000. It holds its own reference, as each object entry does.
		offset = prev_entry->offset + (prev_entry->end - prev_entry->start);
		vm_object_reference(object);
	}

	vm_map_entry *e = vm_map_entry_create(map);
	e->start = start;
	e->end = end;
	e->eflags = protoeflags;
	e->object.vm_object = object;
	e->offset = offset;
	e->stack_grow_room = 0;
	e->inheritance = VM_INHERIT_DEFAULT;
	e->protection = prot;
	e->max_protection = max;
	e->wired_count = 0;
	e->last_read_index = 0;
	vm_map_entry_link(map, prev_entry, e);
	map->size += end - start;

	if (cow & (MAP_PREFAULT | MAP_PREFAULT_PARTIAL))
		vm_map_pmap_enter(map, start, prot, object, OFF_TO_IDX(offset),
		    end - start, cow & MAP_PREFAULT_PARTIAL);
	return KERN_SUCCESS;
}

int
vm_map_insert(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot, vm_prot_t max, int cow)
{
	return vm_map_insert_entry(map, object, offset, start, end, prot, max,
	    cow, false);
}

int
vm_map_find(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t *addr, vm_size_t length, bool find_space, vm_prot_t prot,
    vm_prot_t max, int cow)
{
	vm_offset_t start = *addr;
	vm_map_lock(map);
	if (find_space) {
		if (vm_map_findspace(map, start, length, addr)) {
			vm_map_unlock(map);
			return KERN_NO_SPACE;
		}
		// The search may have moved the address. A caller-chosen one skips the search, so the
		// wrap-around test below covers that case.
		start = *addr;
	}
	int result = start + length < start ? KERN_INVALID_ADDRESS :
	    vm_map_insert(map, object, offset, start, start + length, prot, max, cow);
	vm_map_unlock(map);
	return result;
}

// --- clipping and merging ----------------------------------------------------

// Copy-on-write and clipping need an object to split; a system map keeps
// object-less entries as they are.
static void
entry_give_object(vm_map *map, vm_map_entry *entry)
{
	// Giving the entry its object before the split lets both halves share one object; the offset
	// of 0 fits because the object spans exactly this entry.
	if (entry->object.vm_object != nullptr || map->system_map ||
	    (entry->eflags & MAP_ENTRY_IS_SUB_MAP))
		return;
	entry->object.vm_object = vm_object_allocate(OBJT_DEFAULT,
	    atop(entry->end - entry->start));
	entry->offset = 0;
}

static void
entry_copy_reference(vm_map_entry *copy)
{
	if (!(copy->eflags & MAP_ENTRY_IS_SUB_MAP) && copy->object.vm_object != nullptr)
		vm_object_reference(copy->object.vm_object);
}

// The new entry takes the front and the caller's pointer keeps the part from start on. Clipping
// [0x1000, 0x5000) with offset 0 at 0x3000 leaves entry at [0x3000, 0x5000) with offset 0x2000.
// start must lie strictly inside the entry.
void
_vm_map_clip_start(vm_map *map, vm_map_entry *entry, vm_offset_t start)
{
	// Merging may free the neighbouring entries, so pointers to them held across a clip can go
	// stale; entry itself survives.
	vm_map_simplify_entry(map, entry);
	entry_give_object(map, entry);
	vm_map_entry *n = vm_map_entry_create(map);
	*n = *entry;
	n->end = start;
	// The offset must be moved before start is overwritten, because the distance is taken from the
	// old start.
	entry->offset += start - entry->start;
	entry->start = start;
	vm_map_entry_link(map, entry->prev, n);
	entry_copy_reference(n);
}

// Here the caller's entry keeps the front and the new one takes the rest. Clipping [0x1000,
// 0x5000) with offset 0 at 0x2000 gives the new entry [0x2000, 0x5000) and offset 0x1000.
void
_vm_map_clip_end(vm_map *map, vm_map_entry *entry, vm_offset_t end)
{
	entry_give_object(map, entry);
	vm_map_entry *n = vm_map_entry_create(map);
	*n = *entry;
	n->start = entry->end = end;
	n->offset += end - entry->start;
	vm_map_entry_link(map, entry, n);
	entry_copy_reference(n);
}

// a directly followed by b, mapping one object continuously, alike in
// every attribute.
static bool
entries_mergeable(const vm_map_entry *a, const vm_map_entry *b)
{
	// Offsets matter only when there is an object; two entries without one merge whatever their
	// offsets are.
	return a->end == b->start &&
	    a->object.vm_object == b->object.vm_object &&
	    (a->object.vm_object == nullptr ||
	    a->offset + (a->end - a->start) == b->offset) &&
	    a->eflags == b->eflags && a->protection == b->protection &&
	    a->max_protection == b->max_protection &&
	    a->inheritance == b->inheritance &&
	    a->wired_count == b->wired_count;
}

void
vm_map_simplify_entry(vm_map *map, vm_map_entry *entry)
{
	// An entry in transition is being worked on by another thread, and a submap entry's union
	// holds a map rather than an object.
	if (entry->eflags & (MAP_ENTRY_IN_TRANSITION | MAP_ENTRY_IS_SUB_MAP))
		return;
	vm_map_entry *prev = entry->prev;
	if (prev != &map->header && entries_mergeable(prev, entry)) {
		vm_map_entry_unlink(map, prev);
		entry->start = prev->start;
		entry->offset = prev->offset;
		// Unlinking gave the gap up to the old start to the entry before prev. Now that start has
		// moved down, that gap must be measured again.
		if (entry->prev != &map->header)
			vm_map_entry_resize_free(map, entry->prev);
		// Both entries held a reference to the object and one entry remains, so one reference is
		// dropped.
		if (prev->object.vm_object != nullptr)
			vm_object_deallocate(prev->object.vm_object);
		vm_map_entry_dispose(map, prev);
	}
	vm_map_entry *next = entry->next;
	if (next != &map->header && entries_mergeable(entry, next)) {
		vm_map_entry_unlink(map, next);
		entry->end = next->end;
		vm_map_entry_resize_free(map, entry);
		if (next->object.vm_object != nullptr)
			vm_object_deallocate(next->object.vm_object);
		vm_map_entry_dispose(map, next);
	}
}

void
vm_map_range_clamp(const vm_map *map, vm_offset_t *start, vm_offset_t *end)
{
	if (*start < map->header.start)
		*start = map->header.start;
	if (*end > map->header.end)
		*end = map->header.end;
	// A range wholly above the map becomes empty: [0xa000, 0xb000) in a map ending at 0x9000 turns
	// into [0x9000, 0x9000).
	if (*start > *end)
		*start = *end;
}

int
vm_map_submap(vm_map *map, vm_offset_t start, vm_offset_t end, vm_map *submap)
{
	int result = KERN_INVALID_ARGUMENT;
	vm_map_lock(map);
	vm_map_range_clamp(map, &start, &end);
	vm_map_entry *entry;
	if (vm_map_lookup_entry(map, start, &entry))
		vm_map_clip_start(map, entry, start);
	else
		entry = entry->next;
	if (entry != &map->header) {
		vm_map_clip_end(map, entry, end);
		// Succeeds if one plain entry covers the exact range. Outside a system map, clipping gives
		// the entry an object, and this test then refuses it.
		if (entry->start == start && entry->end == end &&
		    !(entry->eflags & MAP_ENTRY_COW) &&
		    entry->object.vm_object == nullptr) {
			entry->object.sub_map = submap;
			entry->eflags |= MAP_ENTRY_IS_SUB_MAP;
			result = KERN_SUCCESS;
		}
	}
	vm_map_unlock(map);
	return result;
}

// --- deletion ----------------------------------------------------------------

void
vm_map_entry_delete(vm_map *map, vm_map_entry *entry)
{
	vm_map_entry_unlink(map, entry);
	vm_size_t size = entry->end - entry->start;
	map->size -= size;

	vm_object *object = entry->object.vm_object;
	if (!(entry->eflags & MAP_ENTRY_IS_SUB_MAP) && object != nullptr) {
		vm_pindex_t count = atop(size);
		vm_pindex_t offidx = OFF_TO_IDX(entry->offset);
		VM_OBJECT_LOCK(object);
		// Other references keep the object alive, so the pages of this range are released
		// explicitly. That is limited to singly mapped objects that may be split and the two
		// kernel objects, of default or swap type.
		if (object->ref_count != 1 &&
		    ((object->flags & (OBJ_NOSPLIT | OBJ_ONEMAPPING)) == OBJ_ONEMAPPING ||
		    object == kernel_object || object == kmem_object) &&
		    (object->type == OBJT_DEFAULT || object->type == OBJT_SWAP)) {
			vm_object_collapse(object);
			vm_object_page_remove(object, offidx, offidx + count, false);
			if (object->type == OBJT_SWAP && swap_pager_freespace != nullptr)
				swap_pager_freespace(object, offidx, count);
			// If the range reaches the object's end, the object shrinks: size 8 with pages 4 to 7
			// removed becomes size 4.
			if (offidx + count >= object->size && offidx < object->size)
				object->size = offidx;
		}
		VM_OBJECT_UNLOCK(object);
		vm_object_deallocate(object);
	}
	vm_map_entry_dispose(map, entry);
}

// Wirings other than the one a user request counts.
static inline int
entry_system_wirings(const vm_map_entry *e)
{
	// A wired_count of 2 with the user flag set leaves 1 system wiring.
	return e->wired_count - ((e->eflags & MAP_ENTRY_USER_WIRED) ? 1 : 0);
}

// The map must be locked on entry and is locked on return, but the lock may be dropped while
// waiting, so callers cannot assume the rest of the map is unchanged.
int
vm_map_delete(vm_map *map, vm_offset_t start, vm_offset_t end)
{
	vm_map_entry *entry;
	if (vm_map_lookup_entry(map, start, &entry))
		vm_map_clip_start(map, entry, start);
	else
		entry = entry->next;

	while (entry != &map->header && entry->start < end) {
		if ((entry->eflags & MAP_ENTRY_IN_TRANSITION) ||
		    (map->pmap != kernel_pmap && entry_system_wirings(entry) > 0)) {
			// The entry may be freed while the map is unlocked, so its address is saved to find
			// the place again.
			vm_offset_t saved_start = entry->start;
			entry->eflags |= MAP_ENTRY_NEEDS_WAKEUP;
			u_int last_timestamp = map->timestamp;
			(void)vm_map_unlock_and_wait(map, false);
			vm_map_lock(map);
			// Our own relock adds one: saved 7 and now 8 means nobody else locked the map
			// exclusively, and entry is still valid. With 9 it must be looked up afresh.
			if (last_timestamp + 1 != map->timestamp) {
				vm_map_entry *tmp;
				if (vm_map_lookup_entry(map, saved_start, &tmp)) {
					entry = tmp;
					vm_map_clip_start(map, entry, saved_start);
				} else
					entry = tmp->next;
			}
			continue;
		}
		vm_map_clip_end(map, entry, end);
		// Read after the clip, which may have inserted a new successor, and before the entry is
		// freed.
		vm_map_entry *next = entry->next;
		if (entry->wired_count != 0)
			vm_map_entry_unwire(map, entry);
		bool giant = !map->system_map && !debug_mpsafevm;
		if (giant)
			mtx_lock(&Giant);
		// The mappings go before the entry is deleted, because that can free the pages they point
		// to.
		pmap_remove(map->pmap, entry->start, entry->end);
		if (giant)
			mtx_unlock(&Giant);
		vm_map_entry_delete(map, entry);
		entry = next;
	}
	return KERN_SUCCESS;
}

int
vm_map_remove(vm_map *map, vm_offset_t start, vm_offset_t end)
{
	vm_map_lock(map);
	vm_map_range_clamp(map, &start, &end);
	int result = vm_map_delete(map, start, end);
	vm_map_unlock(map);
	return result;
}

bool
vm_map_check_protection(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_prot_t protection)
{
	vm_map_entry *entry;
	if (!vm_map_lookup_entry(map, start, &entry))
		return false;
	// Each pass requires the next entry to start where the last one ended, so a hole fails the
	// check, as does one entry lacking a requested permission. An empty range passes if start is
	// mapped.
	while (start < end) {
		if (entry == &map->header || start < entry->start)
			return false;
		if ((entry->protection & protection) != protection)
			return false;
		start = entry->end;
		entry = entry->next;
	}
	return true;
}

} // namespace kernel
