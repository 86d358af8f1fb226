// VM objects: allocation, the global list, reference counting, shadows,
// the collapse of shadow chains, splitting, removal of pages, coalescing
// and termination.

#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// The swap pager and the vnode layer are not linked in yet; where they are
// missing an object of theirs has nothing to move or release.
[[gnu::weak]] void swap_pager_copy(vm_object_t srcobject, vm_object_t dstobject,
    vm_pindex_t offset, int destroysource);
[[gnu::weak]] void swap_pager_freespace(vm_object_t object, vm_pindex_t start,
    vm_size_t size);
[[gnu::weak]] void vref(vnode *vp);
[[gnu::weak]] void vrele(vnode *vp);
[[gnu::weak]] void vm_object_vnode_clear_text(vnode *vp);
[[gnu::weak]] int vm_object_vnode_invalbuf(vnode *vp);

vm_object_list_t vm_object_list;
mtx vm_object_list_mtx;
vm_object kernel_object_store;
vm_object kmem_object_store;
long object_collapses;
long object_bypasses;
int next_index;
int msync_flush_flags = 0x1 | 0x2;
int old_msync;

SYSCTL_INT(_vm, OID_AUTO, msync_flush_flags, CTLFLAG_RW, &msync_flush_flags, 0, "");
SYSCTL_INT(_vm, OID_AUTO, old_msync, CTLFLAG_RW, &old_msync, 0,
    "Use old (insecure) msync behavior");

// Object records come from a zone whose items keep their mutex from one
// use to the next (vm_object_zinit) and are never given back.
uma_zone_t obj_zone;

namespace {
constexpr int OBJ_PREALLOC = 256;

vm_object *
obj_zone_alloc()
{
	return static_cast<vm_object *>(uma_zalloc(obj_zone, M_WAITOK));
}

void
obj_zone_free(vm_object *o)
{
	uma_zfree(obj_zone, o);
}

// The object's mutex must be held; wakes who waits for paging to end.
void
pip_wakeup_locked(vm_object_t object)
{
	if (object->paging_in_progress == 0 && (object->flags & OBJ_PIPWNT)) {
		vm_object_clear_flag(object, OBJ_PIPWNT);
		wakeup(object);
	}
}

bool
anonymous(const vm_object *o)
{
	return o->handle == nullptr && (o->type == OBJT_DEFAULT || o->type == OBJT_SWAP);
}

} // namespace

int
vm_object_zinit(void *mem, int, int)
{
	auto *object = static_cast<vm_object *>(mem);
	bzero(&object->mtx, sizeof(object->mtx));
	mtx_init(&object->mtx, "vm object", "standard object", MTX_DEF | MTX_DUPOK);
	object->paging_in_progress = 0;
	object->resident_page_count = 0;
	object->shadow_count = 0;
	return 0;
}

void
_vm_object_allocate(objtype_t type, vm_pindex_t size, vm_object_t object)
{
	object->page_list.init();
	object->shadow_head.init();
	object->root = nullptr;
	object->type = type;
	object->size = size;
	object->generation = 1;
	object->ref_count = 1;
	object->flags = 0;
	if (type == OBJT_DEFAULT || type == OBJT_SWAP)
		object->flags = OBJ_ONEMAPPING;
	object->color_base = static_cast<uint16_t>(next_index);
	vm_pindex_t incr = size < 19 ? size : 19;
	next_index = static_cast<int>((object->color_base + incr) & PQ_L2_MASK);
	object->handle = nullptr;
	object->backing_object = nullptr;
	object->backing_object_offset = 0;
	bzero(&object->pager_private, sizeof(object->pager_private));

	mtx_guard g(&vm_object_list_mtx);
	vm_object_list.insert_tail(object);
}

void
vm_object_init()
{
	vm_object_list.init();
	mtx_init(&vm_object_list_mtx, "vm object_list", nullptr, MTX_DEF);

	mtx_init(&kernel_object->mtx, "vm object", "kernel object", MTX_DEF);
	_vm_object_allocate(OBJT_DEFAULT, VM_KERNEL_RANGE_PAGES, kernel_object);
	mtx_init(&kmem_object->mtx, "vm object", "kmem object", MTX_DEF);
	_vm_object_allocate(OBJT_DEFAULT, VM_KERNEL_RANGE_PAGES, kmem_object);

	if (obj_zone == nullptr) {	// the zone outlives a restart of the VM core
		obj_zone = uma_zcreate("VM OBJECT", int(sizeof(vm_object)), nullptr, nullptr,
		    vm_object_zinit, nullptr, UMA_ALIGN_PTR, UMA_ZONE_VM | UMA_ZONE_NOFREE);
		uma_prealloc(obj_zone, OBJ_PREALLOC);
	}
}

vm_object_t
vm_object_allocate(objtype_t type, vm_pindex_t size)
{
	vm_object_t object = obj_zone_alloc();
	_vm_object_allocate(type, size, object);
	return object;
}

void
vm_object_clear_flag(vm_object_t object, uint16_t bits)
{
	object->flags &= ~bits;
}

void
vm_object_pip_add(vm_object_t object, short n)
{
	object->paging_in_progress = static_cast<uint16_t>(object->paging_in_progress + n);
}

void
vm_object_pip_subtract(vm_object_t object, short n)
{
	object->paging_in_progress = static_cast<uint16_t>(object->paging_in_progress - n);
}

void
vm_object_pip_wakeup(vm_object_t object)
{
	object->paging_in_progress--;
	pip_wakeup_locked(object);
}

void
vm_object_pip_wakeupn(vm_object_t object, short n)
{
	if (n != 0)
		vm_object_pip_subtract(object, n);
	pip_wakeup_locked(object);
}

void
vm_object_pip_wait(vm_object_t object, const char *waitid)
{
	while (object->paging_in_progress) {
		object->flags |= OBJ_PIPWNT;
		(void)msleep(object, &object->mtx, PVM, waitid, 0);
	}
}

void
vm_object_set_writeable_dirty(vm_object_t object)
{
	if ((object->flags & (OBJ_MIGHTBEDIRTY | OBJ_WRITEABLE)) ==
	    (OBJ_MIGHTBEDIRTY | OBJ_WRITEABLE))
		return;
	vm_object_set_flag(object, OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);
}

void
vm_object_reference_locked(vm_object_t object)
{
	object->ref_count++;
	if (object->type == OBJT_VNODE && vref != nullptr)
		vref(static_cast<vnode *>(object->handle));
}

void
vm_object_reference(vm_object_t object)
{
	if (object == nullptr)
		return;
	VM_OBJECT_LOCK(object);
	object->ref_count++;
	bool vnode_ref = object->type == OBJT_VNODE;
	void *vp = object->handle;
	VM_OBJECT_UNLOCK(object);
	if (vnode_ref && vref != nullptr) {
		mtx_guard g(&Giant);
		vref(static_cast<vnode *>(vp));
	}
}

void
vm_object_vndeallocate(vm_object_t object)
{
	auto *vp = static_cast<vnode *>(object->handle);
	object->ref_count--;
	if (object->ref_count == 0 && vm_object_vnode_clear_text != nullptr)
		vm_object_vnode_clear_text(vp);
	VM_OBJECT_UNLOCK(object);
	if (vrele != nullptr)
		vrele(vp);
}

void
vm_object_deallocate(vm_object_t object)
{
	while (object != nullptr) {
		if (object->type == OBJT_VNODE) {
			mtx_guard g(&Giant);
			VM_OBJECT_LOCK(object);
			vm_object_vndeallocate(object);
			return;
		}

		VM_OBJECT_LOCK(object);
		object->ref_count--;
		if (object->ref_count > 1) {
			VM_OBJECT_UNLOCK(object);
			return;
		}
		if (object->ref_count == 1) {
			if (object->shadow_count == 0) {
				vm_object_set_flag(object, OBJ_ONEMAPPING);
				VM_OBJECT_UNLOCK(object);
				return;
			}
			if (object->shadow_count != 1 || !anonymous(object)) {
				VM_OBJECT_UNLOCK(object);
				return;
			}
			// One shadow holds the last reference: fold this object
			// into it.
			vm_object_t robject = object->shadow_head.first();
			if (!VM_OBJECT_TRYLOCK(robject)) {
				// The shadow is locked before us in the lock
				// order: back off and start over.
				object->ref_count++;
				VM_OBJECT_UNLOCK(object);
				(void)tsleep(&proc0, PVM, "vmo_de", 1);
				continue;
			}
			if ((robject->flags & OBJ_DEAD) || !anonymous(robject)) {
				VM_OBJECT_UNLOCK(robject);
				VM_OBJECT_UNLOCK(object);
				return;
			}
			robject->ref_count++;
			for (;;) {
				if (robject->paging_in_progress) {
					VM_OBJECT_UNLOCK(object);
					vm_object_pip_wait(robject, "objde1");
					VM_OBJECT_LOCK(object);
				} else if (object->paging_in_progress) {
					VM_OBJECT_UNLOCK(robject);
					object->flags |= OBJ_PIPWNT;
					(void)msleep(object, &object->mtx, PDROP | PVM, "objde2", 0);
					VM_OBJECT_LOCK(robject);
					VM_OBJECT_LOCK(object);
				} else {
					break;
				}
			}
			VM_OBJECT_UNLOCK(object);
			if (robject->ref_count == 1) {
				robject->ref_count--;
				object = robject;
			} else {
				object = robject;
				vm_object_collapse(object);
				VM_OBJECT_UNLOCK(object);
				continue;
			}
		}

		// No reference left (object locked): detach and terminate.
		vm_object_t temp = object->backing_object;
		if (temp != nullptr) {
			VM_OBJECT_LOCK(temp);
			decltype(temp->shadow_head)::remove(object);
			temp->shadow_count--;
			temp->generation++;
			VM_OBJECT_UNLOCK(temp);
			object->backing_object = nullptr;
		}
		if ((object->flags & OBJ_DEAD) == 0)
			vm_object_terminate(object);
		else
			VM_OBJECT_UNLOCK(object);
		object = temp;
	}
}

void
vm_object_terminate(vm_object_t object)
{
	vm_object_set_flag(object, OBJ_DEAD);
	vm_object_pip_wait(object, "objtrm");

	if (object->type == OBJT_VNODE) {
		vm_object_page_clean(object, 0, 0, OBJPC_SYNC);
		VM_OBJECT_UNLOCK(object);
		if (vm_object_vnode_invalbuf != nullptr)
			(void)vm_object_vnode_invalbuf(static_cast<vnode *>(object->handle));
		VM_OBJECT_LOCK(object);
	}

	mtx_lock(&vm_page_queue_mtx);
	vm_page_t p;
	while ((p = object->page_list.first()) != nullptr) {
		KASSERT(!p->busy && (p->flags & PG_BUSY) == 0,
		    ("vm_object_terminate: freeing busy page %p", p));
		if (p->wire_count == 0) {
			vm_page_busy(p);
			vm_page_free(p);
			cnt.v_pfree++;
		} else {
			vm_page_busy(p);
			vm_page_remove(p);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);

	vm_pager_deallocate(object);
	VM_OBJECT_UNLOCK(object);

	{
		mtx_guard g(&vm_object_list_mtx);
		vm_object_list.remove(object);
	}
	obj_zone_free(object);
}

void
vm_object_shadow(vm_object_t *object, vm_ooffset_t *offset, vm_pindex_t length)
{
	vm_object_t source = *object;

	// An unshared anonymous object needs no shadow: it can be written in
	// place.
	if (source != nullptr && source->ref_count == 1 && anonymous(source))
		return;

	vm_object_t result = vm_object_allocate(OBJT_DEFAULT, length);
	result->backing_object = source;
	if (source != nullptr) {
		VM_OBJECT_LOCK(source);
		source->shadow_head.insert_head(result);
		source->shadow_count++;
		source->generation++;
		vm_pindex_t c = length > source->size ? length : source->size;
		if (c > 19 || source->generation > 1)
			c = 19;
		result->color_base = static_cast<uint16_t>(
		    (source->color_base + c * static_cast<vm_pindex_t>(source->generation)) &
		    PQ_L2_MASK);
		next_index = (result->color_base + 19) & PQ_L2_MASK;
		if (source->flags & OBJ_NEEDGIANT)
			result->flags |= OBJ_NEEDGIANT;
		VM_OBJECT_UNLOCK(source);
	}
	result->backing_object_offset = *offset;
	*offset = 0;
	*object = result;
}

vm_object_t
vm_object_split_range(vm_object_t orig, vm_ooffset_t offset, vm_pindex_t size)
{
	if (orig == nullptr)
		return nullptr;
	if (orig->type != OBJT_DEFAULT && orig->type != OBJT_SWAP)
		return nullptr;
	if (orig->ref_count <= 1)
		return nullptr;
	VM_OBJECT_UNLOCK(orig);

	vm_pindex_t offidxstart = OFF_TO_IDX(offset);
	vm_object_t new_object = vm_object_allocate(OBJT_DEFAULT, size);
	VM_OBJECT_LOCK(new_object);
	VM_OBJECT_LOCK(orig);
	vm_object_t source = orig->backing_object;
	if (source != nullptr) {
		VM_OBJECT_LOCK(source);
		source->shadow_head.insert_head(new_object);
		source->shadow_count++;
		source->generation++;
		vm_object_reference_locked(source);	// for new_object
		vm_object_clear_flag(source, OBJ_ONEMAPPING);
		VM_OBJECT_UNLOCK(source);
		new_object->backing_object_offset =
		    orig->backing_object_offset + IDX_TO_OFF(offidxstart);
		new_object->backing_object = source;
	}
	if (orig->flags & OBJ_NEEDGIANT)
		new_object->flags |= OBJ_NEEDGIANT;

	for (vm_pindex_t idx = 0; idx < size; idx++) {
		vm_page_t m;
	retry:
		m = vm_page_lookup(orig, offidxstart + idx);
		if (m == nullptr)
			continue;
		mtx_lock(&vm_page_queue_mtx);
		if ((m->flags & PG_BUSY) || m->busy) {
			vm_page_flag_set(m, PG_WANTED | PG_REFERENCED);
			mtx_unlock(&vm_page_queue_mtx);
			VM_OBJECT_UNLOCK(new_object);
			(void)msleep(m, &orig->mtx, PDROP | PVM, "spltwt", 0);
			VM_OBJECT_LOCK(new_object);
			VM_OBJECT_LOCK(orig);
			goto retry;
		}
		vm_page_rename(m, new_object, idx);
		vm_page_busy(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	if (orig->type == OBJT_SWAP && swap_pager_copy != nullptr)
		swap_pager_copy(orig, new_object, offidxstart, 0);
	for (vm_page_t m = new_object->page_list.first(); m != nullptr;
	    m = decltype(new_object->page_list)::next(m))
		vm_page_wakeup(m);
	VM_OBJECT_UNLOCK(orig);
	VM_OBJECT_UNLOCK(new_object);
	vm_object_deallocate(orig);
	VM_OBJECT_LOCK(new_object);
	return new_object;
}

namespace {

// Frees a page that no object needs any more (queues locked); a wired one
// only leaves its object. Its mappings go first: a read fault may have
// mapped a backing object's page into the address space in front.
void
discard_page(vm_page_t p)
{
	pmap_remove_all(p);
	if (p->wire_count == 0)
		vm_page_free(p);
	else
		vm_page_remove(p);
}

// Walks the backing object's pages for a collapse or a bypass test (both
// objects locked). Returns 0 when a test fails, else 1.
int
vm_object_backing_scan(vm_object_t object, int op)
{
	vm_object_t backing_object = object->backing_object;
	vm_pindex_t backing_offset_index = OFF_TO_IDX(object->backing_object_offset);

	if ((op & OBSC_TEST_ALL_SHADOWED) && backing_object->type != OBJT_DEFAULT)
		return 0;
	if (op & OBSC_COLLAPSE_WAIT)
		vm_object_set_flag(backing_object, OBJ_DEAD);

	vm_page_t p = backing_object->page_list.first();
	while (p != nullptr) {
		vm_page_t next = decltype(backing_object->page_list)::next(p);
		vm_pindex_t new_pindex = p->pindex - backing_offset_index;
		bool outside = p->pindex < backing_offset_index || new_pindex >= object->size;

		if (op & OBSC_TEST_ALL_SHADOWED) {
			if (outside) {
				p = next;
				continue;
			}
			vm_page_t pp = vm_page_lookup(object, new_pindex);
			if ((pp == nullptr || pp->valid == 0) &&
			    !vm_pager_has_page(object, new_pindex, nullptr, nullptr))
				return 0;
		}
		if (op & (OBSC_COLLAPSE_WAIT | OBSC_COLLAPSE_NOWAIT)) {
			if (op & OBSC_COLLAPSE_NOWAIT) {
				if ((p->flags & PG_BUSY) || p->valid == 0 || p->busy) {
					p = next;
					continue;
				}
			} else if ((p->flags & PG_BUSY) || p->busy) {
				VM_OBJECT_UNLOCK(object);
				vm_page_flag_set(p, PG_WANTED);
				(void)msleep(p, &backing_object->mtx, PDROP | PVM, "vmocol", 0);
				VM_OBJECT_LOCK(object);
				VM_OBJECT_LOCK(backing_object);
				p = backing_object->page_list.first();
				continue;
			}
			if (backing_object->type == OBJT_SWAP && swap_pager_freespace != nullptr)
				swap_pager_freespace(backing_object, p->pindex, 1);
			mtx_lock(&vm_page_queue_mtx);
			if (outside || vm_page_lookup(object, new_pindex) != nullptr ||
			    vm_pager_has_page(object, new_pindex, nullptr, nullptr))
				discard_page(p);
			else
				vm_page_rename(p, object, new_pindex);
			mtx_unlock(&vm_page_queue_mtx);
		}
		p = next;
	}
	return 1;
}

void
vm_object_qcollapse(vm_object_t object)
{
	vm_object_t backing_object = object->backing_object;
	if (backing_object->ref_count != 1)
		return;
	(void)vm_object_backing_scan(object, OBSC_COLLAPSE_NOWAIT);
}

} // namespace

void
vm_object_collapse(vm_object_t object)
{
	for (;;) {
		vm_object_t backing_object = object->backing_object;
		if (backing_object == nullptr)
			break;
		VM_OBJECT_LOCK(backing_object);
		if (!anonymous(backing_object) || (backing_object->flags & OBJ_DEAD) ||
		    !anonymous(object) || (object->flags & OBJ_DEAD)) {
			VM_OBJECT_UNLOCK(backing_object);
			break;
		}
		if (object->paging_in_progress != 0 || backing_object->paging_in_progress != 0) {
			vm_object_qcollapse(object);
			VM_OBJECT_UNLOCK(backing_object);
			break;
		}

		if (backing_object->ref_count == 1) {
			// Only this object uses its backing object: take over
			// its pages and its place in the chain.
			(void)vm_object_backing_scan(object, OBSC_COLLAPSE_WAIT);
			if (backing_object->type == OBJT_SWAP && swap_pager_copy != nullptr)
				swap_pager_copy(backing_object, object,
				    OFF_TO_IDX(object->backing_object_offset), 1);

			decltype(backing_object->shadow_head)::remove(object);
			backing_object->shadow_count--;
			backing_object->generation++;
			vm_object_t bbobj = backing_object->backing_object;
			if (bbobj != nullptr) {
				VM_OBJECT_LOCK(bbobj);
				decltype(bbobj->shadow_head)::remove(backing_object);
				bbobj->shadow_head.insert_head(object);
				bbobj->generation++;
				VM_OBJECT_UNLOCK(bbobj);
			}
			object->backing_object = bbobj;
			object->backing_object_offset += backing_object->backing_object_offset;
			VM_OBJECT_UNLOCK(backing_object);

			{
				mtx_guard g(&vm_object_list_mtx);
				vm_object_list.remove(backing_object);
			}
			obj_zone_free(backing_object);
			object_collapses++;
		} else {
			// Bypass: allowed only when this object shadows every
			// page of the backing object in its range.
			if (object->resident_page_count != static_cast<int64_t>(object->size) &&
			    vm_object_backing_scan(object, OBSC_TEST_ALL_SHADOWED) == 0) {
				VM_OBJECT_UNLOCK(backing_object);
				break;
			}
			decltype(backing_object->shadow_head)::remove(object);
			backing_object->shadow_count--;
			backing_object->generation++;
			vm_object_t new_backing_object = backing_object->backing_object;
			object->backing_object = new_backing_object;
			if (new_backing_object != nullptr) {
				VM_OBJECT_LOCK(new_backing_object);
				new_backing_object->shadow_head.insert_head(object);
				new_backing_object->shadow_count++;
				new_backing_object->generation++;
				vm_object_reference_locked(new_backing_object);
				VM_OBJECT_UNLOCK(new_backing_object);
				object->backing_object_offset += backing_object->backing_object_offset;
			}
			// Its count was at least 2: it does not vanish here.
			backing_object->ref_count--;
			VM_OBJECT_UNLOCK(backing_object);
			object_bypasses++;
		}
	}
}

void
vm_object_page_remove(vm_object_t object, vm_pindex_t start, vm_pindex_t end,
    bool clean_pages_only)
{
	if (object->resident_page_count == 0)
		return;
	bool all = end == 0;
	vm_object_pip_add(object, 1);
again:
	mtx_lock(&vm_page_queue_mtx);
	vm_page_t p = object->page_list.first();
	if (p != nullptr && p->pindex < start) {
		p = vm_page_splay(start, object->root);
		object->root = p;
		if (p->pindex < start)
			p = decltype(object->page_list)::next(p);
	}
	for (vm_page_t next; p != nullptr && (all || p->pindex < end); p = next) {
		next = decltype(object->page_list)::next(p);
		if (p->wire_count != 0) {
			pmap_remove_all(p);
			if (!clean_pages_only)
				p->valid = 0;
			continue;
		}
		if (vm_page_sleep_if_busy(p, 1, "vmopar"))
			goto again;
		if (clean_pages_only && p->valid) {
			pmap_page_protect(p, VM_PROT_READ | VM_PROT_EXECUTE);
			// What was written through a mapping counts as dirty.
			vm_page_test_dirty(p);
			if (p->valid & p->dirty)
				continue;
		}
		vm_page_busy(p);
		pmap_remove_all(p);
		vm_page_free(p);
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_pip_wakeup(object);
}

bool
vm_object_coalesce(vm_object_t prev_object, vm_ooffset_t prev_offset,
    vm_size_t prev_size, vm_size_t next_size)
{
	if (prev_object == nullptr)
		return true;
	VM_OBJECT_LOCK(prev_object);
	if (prev_object->type != OBJT_DEFAULT && prev_object->type != OBJT_SWAP) {
		VM_OBJECT_UNLOCK(prev_object);
		return false;
	}
	vm_object_collapse(prev_object);
	if (prev_object->backing_object != nullptr) {
		VM_OBJECT_UNLOCK(prev_object);
		return false;
	}
	vm_pindex_t prev_pages = prev_size >> PAGE_SHIFT;
	vm_pindex_t next_pages = next_size >> PAGE_SHIFT;
	vm_pindex_t next_pindex = OFF_TO_IDX(prev_offset) + prev_pages;
	if (prev_object->ref_count > 1 && prev_object->size != next_pindex) {
		VM_OBJECT_UNLOCK(prev_object);
		return false;
	}
	// Pages and swap left from an earlier use of the range go.
	if (next_pindex < prev_object->size) {
		if (prev_object->type == OBJT_SWAP && swap_pager_freespace != nullptr)
			swap_pager_freespace(prev_object, next_pindex,
			    static_cast<vm_size_t>(next_pages));
		vm_object_page_remove(prev_object, next_pindex, next_pindex + next_pages, false);
	}
	if (next_pindex + next_pages > prev_object->size)
		prev_object->size = next_pindex + next_pages;
	VM_OBJECT_UNLOCK(prev_object);
	return true;
}

} // namespace kernel
