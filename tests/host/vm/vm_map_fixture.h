#pragma once
// Address maps over the host page array and the recording pmap: a user
// address space per test, a kernel map on demand, and a checker of every
// structural invariant of a map (list order, splay tree contents, free
// space bookkeeping, counts).

#include <gtest/gtest.h>
#include <functional>
#include <vector>

#include "vm_page_fixture.h"
#include "vm/vm_extern.h"
#include "vm/vm_fault.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"

namespace kernel {

// What a test compares of an entry.
struct entry_view {
	vm_offset_t start, end;
	vm_prot_t prot, max;
	vm_inherit_t inh;
	u_int eflags;
	int wired;
	vm_object *obj;
	bool operator==(const entry_view &) const = default;
};

inline std::vector<entry_view>
map_entries(vm_map *map)
{
	std::vector<entry_view> v;
	for (vm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		v.push_back({e->start, e->end, e->protection, e->max_protection,
		    e->inheritance, e->eflags, e->wired_count,
		    (e->eflags & MAP_ENTRY_IS_SUB_MAP) ? nullptr : e->object.vm_object});
	return v;
}

// Walks the tree in order; returns the node count, checks max_free.
inline int
tree_walk(vm_map_entry *n, std::vector<vm_map_entry *> &order)
{
	if (n == nullptr)
		return 0;
	int c = tree_walk(n->left, order);
	order.push_back(n);
	c += 1 + tree_walk(n->right, order);
	vm_size_t m = n->free_after;
	if (n->left && n->left->max_free > m)
		m = n->left->max_free;
	if (n->right && n->right->max_free > m)
		m = n->right->max_free;
	EXPECT_EQ(n->max_free, m) << "max_free of entry at " << std::hex << n->start;
	return c;
}

inline void
check_map(vm_map *map)
{
	std::vector<vm_map_entry *> list, tree;
	vm_size_t size = 0;
	vm_offset_t last = map->header.start;
	for (vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		EXPECT_EQ(e->next->prev, e);
		EXPECT_LT(e->start, e->end);
		EXPECT_GE(e->start, last);
		EXPECT_EQ(e->start & PAGE_MASK, 0u);
		EXPECT_EQ(e->end & PAGE_MASK, 0u);
		vm_offset_t next = e->next == &map->header ? map->header.end : e->next->start;
		EXPECT_EQ(e->free_after, next - e->end);
		size += e->end - e->start;
		last = e->end;
		list.push_back(e);
	}
	EXPECT_LE(last, map->header.end);
	EXPECT_EQ(tree_walk(map->root, tree), map->nentries);
	EXPECT_EQ(static_cast<int>(list.size()), map->nentries);
	EXPECT_EQ(tree, list);
	EXPECT_EQ(map->size, size);
}

class VmMapTest : public VmTest {
protected:
	static constexpr vm_offset_t UMIN = 0x1000;
	static constexpr vm_offset_t UMAX = 0x10000000;

	void SetUp() override
	{
		VmTest::SetUp();
		vm_map_startup();
		vm = vmspace_alloc(UMIN, UMAX);
		map = &vm->vm_map;
	}

	void TearDown() override
	{
		if (vm != nullptr)
			vmspace_free(vm);
		kernel_map = nullptr;
		VmTest::TearDown();
	}

	// An entry without object, locked around the insertion.
	int insert(vm_offset_t s, vm_offset_t e, vm_prot_t prot = VM_PROT_ALL,
	    vm_prot_t max = VM_PROT_ALL, int cow = 0, vm_map *m = nullptr,
	    vm_object *obj = nullptr, vm_ooffset_t off = 0)
	{
		m = m ? m : map;
		vm_map_lock(m);
		int rv = vm_map_insert(m, obj, off, s, e, prot, max, cow);
		vm_map_unlock(m);
		return rv;
	}

	// The entry containing addr, or null.
	vm_map_entry *at(vm_offset_t addr, vm_map *m = nullptr)
	{
		m = m ? m : map;
		vm_map_entry *e;
		vm_map_lock_read(m);
		bool found = vm_map_lookup_entry(m, addr, &e);
		vm_map_unlock_read(m);
		return found ? e : nullptr;
	}

	// A kernel map like the one start-up makes, with everything below
	// start taken.
	void make_kernel_map(vm_offset_t start = VM_MIN_KERNEL_ADDRESS + 0x100000,
	    vm_offset_t end = VM_MIN_KERNEL_ADDRESS + 0x2000000)
	{
		kernel_vm_end = VM_MIN_KERNEL_ADDRESS + 0x400000;
		kmem_init(start, end);
	}

	// Reads a byte of the page mapped at va in pm.
	static uint8_t *mapped_bytes(pmap *pm, vm_offset_t va)
	{
		vm_paddr_t pa = pmap_extract(pm, va);
		return pa ? static_cast<uint8_t *>(host_phys_addr(trunc_page(pa))) : nullptr;
	}

	vmspace *vm = nullptr;
	vm_map *map = nullptr;
};

} // namespace kernel
