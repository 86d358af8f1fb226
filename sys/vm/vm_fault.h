#pragma once
// The page-fault handler and its helpers for wiring and fork.

#include "sys/proc.h"
#include "sys/types.h"
#include "sys/user_ptr.h"
#include "vm/vm.h"
#include "vm/vm_param.h"

namespace kernel {

// Fault flags.
enum : int {
	VM_FAULT_NORMAL = 0,
	VM_FAULT_CHANGE_WIRING = 1,	// system wiring or unwiring
	VM_FAULT_USER_WIRE = 2,		// user wiring
	VM_FAULT_WIRE_MASK = VM_FAULT_CHANGE_WIRING | VM_FAULT_USER_WIRE,
	VM_FAULT_DIRTY = 8,		// mark dirty, drop the swap copy
};

// Read-ahead and prefault limits.
constexpr int VM_FAULT_READ_AHEAD = 8;
constexpr int VM_FAULT_READ_BEHIND = 7;
constexpr int VM_FAULT_READ = VM_FAULT_READ_AHEAD + VM_FAULT_READ_BEHIND + 1;
constexpr int VM_FAULT_CACHE_BEHIND = VM_FAULT_READ_BEHIND * 4 + 4;	// 32 pages

// Resolves a fault at vaddr of map. Returns KERN_SUCCESS,
// KERN_INVALID_ADDRESS, KERN_PROTECTION_FAILURE or KERN_FAILURE.
[[nodiscard]] int vm_fault(vm_map *map, vm_offset_t vaddr, vm_prot_t fault_type,
    int fault_flags);
int vm_fault_quick(user_ptr<char> v, int prot);
[[nodiscard]] int vm_fault_wire(vm_map *map, vm_offset_t start, vm_offset_t end,
    bool user_wire, bool fictitious);
void vm_fault_unwire(vm_map *map, vm_offset_t start, vm_offset_t end, bool fictitious);
void vm_fault_copy_entry(vm_map *dst_map, vm_map *src_map, vm_map_entry *dst_entry,
    vm_map_entry *src_entry);
void vm_fault_prefault(pmap *pmap, vm_offset_t addra, vm_map_entry *entry);
int vm_fault_additional_pages(vm_page *m, int rbehind, int rahead,
    vm_page **marray, int *reqpage);

// Entry points of the trap handler: a fault on the kernel map and one on
// td's address space.
int vm_fault_kernel(vm_offset_t va, int prot);
int vm_fault_user(thread *td, vm_offset_t va, int prot);

} // namespace kernel
