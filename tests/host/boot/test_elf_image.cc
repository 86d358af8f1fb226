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
	// The vector starts zeroed, so each header field not set below reads as 0, including e_shoff
	// and e_shnum: the plain image has no sections. With the default 256 file bytes it is 52 + 32
	// + 256 = 340 bytes long, and later tests count their offsets from that.
	std::vector<uint8_t> img(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) + filesz);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(img.data());
	std::memcpy(eh->e_ident, "\177ELF", 4);
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = ET_EXEC;
	eh->e_machine = EM_386;
	eh->e_version = 1;
	// The entry is a virtual address, 0xc0000000 above the physical one the loader is expected to
	// report, so 0xc0400010 comes back as 0x400010. It stays fixed whatever paddr is passed, so an
	// image built at another address needs its own entry.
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

// Runs the kernel check with the limits these tests share: a lowest load address of 4 MiB and a
// bound of 120 MiB. A caller that wants only the error code leaves ext out, and the extent goes to
// a local that is thrown away.
elf_error
check(const std::vector<uint8_t> &img, elf_extent *ext = nullptr)
{
	elf_extent e;
	return elf_check_kernel(img.data(), img.size(), 0x400000, 120u << 20, ext ? ext : &e);
}

} // namespace

// The extent is physical and covers memory, not file bytes: 0x400000 plus p_memsz of 4096 ends at
// 0x401000, although only 256 bytes come from the file.
TEST(LoaderElf, AcceptsAKernel)
{
	elf_extent e;
	ASSERT_EQ(check(image(), &e), ELF_OK);
	EXPECT_EQ(e.start, 0x400000u);
	EXPECT_EQ(e.end, 0x401000u);
	EXPECT_EQ(e.entry, 0x400010u);
}

// The cuts fall on either side of the 52-byte header. 40 bytes cannot hold it, which is ELF_SHORT;
// 60 bytes hold it but not the program header that ends at 84, which is ELF_TRUNCATED. Dropping
// the last byte of the full image cuts the segment alone.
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
	// Builds a fresh good image for each call and lets the lambda spoil one field, so a refusal
	// can only come from that field. The program header is found right behind the ELF header,
	// where image() puts it.
	auto kind = [](auto mutate) {
		auto img = image();
		mutate(reinterpret_cast<Elf32_Ehdr *>(img.data()),
		    reinterpret_cast<Elf32_Phdr *>(img.data() + sizeof(Elf32_Ehdr)));
		return check(img);
	};
	// In the ELF standard class 2 is a 64-bit file, and machine 62 in the next case is x86-64.
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_ident[EI_CLASS] = 2; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_machine = 62; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_type = ET_DYN; }), ELF_WRONG_KIND);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phnum = 0; }), ELF_NO_LOAD);
	// 0xffff headers of 32 bytes would take 2097120 bytes of a 340-byte image. In the next case
	// 0xfffffff0 + 32 wraps to 0x10 in 32 bits, so a bounds check on a wrapped sum would let it
	// through.
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phnum = 0xffff; }), ELF_TRUNCATED);
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_phoff = 0xfffffff0; }), ELF_TRUNCATED);
	// 1 MiB lies below the lowest load address that check() passes.
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_paddr = 0x100000; }), ELF_BAD_ADDRESS);
	// 0x400000 + 0xfffff000 wraps to 0x3ff000, an end below the start. The file offset in the next
	// case wraps in the same way: 0xffffff00 + 256 is 0.
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_memsz = 0xfffff000; }), ELF_BAD_ADDRESS);
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_offset = 0xffffff00; }), ELF_TRUNCATED);
	// A segment may not take more bytes from the file (256) than it has in memory (10).
	EXPECT_EQ(kind([](Elf32_Ehdr *, Elf32_Phdr *ph) { ph->p_memsz = 10; }), ELF_BAD_ADDRESS);
	// The entry is 0x500000 in physical terms, beyond the segment's end at 0x401000.
	EXPECT_EQ(kind([](Elf32_Ehdr *eh, Elf32_Phdr *) { eh->e_entry = 0xc0500000; }), ELF_BAD_ADDRESS);
}

TEST(LoaderElf, SymbolTableBounds)
{
	auto img = image();
	elf_symbols s;
	// An image without section headers is accepted: the result is ELF_OK with present false, so
	// callers have to look at present as well as at the error.
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_OK);
	EXPECT_FALSE(s.present);

	// Two sections: a symbol table linked to a string table.
	size_t at = img.size();
	// Room for two 40-byte section headers, 32 bytes of symbols and 16 of strings. The resize may
	// move the buffer, so header pointers are taken only after it.
	img.resize(at + 2 * sizeof(Elf32_Shdr) + 48);
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(img.data());
	eh->e_shoff = at;
	eh->e_shnum = 2;
	eh->e_shentsize = sizeof(Elf32_Shdr);
	auto *sh = reinterpret_cast<Elf32_Shdr *>(img.data() + at);
	uint32_t data = at + 2 * sizeof(Elf32_Shdr);
	// The seventh value, sh_link, is 1 and names sh[1] as the string table. The last, 16, is the
	// size of one symbol.
	sh[0] = {0, SHT_SYMTAB, 0, 0, data, 32, 1, 0, 4, 16};
	sh[1] = {0, SHT_STRTAB, 0, 0, data + 32, 16, 0, 0, 1, 0};
	ASSERT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_OK);
	EXPECT_TRUE(s.present);
	EXPECT_EQ(s.symoff, data);
	EXPECT_EQ(s.strsize, 16u);

	// The strings start at 452, and 452 + 0xffffffff wraps to 451 in 32 bits, which would look
	// like an end inside the image.
	sh[1].sh_size = 0xffffffff;
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_TRUNCATED);
	sh[1].sh_size = 16;
	// The string size is put back first, so the link is the only thing wrong: section 9 does not
	// exist when e_shnum is 2.
	sh[0].sh_link = 9;
	EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), ELF_TRUNCATED);
}

TEST(LoaderElf, StagingKeepsWhatIsLoadedAndTheSymbols)
{
	// A segment, 64 bytes or more of sections the loader never reads, then
	// the section headers on a word, where a linker puts them, and a
	// symbol table and its strings.
	auto img = image(0x400000, 10, 4096);
	// The segment and, further down, the symbols get bytes that change with their offset, so a
	// copy taken from the wrong place fails the comparisons.
	for (size_t i = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr); i < img.size(); i++)
		img[i] = uint8_t(i * 7);
	// The segment ends at 84 + 10 = 94; 64 more bytes make 158, rounded up to 160. The 0xee filler
	// stands for the unread sections and must not add to the staged size.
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
	// The 16 extra bytes hold a known value, so that a write just past the computed size shows up
	// without leaving the buffer.
	std::vector<uint8_t> staged(size + 16, 0x5a);
	// sym holds offsets into the original image, while the returned s holds offsets into the
	// staged copy. The two must not be mixed when the bytes are compared below.
	elf_symbols s = elf_stage_kernel(img.data(), sym, staged.data());
	EXPECT_EQ(staged[size], 0x5a) << "wrote past the staged size";
	// Trimmed to the staged size, so that the check below would refuse any table or segment
	// reaching past it.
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

namespace {

// Writes v at any offset, growing the image when it ends too early. It copies bytes instead of
// storing through a cast pointer, since the offsets used here are often not aligned for T. Growing
// may move the buffer, so pointers into img do not outlive a call.
template <typename T>
void
put(std::vector<uint8_t> &img, size_t at, const T &v)
{
	if (img.size() < at + sizeof v)
		img.resize(at + sizeof v);
	std::memcpy(img.data() + at, &v, sizeof v);
}

// Returns a copy, so changes to it reach the image only through put(). The caller must keep at +
// sizeof(T) within the image; nothing is checked here.
template <typename T>
T
get(const std::vector<uint8_t> &img, size_t at)
{
	T v;
	std::memcpy(&v, img.data() + at, sizeof v);
	return v;
}

// The kernel image with, pad bytes past its end, a symbol table linked to
// a string table: the two section headers, then 32 bytes of symbols and
// 7 of strings.
std::vector<uint8_t>
with_symbols(std::vector<uint8_t> img, size_t pad)
{
	// With the default image and pad 1 the headers start at 341, the symbols at 421 and the
	// strings at 453, and the image ends at 460. The image is passed by value, so the caller's
	// stays as it was.
	size_t at = img.size() + pad;
	uint32_t data = at + 2 * sizeof(Elf32_Shdr);
	img.resize(data + 39);
	for (size_t i = data; i < img.size(); i++)
		img[i] = uint8_t(i * 13);
	put(img, at, Elf32_Shdr{0, SHT_SYMTAB, 0, 0, data, 32, 1, 0, 4, 16});
	put(img, at + sizeof(Elf32_Shdr), Elf32_Shdr{0, SHT_STRTAB, 0, 0, data + 32, 7, 0, 0, 1, 0});
	auto eh = get<Elf32_Ehdr>(img, 0);
	eh.e_shoff = at;
	eh.e_shnum = 2;
	eh.e_shentsize = sizeof(Elf32_Shdr);
	put(img, 0, eh);
	return img;
}

// The same image with its program headers moved pad bytes past its end.
std::vector<uint8_t>
moved_program_headers(std::vector<uint8_t> img, size_t pad)
{
	// The old table stays where it was, but the header no longer points to it. get() returns each
	// entry by value before put() grows the image, so the copy survives a moved buffer.
	auto eh = get<Elf32_Ehdr>(img, 0);
	size_t at = img.size() + pad;
	for (int i = 0; i < eh.e_phnum; i++)
		put(img, at + i * sizeof(Elf32_Phdr),
		    get<Elf32_Phdr>(img, eh.e_phoff + i * sizeof(Elf32_Phdr)));
	eh.e_phoff = at;
	put(img, 0, eh);
	return img;
}

// A shared-object module: one segment at 0x1000 holding its dynamic
// section.
std::vector<uint8_t>
module_image()
{
	auto img = image(0, 256, 8192);
	auto eh = get<Elf32_Ehdr>(img, 0);
	eh.e_type = ET_DYN;
	eh.e_phnum = 2;
	eh.e_entry = 0;
	put(img, 0, eh);
	auto load = get<Elf32_Phdr>(img, eh.e_phoff);
	load.p_vaddr = load.p_paddr = 0x1000;
	// The segment's bytes are saved before the image is cut, because the second program header
	// goes where they were. They then move from 84 to 116, which is why p_offset grows by one
	// header.
	std::vector<uint8_t> seg(img.begin() + load.p_offset, img.end());
	load.p_offset += sizeof(Elf32_Phdr);
	img.resize(eh.e_phoff + sizeof(Elf32_Phdr));
	put(img, eh.e_phoff, load);
	put(img, eh.e_phoff + sizeof(Elf32_Phdr),
	    Elf32_Phdr{PT_DYNAMIC, load.p_offset, 0x1010, 0x1010, 16, 16, 0, 4});
	img.insert(img.end(), seg.begin(), seg.end());
	return img;
}

// Bytes laid out one past a word, so that nothing in them is aligned.
struct odd_copy {
	// The vector's own storage starts aligned, so one byte further on is an odd address. The
	// object owns its copy: later changes to the source do not show, and pointers from data() last
	// only as long as the object.
	std::vector<uint8_t> buf;
	explicit odd_copy(const std::vector<uint8_t> &img) : buf(img.size() + 1)
	{
		std::memcpy(buf.data() + 1, img.data(), img.size());
	}
	const uint8_t *data() const { return buf.data() + 1; }
	// Leaves out the unused first byte, so the size is that of the image itself.
	uint32_t size() const { return buf.size() - 1; }
};

} // namespace

// Nothing holds an image to an alignment: tables at any offset, in an
// image at any address, read as they would on a word.
TEST(LoaderElf, ReadsTablesAtAnyOffset)
{
	auto aligned = with_symbols(image(), 0);
	elf_extent want;
	ASSERT_EQ(check(aligned, &want), ELF_OK);
	struct {
		const char *what;
		std::vector<uint8_t> img;
	} cases[] = {
		{"section headers one past a word", with_symbols(image(), 1)},
		{"section headers two past a word", with_symbols(image(), 2)},
		{"program headers three past a word", moved_program_headers(with_symbols(image(), 1), 3)},
		{"both aligned", aligned},
	};
	for (auto &c : cases) {
		auto eh = get<Elf32_Ehdr>(c.img, 0);
		// with_symbols() puts the symbols right behind the two section headers, so their place
		// follows from e_shoff even after the program headers have moved.
		uint32_t data = eh.e_shoff + 2 * sizeof(Elf32_Shdr);
		odd_copy at_odd(c.img);
		// Offset and address are varied separately: a table can be aligned within the file and
		// still lie at an odd address once the image does.
		for (const uint8_t *p : {static_cast<const uint8_t *>(c.img.data()), at_odd.data()}) {
			SCOPED_TRACE(testing::Message() << c.what << (p == c.img.data() ? "" : ", image at an odd address"));
			elf_extent e;
			// Called directly, since check() takes a vector and could not pass the odd address.
			ASSERT_EQ(elf_check_kernel(p, c.img.size(), 0x400000, 120u << 20, &e), ELF_OK);
			EXPECT_EQ(e.start, want.start);
			EXPECT_EQ(e.end, want.end);
			EXPECT_EQ(e.entry, want.entry);
			elf_symbols sym;
			ASSERT_EQ(elf_find_symbols(p, c.img.size(), &sym), ELF_OK);
			ASSERT_TRUE(sym.present);
			EXPECT_EQ(sym.symoff, data);
			EXPECT_EQ(sym.symsize, 32u);
			EXPECT_EQ(sym.stroff, data + 32);
			EXPECT_EQ(sym.strsize, 7u);

			// The staged copy has its tables on words, whatever the
			// original's offsets.
			uint32_t size = elf_staged_size(p, sym);
			EXPECT_EQ(size, 84u + 256 + 32 + 8);
			std::vector<uint8_t> staged(size);
			elf_symbols s = elf_stage_kernel(p, sym, staged.data());
			elf_extent got;
			ASSERT_EQ(check(staged, &got), ELF_OK);
			EXPECT_EQ(got.entry, want.entry);
			EXPECT_EQ(get<Elf32_Ehdr>(staged, 0).e_shnum, 0);
			// Staging puts the program header right behind the ELF header, even when the original
			// has it elsewhere, so the original's is read through e_phoff instead.
			auto ph = get<Elf32_Phdr>(staged, sizeof(Elf32_Ehdr));
			auto oph = get<Elf32_Phdr>(c.img, eh.e_phoff);
			EXPECT_EQ(ph.p_offset % 4, 0u);
			EXPECT_EQ(0, std::memcmp(staged.data() + ph.p_offset, p + oph.p_offset, 256));
			EXPECT_EQ(0, std::memcmp(staged.data() + s.symoff, p + data, 32));
			EXPECT_EQ(0, std::memcmp(staged.data() + s.stroff, p + data + 32, 7));
		}
	}
}

TEST(LoaderElf, RefusesSectionHeadersOutsideTheImage)
{
	auto good = with_symbols(image(), 1);
	uint32_t shoff = get<Elf32_Ehdr>(good, 0).e_shoff;
	// The image is 460 bytes long with its headers at 341. Two headers from 460 - 79 = 381 end at
	// 461, one byte too far. 0xffffffd9 + 80 wraps to 41, inside the image. An entry size other
	// than 40, smaller or larger, is refused too.
	struct {
		const char *what;
		uint32_t shoff;
		uint16_t shnum, shentsize;
		elf_error want;
	} cases[] = {
		{"as built", shoff, 2, sizeof(Elf32_Shdr), ELF_OK},
		{"past the end", uint32_t(good.size()) + 1, 2, sizeof(Elf32_Shdr), ELF_TRUNCATED},
		{"at the end", uint32_t(good.size()), 1, sizeof(Elf32_Shdr), ELF_TRUNCATED},
		{"last one cut", uint32_t(good.size()) - 79, 2, sizeof(Elf32_Shdr), ELF_TRUNCATED},
		{"offset plus table wraps", 0xffffffd9, 2, sizeof(Elf32_Shdr), ELF_TRUNCATED},
		{"count times size past the end", shoff, 0xffff, sizeof(Elf32_Shdr), ELF_TRUNCATED},
		{"entries smaller than a section header", shoff, 2, sizeof(Elf32_Shdr) - 4, ELF_TRUNCATED},
		{"entries of no size", shoff, 2, 0, ELF_TRUNCATED},
		{"entries larger than a section header", shoff, 2, sizeof(Elf32_Shdr) + 4, ELF_TRUNCATED},
	};
	for (auto &c : cases) {
		auto img = good;
		auto eh = get<Elf32_Ehdr>(img, 0);
		eh.e_shoff = c.shoff;
		eh.e_shnum = c.shnum;
		eh.e_shentsize = c.shentsize;
		put(img, 0, eh);
		odd_copy at_odd(img);
		elf_symbols s;
		EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), c.want) << c.what;
		// A refusal must also leave present false, so that a caller going by that flag alone does
		// not use a bad table.
		EXPECT_EQ(s.present, c.want == ELF_OK) << c.what;
		EXPECT_EQ(elf_find_symbols(at_odd.data(), at_odd.size(), &s), c.want) << c.what;
	}
	elf_symbols s;
	// The bytes are good, but the size given is 51, one less than an ELF header.
	EXPECT_EQ(elf_find_symbols(good.data(), sizeof(Elf32_Ehdr) - 1, &s), ELF_SHORT);
}

// A symbol table links to a string table, never to section 0, and holds
// whole 16-byte symbols; anything else is no symbol table to load.
TEST(LoaderElf, SymbolTableMustLinkStringsAndHoldWholeSymbols)
{
	auto good = with_symbols(image(), 0);
	uint32_t shoff = get<Elf32_Ehdr>(good, 0).e_shoff;
	struct {
		const char *what;
		uint32_t link, symsize;
		Elf32_Word strtype;
		elf_error want;
	} cases[] = {
		{"as built", 1, 32, SHT_STRTAB, ELF_OK},
		{"no symbols at all", 1, 0, SHT_STRTAB, ELF_OK},
		{"linked to section 0", 0, 32, SHT_STRTAB, ELF_BAD_SYMBOLS},
		{"linked to a symbol table", 1, 32, SHT_SYMTAB, ELF_BAD_SYMBOLS},
		{"linked to program bits", 1, 32, 1, ELF_BAD_SYMBOLS},
		{"half a symbol more", 1, 24, SHT_STRTAB, ELF_BAD_SYMBOLS},
		{"less than one symbol", 1, 15, SHT_STRTAB, ELF_BAD_SYMBOLS},
	};
	for (auto &c : cases) {
		auto img = good;
		auto sym = get<Elf32_Shdr>(img, shoff);
		auto str = get<Elf32_Shdr>(img, shoff + sizeof(Elf32_Shdr));
		// The string section keeps its offset and size in each case, so a shorter symbol table
		// leaves only a gap before it. 24 bytes are one and a half symbols and 15 are less than
		// one, while 0 is a whole number of them and is accepted.
		sym.sh_link = c.link;
		sym.sh_size = c.symsize;
		str.sh_type = c.strtype;
		put(img, shoff, sym);
		put(img, shoff + sizeof(Elf32_Shdr), str);
		elf_symbols s;
		EXPECT_EQ(elf_find_symbols(img.data(), img.size(), &s), c.want) << c.what;
		EXPECT_EQ(s.present, c.want == ELF_OK) << c.what;
		if (c.want == ELF_OK)
			EXPECT_EQ(s.symsize, c.symsize) << c.what;
	}
	EXPECT_STRNE(elf_error_text(ELF_BAD_SYMBOLS), "unknown error");
}

TEST(LoaderElf, RefusesProgramHeadersOutsideTheImage)
{
	// The kernel's single program header lands at 341, and the module's two start at 375, so
	// neither table is on a word.
	auto kernel = moved_program_headers(image(), 1);
	auto module = moved_program_headers(module_image(), 3);
	elf_module_layout layout;
	ASSERT_EQ(elf_layout_module(module.data(), module.size(), 120u << 20, &layout), ELF_OK);
	// The base is the segment's address and the size its p_memsz of 8192, not the 256 bytes in the
	// file.
	EXPECT_EQ(layout.base, 0x1000u);
	EXPECT_EQ(layout.size, 0x2000u);
	EXPECT_EQ(layout.dynamic, 0x1010u);
	struct {
		const char *what;
		// Wider than the header field, so that -1 can mean "as built" while 0xffffffe1 is still a
		// real offset. That offset plus the table wraps to 1 for the kernel's one header and to 33
		// for the module's two. A phnum of 0 likewise keeps the count as built.
		int64_t phoff;	// -1: as built
		uint16_t phnum, phentsize;
		elf_error want;
	} cases[] = {
		{"as built, one past a word", -1, 0, sizeof(Elf32_Phdr), ELF_OK},
		{"past the end", 1 << 20, 0, sizeof(Elf32_Phdr), ELF_TRUNCATED},
		{"offset plus table wraps", 0xffffffe1, 0, sizeof(Elf32_Phdr), ELF_TRUNCATED},
		{"count times size past the end", -1, 0x800, sizeof(Elf32_Phdr), ELF_TRUNCATED},
		{"entries smaller than a program header", -1, 0, sizeof(Elf32_Phdr) - 4, ELF_WRONG_KIND},
		{"entries of no size", -1, 0, 0, ELF_WRONG_KIND},
	};
	for (auto &c : cases) {
		// The kernel check and the module layout must give the same error for the same bad table.
		for (auto *base : {&kernel, &module}) {
			auto img = *base;
			auto eh = get<Elf32_Ehdr>(img, 0);
			if (c.phoff >= 0)
				eh.e_phoff = uint32_t(c.phoff);
			if (c.phnum != 0)
				eh.e_phnum = c.phnum;
			eh.e_phentsize = c.phentsize;
			put(img, 0, eh);
			odd_copy at_odd(img);
			const char *kind = base == &kernel ? "kernel" : "module";
			elf_extent e;
			elf_module_layout l;
			if (base == &kernel) {
				EXPECT_EQ(check(img), c.want) << c.what << ", " << kind;
				EXPECT_EQ(elf_check_kernel(at_odd.data(), at_odd.size(), 0x400000,
				    120u << 20, &e), c.want) << c.what << ", " << kind;
			} else {
				EXPECT_EQ(elf_layout_module(img.data(), img.size(), 120u << 20, &l),
				    c.want) << c.what << ", " << kind;
				EXPECT_EQ(elf_layout_module(at_odd.data(), at_odd.size(), 120u << 20, &l),
				    c.want) << c.what << ", " << kind;
			}
		}
	}

	// The module's segments land in place from an image at an odd address.
	odd_copy at_odd(module);
	// Filled with 0xee so that the zeroing of the segment's tail can be seen. The buffer stands
	// for memory from layout.base on, so the segment at 0x1000 lands at offset 0.
	std::vector<uint8_t> placed(layout.size, 0xee);
	elf_place_module(at_odd.data(), layout, placed.data());
	auto load = get<Elf32_Phdr>(module, get<Elf32_Ehdr>(module, 0).e_phoff);
	EXPECT_EQ(0, std::memcmp(placed.data(), module.data() + load.p_offset, 256));
	EXPECT_EQ(placed[256], 0) << "the rest of the segment is zeroed";
}

// The diskless record is found by its name among the kernel's global
// objects, and written only where the file gives the segment its bytes.
TEST(LoaderElf, FindsAGlobalObjectByItsWholeName)
{
	// The names start at offsets 1, 16 and 35, which the symbols below use. The array's size is
	// 53, counting the null after the last name.
	const char strings[] = "\0nfsv3_diskless\0nfs_diskless_valid\0nfs_diskless\0tail";
	std::vector<uint8_t> img(5 * sizeof(Elf32_Sym) + sizeof strings);
	// Writes the i-th 16-byte symbol. The last field, 1, is its section index; 0 there would mark
	// the symbol as undefined.
	auto sym = [&](int i, uint32_t name, uint32_t value, uint32_t size, uint8_t info) {
		Elf32_Sym s = {name, value, size, info, 0, 1};
		std::memcpy(img.data() + i * sizeof(Elf32_Sym), &s, sizeof s);
	};
	// The high four bits are the binding (1 global, 0 local) and the low four the type (1 object,
	// 2 function).
	constexpr uint8_t global_object = 0x11, global_func = 0x12, local_object = 0x01;
	sym(0, 0, 0, 0, 0);
	sym(1, 1, 0xc0500000, 648, global_object);
	sym(2, 16, 0xc0500300, 4, global_func);		// a function of the name
	sym(3, 16, 0xc0500400, 4, local_object);	// a file's own object
	sym(4, 35, 0xc0500500, 588, global_object);
	std::memcpy(img.data() + 5 * sizeof(Elf32_Sym), strings, sizeof strings);
	// There is no ELF header here: the symbols lie at 0 and the strings right after them at 80,
	// and the lookup has to work from these offsets alone.
	elf_symbols s = {true, 0, 5 * sizeof(Elf32_Sym), 5 * sizeof(Elf32_Sym), sizeof strings};

	uint32_t value = 0, size = 0;
	ASSERT_TRUE(elf_object_symbol(img.data(), s, "nfsv3_diskless", &value, &size));
	EXPECT_EQ(value, 0xc0500000u);
	EXPECT_EQ(size, 648u);
	ASSERT_TRUE(elf_object_symbol(img.data(), s, "nfs_diskless", &value, &size));
	EXPECT_EQ(size, 588u) << "not the longer name it begins";
	EXPECT_FALSE(elf_object_symbol(img.data(), s, "nfs_diskless_valid", &value, &size))
	    << "only a function and a local object have the name";
	// The beginning of a stored name is no match either.
	EXPECT_FALSE(elf_object_symbol(img.data(), s, "nfsv3_disk", &value, &size));

	// A name running past the string table is not read.
	sym(4, sizeof strings - 3, 0xc0500500, 588, global_object);
	EXPECT_FALSE(elf_object_symbol(img.data(), s, "ail", &value, &size));
	s.present = false;
	EXPECT_FALSE(elf_object_symbol(img.data(), s, "nfsv3_diskless", &value, &size));
}

TEST(LoaderElf, FileBackedBytesOnly)
{
	// 256 bytes from the file, 4096 in memory: the rest is the BSS.
	auto img = image(0x400000, 256, 4096);
	uint32_t pa = 0;
	// The segment's file bytes end at 0xc0400100: 16 bytes from 0xc04000f0 just fit, and 17 do
	// not. The range at 0xc03ffffc reaches into the segment but starts four bytes below it, and
	// 0xfffffffc + 8 wraps to 4. A physical address is the virtual one less 0xc0000000.
	struct {
		uint32_t vaddr, len;
		bool ok;
		uint32_t pa;
	} cases[] = {
		{0xc0400000, 256, true, 0x400000},
		{0xc0400010, 64, true, 0x400010},
		{0xc04000f0, 16, true, 0x4000f0},
		{0xc04000f0, 17, false, 0},	// one byte into the BSS
		{0xc0400200, 4, false, 0},	// all in the BSS
		{0xc03ffffc, 8, false, 0},	// below the segment
		{0xfffffffc, 8, false, 0},	// an end that wraps
	};
	for (auto &c : cases) {
		EXPECT_EQ(elf_file_backed(img.data(), c.vaddr, c.len, &pa), c.ok) << std::hex << c.vaddr;
		// The address is compared only on success; the 0 in the refused rows is a filler and not
		// an expected value.
		if (c.ok)
			EXPECT_EQ(pa, c.pa) << std::hex << c.vaddr;
	}
}
