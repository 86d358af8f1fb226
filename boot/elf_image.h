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
// inside the image.
elf_error elf_find_symbols(const uint8_t *image, uint32_t size, elf_symbols *out);

} // namespace boot
