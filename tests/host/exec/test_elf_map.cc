/*
 * Works out where the parts of an ELF segment go in memory, by arithmetic on offsets and addresses
 * with nothing mapped. elf32_section_layout divides a segment into mapped file pages, a copied
 * tail and zero fill; elf32_map_split cuts one range into pieces by alignment. The last test takes
 * whole headers through elf32_plan_image and then asks whether two accepted segments meet on a
 * page. The first two compare against tables worked out by hand.
 */
#include "exec_fixture.h"

#include "sys/errno.h"

namespace kernel {

namespace {

using ElfMapTest = ExecTest;

// Where the pieces of a segment go: the whole pages of its file bytes
// from the file, the page holding their end copied, the rest zero.
TEST_F(ElfMapTest, SectionLayouts)
{
	struct lcase {
		const char *what;
		vm_ooffset_t offset;
		vm_offset_t vaddr;
		vm_size_t memsz, filsz, pagesize;
		elf32_section_map want;
	};
	// Take the case with file bytes over two pages. They run from 0x2100 to 0x4100, so file pages
	// 0x2000 and 0x3000 are mapped at 0x804a000, and the last 0x100 bytes are copied from 0x4000
	// to 0x804c000. Memory ends at 0x804d100, rounded up to 0x804e000. In the first case nothing
	// follows the file bytes, so the mapping itself rounds up, from 0x1775 to 0x2000.
	const lcase cases[] = {
		{"text, aligned, ends mid-page", 0x1000, 0x8049000, 0x1775, 0x1775, 0x1000,
		 {0x1000, 0x8049000, 0x2000, 0, 0, 0, 0}},
		{"data at an unaligned offset, bss over five pages", 0x34c0, 0x804c4c0, 0x5178, 0xc,
		 0x1000, {0x3000, 0x804c000, 0, 0x804c000, 0x8052000, 0x3000, 0x4cc}},
		{"file bytes over two pages, bss crossing into the next", 0x2100, 0x804a100,
		 0x3000, 0x2000, 0x1000,
		 {0x2000, 0x804a000, 0x2000, 0x804c000, 0x804e000, 0x4000, 0x100}},
		{"file bytes ending on a page, bss after", 0x2000, 0x804a000, 0x1800, 0x1000,
		 0x1000, {0x2000, 0x804a000, 0x1000, 0x804b000, 0x804c000, 0x3000, 0}},
		{"bss only, starting mid-page", 0x14c, 0x804b14c, 0x8, 0, 0x1000,
		 {0, 0x804b000, 0, 0x804b000, 0x804c000, 0, 0x14c}},
		{"a larger page", 0x2100, 0x804a100, 0x1000, 0x800, 0x2000,
		 {0x2000, 0x804a000, 0, 0x804a000, 0x804c000, 0x2000, 0x900}},
	};
	for (const lcase &c : cases) {
		elf32_section_map got;
		ASSERT_EQ(elf32_section_layout(c.offset, c.vaddr, c.memsz, c.filsz, c.pagesize, &got),
		    0) << c.what;
		EXPECT_EQ(got.map_offset, c.want.map_offset) << c.what;
		EXPECT_EQ(got.map_start, c.want.map_start) << c.what;
		EXPECT_EQ(got.map_len, c.want.map_len) << c.what;
		EXPECT_EQ(got.anon_start, c.want.anon_start) << c.what;
		EXPECT_EQ(got.anon_end, c.want.anon_end) << c.what;
		EXPECT_EQ(got.copy_offset, c.want.copy_offset) << c.what;
		EXPECT_EQ(got.copy_len, c.want.copy_len) << c.what;
		// The mapped pages and the anonymous region meet without a gap
		// or an overlap, and together hold the whole segment.
		if (c.memsz > c.filsz) {
			// Holds only where memory outgrows the file bytes; otherwise there is no anonymous
			// region and anon_start is 0.
			EXPECT_EQ(got.map_start + got.map_len, got.anon_start) << c.what;
			EXPECT_GE(got.anon_end, c.vaddr + c.memsz) << c.what;
		}
	}
	elf32_section_map got;
	// One file byte more than the memory size is enough to be refused.
	EXPECT_EQ(elf32_section_layout(0x1000, 0x8049000, 0x100, 0x101, 0x1000, &got), ENOEXEC);
}

TEST_F(ElfMapTest, InsertPieces)
{
	using P = elf32_map_piece;
	struct scase {
		const char *what;
		vm_ooffset_t offset;
		vm_offset_t start, end;
		int n;
		P want[3];
	};
	// Partial pages come first and the whole pages last, each with its own file offset. With both
	// ends unaligned, 0xf00 bytes finish the first page, so the whole pages start at offset 0x100
	// + 0xf00 = 0x1000 and the tail at 0x2000. An offset out of step with aligned addresses turns
	// the range into one COPY piece.
	const scase cases[] = {
		{"aligned", 0x1000, 0x8049000, 0x804b000, 1,
		 {{P::DIRECT, 0x1000, 0x8049000, 0x804b000}}},
		{"aligned addresses, unaligned offset", 0x1010, 0x8049000, 0x804b000, 1,
		 {{P::COPY, 0x1010, 0x8049000, 0x804b000}}},
		{"unaligned start", 0x100, 0x8049100, 0x804b000, 2,
		 {{P::PARTIAL, 0x100, 0x8049100, 0x804a000},
		  {P::DIRECT, 0x1000, 0x804a000, 0x804b000}}},
		{"unaligned end", 0x1000, 0x8049000, 0x804b200, 2,
		 {{P::PARTIAL, 0x3000, 0x804b000, 0x804b200},
		  {P::DIRECT, 0x1000, 0x8049000, 0x804b000}}},
		{"both ends unaligned", 0x100, 0x8049100, 0x804b200, 3,
		 {{P::PARTIAL, 0x100, 0x8049100, 0x804a000},
		  {P::PARTIAL, 0x2000, 0x804b000, 0x804b200},
		  {P::DIRECT, 0x1000, 0x804a000, 0x804b000}}},
		{"inside one page", 0x140, 0x8049100, 0x8049300, 1,
		 {{P::PARTIAL, 0x140, 0x8049100, 0x8049300}}},
		{"empty", 0x1000, 0x8049000, 0x8049000, 0, {}},
	};
	for (const scase &c : cases) {
		P got[3];
		ASSERT_EQ(elf32_map_split(c.offset, c.start, c.end, got), c.n) << c.what;
		// Only the returned count of pieces is compared; the rest of got was never initialised
		// here.
		for (int i = 0; i < c.n; i++) {
			EXPECT_EQ(got[i].kind, c.want[i].kind) << c.what << " piece " << i;
			EXPECT_EQ(got[i].offset, c.want[i].offset) << c.what << " piece " << i;
			EXPECT_EQ(got[i].start, c.want[i].start) << c.what << " piece " << i;
			EXPECT_EQ(got[i].end, c.want[i].end) << c.what << " piece " << i;
		}
	}
}

// Segments whose memory overlaps are refused; segments that only share a
// page are accepted and marked, so they are copied rather than mapped.
TEST_F(ElfMapTest, OverlappingAndSharedPages)
{
	struct ocase {
		const char *what;
		Elf32_Phdr data;
		int error;
		bool shared;
	};
	const ocase cases[] = {
		{"the next page", {PT_LOAD, 0x1000, 0x8049000, 0x8049000, 0x800, 0x2000, 6, 0x1000},
		 0, false},
		{"the text's last page, after its end",
		 {PT_LOAD, 0x1000, 0x8048f00, 0x8048f00, 0x100, 0x100, 6, 0x1000}, 0, true},
		{"the text's last bytes",
		 {PT_LOAD, 0x1000, 0x8048e00, 0x8048e00, 0x100, 0x200, 6, 0x1000}, ENOEXEC, false},
		{"over the whole text",
		 {PT_LOAD, 0x1000, 0x8047000, 0x8047000, 0x800, 0x3000, 6, 0x1000}, ENOEXEC, false},
	};
	for (const ocase &c : cases) {
		elf_file f;
		// Ends the text at 0x8048f00, leaving 0x100 bytes free on its page. Data starting right
		// there shares the page without overlapping; data at 0x8048e00 overlaps by 0x100 bytes.
		f.ph(0).p_filesz = f.ph(0).p_memsz = 0xf00;
		f.ph(1) = c.data;
		elf32_plan p;
		EXPECT_EQ(elf32_plan_image(f.page(), f.size(), QUILMAR_MAXUSER, &p), c.error)
		    << c.what;
		if (c.error != 0)
			continue;
		auto *ph = reinterpret_cast<const Elf32_Phdr *>(f.page() + f.eh().e_phoff);
		EXPECT_EQ(elf32_segment_shares_page(ph, 2, 0, 0), c.shared) << c.what;
		// Asked from the other segment, the answer has to be the same, since both sides of a
		// shared page must be copied.
		EXPECT_EQ(elf32_segment_shares_page(ph, 2, 1, 0), c.shared) << c.what;
	}
}

} // namespace

} // namespace kernel
