/*
 * Judges 32-bit ELF headers before an image is loaded, and checks how the brand and activator
 * tables keep their entries. The planning tests damage one in-memory file at a time and send it
 * through plan(), which hands over the first page and a stated file size. The brand tests rely on
 * the two records that ExecTest registers in an emptied table. The activator test swaps the global
 * table out and has to put it back itself.
 */
#include "exec_fixture.h"

namespace kernel {

namespace {

using ElfTest = ExecTest;

// A size of 0 stands for the whole 0x3000-byte file. Any other size changes only what the planner
// is told; the buffer keeps its length.
int
plan(const elf_file &f, elf32_plan *p, uint64_t size = 0)
{
	return elf32_plan_image(f.page(), size != 0 ? size : f.size(), QUILMAR_MAXUSER, p);
}

TEST_F(ElfTest, PlanOfAGoodImage)
{
	elf_file f;
	elf32_plan p;
	ASSERT_EQ(plan(f, &p), 0);
	EXPECT_EQ(p.entry, 0x8048100u);
	EXPECT_EQ(p.text_addr, 0x8048000u);
	EXPECT_EQ(p.text_size, 0x1000u);
	EXPECT_EQ(p.data_addr, 0x8049000u);
	EXPECT_EQ(p.data_size, 0x2000u);
	EXPECT_EQ(p.total_size, 0x3000u);
	// The headers lie inside the first segment's file bytes.
	EXPECT_EQ(p.phdr, 0x8048000u + sizeof(Elf32_Ehdr));
	EXPECT_EQ(p.interp, nullptr);
	EXPECT_EQ(p.nsegs, 2);
}

// Every header that lies about the file or the address space is refused
// before anything of the old image is given up.
TEST_F(ElfTest, BadHeadersAreRefused)
{
	struct bad {
		const char *what;
		void (*damage)(elf_file &f);
	};
	const bad cases[] = {
		{"file bytes past the end", [](elf_file &f) { f.ph(1).p_filesz = 0x2001; }},
		{"offset past the end", [](elf_file &f) { f.ph(1).p_offset = 0x2900; }},
		{"offset plus size wraps", [](elf_file &f) {
			// In 32 bits 0xfffff000 + 0x1001 comes to 1, which would pass a plain comparison with
			// the file size. The memory size stays above the file size, so that rule is not broken
			// as well.
			f.ph(1).p_offset = 0xfffff000;
			f.ph(1).p_filesz = 0x1001;
			f.ph(1).p_memsz = 0x2000;
		}},
		{"file size above memory size", [](elf_file &f) { f.ph(1).p_memsz = 0x7ff; }},
		{"address plus size wraps", [](elf_file &f) { f.ph(1).p_memsz = 0xffffff00; }},
		{"segment in kernel space", [](elf_file &f) { f.ph(1).p_vaddr = 0xc0000000; }},
		{"segment ends in the top page", [](elf_file &f) {
			f.ph(1).p_vaddr = 0xbfbff800;
			f.ph(1).p_memsz = 0x801;
		}},
		{"headers past the first page", [](elf_file &f) { f.eh().e_phoff = 4097; }},
		{"header table runs out of the first page", [](elf_file &f) {
			f.eh().e_phoff = 4096 - 32;
			f.eh().e_phnum = 2;
		}},
		{"header table not aligned to its words", [](elf_file &f) {
			// The same headers, two bytes further on.
			Elf32_Ehdr &h = f.eh();
			// The two ranges overlap, hence memmove, and e_phoff changes only afterwards because
			// both addresses are worked out from the old value. The headers stay intact at offset
			// 54, which leaves alignment as the reason to refuse.
			std::memmove(&f.bytes[h.e_phoff + 2], &f.bytes[h.e_phoff],
			    size_t(h.e_phnum) * sizeof(Elf32_Phdr));
			h.e_phoff += 2;
		}},
		{"entry in no segment", [](elf_file &f) { f.eh().e_entry = 0x9000000; }},
		{"interpreter path too long", [](elf_file &f) {
			f.add({PT_INTERP, 0x200, 0, 0, 1025, 1025, 4, 1});
		}},
		{"interpreter path out of the first page", [](elf_file &f) {
			f.add({PT_INTERP, 0xff0, 0, 0, 0x20, 0x20, 4, 1});
		}},
		{"interpreter path without its terminator", [](elf_file &f) {
			// All 11 bytes are characters of the path; the zero after them in the buffer lies
			// outside p_filesz and must not count.
			std::memcpy(&f.bytes[0x200], "/libexec/ld", 11);
			f.add({PT_INTERP, 0x200, 0, 0, 11, 11, 4, 1});
		}},
	};
	for (const bad &c : cases) {
		elf_file f;
		c.damage(f);
		elf32_plan p;
		EXPECT_EQ(plan(f, &p), ENOEXEC) << c.what;
	}
}

TEST_F(ElfTest, TruncatedFile)
{
	elf_file f;
	elf32_plan p;
	// One byte short of the data segment's file bytes.
	EXPECT_EQ(plan(f, &p, 0x17ff), ENOEXEC);
	// The segment's file bytes end at 0x1000 + 0x800 = 0x1800, so this is the smallest size that
	// passes.
	EXPECT_EQ(plan(f, &p, 0x1800), 0);
}

TEST_F(ElfTest, InterpreterAndProgramHeaderTable)
{
	elf_file f;
	std::memcpy(&f.bytes[0x200], "/libexec/ld-elf.so.1", 21);
	f.add({PT_INTERP, 0x200, 0, 0, 21, 21, 4, 1});
	f.add({PT_PHDR, 0x34, 0x8048034, 0, 0x80, 0x80, 4, 4});
	elf32_plan p;
	ASSERT_EQ(plan(f, &p), 0);
	ASSERT_NE(p.interp, nullptr);
	EXPECT_STREQ(p.interp, "/libexec/ld-elf.so.1");
	EXPECT_EQ(p.phdr, 0x8048034u);
}

TEST_F(ElfTest, OnlyTextMakesTheDataSegmentToo)
{
	elf_file f;
	f.eh().e_phnum = 1;
	elf32_plan p;
	ASSERT_EQ(plan(f, &p), 0);
	EXPECT_EQ(p.data_addr, p.text_addr);
	EXPECT_EQ(p.data_size, p.text_size);
}

TEST_F(ElfTest, HeaderChecks)
{
	struct hc {
		const char *what;
		void (*damage)(Elf32_Ehdr &h);
	};
	const hc cases[] = {
		{"magic", [](Elf32_Ehdr &h) { h.e_ident[1] = 'X'; }},
		{"64-bit class", [](Elf32_Ehdr &h) { h.e_ident[EI_CLASS] = 2; }},
		{"big-endian", [](Elf32_Ehdr &h) { h.e_ident[EI_DATA] = 2; }},
		{"identification version", [](Elf32_Ehdr &h) { h.e_ident[EI_VERSION] = 0; }},
		{"header entry size", [](Elf32_Ehdr &h) { h.e_phentsize = 40; }},
		{"file version", [](Elf32_Ehdr &h) { h.e_version = 2; }},
		{"machine without a brand", [](Elf32_Ehdr &h) { h.e_machine = 62; }},
	};
	elf_file good;
	EXPECT_EQ(elf32_check_header(&good.eh()), 0);
	for (const hc &c : cases) {
		elf_file f;
		c.damage(f.eh());
		EXPECT_EQ(elf32_check_header(&f.eh()), ENOEXEC) << c.what;
	}
}

// Each step takes away the evidence that settled the one before, so the lookup has to fall
// through: OS/ABI byte, brand word, interpreter path, fallback.
TEST_F(ElfTest, BrandPasses)
{
	elf_file f;
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), nullptr), &quilmar_brand_info);
	// No OS/ABI byte, but the old brand word at identification offset 8.
	f.eh().e_ident[7] = 0;
	std::memcpy(&f.eh().e_ident[8], "Quilmar", 7);
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), nullptr), &quilmar_brand_info);
	std::memset(&f.eh().e_ident[8], 0, 8);
	// Unbranded: the interpreter path decides, then the fallback.
	elf32_fallback_brand = -1;
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), "/usr/libexec/ld-elf.so.1"), &quilmar_brand_oinfo);
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), "/lib/ld-linux.so.2"), nullptr);
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), nullptr), nullptr);
	elf32_fallback_brand = ELFOSABI_QUILMAR;
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), nullptr), &quilmar_brand_info);
	// Another machine matches no record in any pass.
	f.eh().e_machine = 62;
	// The fallback is still set here, so the machine has to be compared in that pass too.
	EXPECT_EQ(elf32_get_brandinfo(&f.eh(), nullptr), nullptr);
}

// The fixture's records take slots 0 and 1, so six more make eight and the seventh gets -1.
// Removal leaves a hole: extra[2] sat in slot 4, and the next insert lands there.
TEST_F(ElfTest, BrandTableHoldsEight)
{
	Elf32_Brandinfo extra[7] = {};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(elf32_insert_brand_entry(&extra[i]), 0);
	EXPECT_EQ(elf32_insert_brand_entry(&extra[6]), -1);
	// The zeroed records are alike in content, so this failure shows that entries are found by
	// address.
	EXPECT_EQ(elf32_remove_brand_entry(&extra[6]), -1);
	EXPECT_EQ(elf32_remove_brand_entry(&extra[2]), 0);
	EXPECT_EQ(elf32_insert_brand_entry(&extra[6]), 0);
	EXPECT_EQ(elf_brand_list[4], &extra[6]);
	EXPECT_EQ(elf32_brand_inuse(&quilmar_brand_info), 0);
}

TEST_F(ElfTest, ActivatorTable)
{
	const execsw a = {exec_shell_imgact, "a"}, b = {exec_shell_imgact, "b"};
	const execsw **saved = execsw_table;
	execsw_table = nullptr;
	EXPECT_EQ(exec_register(&a), 0);
	EXPECT_EQ(exec_register(&b), 0);
	EXPECT_EQ(execsw_table[0], &a);
	EXPECT_EQ(execsw_table[1], &b);
	EXPECT_EQ(execsw_table[2], nullptr);
	EXPECT_EQ(exec_unregister(&a), 0);
	// This table closes up on removal, so its first null still marks the end.
	EXPECT_EQ(execsw_table[0], &b);
	EXPECT_EQ(execsw_table[1], nullptr);
	EXPECT_EQ(exec_unregister(&a), ENOENT);
	EXPECT_EQ(exec_unregister(&b), 0);
	// The array left by the registrations has to go before the saved pointer returns, or the saved
	// table would be freed instead.
	free(execsw_table, M_TEMP);
	execsw_table = saved;
}

} // namespace

} // namespace kernel
