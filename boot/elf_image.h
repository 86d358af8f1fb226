#pragma once
// Checks of the kernel image the loader is given. Pure functions over the
// bytes of the module, so the host tests run them too.

#include <cstdint>

namespace boot {

enum elf_error {
	ELF_OK = 0,
	ELF_SHORT,		// smaller than an ELF header
	ELF_NOT_ELF,		// no ELF magic
	ELF_WRONG_KIND,		// not a 32-bit little-endian i386 executable
	ELF_TRUNCATED,		// headers or segments run past the end
	ELF_NO_LOAD,		// nothing to load
	ELF_BAD_ADDRESS,	// a segment outside the kernel's window
	ELF_BAD_SYMBOLS,	// a symbol table not linked to strings, or of part symbols
};

const char *elf_error_text(elf_error e);

struct elf_extent {
	uint32_t start;		// lowest physical address loaded
	uint32_t end;		// end of the highest segment (BSS included)
	uint32_t entry;		// physical address of the entry point
};

// Every loadable segment must lie in [lowest, highest) physically.
elf_error elf_check_kernel(const uint8_t *image, uint32_t size, uint32_t lowest,
    uint32_t highest, elf_extent *out);

struct elf_symbols {
	bool present;
	uint32_t symoff, symsize;	// the symbol table in the file
	uint32_t stroff, strsize;	// its string table
};

// The last symbol table of the file and its string table, when both lie
// inside the image, the table links to a string table (not section 0) and
// holds whole symbols.
elf_error elf_find_symbols(const uint8_t *image, uint32_t size, elf_symbols *out);

// The value (virtual address) and size of the global object symbol named
// name in the table sym found; false when there is none. Names are read
// within the string table only.
bool elf_object_symbol(const uint8_t *image, const elf_symbols &sym, const char *name,
    uint32_t *value, uint32_t *size);

// The physical address of [vaddr, vaddr + len) when it lies whole in the
// bytes that one load segment takes from the file (its initialised data,
// which the kernel's start-up leaves alone, unlike the BSS it clears).
// The image must have passed elf_check_kernel.
bool elf_file_backed(const uint8_t *image, uint32_t vaddr, uint32_t len, uint32_t *paddr);

// The kernel file holds far more than is loaded (debugging sections, mostly).
// Staging copies only what the loader reads again: the header, the program
// headers, each load segment's bytes and the symbol and string tables, into
// a compact image whose headers point at the copies. The image must have
// passed elf_check_kernel and elf_find_symbols.
uint32_t elf_staged_size(const uint8_t *image, const elf_symbols &sym);
// Writes elf_staged_size bytes at dst (which must not overlap the image) and
// returns the staged symbol tables' places in the copy.
elf_symbols elf_stage_kernel(const uint8_t *image, const elf_symbols &sym, uint8_t *dst);

// How a shared-object module is laid out in memory: every load segment at
// its address relative to the image's start, which is the first segment's
// address rounded down to a page.
struct elf_module_layout {
	uint32_t base;		// virtual address of the image's first byte
	uint32_t size;		// bytes from base to the page-rounded end
	uint32_t dynamic;	// offset of the dynamic section from address 0
};

// ELF_WRONG_KIND for anything but an i386 shared object with a dynamic
// section; ELF_TRUNCATED when a header or segment runs past the file.
elf_error elf_layout_module(const uint8_t *image, uint32_t size, uint32_t max_size,
    elf_module_layout *out);

// Copies the module's segments into dst (layout.size bytes, zeroed first).
void elf_place_module(const uint8_t *image, const elf_module_layout &layout, uint8_t *dst);

} // namespace boot
