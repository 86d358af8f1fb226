// VM objects: colours, reference counting, shadows, collapse and bypass,
// page removal, coalescing, splitting and termination.

#include <gtest/gtest.h>
#include <vector>

#include "vm_page_fixture.h"

namespace kernel {
namespace {

class VmObject : public VmTest {
protected:
	// Gives the object resident pages at the indexes, valid and idle.
	static void fill(vm_object_t obj, std::vector<vm_pindex_t> idx)
	{
		for (vm_pindex_t i : idx) {
			vm_page_t m = alloc(obj, i, VM_ALLOC_NOBUSY);
			ASSERT_NE(m, nullptr);
			m->valid = VM_PAGE_BITS_ALL;
		}
	}
	static std::vector<vm_pindex_t> resident(vm_object_t obj)
	{
		std::vector<vm_pindex_t> v;
		for (vm_page_t p = obj->page_list.first(); p; p = decltype(obj->page_list)::next(p))
			v.push_back(p->pindex);
		return v;
	}
	static bool listed(vm_object_t obj)
	{
		for (vm_object_t o = vm_object_list.first(); o; o = decltype(vm_object_list)::next(o))
			if (o == obj)
				return true;
		return false;
	}
};

TEST_F(VmObject, NewObjectsAndColours)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 5);
	EXPECT_EQ(a->ref_count, 1);
	EXPECT_EQ(a->generation, 1);
	EXPECT_EQ(a->flags, OBJ_ONEMAPPING);
	EXPECT_TRUE(listed(a));
	vm_object_t b = vm_object_allocate(OBJT_DEFAULT, 100);
	EXPECT_EQ(b->color_base, (a->color_base + 5) & 31);
	vm_object_t c = vm_object_allocate(OBJT_PHYS, 1);
	EXPECT_EQ(c->color_base, (b->color_base + 19) & 31);
	EXPECT_EQ(c->flags, 0);	// not anonymous
	EXPECT_EQ(kernel_object->size, 262400u);
	EXPECT_EQ(kmem_object->size, 262400u);
}

TEST_F(VmObject, DroppingTheLastButOneReferenceMarksOneMapping)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_object_reference(a);
	a->flags &= ~OBJ_ONEMAPPING;
	vm_object_deallocate(a);
	EXPECT_EQ(a->ref_count, 1);
	EXPECT_TRUE(a->flags & OBJ_ONEMAPPING);
}

TEST_F(VmObject, TheLastReferenceFreesUnwiredPagesAndTheRecord)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 8);
	u_int free = cnt.v_free_count;
	fill(a, {0, 1, 2});
	vm_page_t wired = vm_page_lookup(a, 2);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wire(wired);
	mtx_unlock(&vm_page_queue_mtx);
	u_int pfree = cnt.v_pfree;
	vm_object_deallocate(a);
	EXPECT_FALSE(listed(a));
	EXPECT_EQ(cnt.v_free_count, free - 1);
	EXPECT_EQ(cnt.v_pfree, pfree + 2);
	EXPECT_EQ(wired->object, nullptr);
	EXPECT_EQ(wired->wire_count, 1);
}

TEST_F(VmObject, ShadowingAnUnsharedAnonymousObjectKeepsIt)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_object_t obj = a;
	vm_ooffset_t off = 0x3000;
	vm_object_shadow(&obj, &off, 4);
	EXPECT_EQ(obj, a);
	EXPECT_EQ(off, 0x3000u);

	// Shared: a new object in front, at the old offset.
	vm_object_reference(a);
	vm_object_shadow(&obj, &off, 4);
	ASSERT_NE(obj, a);
	EXPECT_EQ(off, 0u);
	EXPECT_EQ(obj->backing_object, a);
	EXPECT_EQ(obj->backing_object_offset, 0x3000u);
	EXPECT_EQ(obj->type, OBJT_DEFAULT);
	EXPECT_EQ(a->shadow_count, 1);
	EXPECT_EQ(a->shadow_head.first(), obj);
	EXPECT_EQ(next_index, (obj->color_base + 19) & 31);
}

TEST_F(VmObject, LastOtherReferenceCollapsesTheBackingObjectIntoItsShadow)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 4);
	fill(a, {0, 1, 2, 3});
	vm_page_t a2 = vm_page_lookup(a, 2);
	vm_object_reference(a);		// a second mapping
	vm_object_t b = a;
	vm_ooffset_t off = 0;
	vm_object_shadow(&b, &off, 4);	// b holds the copy's reference
	fill(b, {1});			// a page written since the copy
	vm_page_t a1 = vm_page_lookup(a, 1);
	u_int free = cnt.v_free_count;

	vm_object_deallocate(a);	// the other mapping goes
	EXPECT_EQ(object_collapses, 1);
	EXPECT_EQ(b->backing_object, nullptr);
	EXPECT_FALSE(listed(a));
	EXPECT_EQ(resident(b), (std::vector<vm_pindex_t>{0, 1, 2, 3}));
	EXPECT_EQ(vm_page_lookup(b, 2), a2);
	EXPECT_EQ(a2->dirty, 0xff);	// moved pages count as dirty
	EXPECT_EQ(a1->object, nullptr);	// shadowed by b's own page: freed
	EXPECT_EQ(cnt.v_free_count, free + 1);
	EXPECT_EQ(b->ref_count, 1);
}

TEST_F(VmObject, ShadowThatCoversEveryPageBypassesASharedBackingObject)
{
	vm_object_t base = vm_object_allocate(OBJT_DEFAULT, 4);
	fill(base, {2});
	vm_object_reference(base);
	vm_object_t a = base;
	vm_ooffset_t off = 0;
	vm_object_shadow(&a, &off, 4);	// a in front of base
	fill(a, {0, 1});
	vm_object_reference(a);		// a is shared
	vm_object_t b = a;
	vm_object_shadow(&b, &off, 3);	// b in front of a, three pages
	fill(b, {0});

	// b does not yet shadow a's page 1: no bypass.
	VM_OBJECT_LOCK(b);
	vm_object_collapse(b);
	VM_OBJECT_UNLOCK(b);
	EXPECT_EQ(b->backing_object, a);
	EXPECT_EQ(object_bypasses, 0);

	fill(b, {1});
	int base_refs = base->ref_count;
	VM_OBJECT_LOCK(b);
	vm_object_collapse(b);
	VM_OBJECT_UNLOCK(b);
	EXPECT_EQ(object_bypasses, 1);
	EXPECT_EQ(b->backing_object, base);
	EXPECT_EQ(base->ref_count, base_refs + 1);
	EXPECT_EQ(a->ref_count, 1);
	EXPECT_EQ(a->shadow_count, 0);
	EXPECT_EQ(resident(a), (std::vector<vm_pindex_t>{0, 1}));
	// base's page 2 shows through b: no second bypass.
	EXPECT_EQ(base->shadow_count, 2);
}

TEST_F(VmObject, PageRemoveRanges)
{
	struct {
		vm_pindex_t start, end;
		std::vector<vm_pindex_t> left;
	} cases[] = {
		{2, 5, {0, 1, 5, 6, 7, 8, 9}},
		{7, 0, {0, 1, 2, 3, 4, 5, 6}},	// end 0: to the end
		{0, 0, {}},
		{10, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
	};
	for (const auto &c : cases) {
		vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 10);
		fill(obj, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
		VM_OBJECT_LOCK(obj);
		vm_object_page_remove(obj, c.start, c.end, false);
		EXPECT_EQ(resident(obj), c.left) << c.start << ".." << c.end;
		EXPECT_EQ(obj->paging_in_progress, 0);
		VM_OBJECT_UNLOCK(obj);
	}
}

TEST_F(VmObject, PageRemoveKeepsWiredPagesUnmappedAndDirtyPagesWhenAsked)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEVICE, 4);
	obj->type = OBJT_DEFAULT;
	fill(obj, {0, 1, 2});
	vm_page_t w = vm_page_lookup(obj, 0);
	vm_page_t d = vm_page_lookup(obj, 1);
	vm_page_t modified = vm_page_lookup(obj, 2);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wire(w);
	mtx_unlock(&vm_page_queue_mtx);
	pmap_enter(kernel_pmap, 0xc3000000, w, VM_PROT_ALL, true);
	d->dirty = 0xff;
	pmap_enter(kernel_pmap, 0xc3002000, modified, VM_PROT_ALL, false);
	host_pmap_set_modified(modified, true);

	VM_OBJECT_LOCK(obj);
	vm_object_page_remove(obj, 0, 0, true);
	// Clean-only: dirty pages stay (also one dirtied only through its
	// mapping), wired ones keep their data but lose their mappings.
	EXPECT_EQ(resident(obj), (std::vector<vm_pindex_t>{0, 1, 2}));
	EXPECT_EQ(host_pmap_mappings(w), 0);
	EXPECT_EQ(w->valid, 0xff);
	vm_object_page_remove(obj, 0, 0, false);
	EXPECT_EQ(resident(obj), (std::vector<vm_pindex_t>{0}));
	EXPECT_EQ(w->valid, 0);
	VM_OBJECT_UNLOCK(obj);
}

TEST_F(VmObject, CoalesceGrowsOnlyWhereItMay)
{
	struct {
		const char *name;
		int refs;
		vm_pindex_t size, prev_pages;
		bool ok;
		vm_pindex_t new_size;
	} cases[] = {
		{"unshared, range ends inside", 1, 8, 2, true, 8},
		{"unshared, range at the end", 1, 4, 4, true, 7},
		{"shared, range at the end", 2, 4, 4, true, 7},
		{"shared, range ends inside", 2, 8, 2, false, 8},
	};
	for (const auto &c : cases) {
		vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, c.size);
		for (int i = 1; i < c.refs; i++)
			vm_object_reference(obj);
		fill(obj, {2, 3});
		bool ok = vm_object_coalesce(obj, 0, c.prev_pages * PAGE_SIZE, 3 * PAGE_SIZE);
		EXPECT_EQ(ok, c.ok) << c.name;
		EXPECT_EQ(obj->size, c.new_size) << c.name;
		if (c.ok && c.prev_pages == 2)	// old pages over the new range went
			EXPECT_EQ(obj->resident_page_count, 0) << c.name;
	}
	EXPECT_TRUE(vm_object_coalesce(nullptr, 0, 0, PAGE_SIZE));
	vm_object_t phys = vm_object_allocate(OBJT_PHYS, 4);
	EXPECT_FALSE(vm_object_coalesce(phys, 0, 4 * PAGE_SIZE, PAGE_SIZE));
}

TEST_F(VmObject, SplitMovesTheRangesPagesToANewObject)
{
	vm_object_t base = vm_object_allocate(OBJT_DEFAULT, 16);
	vm_object_reference(base);
	vm_object_t orig = base;
	vm_ooffset_t off = 0x1000;
	vm_object_shadow(&orig, &off, 8);	// orig in front of base at page 1
	fill(orig, {0, 2, 3, 4, 7});
	vm_object_reference(orig);		// shared: may be split

	VM_OBJECT_LOCK(orig);
	vm_object_t n = vm_object_split_range(orig, 2 * PAGE_SIZE, 3);
	ASSERT_NE(n, nullptr);
	EXPECT_TRUE(VM_OBJECT_LOCKED(n));
	EXPECT_EQ(resident(n), (std::vector<vm_pindex_t>{0, 1, 2}));
	for (vm_page_t p = n->page_list.first(); p; p = decltype(n->page_list)::next(p)) {
		EXPECT_FALSE(p->flags & PG_BUSY);
		EXPECT_EQ(p->dirty, 0xff);
	}
	EXPECT_EQ(resident(orig), (std::vector<vm_pindex_t>{0, 7}));
	EXPECT_EQ(orig->ref_count, 1);
	EXPECT_EQ(n->size, 3u);
	EXPECT_EQ(n->backing_object, base);
	EXPECT_EQ(n->backing_object_offset, 0x1000u + 2 * PAGE_SIZE);
	EXPECT_EQ(base->shadow_count, 2);
	EXPECT_FALSE(base->flags & OBJ_ONEMAPPING);
	VM_OBJECT_UNLOCK(n);

	// An unshared object is not split.
	VM_OBJECT_LOCK(orig);
	EXPECT_EQ(vm_object_split_range(orig, 0, 1), nullptr);
	EXPECT_TRUE(VM_OBJECT_LOCKED(orig));
	VM_OBJECT_UNLOCK(orig);
}

TEST_F(VmObject, MadviseFreeDropsDirtinessOfOneMappingAnonymousPages)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	fill(obj, {0, 1});
	mtx_lock(&vm_page_queue_mtx);
	for (vm_pindex_t i : {0, 1}) {
		vm_page_t m = vm_page_lookup(obj, i);
		vm_page_activate(m);
		m->dirty = 0xff;
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_madvise(obj, 0, 2, MADV_FREE);
	EXPECT_EQ(vm_page_lookup(obj, 0)->dirty, 0);
	EXPECT_EQ(vm_page_lookup(obj, 0)->activity, 0);
	EXPECT_EQ(host_pmap_count(host_pmap_op::clear_modify), 2);

	// Not for an object mapped more than once.
	obj->flags &= ~OBJ_ONEMAPPING;
	vm_page_lookup(obj, 1)->dirty = 0xff;
	vm_object_madvise(obj, 1, 1, MADV_FREE);
	EXPECT_EQ(vm_page_lookup(obj, 1)->dirty, 0xff);
	vm_object_madvise(obj, 1, 1, MADV_WILLNEED);
	EXPECT_EQ(vm_page_lookup(obj, 1)->queue, PQ_ACTIVE);
}

TEST_F(VmObject, PrintShowsTheObjectAndItsPages)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 8);
	fill(obj, {0, 1, 2, 3, 4, 5, 6});
	host_console_clear();
	vm_object_print(obj, true);
	std::string text = host_console_text();
	EXPECT_NE(text.find("type=0, size=0x8, res=7, ref=1, flags=0x2000\n"), std::string::npos)
	    << text;
	EXPECT_NE(text.find(" sref=0, backing_object(0)=("), std::string::npos);
	EXPECT_NE(text.find("  memory:=(off=0x0,page=0x"), std::string::npos);
	EXPECT_NE(text.find("\n   ...(off=0x6,page=0x"), std::string::npos);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A vnode-type pager that records the runs it is asked to write.
struct recorded_put {
	std::vector<vm_pindex_t> pages;
	int flags;
};
std::vector<recorded_put> puts;

void
record_putpages(vm_object_t, vm_page_t *m, int count, int flags, int *rtvals)
{
	recorded_put r{{}, flags};
	for (int i = 0; i < count; i++) {
		r.pages.push_back(m[i]->pindex);
		m[i]->dirty = 0;	// written
		rtvals[i] = VM_PAGER_OK;
	}
	puts.push_back(r);
}

pagerops recording_pagerops = {nullptr, nullptr, nullptr, nullptr, record_putpages,
	nullptr, nullptr};

class VmObjectClean : public VmObject {
protected:
	pagerops *saved = nullptr;
	void SetUp() override
	{
		VmObject::SetUp();
		saved = pagertab[OBJT_VNODE];
		pagertab[OBJT_VNODE] = &recording_pagerops;
		puts.clear();
	}
	void TearDown() override
	{
		pagertab[OBJT_VNODE] = saved;
		VmObject::TearDown();
	}
	// A vnode-type object with valid pages; the listed ones dirty.
	vm_object_t make(std::vector<vm_pindex_t> all, std::vector<vm_pindex_t> dirty)
	{
		vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 16);
		fill(obj, all);
		for (vm_pindex_t i : dirty)
			vm_page_lookup(obj, i)->dirty = 0xff;
		obj->type = OBJT_VNODE;
		obj->flags |= OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY;
		return obj;
	}
};

TEST_F(VmObjectClean, DirtyRunsAreWrittenAsClusters)
{
	vm_object_t obj = make({0, 1, 2, 3, 4, 5, 6, 9}, {2, 3, 4, 6, 9});
	VM_OBJECT_LOCK(obj);
	vm_object_page_clean(obj, 0, 0, OBJPC_SYNC);
	VM_OBJECT_UNLOCK(obj);
	ASSERT_EQ(puts.size(), 3u);
	EXPECT_EQ(puts[0].pages, (std::vector<vm_pindex_t>{2, 3, 4}));
	EXPECT_EQ(puts[1].pages, (std::vector<vm_pindex_t>{6}));
	EXPECT_EQ(puts[2].pages, (std::vector<vm_pindex_t>{9}));
	for (const auto &p : puts)
		EXPECT_TRUE(p.flags & VM_PAGER_PUT_SYNC);
	EXPECT_EQ(obj->flags & (OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY | OBJ_CLEANING), 0);
	// Every page is write-protected so new writes are caught.
	EXPECT_EQ(host_pmap_count(host_pmap_op::page_protect), 8 + 5);
}

TEST_F(VmObjectClean, NoSyncPagesSkippedKeepTheObjectDirty)
{
	// Apart: a cluster around page 0 would take a dirty neighbour along.
	vm_object_t obj = make({0, 5}, {0, 5});
	vm_page_lookup(obj, 5)->flags |= PG_NOSYNC;
	VM_OBJECT_LOCK(obj);
	vm_object_page_clean(obj, 0, 0, OBJPC_NOSYNC);
	VM_OBJECT_UNLOCK(obj);
	ASSERT_EQ(puts.size(), 1u);
	EXPECT_EQ(puts[0].pages, (std::vector<vm_pindex_t>{0}));
	EXPECT_TRUE(puts[0].flags & VM_PAGER_CLUSTER_OK);
	EXPECT_EQ(vm_page_lookup(obj, 5)->dirty, 0xff);
	EXPECT_EQ(obj->flags & (OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY), OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);

	// Objects that cannot be dirty are not scanned.
	vm_object_t anon = vm_object_allocate(OBJT_DEFAULT, 4);
	fill(anon, {0});
	vm_page_lookup(anon, 0)->dirty = 0xff;
	VM_OBJECT_LOCK(anon);
	vm_object_page_clean(anon, 0, 0, OBJPC_SYNC);
	VM_OBJECT_UNLOCK(anon);
	EXPECT_EQ(puts.size(), 1u);
}

TEST_F(VmObjectClean, SyncFollowsTheChainAndInvalidatesCleanPages)
{
	vm_object_t vobj = make({4, 5, 6}, {5});
	// The test keeps a reference of its own. The object has no vnode behind
	// it, so the count is raised directly rather than through vref.
	VM_OBJECT_LOCK(vobj);
	vobj->ref_count++;
	VM_OBJECT_UNLOCK(vobj);
	vm_object_t front = vobj;
	vm_ooffset_t off = 4 * PAGE_SIZE;
	vm_object_shadow(&front, &off, 4);
	// Front page 1 is back page 5.
	vm_object_sync(front, PAGE_SIZE, 2 * PAGE_SIZE, true, true);
	ASSERT_EQ(puts.size(), 1u);
	EXPECT_EQ(puts[0].pages, (std::vector<vm_pindex_t>{5}));
	EXPECT_TRUE(puts[0].flags & VM_PAGER_PUT_INVAL);
	// Pages 5 and 6 were clean afterwards and are gone; 4 lies outside.
	EXPECT_EQ(resident(vobj), (std::vector<vm_pindex_t>{4}));
}

} // namespace
} // namespace kernel
