#pragma once
// Basic types of the virtual-memory system, shared by every VM file and by
// the machine's physical-map layer.

#include "sys/types.h"

namespace kernel {

// Protections: a bit set.
using vm_prot_t = u_char;
enum : vm_prot_t {
	VM_PROT_NONE = 0x00,
	VM_PROT_READ = 0x01,
	VM_PROT_WRITE = 0x02,
	VM_PROT_EXECUTE = 0x04,
	VM_PROT_OVERRIDE_WRITE = 0x08,	// copy-on-write fault on a read-only entry
	VM_PROT_ALL = VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE,
};

// Inheritance of a map range by fork.
using vm_inherit_t = char;
enum : vm_inherit_t {
	VM_INHERIT_SHARE = 0,
	VM_INHERIT_COPY = 1,
	VM_INHERIT_NONE = 2,
	VM_INHERIT_DEFAULT = VM_INHERIT_COPY,
};

// Object types; also the index into the pager table.
using objtype_t = u_char;
enum : objtype_t {
	OBJT_DEFAULT = 0,
	OBJT_SWAP = 1,
	OBJT_VNODE = 2,
	OBJT_DEVICE = 3,
	OBJT_PHYS = 4,
	OBJT_DEAD = 5,
};

// Object sizes and page indexes are 64-bit page counts; object offsets are
// 64-bit byte counts.
using vm_pindex_t = uint64_t;
using vm_ooffset_t = uint64_t;

struct vm_page;
using vm_page_t = vm_page *;
struct vm_object;
using vm_object_t = vm_object *;
struct vm_map;
using vm_map_t = vm_map *;
struct vm_map_entry;
using vm_map_entry_t = vm_map_entry *;
struct vmspace;
struct pmap;
using pmap_t = pmap *;

} // namespace kernel
