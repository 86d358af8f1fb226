// Zones of the VM over the host page array: a zone bound to a VM object
// over reserved kernel space (its page supply, its limit and its refusal
// when no space is left), the bounded system-map entry zone running dry
// with a clear panic, and the send-file buffer cache's reuse and wait
// rules.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/sf_buf.h"
#include "vm/uma.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"
#include "vm/vm_map_alloc.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

class VmZone : public VmMapTest {
protected:
	void SetUp() override
	{
		VmMapTest::SetUp();
		make_kernel_map();
	}
};

TEST_F(VmZone, ObjectZoneGetsReservedSpaceAPageLimitAndItsOwnPageSupply)
{
	static vm_object obj;
	uma_zone_t z = uma_zcreate("obj zone test", 100, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_VM);
	uma_keg_t keg = z->uz_keg;
	int ipers = keg->uk_ipers;
	int count = 3 * ipers + 1;	// four pages
	ASSERT_EQ(uma_zone_set_obj(z, &obj, count), 1);
	EXPECT_EQ(keg->uk_obj, &obj);
	EXPECT_EQ(keg->uk_maxpages, 4u);
	EXPECT_EQ(obj.size, 4u);
	EXPECT_EQ(obj.type, OBJT_DEFAULT);
	EXPECT_STREQ(obj.mtx.mtx_object.lo_type, "uma object");
	EXPECT_TRUE(keg->uk_flags & UMA_ZONE_NOFREE);
	EXPECT_TRUE(keg->uk_flags & UMA_ZFLAG_PRIVALLOC);
	vm_map_entry *e = at(keg->uk_kva, kernel_map);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->end - e->start, vm_size_t(4 * PAGE_SIZE));
	EXPECT_TRUE(e->eflags & MAP_ENTRY_NOFAULT);

	// Pages follow the object's last resident one, wired, at the base.
	u_int wired0 = cnt.v_wire_count;
	for (int i = 0; i < 2; i++) {
		uint8_t flags = 0;
		void *p = keg->uk_allocf(z, PAGE_SIZE, &flags, M_WAITOK);
		EXPECT_EQ(reinterpret_cast<vm_offset_t>(p), keg->uk_kva + vm_offset_t(i) * PAGE_SIZE);
		EXPECT_EQ(flags, UMA_SLAB_PRIV);
		vm_page *m = vm_page_lookup(&obj, vm_pindex_t(i));
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->wire_count, 1);
	}
	EXPECT_EQ(cnt.v_wire_count, wired0 + 2);
	EXPECT_EQ(host_pmap_count(host_pmap_op::qenter), 2);

	// No page to be had: nothing is left behind.
	drain_free_to(0);
	uint8_t flags = 0;
	EXPECT_EQ(keg->uk_allocf(z, PAGE_SIZE, &flags, M_WAITOK), nullptr);
	EXPECT_EQ(obj.resident_page_count, 2);
	EXPECT_EQ(cnt.v_wire_count, wired0 + 2);
}

TEST_F(VmZone, ObjectZoneWithoutAddressSpaceChangesNothing)
{
	uma_zone_t z = uma_zcreate("obj zone no space", 100, nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, UMA_ZONE_VM);
	uma_keg_t keg = z->uz_keg;
	uma_alloc allocf = keg->uk_allocf;
	uint32_t flags = keg->uk_flags;
	auto before = map_entries(kernel_map);
	// More pages than the whole kernel map.
	EXPECT_EQ(uma_zone_set_obj(z, nullptr, keg->uk_ipers * 0x3000), 0);
	EXPECT_EQ(keg->uk_allocf, allocf);
	EXPECT_EQ(keg->uk_flags, flags);
	EXPECT_EQ(keg->uk_maxpages, 0u);
	EXPECT_EQ(keg->uk_obj, nullptr);
	EXPECT_EQ(keg->uk_kva, 0u);
	EXPECT_EQ(map_entries(kernel_map), before);
}

TEST_F(VmZone, SlabPagesOutsideTheEarlyRegionAreMarkedInTheirPageRecords)
{
	vm_offset_t va = kmem_alloc_nofault(kernel_map, PAGE_SIZE);
	vm_page *m = alloc(nullptr, 0, VM_ALLOC_WIRED);
	pmap_enter(kernel_pmap, va, m, VM_PROT_ALL, true);
	auto *page = reinterpret_cast<void *>(va);
	EXPECT_EQ(vtoslab(page), nullptr);
	uma_slab slab{};
	vsetslab(page, &slab);
	EXPECT_TRUE(m->flags & PG_SLAB);
	EXPECT_EQ(m->object, reinterpret_cast<vm_object *>(&slab));
	EXPECT_EQ(vtoslab(reinterpret_cast<void *>(va + 100)), &slab);
	vsetslab(page, nullptr);
	EXPECT_FALSE(m->flags & PG_SLAB);
	EXPECT_EQ(m->object, nullptr);
	EXPECT_EQ(vtoslab(page), nullptr);
	// An address with nothing mapped has no slab.
	EXPECT_EQ(vtoslab(reinterpret_cast<void *>(va + PAGE_SIZE)), nullptr);
	pmap_remove(kernel_pmap, va, va + PAGE_SIZE);
}

TEST_F(VmZone, SystemMapEntriesRunningOutPanicsClearly)
{
	// The map zones are made once; system maps take their entries from
	// "KMAP ENTRY", user maps from "MAP ENTRY".
	ASSERT_NE(kmapentzone, nullptr);
	ASSERT_NE(mapentzone, nullptr);
	EXPECT_STREQ(kmapentzone->uz_name, "KMAP ENTRY");
	EXPECT_STREQ(mapentzone->uz_name, "MAP ENTRY");
	EXPECT_STREQ(mapzone->uz_name, "MAP");

	uma_keg_t keg = kmapentzone->uz_keg;
	std::vector<vm_map_entry *> got;
	zone_lock(kmapentzone);
	keg->uk_maxpages = keg->uk_pages;	// no page more
	zone_unlock(kmapentzone);
	std::string msg = panic_of([&] {
		for (int i = 0; i < 100000; i++)
			got.push_back(vm_map_entry_create(kernel_map));
	});
	EXPECT_EQ(msg, "vm_map_entry_create: kernel resources exhausted");
	EXPECT_LT(got.size(), 100000u);
	for (vm_map_entry *e : got)
		vm_map_entry_dispose(kernel_map, e);
	zone_lock(kmapentzone);
	keg->uk_maxpages = 0;
	zone_unlock(kmapentzone);
	// A user map still gets its entries.
	vm_map_entry *e = vm_map_entry_create(map);
	EXPECT_NE(e, nullptr);
	vm_map_entry_dispose(map, e);
}

TEST_F(VmZone, KernelMapEntryLimitFollowsPagesProcessesAndFiles)
{
	struct {
		u_int pages;
		int procs, files, want;
	} cases[] = {
		{4096, 100, 1500, 512 + 200 + 1500},
		{262143, 10, 0, 32767 + 20},
		{1000000, 10, 0, 32767 + 20},	// pages counted up to 262143
	};
	u_int pages0 = cnt.v_page_count;
	int procs0 = maxproc, files0 = maxfiles;
	for (auto &c : cases) {
		cnt.v_page_count = c.pages;
		maxproc = c.procs;
		maxfiles = c.files;
		EXPECT_EQ(vm_map_kmapent_limit(), c.want) << c.pages;
	}
	cnt.v_page_count = pages0;
	maxproc = procs0;
	maxfiles = files0;
}

TEST_F(VmZone, ObjectCheckNamesAnonymousObjectsNoMapReaches)
{
	vm_object *mapped = vm_object_allocate(OBJT_DEFAULT, 2);
	ASSERT_EQ(insert(0x20000, 0x22000, VM_PROT_ALL, VM_PROT_ALL, 0, nullptr, mapped), KERN_SUCCESS);
	vm_object *loose = vm_object_allocate(OBJT_DEFAULT, 5);
	proc0.p_vmspace = vm;
	host_console_clear();
	vm_object_check();
	std::string out = host_console_text();
	proc0.p_vmspace = nullptr;
	EXPECT_NE(out.find("vmochk: internal obj is not in a map: ref: 1, size: 5: 0x5, "
	    "backing_object: 0\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("size: 2: 0x2"), std::string::npos) << out;
	vm_object_deallocate(loose);
}

TEST_F(VmZone, ProcvmPrintsTheProcessMapAndItsEntries)
{
	vm_object *obj = vm_object_allocate(OBJT_DEFAULT, 2);
	ASSERT_EQ(insert(0x20000, 0x22000, VM_PROT_READ, VM_PROT_ALL, 0, nullptr, obj), KERN_SUCCESS);
	proc p{};
	p.p_vmspace = vm;
	host_console_clear();
	procvm(&p);
	std::string out = host_console_text();
	char head[160];
	snprintf(head, sizeof(head), "p = %p, vmspace = %p, map = %p, pmap = %p\n"
	    "Task map %p: pmap=%p, nentries=1, version=", static_cast<void *>(&p),
	    static_cast<void *>(vm), static_cast<void *>(map), static_cast<void *>(map->pmap),
	    static_cast<void *>(map), static_cast<void *>(map->pmap));
	EXPECT_EQ(out.rfind(head, 0), 0u) << out;
	EXPECT_NE(out.find("  map entry "), std::string::npos) << out;
	EXPECT_NE(out.find(" prot=1/7/copy, object="), std::string::npos) << out;
}

class SfBuf : public VmZone {
protected:
	void SetUp() override
	{
		VmZone::SetUp();
		saved_maxusers = maxusers;
		maxusers = 2;
		sf_buf_init(nullptr);
	}
	void TearDown() override
	{
		maxusers = saved_maxusers;
		VmZone::TearDown();
	}
	vm_page *page() { return alloc(nullptr, 0, VM_ALLOC_WIRED); }
	// Takes every buffer, each for a page of its own.
	std::vector<sf_buf *> take_all()
	{
		std::vector<sf_buf *> v;
		for (int i = 0; i < nsfbufs; i++)
			v.push_back(sf_buf_alloc(page(), SFB_NOWAIT));
		return v;
	}
	int saved_maxusers = 0;
};

TEST_F(SfBuf, AMappedPageIsSharedAndStaysCachedAfterItsLastFree)
{
	EXPECT_EQ(nsfbufs, 512 + 16 * 2);
	vm_page *m = page();
	sf_buf *sf = sf_buf_alloc(m, 0);
	ASSERT_NE(sf, nullptr);
	EXPECT_EQ(sf_buf_page(sf), m);
	EXPECT_EQ(nsfbufsused, 1);
	EXPECT_EQ(host_pmap_count(host_pmap_op::qenter), 1);
	EXPECT_EQ(sf_buf_alloc(m, SFB_NOWAIT), sf);
	EXPECT_EQ(sf->ref_count, 2);
	EXPECT_EQ(nsfbufsused, 1);
	sf_buf_free(sf);
	sf_buf_free(sf);
	EXPECT_EQ(nsfbufsused, 0);
	EXPECT_EQ(nsfbufspeak, 1);
	// Freed but not reused: the same buffer, no new mapping.
	EXPECT_EQ(sf_buf_alloc(m, 0), sf);
	EXPECT_EQ(host_pmap_count(host_pmap_op::qenter), 1);
	sf_buf_free(sf);
}

TEST_F(SfBuf, TheLeastRecentlyFreedBufferIsReusedForANewPage)
{
	std::vector<sf_buf *> sfs = take_all();
	EXPECT_EQ(nsfbufspeak, nsfbufs);
	vm_page *p0 = sf_buf_page(sfs[0]), *p2 = sf_buf_page(sfs[2]);
	// All in use: a caller that may not wait gets none at once.
	vm_page *m = page();
	EXPECT_EQ(sf_buf_alloc(m, SFB_NOWAIT), nullptr);
	EXPECT_EQ(nsfbufsused, nsfbufs);
	sf_buf_free(sfs[2]);
	sf_buf_free(sfs[0]);
	sf_buf *n = sf_buf_alloc(m, SFB_NOWAIT);
	EXPECT_EQ(n, sfs[2]);
	EXPECT_EQ(sf_buf_page(n), m);
	// The old page lost its mapping; the other freed one kept it.
	EXPECT_EQ(sf_buf_alloc(p0, SFB_NOWAIT), sfs[0]);
	EXPECT_EQ(sf_buf_alloc(p2, SFB_NOWAIT), nullptr);
	sfs[2] = n;
	for (sf_buf *sf : sfs)
		sf_buf_free(sf);
	EXPECT_EQ(nsfbufsused, 0);
}

TEST_F(SfBuf, AWaiterSleepsUntilABufferIsFreed)
{
	std::vector<sf_buf *> sfs = take_all();
	struct arg_t {
		vm_page *m;
		sf_buf *got = nullptr;
		bool done = false;
	} arg{page()};
	start_thread([](void *p) {
		auto *a = static_cast<arg_t *>(p);
		a->got = sf_buf_alloc(a->m, 0);
		a->done = true;
	}, &arg);
	host_run_threads();
	EXPECT_FALSE(arg.done);	// asleep
	EXPECT_EQ(sf_buf_alloc_want, 1u);
	sf_buf_free(sfs[1]);
	host_run_threads();
	EXPECT_TRUE(arg.done);
	EXPECT_EQ(arg.got, sfs[1]);
	EXPECT_EQ(sf_buf_alloc_want, 0u);
	sfs[1] = arg.got;
	for (sf_buf *sf : sfs)
		sf_buf_free(sf);
	EXPECT_EQ(nsfbufsused, 0);
}

TEST_F(SfBuf, FreeingABufferNotInUsePanics)
{
	sf_buf *sf = sf_buf_alloc(page(), 0);
	sf_buf_free(sf);
	EXPECT_EQ(panic_of([&] { sf_buf_free(sf); }).rfind("sf_buf_free: buffer ", 0), 0u);
	EXPECT_EQ(nsfbufsused, 0);
}

} // namespace
} // namespace kernel
