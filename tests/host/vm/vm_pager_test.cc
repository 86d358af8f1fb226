// The pager framework and the simple pagers, and the physical-buffer pool.

#include <gtest/gtest.h>
#include <vector>

#include "sys/buf.h"
#include "sys/conf.h"
#include "vm/vm_param.h"
#include "vm_page_fixture.h"

namespace kernel {
namespace {

// A device that maps pages below a limit at a fixed physical base.
struct fake_dev {
	// Offsets 0 through 0x7fff are accepted. Offset 0x8000, the start of page 8, is the first one
	// refused.
	static constexpr vm_offset_t LIMIT = 8 * PAGE_SIZE;
	static constexpr vm_paddr_t BASE = 0xfe000000;
	static int calls;
	// The device and the protection argument are ignored, so the offset alone decides. On refusal
	// *paddr is left unwritten, so the caller must check the return value before using it.
	static int mmap(cdev *, vm_offset_t offset, vm_paddr_t *paddr, int)
	{
		calls++;
		if (offset >= LIMIT)
			return 22;
		*paddr = BASE + offset;
		return 0;
	}
};
int fake_dev::calls;

// A null csw gives a record without a driver switch, which the tests use for a device that has
// gone away.
cdev
make_dev_record(cdevsw *csw, const char *name)
{
	cdev d{};
	d.si_devsw = csw;
	snprintf(d.si_namebuf, sizeof(d.si_namebuf), "%s", name);
	d.si_name = d.si_namebuf;
	return d;
}

class VmPager : public VmTest {
protected:
	// dev keeps a pointer to this member, so a test that changes csw.d_mmap changes the device's
	// answers without making a new record.
	cdevsw csw = make_csw();
	cdev dev = make_dev_record(&csw, "fake0");

	static cdevsw make_csw()
	{
		cdevsw c{};
		c.d_version = D_VERSION;
		c.d_name = "fake";
		c.d_mmap = fake_dev::mmap;
		return c;
	}

	// Every path a test took through the device pager, failures included, must have dropped its
	// thread count on the device by now.
	void TearDown() override
	{
		VmTest::TearDown();
		EXPECT_EQ(dev.si_threadcount, 0);
	}
};

TEST_F(VmPager, DefaultPagerSizesInPagesAndRefusesHandles)
{
	vm_object_t obj = vm_pager_allocate(OBJT_DEFAULT, nullptr, 5000, VM_PROT_ALL, 100);
	ASSERT_NE(obj, nullptr);
	EXPECT_EQ(obj->type, OBJT_DEFAULT);
	EXPECT_EQ(obj->size, 2u);	// (100 + 5000 + 4095) / 4096
	EXPECT_FALSE(vm_pager_has_page(obj, 0, nullptr, nullptr));
	vm_page_t m = alloc(obj, 0);
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, &m, 1, 0), VM_PAGER_FAIL);
	VM_OBJECT_UNLOCK(obj);
	// Only the address matters: a non-null handle is enough to cause the panic, so the value is
	// never set.
	int token;
	EXPECT_EQ(panic_of([&] {
		(void)vm_pager_allocate(OBJT_DEFAULT, &token, PAGE_SIZE, VM_PROT_ALL, 0);
	}), "default_pager_alloc: handle specified");
	// The swap pager makes anonymous swap objects (its own tests cover it);
	// pagers without an allocator make no objects.
	vm_object_t swp = vm_pager_allocate(OBJT_SWAP, nullptr, PAGE_SIZE, VM_PROT_ALL, 0);
	ASSERT_NE(swp, nullptr);
	EXPECT_EQ(swp->type, OBJT_SWAP);
	vm_object_deallocate(swp);
	EXPECT_EQ(vm_pager_allocate(OBJT_DEAD, &token, PAGE_SIZE, VM_PROT_ALL, 0), nullptr);
}

TEST_F(VmPager, DeadPagerHasNothingAndAsksToRetry)
{
	// The object is made directly, since vm_pager_allocate returns null for OBJT_DEAD.
	vm_object_t obj = vm_object_allocate(OBJT_DEAD, 4);
	vm_page_t m[3] = {alloc(obj, 0), alloc(obj, 1), alloc(obj, 2)};
	// The -1 values show that the pager writes a result for each page, not just for the first.
	int rt[3] = {-1, -1, -1};
	int before = -1, after = -1;
	VM_OBJECT_LOCK(obj);
	vm_pager_put_pages(obj, m, 3, VM_PAGER_PUT_SYNC, rt);
	EXPECT_EQ(vm_pager_get_pages(obj, m, 3, 1), VM_PAGER_FAIL);
	EXPECT_FALSE(vm_pager_has_page(obj, 1, &before, &after));
	VM_OBJECT_UNLOCK(obj);
	for (int r : rt)
		EXPECT_EQ(r, VM_PAGER_AGAIN);
	EXPECT_EQ(before, 0);
	EXPECT_EQ(after, 0);
}

TEST_F(VmPager, DeviceObjectsAreFoundByDeviceAndGrowOnly)
{
	vm_object_t a = vm_pager_allocate(OBJT_DEVICE, &dev, 2 * PAGE_SIZE, VM_PROT_READ, 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->type, OBJT_DEVICE);
	EXPECT_EQ(a->handle, &dev);
	EXPECT_EQ(a->size, 2u);
	EXPECT_EQ(vm_pager_object_lookup(&dev_pager_object_list, &dev), a);

	// The end of the request sets the size: offset 2 pages plus 3 pages gives 5, and the object
	// found by its handle grows from 2.
	vm_object_t b = vm_pager_allocate(OBJT_DEVICE, &dev, 3 * PAGE_SIZE, VM_PROT_READ,
	    2 * PAGE_SIZE);
	EXPECT_EQ(b, a);
	EXPECT_EQ(a->size, 5u);
	EXPECT_EQ(a->ref_count, 2);
	// 100 bytes from offset 0 need one page. The object does not shrink to that, but the call
	// still takes a reference.
	b = vm_pager_allocate(OBJT_DEVICE, &dev, 100, VM_PROT_READ, 0);
	EXPECT_EQ(b, a);
	EXPECT_EQ(a->size, 5u);
	EXPECT_EQ(a->ref_count, 3);

	// Refusals make no object and leave the existing one alone.
	struct {
		const char *name;
		vm_ooffset_t size, off;
	} refused[] = {
		{"unaligned offset", PAGE_SIZE, 100},
		{"a page the device refuses", 2 * PAGE_SIZE, fake_dev::LIMIT - PAGE_SIZE},
	};
	for (const auto &r : refused) {
		EXPECT_EQ(vm_pager_allocate(OBJT_DEVICE, &dev, r.size, VM_PROT_READ, r.off),
		    nullptr) << r.name;
		// An unchanged count shows that a refused call keeps no reference on the object that
		// already exists for this device.
		EXPECT_EQ(a->ref_count, 3) << r.name;
		EXPECT_EQ(a->size, 5u) << r.name;
	}
	cdev gone = make_dev_record(nullptr, "gone");
	EXPECT_EQ(vm_pager_allocate(OBJT_DEVICE, &gone, PAGE_SIZE, VM_PROT_READ, 0), nullptr);

	// The last reference takes it off the list.
	vm_object_deallocate(a);
	vm_object_deallocate(a);
	vm_object_deallocate(a);
	EXPECT_EQ(vm_pager_object_lookup(&dev_pager_object_list, &dev), nullptr);
}

TEST_F(VmPager, DeviceGetPagesReplacesTheRequestedPageWithAFakePage)
{
	vm_object_t obj = vm_pager_allocate(OBJT_DEVICE, &dev, 4 * PAGE_SIZE, VM_PROT_READ, 0);
	ASSERT_NE(obj, nullptr);
	// Taken before the three pages are allocated, so a later match means that all three came back
	// and that the fake page did not use up a free one.
	u_int free = cnt.v_free_count;
	// Array slots and object indexes differ here: the requested slot 1 holds object page 2, so the
	// device is asked for offset 0x2000 and answers 0xfe002000.
	vm_page_t m[3] = {alloc(obj, 1), alloc(obj, 2), alloc(obj, 3)};
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, m, 3, 1), VM_PAGER_OK);
	// The pager stores the replacement in the caller's array, so the page must be read from there
	// again after the call.
	vm_page_t fake = m[1];
	EXPECT_TRUE(fake->flags & PG_FAKE);
	EXPECT_EQ(fake->phys_addr, fake_dev::BASE + 2 * PAGE_SIZE);
	EXPECT_EQ(fake->valid, 0xff);
	EXPECT_EQ(fake->wire_count, 1);
	EXPECT_EQ(vm_page_lookup(obj, 2), fake);
	EXPECT_EQ(vm_page_lookup(obj, 1), nullptr);
	EXPECT_EQ(vm_page_lookup(obj, 3), nullptr);
	EXPECT_EQ(obj->pager_private.devp.devp_pglist.first(), fake);
	EXPECT_EQ(cnt.v_free_count, free);	// all three passed pages freed
	// Index 9 is past both the object's four pages and the device's eight, yet the answer is yes:
	// this is no bounds check.
	EXPECT_TRUE(vm_pager_has_page(obj, 9, nullptr, nullptr));

	// A fake page already there is only updated; the others are freed.
	vm_page_wakeup(fake);
	VM_OBJECT_UNLOCK(obj);
	vm_page_t extra = alloc(obj, 3);
	vm_page_t again[2] = {fake, extra};
	// Clearing the address makes the update visible. Without this the old value would pass the
	// check below.
	fake->phys_addr = 0;
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, again, 2, 0), VM_PAGER_OK);
	EXPECT_EQ(again[0], fake);
	EXPECT_EQ(fake->phys_addr, fake_dev::BASE + 2 * PAGE_SIZE);
	EXPECT_EQ(extra->object, nullptr);
	EXPECT_EQ(cnt.v_free_count, free);

	EXPECT_EQ(panic_of([&] {
		int rt;
		vm_pager_put_pages(obj, &fake, 1, 0, &rt);
	}), "dev_pager_putpage called");
	VM_OBJECT_UNLOCK(obj);

	// A page from the physical page array lacks PG_FAKE, and both helpers must reject it before
	// changing it.
	vm_page_t real = PHYS_TO_VM_PAGE(0x8000);
	EXPECT_EQ(panic_of([&] { dev_pager_putfake(real); }), "dev_pager_putfake: bad page");
	EXPECT_EQ(panic_of([&] { dev_pager_updatefake(real, 0); }),
	    "dev_pager_updatefake: bad page");
	vm_object_deallocate(obj);	// terminates, giving the fake page back
}

TEST_F(VmPager, DeviceGoneWhileMappedFailsThePageIn)
{
	vm_object_t obj = vm_pager_allocate(OBJT_DEVICE, &dev, PAGE_SIZE, VM_PROT_READ, 0);
	ASSERT_NE(obj, nullptr);
	vm_page_t m = alloc(obj, 0);
	// The object outlives the driver: the switch was present at allocation and is missing by the
	// time of the page-in.
	dev.si_devsw = nullptr;
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, &m, 1, 0), VM_PAGER_ERROR);
	// The pager must return with the object lock held on failure too, since the caller unlocks it
	// afterwards.
	EXPECT_TRUE(VM_OBJECT_LOCKED(obj));
	EXPECT_EQ(vm_page_lookup(obj, 0), m);	// the caller's page, untouched
	VM_OBJECT_UNLOCK(obj);
	dev.si_devsw = &csw;
}

// The device's answer at page-in time counts: a page it no longer maps
// fails the page-in, and neither a fake page for an address the device
// never gave nor a new address for a fake page already there is made.
bool refusing;
// Unlike fake_dev::mmap this has no limit. The flag alone decides, so a test can change the answer
// between allocation and page-in.
int refusing_mmap(cdev *, vm_offset_t offset, vm_paddr_t *paddr, int)
{
	if (refusing)
		return 22;
	*paddr = fake_dev::BASE + offset;
	return 0;
}

TEST_F(VmPager, DeviceRefusingThePageFailsThePageIn)
{
	csw.d_mmap = refusing_mmap;
	// Allocation already asks the device about the pages, so the flag must be off here or no
	// object would be made.
	refusing = false;
	vm_object_t obj = vm_pager_allocate(OBJT_DEVICE, &dev, 4 * PAGE_SIZE, VM_PROT_READ, 0);
	ASSERT_NE(obj, nullptr);
	u_int free = cnt.v_free_count;

	// A page not yet faked: the caller's page stays, the others are freed.
	refusing = true;
	vm_page_t m[2] = {alloc(obj, 1), alloc(obj, 2)};
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, m, 2, 0), VM_PAGER_ERROR);
	EXPECT_TRUE(VM_OBJECT_LOCKED(obj));
	EXPECT_EQ(vm_page_lookup(obj, 1), m[0]);
	EXPECT_FALSE(m[0]->flags & PG_FAKE);
	EXPECT_EQ(vm_page_lookup(obj, 2), nullptr);
	EXPECT_EQ(obj->pager_private.devp.devp_pglist.first(), nullptr);
	// Two pages were taken and the neighbour was freed, so only the requested page is still
	// missing from the count.
	EXPECT_EQ(cnt.v_free_count, free - 1);
	vm_page_wakeup(m[0]);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_free(m[0]);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
	EXPECT_EQ(cnt.v_free_count, free);

	// A fake page already there keeps the address the device gave.
	refusing = false;
	vm_page_t page = alloc(obj, 3);
	VM_OBJECT_LOCK(obj);
	ASSERT_EQ(vm_pager_get_pages(obj, &page, 1, 0), VM_PAGER_OK);
	vm_page_t fake = page;
	vm_page_wakeup(fake);
	VM_OBJECT_UNLOCK(obj);
	refusing = true;
	vm_page_t extra = alloc(obj, 0);
	vm_page_t again[2] = {fake, extra};
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, again, 2, 0), VM_PAGER_ERROR);
	EXPECT_EQ(fake->phys_addr, fake_dev::BASE + 3 * PAGE_SIZE);
	// The extra page is freed even though the page-in failed, so the caller must not touch it
	// after either result.
	EXPECT_EQ(extra->object, nullptr);
	VM_OBJECT_UNLOCK(obj);
	EXPECT_EQ(cnt.v_free_count, free);
	// The flag is at namespace scope and outlives the test, so it is put back.
	refusing = false;
	vm_object_deallocate(obj);
}

TEST_F(VmPager, PhysPagerZeroFillsOnceAndUnmanagesEveryPage)
{
	int handle;
	vm_object_t obj = vm_pager_allocate(OBJT_PHYS, &handle, 3 * PAGE_SIZE, VM_PROT_ALL, 0);
	ASSERT_NE(obj, nullptr);
	EXPECT_EQ(obj->size, 3u);
	// The same handle finds the same object, which grows from 3 to 5 pages. The one-page request
	// after it leaves the size alone and adds the third reference.
	EXPECT_EQ(vm_pager_allocate(OBJT_PHYS, &handle, 5 * PAGE_SIZE, VM_PROT_ALL, 0), obj);
	EXPECT_EQ(obj->size, 5u);
	EXPECT_EQ(vm_pager_allocate(OBJT_PHYS, &handle, PAGE_SIZE, VM_PROT_ALL, 0), obj);
	EXPECT_EQ(obj->size, 5u);
	EXPECT_EQ(obj->ref_count, 3);
	// Offset 1 is not page aligned, so the request is refused.
	EXPECT_EQ(vm_pager_allocate(OBJT_PHYS, nullptr, PAGE_SIZE, VM_PROT_ALL, 1), nullptr);
	vm_object_t anon = vm_pager_allocate(OBJT_PHYS, nullptr, PAGE_SIZE, VM_PROT_ALL, 0);
	ASSERT_NE(anon, nullptr);
	EXPECT_NE(anon, obj);

	// Each page takes its own path: page 0 is marked as already zero, page 1 must be cleared, and
	// page 2 holds some valid data that clearing would destroy.
	vm_page_t m[3] = {alloc(obj, 0), alloc(obj, 1), alloc(obj, 2)};
	m[0]->flags |= PG_ZERO;
	m[2]->valid = 0x01;
	m[1]->dirty = 0xff;
	// Empties the call log so that the counts below cover only this page-in.
	host_pmap_clear_calls();
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_pager_get_pages(obj, m, 3, 1), VM_PAGER_OK);
	VM_OBJECT_UNLOCK(obj);
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, m[0]), 0);	// known zero
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, m[1]), 1);
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, m[2]), 0);	// had valid data
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(m[i]->flags & PG_UNMANAGED) << i;
		EXPECT_EQ(m[i]->dirty, 0) << i;
		// Only the requested page stays busy for the caller; the pager has released the other two.
		EXPECT_EQ((m[i]->flags & PG_BUSY) != 0, i == 1) << i;
	}
	EXPECT_EQ(m[0]->valid, 0xff);
	EXPECT_EQ(m[2]->valid, 0x01);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_activate(m[0]);	// never queued again
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(m[0]->queue, PQ_NONE);

	// The run is counted within blocks of 1024 pages: before is pindex % 1024 and after is 1023
	// minus that. Index 5 gives 5 and 1018, while 1024 starts a new block with 0 and 1023. The
	// object's size of 5 pages plays no part.
	struct {
		vm_pindex_t pindex;
		int before, after;
	} cases[] = {{0, 0, 1023}, {5, 5, 1018}, {1024, 0, 1023}, {2047, 1023, 0}};
	for (const auto &c : cases) {
		int before = -1, after = -1;
		EXPECT_TRUE(vm_pager_has_page(obj, c.pindex, &before, &after));
		EXPECT_EQ(before, c.before) << c.pindex;
		EXPECT_EQ(after, c.after) << c.pindex;
	}
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(panic_of([&] {
		int rt;
		vm_pager_put_pages(obj, m, 1, 0, &rt);
	}), "phys_pager_putpage called");
	VM_OBJECT_UNLOCK(obj);
	// The allocation lock must be free again after all the calls above, the refused one included.
	EXPECT_EQ(phys_pager_alloc_lock, 0);
}

class VmPbuf : public VmTest {
protected:
	static constexpr vm_offset_t WINDOW = 0xd0000000;
	std::vector<buf> bufs;

	void SetUp() override
	{
		VmTest::SetUp();
		// swbuf points into this vector, so it must not be resized after this. Both swbuf and
		// nswbuf have to be set before the pool is initialised.
		bufs.resize(4);
		swbuf = bufs.data();
		nswbuf = 4;
		pbuf_pool_init(WINDOW);
	}
};

TEST_F(VmPbuf, CountersLimitEachConsumer)
{
	// The two limits add up to 5 with only 4 buffers in the pool, so they are caps on each
	// consumer and not reservations.
	EXPECT_EQ(cluster_pbuf_freecnt, 2);
	EXPECT_EQ(vnode_pbuf_freecnt, 3);
	int mine = 2;
	buf *a = getpbuf(&mine);
	buf *b = trypbuf(&mine);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_EQ(mine, 0);
	// Each buffer owns its slice of the window.
	for (buf *bp : {a, b}) {
		// The slice follows from the buffer's index in swbuf, so the buffer at index 1 starts at
		// WINDOW + MAXPHYS. The order in which buffers are handed out does not matter.
		EXPECT_EQ(reinterpret_cast<vm_offset_t>(bp->b_data),
		    WINDOW + (bp - swbuf) * MAXPHYS);
		EXPECT_EQ(bp->b_kvabase, bp->b_data);
		EXPECT_EQ(bp->b_kvasize, static_cast<int>(MAXPHYS));
	}
	// The counter is spent although the pool still has buffers.
	EXPECT_EQ(trypbuf(&mine), nullptr);
	relpbuf(b, &mine);
	EXPECT_EQ(mine, 1);

	// Without a counter only the pool limits.
	buf *c = getpbuf(nullptr);
	buf *d = getpbuf(nullptr);
	buf *e = getpbuf(nullptr);
	// With a, c, d and e held the pool is empty. A failed try must leave the counter at 10, or the
	// consumer would lose a slot for good.
	int plenty = 10;
	EXPECT_EQ(trypbuf(&plenty), nullptr);
	EXPECT_EQ(plenty, 10);
	for (buf *bp : {a, c, d, e})
		relpbuf(bp, nullptr);
}

TEST_F(VmPbuf, AConsumerAtZeroSleepsUntilItsBufferComesBack)
{
	struct arg_t {
		int count = 1;
		buf *got = nullptr;
		// Starts at -1 so that the 0 expected later can only come from the thread itself.
		int count_while_held = -1;
	} arg;
	buf *first = getpbuf(&arg.count);
	EXPECT_EQ(arg.count, 0);
	start_thread([](void *p) {
		auto *a = static_cast<arg_t *>(p);
		a->got = getpbuf(&a->count);
		// Read while the buffer is held: the release raised the count to 1, and the woken thread
		// must have spent it again.
		a->count_while_held = a->count;
		relpbuf(a->got, &a->count);
	}, &arg);
	host_run_threads();
	EXPECT_EQ(arg.got, nullptr);	// asleep though the pool has buffers
	relpbuf(first, &arg.count);
	// This second run also lets the thread finish, which it must do before arg goes out of scope.
	host_run_threads();
	ASSERT_NE(arg.got, nullptr);
	EXPECT_EQ(arg.count_while_held, 0);
	EXPECT_EQ(arg.count, 1);
}

TEST_F(VmPbuf, BufferObjectAssociation)
{
	buf *bp = getpbuf(nullptr);
	bufobj bo{};
	mtx bo_lock{};
	mtx_init(&bo_lock, "bufobj", nullptr, MTX_DEF);
	bo.bo_mtx = &bo_lock;
	pbgetbo(&bo, bp);
	EXPECT_EQ(bp->b_bufobj, &bo);
	EXPECT_TRUE(bp->b_flags & B_PAGING);
	pbrelbo(bp);
	EXPECT_EQ(bp->b_bufobj, nullptr);
	EXPECT_FALSE(bp->b_flags & B_PAGING);

	pbgetbo(&bo, bp);
	// BX_VNDIRTY stands for a buffer that was put on a vnode's dirty list while it was associated,
	// which pbrelbo must refuse.
	bp->b_xflags |= BX_VNDIRTY;
	std::string msg = panic_of([&] { pbrelbo(bp); });
	// rfind with position 0 matches only at the start, so the rest of the message may vary.
	EXPECT_EQ(msg.rfind("relpbuf(): b_vp was probably reassignbuf()d", 0), 0u) << msg;
	// The panic left the association in place, so the flag is cleared and the release repeated
	// before the buffer goes back to the pool.
	bp->b_xflags = 0;
	pbrelbo(bp);
	relpbuf(bp, nullptr);
}

} // namespace
} // namespace kernel
