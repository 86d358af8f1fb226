// Kernel image checks of the loader.

#include "elf_image.h"
#include "sys/elf32.h"
#include "sys/systm.h"

using namespace kernel;

namespace boot {

// Checks ELF images held in memory, finds their symbol tables and copies the parts that are needed
// to a new place. elf_check_kernel, elf_find_symbols and elf_layout_module test headers and ranges
// against the file size; the staging, placing and lookup functions read the same headers again
// without repeating those tests, so the checks must have passed first. Nothing is kept between
// calls: results travel in the caller's structs.
const char *
elf_error_text(elf_error e)
{
	switch (e) {
	case ELF_OK: return "ok";
	case ELF_SHORT: return "kernel is truncated (shorter than an ELF header)";
	case ELF_NOT_ELF: return "kernel is not an ELF image";
	case ELF_WRONG_KIND: return "kernel is not a 32-bit i386 ELF executable";
	case ELF_TRUNCATED: return "kernel is truncated";
	case ELF_NO_LOAD: return "kernel has no loadable segment";
	case ELF_BAD_ADDRESS: return "kernel segment outside the load window";
	case ELF_BAD_SYMBOLS: return "symbol table not linked to a string table or not whole symbols";
	}
	// Reached only by a value outside the enum. With no default in the switch, the compiler can
	// warn when a new error has no text.
	return "unknown error";
}

// a + b <= limit, without overflow.
static bool
fits(uint32_t a, uint32_t b, uint32_t limit)
{
	// Testing a first keeps limit - a from wrapping. With a = 0xfffffff0, b = 0x20 and limit =
	// 0x1000 the plain sum would wrap to 0x10 and pass; here a > limit refuses it.
	return a <= limit && b <= limit - a;
}

// A header read out of the image. The image states where its tables lie
// and nothing holds it to an alignment, so no table is read in place.
template <typename T>
static T
read_at(const uint8_t *image, uint32_t offset)
{
	T v;
	memcpy(&v, image + offset, sizeof v);
	return v;
}

static Elf32_Ehdr
header(const uint8_t *image)
{
	return read_at<Elf32_Ehdr>(image, 0);
}

static Elf32_Phdr
program_header(const uint8_t *image, const Elf32_Ehdr &eh, int i)
{
	return read_at<Elf32_Phdr>(image, eh.e_phoff + uint32_t(i) * sizeof(Elf32_Phdr));
}

static Elf32_Shdr
section_header(const uint8_t *image, const Elf32_Ehdr &eh, uint32_t i)
{
	return read_at<Elf32_Shdr>(image, eh.e_shoff + i * sizeof(Elf32_Shdr));
}

elf_error
elf_check_kernel(const uint8_t *image, uint32_t size, uint32_t lowest,
    uint32_t highest, elf_extent *out)
{
	static const uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
	// Comes before the size test so that a tiny file with wrong bytes is reported as not ELF; one
	// that matches as far as it goes, even an empty one, ends as ELF_SHORT.
	for (uint32_t i = 0; i < 4 && i < size; i++)
		if (image[i] != magic[i])
			return ELF_NOT_ELF;
	if (size < sizeof(Elf32_Ehdr))
		return ELF_SHORT;
	const Elf32_Ehdr eh = header(image);
	if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
	    eh.e_type != ET_EXEC || eh.e_machine != EM_386 ||
	    eh.e_phentsize != sizeof(Elf32_Phdr))
		return ELF_WRONG_KIND;
	// e_phnum has 16 bits, so the product stays near 2 MiB at most and cannot overflow.
	if (!fits(eh.e_phoff, uint32_t(eh.e_phnum) * sizeof(Elf32_Phdr), size))
		return ELF_TRUNCATED;

	uint32_t start = UINT32_MAX, end = 0;
	bool entry_found = false;
	uint32_t entry = 0;
	for (int i = 0; i < eh.e_phnum; i++) {
		const Elf32_Phdr ph = program_header(image, eh, i);
		if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
			continue;
		if (!fits(ph.p_offset, ph.p_filesz, size))
			return ELF_TRUNCATED;
		// The file part may not exceed the memory part, since the difference is what a loader
		// zero-fills. Once fits has passed, p_paddr + p_memsz cannot wrap, so the sums below need
		// no guard.
		if (ph.p_filesz > ph.p_memsz || ph.p_paddr < lowest ||
		    !fits(ph.p_paddr, ph.p_memsz, highest))
			return ELF_BAD_ADDRESS;
		if (ph.p_paddr < start)
			start = ph.p_paddr;
		if (ph.p_paddr + ph.p_memsz > end)
			end = ph.p_paddr + ph.p_memsz;
		// e_entry is virtual and the caller wants a physical address, so it is moved by its
		// segment's offset: p_vaddr 0xc0400000, p_paddr 0x400000 and entry 0xc0401234 give
		// 0x401234.
		if (eh.e_entry >= ph.p_vaddr &&
		    eh.e_entry - ph.p_vaddr < ph.p_memsz) {
			entry = ph.p_paddr + (eh.e_entry - ph.p_vaddr);
			entry_found = true;
		}
	}
	// A segment that was counted has at least one byte, so its end is above 0; 0 means none was
	// seen.
	if (end == 0)
		return ELF_NO_LOAD;
	if (!entry_found)
		return ELF_BAD_ADDRESS;
	out->start = start;
	out->end = end;
	out->entry = entry;
	return ELF_OK;
}

elf_error
elf_find_symbols(const uint8_t *image, uint32_t size, elf_symbols *out)
{
	*out = {};
	if (size < sizeof(Elf32_Ehdr))
		return ELF_SHORT;
	const Elf32_Ehdr eh = header(image);
	// A stripped image is no error: the result is ELF_OK with present false, so callers must test
	// present as well.
	if (eh.e_shoff == 0 || eh.e_shnum == 0)
		return ELF_OK;
	if (eh.e_shentsize != sizeof(Elf32_Shdr) ||
	    !fits(eh.e_shoff, uint32_t(eh.e_shnum) * sizeof(Elf32_Shdr), size))
		return ELF_TRUNCATED;
	// Backwards, so the last symbol table wins. If that one is bad the search ends with an error
	// and does not fall back to an earlier table.
	for (int i = eh.e_shnum - 1; i >= 0; i--) {
		const Elf32_Shdr sh = section_header(image, eh, uint32_t(i));
		if (sh.sh_type != SHT_SYMTAB)
			continue;
		// The link must be in range before section_header uses it as an index.
		if (sh.sh_link >= eh.e_shnum)
			return ELF_TRUNCATED;
		// Section 0 is the null section; the kernel counts symbols as
		// the table's size over 16.
		const Elf32_Shdr str = section_header(image, eh, sh.sh_link);
		if (sh.sh_link == 0 || str.sh_type != SHT_STRTAB ||
		    sh.sh_size % sizeof(Elf32_Sym) != 0)
			return ELF_BAD_SYMBOLS;
		if (!fits(sh.sh_offset, sh.sh_size, size) ||
		    !fits(str.sh_offset, str.sh_size, size))
			return ELF_TRUNCATED;
		out->present = true;
		out->symoff = sh.sh_offset;
		out->symsize = sh.sh_size;
		out->stroff = str.sh_offset;
		out->strsize = str.sh_size;
		return ELF_OK;
	}
	return ELF_OK;
}

bool
elf_object_symbol(const uint8_t *image, const elf_symbols &sym, const char *name,
    uint32_t *value, uint32_t *size)
{
	constexpr uint8_t bind_global = 1, type_object = 1;
	if (!sym.present)
		return false;
	// Counting the NUL makes the comparison cover whole names: "foo" compares four bytes and so
	// does not match "foobar".
	uint32_t want = 1;	// the name with its NUL
	for (const char *p = name; *p != '\0'; p++)
		want++;
	for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sym.symsize; off += sizeof(Elf32_Sym)) {
		const Elf32_Sym s = read_at<Elf32_Sym>(image, sym.symoff + off);
		// Binding is the high four bits and type the low four, so only an st_info of 0x11 goes on.
		if ((s.st_info >> 4) != bind_global || (s.st_info & 0xf) != type_object)
			continue;
		if (!fits(s.st_name, want, sym.strsize))
			continue;
		if (__builtin_memcmp(image + sym.stroff + s.st_name, name, want) != 0)
			continue;
		*value = s.st_value;
		*size = s.st_size;
		return true;
	}
	return false;
}

bool
elf_file_backed(const uint8_t *image, uint32_t vaddr, uint32_t len, uint32_t *paddr)
{
	const Elf32_Ehdr eh = header(image);
	for (int i = 0; i < eh.e_phnum; i++) {
		const Elf32_Phdr ph = program_header(image, eh, i);
		if (ph.p_type != PT_LOAD || vaddr < ph.p_vaddr)
			continue;
		// Measured against p_filesz, not p_memsz, so a range that reaches into the BSS is refused:
		// with p_filesz 0x1000, four bytes at offset 0xffe do not fit.
		if (!fits(vaddr - ph.p_vaddr, len, ph.p_filesz))
			continue;
		*paddr = ph.p_paddr + (vaddr - ph.p_vaddr);
		return true;
	}
	return false;
}

elf_error
elf_layout_module(const uint8_t *image, uint32_t size, uint32_t max_size,
    elf_module_layout *out)
{
	if (size < sizeof(Elf32_Ehdr))
		return ELF_SHORT;
	const Elf32_Ehdr eh = header(image);
	if (!IS_ELF(eh))
		return ELF_NOT_ELF;
	if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
	    eh.e_type != ET_DYN || eh.e_machine != EM_386 ||
	    eh.e_phentsize != sizeof(Elf32_Phdr))
		return ELF_WRONG_KIND;
	if (!fits(eh.e_phoff, uint32_t(eh.e_phnum) * sizeof(Elf32_Phdr), size))
		return ELF_TRUNCATED;
	uint32_t start = UINT32_MAX, end = 0;
	bool dynamic = false;
	for (int i = 0; i < eh.e_phnum; i++) {
		const Elf32_Phdr ph = program_header(image, eh, i);
		// Only noted here: segments may follow in any order, so the address is tested once the
		// whole extent is known. A failed call may therefore leave dynamic set in out.
		if (ph.p_type == PT_DYNAMIC) {
			out->dynamic = ph.p_vaddr;
			dynamic = true;
		}
		if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
			continue;
		if (!fits(ph.p_offset, ph.p_filesz, size))
			return ELF_TRUNCATED;
		if (ph.p_filesz > ph.p_memsz || !fits(ph.p_vaddr, ph.p_memsz, max_size))
			return ELF_BAD_ADDRESS;
		if (ph.p_vaddr < start)
			start = ph.p_vaddr;
		if (ph.p_vaddr + ph.p_memsz > end)
			end = ph.p_vaddr + ph.p_memsz;
	}
	if (!dynamic)
		return ELF_WRONG_KIND;
	if (end == 0)
		return ELF_NO_LOAD;
	// Start 0x1234 and end 0x5678 give base 0x1000 and size 0x5000. Rounding up needs max_size to
	// be at most 0xfffff000, or end + 4095 could wrap.
	out->base = start & ~4095u;
	out->size = ((end + 4095) & ~4095u) - out->base;
	if (out->dynamic < out->base || out->dynamic - out->base >= out->size)
		return ELF_BAD_ADDRESS;
	return ELF_OK;
}

namespace {

// Pieces start on words, so the copies run a word at a time.
constexpr uint32_t
word_up(uint32_t x)
{
	return (x + 3) & ~3u;
}

// Calls visit(offset, size) for each piece staging keeps, in staging order.
template <typename F>
void
staged_pieces(const uint8_t *image, const elf_symbols &sym, F visit)
{
	// visit also gets a leading tag: the program header's index for a segment, -1 for the symbol
	// table, -2 for the string table. Sizing and copying both walk the pieces through here, which
	// keeps their order and total the same.
	const Elf32_Ehdr eh = header(image);
	for (int i = 0; i < eh.e_phnum; i++) {
		const Elf32_Phdr ph = program_header(image, eh, i);
		if (ph.p_type == PT_LOAD && ph.p_memsz != 0)
			visit(i, ph.p_offset, ph.p_filesz);
	}
	if (sym.present) {
		visit(-1, sym.symoff, sym.symsize);
		visit(-2, sym.stroff, sym.strsize);
	}
}

} // namespace

uint32_t
elf_staged_size(const uint8_t *image, const elf_symbols &sym)
{
	const Elf32_Ehdr eh = header(image);
	// Two program headers take 52 + 64 = 116 bytes; a piece of 10 bytes then adds 12, giving 128.
	uint32_t size = word_up(sizeof(Elf32_Ehdr) + uint32_t(eh.e_phnum) * sizeof(Elf32_Phdr));
	staged_pieces(image, sym, [&](int, uint32_t, uint32_t len) { size += word_up(len); });
	return size;
}

elf_symbols
elf_stage_kernel(const uint8_t *image, const elf_symbols &sym, uint8_t *dst)
{
	const Elf32_Ehdr eh = header(image);
	uint32_t headers = sizeof(Elf32_Ehdr) + uint32_t(eh.e_phnum) * sizeof(Elf32_Phdr);
	Elf32_Ehdr neh = eh;
	neh.e_phoff = sizeof(Elf32_Ehdr);
	neh.e_shoff = 0;	// no section headers: the symbols are found below
	neh.e_shnum = 0;
	neh.e_shstrndx = 0;
	memcpy(dst, &neh, sizeof neh);
	// Must precede the piece copies, which patch p_offset in these copied headers. Headers that
	// are not staged as segments keep offsets into the old image.
	memcpy(dst + sizeof(Elf32_Ehdr), image + eh.e_phoff,
	    uint32_t(eh.e_phnum) * sizeof(Elf32_Phdr));
	// Sizes and present carry over; the callback replaces just the two offsets.
	elf_symbols out = sym;
	uint32_t at = word_up(headers);
	staged_pieces(image, sym, [&](int which, uint32_t off, uint32_t len) {
		memcpy(dst + at, image + off, len);
		if (which >= 0)
			memcpy(dst + sizeof(Elf32_Ehdr) + uint32_t(which) * sizeof(Elf32_Phdr) +
			    offsetof(Elf32_Phdr, p_offset), &at, sizeof at);
		else if (which == -1)
			out.symoff = at;
		else
			out.stroff = at;
		at += word_up(len);
	});
	return out;
}

void
elf_place_module(const uint8_t *image, const elf_module_layout &layout, uint8_t *dst)
{
	const Elf32_Ehdr eh = header(image);
	// Zeroing everything first covers the BSS and the gaps between segments, as only p_filesz
	// bytes of each are copied.
	memset(dst, 0, layout.size);
	for (int i = 0; i < eh.e_phnum; i++) {
		const Elf32_Phdr ph = program_header(image, eh, i);
		if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
			continue;
		const uint8_t *from = image + ph.p_offset;
		// With base 0x1000, a segment at 0x1234 lands at dst + 0x234. The layout must come from
		// this same image, since nothing is tested here.
		uint8_t *to = dst + (ph.p_vaddr - layout.base);
		memcpy(to, from, ph.p_filesz);
	}
}

} // namespace boot
