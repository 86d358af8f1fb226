// Stacks that grow on demand: creation of a stack reservation and its
// growth when a fault lands in the reserve.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

// Maps only the first piece of a stack reservation, then extends it when a fault lands in the
// unmapped rest. The rest has no map entry: its size is held in stack_grow_room, and the grow
// flags on the edge entry say which way it lies. Growth reads both back, so creation must set them
// under the same lock as the insertion. Growth makes its decision under the read lock and upgrades
// to the write lock before it changes anything. KERN_SUCCESS from growth can also mean that there
// was nothing to grow.
int
vm_map_stack(vm_map *map, vm_offset_t addrbos, vm_size_t max_ssize,
    vm_prot_t prot, vm_prot_t max, int cow)
{
	int orient = cow & (MAP_STACK_GROWS_DOWN | MAP_STACK_GROWS_UP);
	cow &= ~orient;
	if (orient == 0)
		return KERN_INVALID_ARGUMENT;
	// The test for a sum below addrbos catches a reservation that wraps around the address space.
	if (addrbos < vm_map_min(map) || addrbos > vm_map_max(map) ||
	    addrbos + max_ssize < addrbos || addrbos + max_ssize > vm_map_max(map))
		return KERN_NO_SPACE;

	vm_size_t init_ssize = sgrowsiz < max_ssize ? sgrowsiz : max_ssize;
	vm_stack_limits lim = vm_proc_stack_limits(curthread ? curthread->td_proc : nullptr);

	vm_map_lock(map);
	vm_map_entry *prev_entry;
	// A lookup that misses leaves prev_entry at the entry before the gap, so the one after it must
	// start at or beyond the reserve's end. Only init_ssize counts against lim.vmem, because the
	// rest stays unmapped.
	if (vm_map_lookup_entry(map, addrbos, &prev_entry) ||
	    map->size + init_ssize > lim.vmem ||
	    (prev_entry->next != &map->header &&
	    prev_entry->next->start < addrbos + max_ssize)) {
		vm_map_unlock(map);
		return KERN_NO_SPACE;
	}

	vm_offset_t bot;
	// With addrbos 0x10000000, max_ssize 0x100000 and init_ssize 0x20000, a downward stack starts
	// at 0x100e0000, an upward one at 0x10000000 and a two-way one at 0x10070000.
	if (orient == (MAP_STACK_GROWS_DOWN | MAP_STACK_GROWS_UP))
		bot = round_page(addrbos + max_ssize / 2 - init_ssize / 2);
	else if (orient == MAP_STACK_GROWS_DOWN)
		bot = addrbos + max_ssize - init_ssize;
	else
		bot = addrbos;
	vm_offset_t top = bot + init_ssize;

	int rv = vm_map_insert_entry(map, nullptr, 0, bot, top, prot, max, cow, true);
	if (rv == KERN_SUCCESS) {
		// Splits the stack off if the insertion joined it to its neighbour; the room and flags set
		// below must belong to exactly this range.
		if (prev_entry != &map->header)
			vm_map_clip_end(map, prev_entry, bot);
		vm_map_entry *new_entry;
		if (!vm_map_lookup_entry(map, bot, &new_entry) ||
		    new_entry->start != bot || new_entry->end != top)
			panic("Bad entry start/end for new stack entry");
		new_entry->stack_grow_room = max_ssize - init_ssize;
		if (orient & MAP_STACK_GROWS_DOWN)
			new_entry->eflags |= MAP_ENTRY_GROWS_DOWN;
		if (orient & MAP_STACK_GROWS_UP)
			new_entry->eflags |= MAP_ENTRY_GROWS_UP;
	}
	vm_map_unlock(map);
	return rv;
}

int
vm_map_growstack(proc *p, vm_offset_t addr)
{
	// Without an address space there is no stack to grow; the fault
	// then fails as it would have.
	if (p == nullptr || p->p_vmspace == nullptr)
		return KERN_SUCCESS;
	return vm_map_growstack_vm(p->p_vmspace, addr, vm_proc_stack_limits(p));
}

int
vm_map_growstack_vm(vmspace *vm, vm_offset_t addr, const vm_stack_limits &lim)
{
	vm_map *map = &vm->vm_map;
	vm_map_entry *prev_entry, *next_entry, *stack_entry;
	vm_offset_t end;
	vm_size_t grow_amount, max_grow;
	bool down;
	int rv;

// A failed upgrade returns here without the lock, so all entries and sizes are looked up afresh.
Retry:
	vm_map_lock_read(map);
	if (vm_map_lookup_entry(map, addr, &prev_entry)) {
		vm_map_unlock_read(map);
		return KERN_SUCCESS;
	}
	next_entry = prev_entry->next;
	{
		bool up_ok = prev_entry != &map->header &&
		    (prev_entry->eflags & MAP_ENTRY_GROWS_UP);
		bool down_ok = next_entry != &map->header &&
		    (next_entry->eflags & MAP_ENTRY_GROWS_DOWN);
		// Between two stacks facing the same gap the nearer one grows, and a tie goes to the lower
		// one.
		if (up_ok && down_ok)
			stack_entry = addr - prev_entry->end <= next_entry->start - addr ?
			    prev_entry : next_entry;
		else if (up_ok)
			stack_entry = prev_entry;
		else if (down_ok)
			stack_entry = next_entry;
		else {
			vm_map_unlock_read(map);
			return KERN_SUCCESS;
		}
	}
	down = stack_entry == next_entry;
	if (down) {
		// The growth stops at the neighbouring entry, or at the reserve's own edge when there is
		// no neighbour.
		end = prev_entry != &map->header ? prev_entry->end :
		    stack_entry->start - stack_entry->stack_grow_room;
		grow_amount = round_page(stack_entry->start - addr);
		max_grow = stack_entry->start - end;
	} else {
		end = next_entry != &map->header ? next_entry->start :
		    stack_entry->end + stack_entry->stack_grow_room;
		// The byte at addr must itself be covered: a fault exactly at the old end gives 1, rounded
		// to one page, where a plain difference would give 0.
		grow_amount = round_page(addr + 1 - stack_entry->end);
		max_grow = end - stack_entry->end;
	}

	if (grow_amount > stack_entry->stack_grow_room) {
		vm_map_unlock_read(map);
		return KERN_NO_SPACE;
	}
	if (grow_amount > max_grow) {
		// Something was mapped inside the reserve: remember how far
		// the stack can still go.
		if (vm_map_lock_upgrade(map))
			goto Retry;
		stack_entry->stack_grow_room = max_grow;
		vm_map_unlock(map);
		return KERN_NO_SPACE;
	}

	{
		bool is_procstack = addr >= vm->vmspace_stack_limit;
		vm_size_t stack_bytes = ptoa(static_cast<vm_size_t>(vm->vmspace_stack_pages));
		// The bare need is tested before it is rounded up to sgrowsiz, so a fault fails here only
		// if even that need breaks the stack limit. The larger step is later trimmed to fit.
		if (is_procstack && stack_bytes + grow_amount > lim.stack) {
			vm_map_unlock_read(map);
			return KERN_NO_SPACE;
		}
		grow_amount = roundup(grow_amount, sgrowsiz);
		if (grow_amount > stack_entry->stack_grow_room)
			grow_amount = stack_entry->stack_grow_room;
		if (is_procstack && stack_bytes + grow_amount > lim.stack)
			grow_amount = lim.stack - stack_bytes;
		if (map->size + grow_amount > lim.vmem) {
			vm_map_unlock_read(map);
			return KERN_NO_SPACE;
		}
		if (vm_map_lock_upgrade(map))
			goto Retry;

		vm_offset_t wire_start, wire_end;
		if (down) {
			vm_offset_t nstart = stack_entry->start - grow_amount;
			// Rounding may have carried the step past the neighbour. Setting the room to max_grow
			// makes the subtraction below leave zero.
			if (nstart < end) {
				stack_entry->stack_grow_room = max_grow;
				nstart = end;
			}
			vm_offset_t sstart = stack_entry->start;
			rv = vm_map_insert_entry(map, nullptr, 0, nstart, sstart,
			    lim.stack_prot, VM_PROT_ALL, 0, true);
			if (rv == KERN_SUCCESS) {
				if (prev_entry != &map->header)
					vm_map_clip_end(map, prev_entry, nstart);
				vm_map_entry *new_entry;
				(void)vm_map_lookup_entry(map, nstart, &new_entry);
				// Downward growth adds a new entry, which takes over the remaining room and the
				// flag, so that the lowest piece is the one that grows next.
				new_entry->stack_grow_room = stack_entry->stack_grow_room -
				    (new_entry->end - new_entry->start);
				new_entry->eflags |= MAP_ENTRY_GROWS_DOWN;
				stack_entry->eflags &= ~MAP_ENTRY_GROWS_DOWN;
				grow_amount = sstart - nstart;
			}
			wire_start = nstart;
			wire_end = sstart;
		} else {
			vm_offset_t nend = stack_entry->end + grow_amount;
			if (nend > end) {
				stack_entry->stack_grow_room = max_grow;
				nend = end;
			}
			grow_amount = nend - stack_entry->end;
			vm_object *obj = stack_entry->object.vm_object;
			// Upward growth stretches the entry in place, which an existing object must be able to
			// follow.
			if (obj == nullptr || vm_object_coalesce(obj, stack_entry->offset,
			    stack_entry->end - stack_entry->start, grow_amount)) {
				wire_start = stack_entry->end;
				map->size += grow_amount;
				stack_entry->end = nend;
				stack_entry->stack_grow_room -= grow_amount;
				vm_map_entry_resize_free(map, stack_entry);
				if (next_entry != &map->header)
					vm_map_clip_start(map, next_entry, nend);
				rv = KERN_SUCCESS;
			} else {
				wire_start = nend;
				rv = KERN_FAILURE;
			}
			wire_end = nend;
		}
		if (rv == KERN_SUCCESS && is_procstack)
			vm->vmspace_stack_pages += static_cast<int32_t>(atop(round_page(grow_amount)));
		// The flag is read under the lock but the wiring waits until it is released. A wiring
		// failure does not undo the growth.
		bool wire = rv == KERN_SUCCESS && (map->flags & MAP_WIREFUTURE);
		vm_map_unlock(map);
		if (wire)
			(void)vm_map_wire(map, wire_start, wire_end,
			    lim.system ? VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_NOHOLES :
			    VM_MAP_WIRE_USER | VM_MAP_WIRE_NOHOLES);
	}
	return rv;
}

} // namespace kernel
