#pragma once
// Machine-independent VM parameters and results, and the address layout of
// this machine's 32-bit space.

#include "sys/param.h"
#include "vm/vm.h"

namespace kernel {

// VM results.
enum : int {
	KERN_SUCCESS = 0,
	KERN_INVALID_ADDRESS = 1,
	KERN_PROTECTION_FAILURE = 2,
	KERN_NO_SPACE = 3,
	KERN_INVALID_ARGUMENT = 4,
	KERN_FAILURE = 5,
};

// Address layout. User space ends where the recursive page-table view
// starts; the kernel's range runs from the alternate view to the top.
constexpr vm_offset_t VM_MIN_ADDRESS = 0;
constexpr vm_offset_t VM_MAXUSER_ADDRESS = 0xbfc00000u;
constexpr vm_offset_t VM_MIN_KERNEL_ADDRESS = 0xbfeff000u;
constexpr vm_offset_t VM_MAX_KERNEL_ADDRESS = 0xfffff000u;

// Pages of the kernel's virtual range: the size of the two static kernel
// objects.
constexpr vm_pindex_t VM_KERNEL_RANGE_PAGES =
    (VM_MAX_KERNEL_ADDRESS - VM_MIN_KERNEL_ADDRESS) >> PAGE_SHIFT;
static_assert(VM_KERNEL_RANGE_PAGES == 262400);

// Byte offsets within objects and page indexes.
constexpr vm_pindex_t OFF_TO_IDX(vm_ooffset_t off) { return off >> PAGE_SHIFT; }
constexpr vm_ooffset_t IDX_TO_OFF(vm_pindex_t idx) { return idx << PAGE_SHIFT; }

// Largest single physical I/O: the size of one physical buffer's window.
constexpr vm_size_t MAXPHYS = 128 * 1024;

} // namespace kernel
