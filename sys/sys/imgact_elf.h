#pragma once
// The ELF activator: brands, the native ABI, and the load plan that the
// activator checks completely before the old image is given up.

#include "sys/elf32.h"
#include "sys/imgact.h"
#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct sysentvec;

// One ABI an ELF file may be branded for.
struct Elf32_Brandinfo {
	int brand;			// the OS/ABI identification byte
	int machine;			// e_machine
	const char *compat_3_brand;	// word at identification offset 8
	const char *emul_path;
	const char *interp_path;
	sysentvec *sysvec;
	const char *interp_newpath;
};
using brandinfo = Elf32_Brandinfo;

constexpr int MAX_BRANDS = 8;
constexpr int ELFOSABI_QUILMAR = 9;
extern Elf32_Brandinfo *elf_brand_list[MAX_BRANDS];
extern Elf32_Brandinfo quilmar_brand_info, quilmar_brand_oinfo;
extern int elf32_fallback_brand;
extern sysentvec elf32_quilmar_sysvec;
extern const execsw elf32_execsw;

// The native address-space layout.
constexpr vm_offset_t QUILMAR_MAXUSER = 0xbfc00000;
constexpr vm_offset_t QUILMAR_USRSTACK = 0xbfbef000;
constexpr vm_offset_t QUILMAR_PS_STRINGS = 0xbfbeeff0;

int elf32_insert_brand_entry(Elf32_Brandinfo *entry);
int elf32_remove_brand_entry(Elf32_Brandinfo *entry);
int elf32_brand_inuse(Elf32_Brandinfo *entry);
int elf32_check_header(const Elf32_Ehdr *hdr);
Elf32_Brandinfo *elf32_get_brandinfo(const Elf32_Ehdr *hdr, const char *interp);

// What the program headers ask for, checked against the file and the
// user address range.
struct elf32_segment {
	Elf32_Off offset;
	Elf32_Addr vaddr;
	Elf32_Word filesz;
	Elf32_Word memsz;
	vm_prot_t prot;
};
struct elf32_plan {
	int nsegs;
	elf32_segment segs[16];
	u_long entry;
	u_long phdr;
	const char *interp;	// inside the first page, or null
	vm_offset_t text_addr, data_addr;
	vm_size_t text_size, data_size, total_size;
};
// 0, or ENOEXEC for headers that lie, wrap, run past the file or reach
// above maxuser. The plan points into first_page.
[[nodiscard]] int elf32_plan_image(const char *first_page, uint64_t file_size,
    vm_offset_t maxuser, elf32_plan *plan);

// The auxiliary values of one exec (freed by the fixup).
struct elf_aux_info {
	int execfd;
	u_long phdr, phent, phnum, pagesz, base, flags, entry;
	int trace;
};
enum : int { AT_NULL = 0, AT_EXECFD = 2, AT_PHDR = 3, AT_PHENT = 4, AT_PHNUM = 5,
	AT_PAGESZ = 6, AT_BASE = 7, AT_FLAGS = 8, AT_ENTRY = 9, AT_DEBUG = 11 };

[[nodiscard]] int exec_elf32_imgact(exec_image *imgp);
[[nodiscard]] int elf32_quilmar_fixup(register_t **stack, exec_image *imgp);

} // namespace kernel
