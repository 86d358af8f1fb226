// The minidump: only the pages the kernel maps or marked as worth dumping,
// with the kernel page tables and the message buffer, so that a debugger
// can rebuild the kernel's view of memory from a few megabytes.

#include "sys/errno.h"
#include "sys/kerneldump.h"
#include "sys/msgbuf.h"
#include "sys/systm.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "machine/pmap_bootstrap.h"
#include "machine/pmap_calc.h"
#include "vm/vm_page.h"

namespace kernel {

// Writes a kernel dump holding this header page, the message buffer, the page bitmap, the kernel
// page tables and the marked pages, in that order, between two copies of the dump header. The
// pages to dump are marked and counted first, because the total size must be known before the
// start offset is chosen. All the body goes through blk_write, which sends kernel memory straight
// to the dumper and gathers physical pages in a mapping window until blk_flush writes them. Both
// advance dumplo, so the output is strictly sequential.
struct minidumphdr {
	char magic[24];
	uint32_t version;
	uint32_t msgbufsize;
	uint32_t bitmapsize;
	uint32_t ptesize;
	uint32_t kernbase;
	uint32_t paemode;
};
// The header is written out as raw bytes, so its layout is fixed here: 24 bytes of magic and six
// 32-bit fields make 48.
static_assert(sizeof(minidumphdr) == 48);
static_assert(offsetof(minidumphdr, version) == 24);
static_assert(offsetof(minidumphdr, kernbase) == 40);

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t PROGRESS_STEP = 16 * MiB;
constexpr size_t PIECE_MAX = MAXDUMPPGS * PAGE_SIZE;	// 64 KiB
constexpr pd_entry_t PDE_PRESENT_4M = PG_V | PG_PS;

kerneldumpheader kdh;
// Shared by the header page and the page tables made up in write_page_tables. It can be refilled
// after each blk_write, since data given by pointer is written before that call returns.
alignas(PAGE_SIZE) uint8_t scratch[PAGE_SIZE];
size_t fragsz;		// bytes of pending mapped pages
void *dump_va;		// where the pending pages are mapped
uint64_t counter;	// progress towards the next report
uint64_t progress;	// bytes still to write

int
blk_flush(dumperinfo *di)
{
	if (fragsz == 0)
		return 0;
	int error = di->dumper(di->priv, dump_va, 0, dumplo, fragsz);
	dumplo += int64_t(fragsz);
	fragsz = 0;
	return error;
}

// Writes sz bytes either from kernel memory at ptr or, with ptr null, from physical address pa.
// Physical pages may still be pending on return, so the last caller has to flush them.
int
blk_write(dumperinfo *di, void *ptr, vm_paddr_t pa, size_t sz)
{
	if (sz % PAGE_SIZE != 0) {
		printf("size not page aligned\n");
		return EINVAL;
	}
	// A pa of 0 stands for no address when ptr is set; with ptr null it is physical page 0.
	if (ptr != nullptr && pa != 0) {
		printf("cant have both va and pa!\n");
		return EINVAL;
	}
	if (pa % PAGE_SIZE != 0) {
		printf("address not page aligned\n");
		return EINVAL;
	}
	// Pending physical pages come earlier in the dump, so they must go out before this data does.
	if (ptr != nullptr) {
		int error = blk_flush(di);
		if (error)
			return error;
	}
	while (sz > 0) {
		// A piece fills at most what is left of the window: with 60 KiB pending, the next piece is
		// 4 KiB and triggers the flush below. For pointer data fragsz is 0 here, so pieces reach
		// 64 KiB.
		size_t len = MIN(PIECE_MAX - fragsz, sz);
		counter += len;
		progress -= len;
		// Reports the MiB still to write, rounded up, about once per 16 MiB. The remainder stays
		// in counter so that the steps do not drift.
		if (counter >= PROGRESS_STEP) {
			printf(" %lld", (long long)((progress + MiB - 1) / MiB));
			counter %= PROGRESS_STEP;
		}
		if (ptr != nullptr) {
			int error = di->dumper(di->priv, ptr, 0, dumplo, len);
			if (error)
				return error;
			dumplo += int64_t(len);
			ptr = static_cast<uint8_t *>(ptr) + len;
		} else {
			// Each page takes the window slot after the pending ones: with 8 KiB pending, the next
			// page goes into slot 2.
			for (size_t i = 0; i < len; i += PAGE_SIZE)
				dump_va = pmap_kenter_temporary(pa + i, int((fragsz + i) / PAGE_SIZE));
			fragsz += len;
			pa += len;
			if (fragsz == PIECE_MAX) {
				int error = blk_flush(di);
				if (error)
					return error;
			}
		}
		sz -= len;
		// Polled after each piece, so a nonzero result from the console stops a long dump midway.
		int error = dump_poll_console();
		if (error)
			return error;
	}
	return 0;
}

// The page table behind a directory entry, mapped in the first window slot.
pt_entry_t *
map_page_table(pd_entry_t pde)
{
	// Slot 0 is also where blk_write puts its first pending page, so this may be used only while
	// nothing is pending. Marking finishes before the first write.
	return static_cast<pt_entry_t *>(pmap_kenter_temporary(pde & PG_FRAME, 0));
}

void
mark_kernel_pages(uint32_t *ptesize)
{
	*ptesize = 0;
	// The second test ends the loop if va wraps past the top of the address space.
	for (vm_offset_t va = KERNBASE; va < kernel_vm_end && va >= KERNBASE; va += NBPDR) {
		*ptesize += PAGE_SIZE;
		pd_entry_t pde = *PTD_entry(pdir_slot(va));
		// Both bits must be set. A large mapping has no page table to read, so its pages are
		// derived from the base address.
		if ((pde & PDE_PRESENT_4M) == PDE_PRESENT_4M) {
			vm_paddr_t base = pde & PG_PS_FRAME;
			for (int k = 0; k < NPTEPG; k++) {
				vm_paddr_t pa = base + vm_paddr_t(k) * PAGE_SIZE;
				if (is_dumpable(pa))
					dump_add_page(pa);
			}
		} else if (pde & PG_V) {
			pt_entry_t *pt = map_page_table(pde);
			for (int k = 0; k < NPTEPG; k++) {
				if (!(pt[k] & PG_V))
					continue;
				vm_paddr_t pa = pt[k] & PG_FRAME;
				if (is_dumpable(pa))
					dump_add_page(pa);
			}
		}
	}
}

// Every set bit of a dumpable page counts a page; other bits are cleared.
uint64_t
size_marked_pages()
{
	uint64_t bytes = 0;
	// The bitmap size is in bytes, with one bit for each page frame.
	uint64_t frames = uint64_t(vm_page_dump_size) * 8;
	for (uint64_t f = 0; f < frames; f++) {
		vm_paddr_t pa = vm_paddr_t(f) * PAGE_SIZE;
		if (!dump_page_marked(pa))
			continue;
		// Clearing the other bits here keeps the size and the data in step, because
		// write_marked_pages writes each marked page without asking is_dumpable again.
		if (is_dumpable(pa))
			bytes += PAGE_SIZE;
		else
			dump_drop_page(pa);
	}
	return bytes;
}

int
write_page_tables(dumperinfo *di)
{
	// Must step exactly as mark_kernel_pages does: that loop counted one page per directory entry,
	// present or not.
	for (vm_offset_t va = KERNBASE; va < kernel_vm_end && va >= KERNBASE; va += NBPDR) {
		pd_entry_t pde = *PTD_entry(pdir_slot(va));
		int error;
		if ((pde & PDE_PRESENT_4M) == PDE_PRESENT_4M) {
			auto *pt = reinterpret_cast<pt_entry_t *>(scratch);
			vm_paddr_t base = pde & PG_PS_FRAME;
			// Spells the large mapping out as a page table of small pages, so a reader of the dump
			// finds the same format for each entry.
			for (int k = 0; k < NPTEPG; k++)
				pt[k] = pt_entry_t(base + vm_paddr_t(k) * PAGE_SIZE) | PG_PT_KERNEL;
			error = blk_write(di, scratch, 0, PAGE_SIZE);
			if (error == 0)
				error = blk_flush(di);
		} else if (pde & PG_V) {
			error = blk_write(di, nullptr, pde & PG_FRAME, PAGE_SIZE);
		} else {
			// An absent entry still takes a page of zeros, which keeps the tables at fixed
			// positions.
			bzero(scratch, PAGE_SIZE);
			error = blk_write(di, scratch, 0, PAGE_SIZE);
			if (error == 0)
				error = blk_flush(di);
		}
		if (error)
			return error;
	}
	return 0;
}

int
write_marked_pages(dumperinfo *di)
{
	uint64_t frames = uint64_t(vm_page_dump_size) * 8;
	for (uint64_t f = 0; f < frames; f++) {
		vm_paddr_t pa = vm_paddr_t(f) * PAGE_SIZE;
		if (!dump_page_marked(pa))
			continue;
		int error = blk_write(di, nullptr, pa, PAGE_SIZE);
		if (error)
			return error;
	}
	// Sends the last partial batch: of 20 pages, 16 went out as a full piece and 4 are left.
	return blk_flush(di);
}

int
minidump(dumperinfo *di, int live)
{
	counter = 0;
	fragsz = 0;
	uint32_t ptesize;
	mark_kernel_pages(&ptesize);
	uint32_t msgsize = msgbufp != nullptr ? msgbufp->size : 0;
	// Each part is counted as blk_write will send it, in whole pages: a 5000-byte bitmap takes
	// 8192 bytes. The two dump headers are not included.
	uint64_t dumpsize = ptesize + round_page(uint64_t(msgsize)) +
	    round_page(uint64_t(vm_page_dump_size));
	dumpsize += size_marked_pages();
	dumpsize += PAGE_SIZE;

	int error = dump_start_offset(di, dumpsize, live, "minidumpsys");
	if (error)
		return error;
	progress = dumpsize;

	minidumphdr mdhdr = {};
	const char magic[] = "minidump Quilmar/i386";
	static_assert(sizeof(magic) <= sizeof(mdhdr.magic));
	bcopy(magic, mdhdr.magic, sizeof(magic));
	mdhdr.version = 1;
	mdhdr.msgbufsize = msgsize;
	mdhdr.bitmapsize = uint32_t(vm_page_dump_size);
	mdhdr.ptesize = ptesize;
	mdhdr.kernbase = KERNBASE;
	mdhdr.paemode = 0;
	mkdumpheader(&kdh, KERNELDUMP_I386_VERSION, dumpsize, di->blocksize, KDH_MAGIC_DUMP,
	    live);
	printf("Physical memory: %ju MB\n", uintmax_t(physmem / 256));
	printf("Dumping %llu MB:", (unsigned long long)(dumpsize / MiB));

	if ((error = di->dumper(di->priv, &kdh, 0, dumplo, sizeof(kdh))) != 0)
		return error;
	dumplo += int64_t(sizeof(kdh));

	// Clearing the page first pads the 48-byte header with zeros.
	bzero(scratch, PAGE_SIZE);
	bcopy(&mdhdr, scratch, sizeof(mdhdr));
	if ((error = blk_write(di, scratch, 0, PAGE_SIZE)) != 0)
		return error;
	if (msgsize != 0 &&
	    (error = blk_write(di, msgbufp->data, 0, round_page(size_t(msgsize)))) != 0)
		return error;
	if ((error = blk_write(di, vm_page_dump, 0, round_page(size_t(vm_page_dump_size)))) != 0)
		return error;
	if ((error = write_page_tables(di)) != 0)
		return error;
	if ((error = write_marked_pages(di)) != 0)
		return error;

	// The same header bytes close the dump, so it ends with a copy only if all the writes before
	// succeeded.
	if ((error = di->dumper(di->priv, &kdh, 0, dumplo, sizeof(kdh))) != 0)
		return error;
	dumplo += int64_t(sizeof(kdh));
	(void)di->dumper(di->priv, nullptr, 0, 0, 0);
	printf("\nDump complete\n");
	return 0;
}

} // namespace

void
minidumpsys(dumperinfo *di, int live)
{
	(void)di->dumper(di->priv, nullptr, 0, 0, 0);
	int error = minidump(di, live);
	if (error)
		dump_report_failure(error);
}

} // namespace kernel
