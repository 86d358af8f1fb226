// The loader's checks of the kernel image it is given.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "../../../boot/elf_image.h"
#include "sys/elf32.h"

using namespace boot;
using namespace kernel;

namespace {

// A minimal kernel-like image: one header, one program header, one
// segment loaded at 4 MiB.
std::vector<uint8_t>
image(uint32_t paddr = 0x400000, uint32_t filesz = 256, uint32_t memsz = 4096)
{
	std::vector<uint8_t> img(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) + filesz);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(img.data());
	std::memcpy(eh->e_ident, "\177ELF", 4);
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = ET_EXEC;
	eh->e_machine = EM_386;
	eh->e_version = 1;
	eh->e_entry = 0xc0400010;
	eh->e_phoff = sizeof(Elf32_Ehdr);
	eh->e_phentsize = sizeof(Elf32_Phdr);
	eh->e_phnum = 1;
	auto *ph = reinterpret_cast<Elf32_Phdr *>(img.data() + eh->e_phoff);
	ph->p_type = PT_LOAD;
	ph->p_offset = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
	ph->p_vaddr = 0xc0000000 + paddr;
	ph->p_paddr = paddr;
	ph->p_filesz = filesz;
	ph->p_memsz = memsz;
	return img;
}

elf_error
check(const std::vector<uint8_t> &img, elf_extent *ext = nullptr)
{
	elf_extent e;
	return elf_check_kernel(img.data(), img.size(), 0x400000, 120u << 20, ext ? ext : &e);
}

} // namespace

TEST(LoaderElf, AcceptsAKernel)
{
	elf_extent e;
	ASSERT_EQ(check(image(), &e), ELF_OK);
	EXPECT_EQ(e.start, 0x400000u);
	EXPECT_EQ(e.end, 0x401000u);
	EXPECT_EQ(e.entry, 0x400010u);
}

TEST(LoaderElf, RefusesBadImages)
{
	auto img = image();
	struct {
		const char *what;
		std::vector<uint8_t> bytes;
		elf_error want;
	} cases[] = {
		{"empty", {}, ELF_SHORT},
		{"three bytes of magic", {0x7f, 'E', 'L'}, ELF_SHORT},
		{"header cut", std::vector<uint8_t>(img.begin(), img.begin() + 40), ELF_SHORT},
		{"text", std::vector<uint8_t>(100, 'x'), ELF_NOT_ELF},
		{"program headers cut", std::vector<uint8_t>(img.begin(), img.begin() + 60), ELF_TRUNCATED},
		{"segment cut", std::vector<uint8_t>(img.begin(), img.end() - 1), ELF_TRUNCATED},
	};
	for (auto &c : cases)
		EXPECT_EQ(check(c.bytes), c.want) << c.what;
}

TEST(LoaderElf, RefusesWrongKindsAndAddresses)
{
	auto kind = [](auto mutate) {
		auto img = image();
		mutate(reinterpret_cast<Elf32_Ehdr *>(img.data()),
		    reinterpret_cast<Elf32_Phdr *>(img.data() + sizeof(Elf32_Ehdr)));
		return check(img);
	};
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_ident[EI_CLASS] = 2; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_machine = 62; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_type = ET_DYN; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phnum = 0; }), ELF_NO_LOAD);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phnum = 0xffff; }), ELF_TRUNCATED);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phoff = 0xfffffff0; }), ELF_TRUNCATED);
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_paddr = 0x100000; }), ELF_BAD_ADDRESS);
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_memsz = 0xfffff000; }), ELF_BAD_ADDRESS);
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_offset = 0xffffff00; }), ELF_TRUNCATED);
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_memsz = 10; }), ELF_BAD_ADDRESS);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_entry = 0xc0500000; }), ELF_BAD_ADDRESS);
}

TEST(LoaderElf, SymbolTableBounds)
{
	auto img = image();
	elf_symbols s;
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_OK);
	EXPECT_FALSE(s.present);

	// Two sections: a symbol table linked to a string table.
	size_t at = img.size();
	img.resize(at + 2 * sizeof(Elf32_Shdr) + 48);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(img.data());
	eh->e_shoff = at;
	eh->e_shnum = 2;
	eh->e_shentsize = sizeof(Elf32_Shdr);
	auto *sh = reinterpret_cast<Elf32_Shdr *>(img.data() + at);
	uint32_t data = at + 2 * sizeof(Elf32_Shdr);
	sh[0] = {0, SHT_SYMTAB, 0, 0, data, 32, 1, 0, 4, 16};
	sh[1] = {0, SHT_STRTAB, 0, 0, data + 32, 16, 0, 0, 1, 0};
	ASSERT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_OK);
	EXPECT_TRUE(s.present);
	EXPECT_EQ(s.symoff, data);
	EXPECT_EQ(s.strsize, 16u);

	sh[1].sh_size = 0xffffffff;
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_TRUNCATED);
	sh[1].sh_size = 16;
	sh[0].sh_link = 9;
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_TRUNCATED);
}

TEST(LoaderElf, StagingKeepsWhatIsLoadedAndTheSymbols)
{
	// A segment, 64 bytes or more of sections the loader never reads, then
	// the section headers on a word, where a linker puts them, and a
	// symbol table and its strings.
	auto img = image(0x400000, 10, 4096);
	for (size_t i = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr); i < img.size(); i++)
		img[i] = uint8_t(i * 7);
	img.resize((img.size() + 64 + 3) & ~size_t(3), 0xee);
	size_t at = img.size();
	img.resize(at + 2 * sizeof(Elf32_Shdr) + 32 + 7);
	uint32_t data = at + 2 * sizeof(Elf32_Shdr);
	for (size_t i = data; i < img.size(); i++)
		img[i] = uint8_t(i * 13);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(img.data());
	eh->e_shoff = at;
	eh->e_shnum = 2;
	eh->e_shentsize = sizeof(Elf32_Shdr);
	auto *sh = reinterpret_cast<Elf32_Shdr *>(img.data() + at);
	sh[0] = {0, SHT_SYMTAB, 0, 0, data, 32, 1, 0, 4, 16};
	sh[1] = {0, SHT_STRTAB, 0, 0, data + 32, 7, 0, 0, 1, 0};
	elf_symbols sym;
	ASSERT_EQ(elf_find_symbols(img.data(), img.size(), &sym), ELF_OK);
	elf_extent want;
	ASSERT_EQ(check(img, &want), ELF_OK);

	uint32_t size = elf_staged_size(img.data(), sym);
	// Headers, then each piece on a word: 52 + 32, 12, 32, 8.
	EXPECT_EQ(size, 84u + 12 + 32 + 8);
	std::vector<uint8_t> staged(size + 16, 0x5a);
	elf_symbols s = elf_stage_kernel(img.data(), sym, staged.data());
	EXPECT_EQ(staged[size], 0x5a) << "wrote past the staged size";
	staged.resize(size);

	// The copy is a kernel of its own, loading the same bytes at the
	// same place, without section headers.
	elf_extent got;
	ASSERT_EQ(check(staged, &got), ELF_OK);
	EXPECT_EQ(got.start, want.start);
	EXPECT_EQ(got.end, want.end);
	EXPECT_EQ(got.entry, want.entry);
	auto *seh = reinterpret_cast<const Elf32_Ehdr *>(staged.data());
	EXPECT_EQ(seh->e_shnum, 0);
	auto *sph = reinterpret_cast<const Elf32_Phdr *>(staged.data() + seh->e_phoff);
	auto *oph = reinterpret_cast<const Elf32_Phdr *>(img.data() + eh->e_phoff);
	ASSERT_EQ(sph->p_filesz, 10u);
	EXPECT_EQ(0, std::memcmp(staged.data() + sph->p_offset, img.data() + oph->p_offset, 10));
	ASSERT_TRUE(s.present);
	EXPECT_EQ(s.symsize, 32u);
	EXPECT_EQ(s.strsize, 7u);
	EXPECT_EQ(s.symoff % 4, 0u);
	EXPECT_EQ(0, std::memcmp(staged.data() + s.symoff, img.data() + data, 32));
	EXPECT_EQ(0, std::memcmp(staged.data() + s.stroff, img.data() + data + 32, 7));

	// Without symbols only the headers and the segment are kept.
	elf_symbols none = {};
	EXPECT_EQ(elf_staged_size(img.data(), none), 84u + 12);
}
