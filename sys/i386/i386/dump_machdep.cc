// Crash dumps: the full dump (an ELF core of every dumpable physical range),
// the reboot record of a clean shutdown, and what both dump writers share:
// the physical ranges, the dumpable-page bitmap, where a dump starts on its
// device, the console poll and the failure report.

#include "sys/cons.h"
#include "sys/elf32.h"
#include "sys/errno.h"
#include "sys/kerneldump.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/atomic.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "vm/vm_page.h"

namespace kernel {

// Writes a crash dump to a device, or a short record that the machine was shut down on purpose.
// dumpsys hands over to minidumpsys while do_minidump is set; otherwise full_dump lists the
// physical ranges, picks the start offset, and writes header, ELF headers, memory and header
// again. Its output goes through dump_write, which advances the shared dumplo, so steps must run
// in file order and only one dump can be in progress. The page bitmap helpers only mark, unmark
// and test pages.
int do_minidump = 1;
SYSCTL_INT(_machdep, OID_AUTO, do_minidump, CTLFLAG_RW, &do_minidump, 0,
    "Try to perform partial coredump on kernel panic");

// Device offset of the next write. dump_start_offset or mark_shutdown sets it, and it moves only
// when a write succeeds.
int64_t dumplo;

static md_pa dump_map[DUMP_MAP_MAX];

// Header values of the core file; the ELF records name only what an
// executable needs.
constexpr Elf32_Half DUMP_ET_CORE = 4;
constexpr uint8_t DUMP_OSABI_STANDALONE = 255;
constexpr Elf32_Word DUMP_PF_R = 4;
constexpr int DUMP_BLOCK = 512;
constexpr int DUMP_PIECE_PAGES = 16;	// pages mapped for one device write
constexpr uint64_t MiB = 1024 * 1024;

void
md_pa_init()
{
	// Cleared first, since a size of zero is what marks an entry as unused for md_pa_first and
	// md_pa_next.
	bzero(dump_map, sizeof(dump_map));
	int n = 0;
	for (int i = 0; i + 1 < PHYS_AVAIL_ARRAY_END && n < DUMP_MAP_MAX; i += 2) {
		// dump_avail holds pairs of start and exclusive end; a zero end closes the list.
		if (dump_avail[i + 1] == 0)
			break;
		dump_map[n].md_start = uint32_t(dump_avail[i]);
		dump_map[n].md_size = uint32_t(dump_avail[i + 1] - dump_avail[i]);
		n++;
	}
}

md_pa *
md_pa_first()
{
	return dump_map[0].md_size != 0 ? &dump_map[0] : nullptr;
}

md_pa *
md_pa_next(md_pa *mdp)
{
	for (mdp++; mdp < dump_map + DUMP_MAP_MAX; mdp++)
		if (mdp->md_size != 0)
			return mdp;
	return nullptr;
}

bool
is_dumpable(vm_paddr_t pa)
{
	// The end is exclusive: for a range of 0x1000 to 0x3000, address 0x2fff is dumpable and 0x3000
	// is not.
	for (int i = 0; i + 1 < PHYS_AVAIL_ARRAY_END && dump_avail[i + 1] != 0; i += 2)
		if (pa >= dump_avail[i] && pa < dump_avail[i + 1])
			return true;
	return false;
}

static uint32_t *
dump_bitmap_word(vm_paddr_t pa, uint32_t *bit)
{
	// The bound is in bytes, eight pages to each. Page frame 100 is bit 4 of word 3. Null means
	// there is no bitmap or the page lies beyond it; the callers then do nothing or report the
	// page as unmarked.
	vm_paddr_t frame = pa >> PAGE_SHIFT;	// bit frame % 32 of word frame / 32
	if (vm_page_dump == nullptr || frame / 8 >= vm_paddr_t(vm_page_dump_size))
		return nullptr;
	*bit = 1u << (frame % 32);
	return reinterpret_cast<uint32_t *>(vm_page_dump) + frame / 32;
}

void
dump_add_page(vm_paddr_t pa)
{
	uint32_t bit;
	// The update is atomic because the word is shared with 31 other pages, whose bits a plain read
	// and write could lose.
	if (uint32_t *w = dump_bitmap_word(pa, &bit))
		atomic_set_int(w, bit);
}

void
dump_drop_page(vm_paddr_t pa)
{
	uint32_t bit;
	if (uint32_t *w = dump_bitmap_word(pa, &bit))
		atomic_clear_int(w, bit);
}

bool
dump_page_marked(vm_paddr_t pa)
{
	uint32_t bit;
	uint32_t *w = dump_bitmap_word(pa, &bit);
	return w != nullptr && (*w & bit) != 0;
}

int
dump_poll_console()
{
	int c = cncheckc();
	// 0x03 is the CTRL-C character. Another key only prints the hint, and -1 means that no key was
	// waiting.
	if (c == 0x03)
		return ECANCELED;
	if (c != -1)
		printf(" (CTRL-C to abort) ");
	return 0;
}

void
dump_report_failure(int error)
{
	// Accepts an error number of either sign, so the comparisons below need only the positive
	// form.
	if (error < 0)
		error = -error;
	if (error == ECANCELED)
		printf("\nDump aborted\n");
	else if (error == ENOSPC)
		printf("\nDump failed. Partition too small.\n");
	else
		printf("\n** DUMP FAILED (ERROR %d) **\n", error);
}

int
dump_start_offset(dumperinfo *di, uint64_t dumplen, int live, const char *who)
{
	if (live) {
		// A live dump goes to a file without a fixed size, so the media size is set to exactly
		// what the check below demands.
		di->mediasize = int64_t(dumplen) + DUMP_AREA_SLACK;
		kern_log(LOG_DEBUG, "%s: live dump file size = %lld \n", who,
		    (long long)(di->mediasize / int64_t(MiB)));
		dumplo = 0;
	} else {
		// The dump is placed against the end of the device, with one block for the header on each
		// side. With mediaoffset 0, mediasize 1048576 and dumplen 65536 it starts at 982016. If
		// the device is too small this value is never used, as ENOSPC follows.
		dumplo = di->mediaoffset + di->mediasize - int64_t(dumplen) - 2 * DUMP_BLOCK;
	}
	if (di->mediasize < int64_t(dumplen) + DUMP_AREA_SLACK)
		return ENOSPC;
	return 0;
}

namespace {

// The full dump's 512-byte staging block for the ELF headers.
struct staging {
	uint8_t block[DUMP_BLOCK];
	int fill;
};
staging stage;
kerneldumpheader kdh;
// Zeros for the header gap of a live dump, which appends and cannot skip.
uint8_t zero_block[DUMP_BLOCK];

int
dump_write(dumperinfo *di, void *va, size_t len)
{
	int error = di->dumper(di->priv, va, 0, dumplo, len);
	if (error == 0)
		dumplo += int64_t(len);
	return error;
}

int
buf_write(dumperinfo *di, const void *ptr, size_t len)
{
	auto *p = static_cast<const uint8_t *>(ptr);
	while (len > 0) {
		size_t n = MIN(len, size_t(DUMP_BLOCK - stage.fill));
		bcopy(p, stage.block + stage.fill, n);
		stage.fill += int(n);
		p += n;
		len -= n;
		if (stage.fill == DUMP_BLOCK) {
			// The block is emptied even when the write fails, so the buffer stays usable but those
			// bytes are gone.
			int error = dump_write(di, stage.block, DUMP_BLOCK);
			stage.fill = 0;
			if (error)
				return error;
		}
	}
	return 0;
}

// A partly filled block goes out whole; its tail is whatever it held.
int
buf_flush(dumperinfo *di)
{
	if (stage.fill == 0)
		return 0;
	int error = dump_write(di, stage.block, DUMP_BLOCK);
	stage.fill = 0;
	return error;
}

int
cb_dumpdata(dumperinfo *di, md_pa *mdp, int seqnr)
{
	uint64_t pgs = mdp->md_size / PAGE_SIZE;
	vm_paddr_t pa = mdp->md_start;
	// Pages are shown as megabytes, 256 to each and rounded up: 300 pages print as 2MB.
	printf("  chunk %d: %lldMB (%lld pages)", seqnr, (long long)((pgs + 255) / 256),
	    (long long)pgs);
	uint64_t since_report = 0;
	int error = 0;
	while (pgs > 0) {
		int chunk = int(MIN(pgs, uint64_t(DUMP_PIECE_PAGES)));
		void *va = nullptr;
		// Each page goes into its own temporary slot. The last call's return value is then used as
		// the start of the whole piece, so the slots have to be contiguous and the call has to
		// return their base. The next piece reuses the same slots.
		for (int i = 0; i < chunk; i++)
			va = pmap_kenter_temporary(pa + vm_paddr_t(i) * PAGE_SIZE, i);
		size_t sz = size_t(chunk) * PAGE_SIZE;
		error = dump_write(di, va, sz);
		if (error)
			break;
		pgs -= uint64_t(chunk);
		pa += vm_paddr_t(sz);
		since_report += sz;
		// Reports the megabytes still to go after each 16 MiB, which is 256 full pieces.
		if (since_report >= 16 * MiB) {
			since_report -= 16 * MiB;
			printf(" %lld", (long long)((pgs + 255) / 256));
		}
		error = dump_poll_console();
		if (error)
			break;
	}
	printf(" ... %s\n", error ? "fail" : "ok");
	return error;
}

Elf32_Ehdr
core_header(int chunks)
{
	Elf32_Ehdr eh = {};
	eh.e_ident[EI_MAG0] = 0x7f;
	eh.e_ident[1] = 'E';
	eh.e_ident[2] = 'L';
	eh.e_ident[3] = 'F';
	eh.e_ident[EI_CLASS] = ELFCLASS32;
	eh.e_ident[EI_DATA] = ELFDATA2LSB;
	eh.e_ident[EI_VERSION] = EV_CURRENT;
	eh.e_ident[7] = DUMP_OSABI_STANDALONE;
	eh.e_type = DUMP_ET_CORE;
	eh.e_machine = EM_386;
	// The program headers follow the ELF header directly, in the order full_dump stages them.
	// Section offset and count stay zero, as the file has no sections.
	eh.e_phoff = sizeof(Elf32_Ehdr);
	eh.e_ehsize = sizeof(Elf32_Ehdr);
	eh.e_phentsize = sizeof(Elf32_Phdr);
	eh.e_phnum = Elf32_Half(chunks);
	eh.e_shentsize = 40;
	return eh;
}

int
full_dump(dumperinfo *di, int live)
{
	// The map is built once and walked three times, for sizes, headers and data; it must not
	// change in between, or the offsets in the headers would be wrong.
	md_pa_init();
	int chunks = 0;
	uint64_t dumpsize = 0;
	for (md_pa *mdp = md_pa_first(); mdp != nullptr; mdp = md_pa_next(mdp)) {
		chunks++;
		dumpsize += mdp->md_size;
	}
	uint64_t hdrsz = sizeof(Elf32_Ehdr) + uint64_t(chunks) * sizeof(Elf32_Phdr);
	uint64_t fileofs = round_page(hdrsz);
	dumpsize += fileofs;
	// The space between the staged headers and the first page of data. Two ranges need 52 + 2 * 32
	// = 116 bytes: they fill one block, data begins at 4096, and the gap is 3584 bytes or seven
	// blocks.
	uint64_t hdrgap = fileofs - roundup2(hdrsz, uint64_t(DUMP_BLOCK));

	int error = dump_start_offset(di, dumpsize, live, "dumpsys");
	if (error)
		return error;
	mkdumpheader(&kdh, KERNELDUMP_I386_VERSION, dumpsize, di->blocksize, KDH_MAGIC_DUMP,
	    live);
	printf("Dumping %llu MB (%d chunks)\n", (unsigned long long)(dumpsize / MiB), chunks);

	if ((error = dump_write(di, &kdh, sizeof(kdh))) != 0)
		return error;
	// Starts the headers at the beginning of the block, whatever an earlier run left in it.
	stage.fill = 0;
	Elf32_Ehdr eh = core_header(chunks);
	if ((error = buf_write(di, &eh, sizeof(eh))) != 0)
		return error;
	// File offsets count from the ELF header and leave out the dump header before it. Each range
	// starts where the previous one ends, matching the order of the data loop.
	uint64_t offset = fileofs;
	for (md_pa *mdp = md_pa_first(); mdp != nullptr; mdp = md_pa_next(mdp)) {
		Elf32_Phdr ph = {};
		ph.p_type = PT_LOAD;
		ph.p_offset = Elf32_Off(offset);
		ph.p_vaddr = ph.p_paddr = mdp->md_start;
		ph.p_filesz = ph.p_memsz = mdp->md_size;
		ph.p_flags = DUMP_PF_R;
		ph.p_align = PAGE_SIZE;
		offset += mdp->md_size;
		if ((error = buf_write(di, &ph, sizeof(ph))) != 0)
			return error;
	}
	if ((error = buf_flush(di)) != 0)
		return error;

	if (live) {
		// hdrgap is a multiple of DUMP_BLOCK, so left reaches exactly zero. The staging block was
		// just flushed, so each call writes one whole block at once.
		for (uint64_t left = hdrgap; left > 0; left -= DUMP_BLOCK) {
			error = buf_write(di, zero_block, DUMP_BLOCK);
			if (error) {
				printf("failed to write dummy page (%d)\n", error);
				return error;
			}
		}
	} else {
		dumplo += int64_t(hdrgap);
	}

	int seqnr = 0;
	for (md_pa *mdp = md_pa_first(); mdp != nullptr; mdp = md_pa_next(mdp))
		if ((error = cb_dumpdata(di, mdp, seqnr++)) != 0)
			return error;

	// The same header closes the dump. It is reached only after all the data went out, so a dump
	// that was cut short has no matching trailer.
	if ((error = dump_write(di, &kdh, sizeof(kdh))) != 0)
		return error;
	(void)di->dumper(di->priv, nullptr, 0, 0, 0);
	printf("\nDump complete\n");
	return 0;
}

} // namespace

void
dumpsys(dumperinfo *di, int live)
{
	if (do_minidump) {
		minidumpsys(di, live);
		return;
	}
	// The opening boundary: the device may prepare for a dump.
	(void)di->dumper(di->priv, nullptr, 0, 0, 0);
	int error = full_dump(di, live);
	if (error)
		dump_report_failure(error);
}

void
mark_shutdown(dumperinfo *di)
{
	if (!pre_dump_checks()) {
		printf("Normal shutdown (no dump device defined)\n");
		return;
	}
	// The last block of the device, where a full dump puts its closing header, so the record
	// replaces the trailer of an older dump there.
	dumplo = di->mediaoffset + di->mediasize - DUMP_BLOCK;
	mkdumpheader(&kdh, KERNELDUMP_I386_VERSION, 0, di->blocksize, KDH_MAGIC_SHUTDOWN, 0);
	int error = di->dumper(di->priv, nullptr, 0, 0, 0);
	// The boundary calls and the write form a chain: after a failure the remaining steps are
	// skipped and the first error is the one reported.
	if (error == 0)
		error = dump_write(di, &kdh, sizeof(kdh));
	if (error == 0)
		error = di->dumper(di->priv, nullptr, 0, 0, 0);
	if (error == 0) {
		printf("recorded reboot as normal shutdown\n");
		return;
	}
	switch (error) {
	case EINTR: printf("aborted from console\n"); break;
	case EIO: printf("i/o error\n"); break;
	case ENXIO: printf("device bad\n"); break;
	case EFAULT: printf("device not ready\n"); break;
	case EINVAL: printf("area improper\n"); break;
	default: break;
	}
	printf("Could not write reboot record!\n");
}

} // namespace kernel
