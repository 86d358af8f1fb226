#pragma once
// The ELF activator: brands, the native ABI, and the load plan that the
// activator checks completely before the old image is given up.

#include "sys/elf32.h"
#include "sys/imgact.h"
#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct sysentvec;
struct proc;
struct vmspace;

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

// One load segment at base + p_vaddr. From a file with a VM object the
// segment's whole pages are mapped from the object, copy-on-write, and
// only the page at the file's end is copied into anonymous memory that
// zero-fills the rest; otherwise (a preloaded image, addresses not
// congruent with file offsets, a page shared with another segment) the
// bytes are copied into anonymous pages. The segment gets its protection.
// index names the load header in the image's first page.
[[nodiscard]] int elf32_load_section(exec_image *imgp, vmspace *vm, int index,
    vm_offset_t base);

// Where the pieces of one segment go, in pages of pagesize (a power of
// two): [map_start, map_start + map_len) is mapped from the file at
// map_offset; [anon_start, anon_end) is anonymous memory (empty when the
// memory size equals the file size) whose first copy_len bytes are the
// file's from copy_offset. 0, or ENOEXEC when filsz exceeds memsz.
struct elf32_section_map {
	vm_ooffset_t map_offset;
	vm_offset_t map_start;
	vm_size_t map_len;
	vm_offset_t anon_start, anon_end;
	vm_ooffset_t copy_offset;
	vm_size_t copy_len;
};
[[nodiscard]] int elf32_section_layout(vm_ooffset_t offset, vm_offset_t vaddr,
    vm_size_t memsz, vm_size_t filsz, vm_size_t pagesize, elf32_section_map *out);

// The pieces elf32_map_insert makes of [start, end) at file offset: a
// partial page copied at an unaligned start or end, and the whole pages
// between mapped from the object (offset page aligned) or copied into
// anonymous memory (offset unaligned). Gives the number of pieces (0-3).
struct elf32_map_piece {
	enum kind_t : int { PARTIAL, DIRECT, COPY } kind;
	vm_ooffset_t offset;
	vm_offset_t start, end;
};
int elf32_map_split(vm_ooffset_t offset, vm_offset_t start, vm_offset_t end,
    elf32_map_piece pieces[3]);

// The segment mapping steps over a map. Both return 0 or an error: a map
// result code from elf32_map_insert's direct mapping, EIO when a page of
// the file cannot be had or copied.
struct vm_map;
struct vm_object;
[[nodiscard]] int elf32_map_insert(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot, int cow);
[[nodiscard]] int elf32_map_partial(vm_map *map, vm_object *object, vm_ooffset_t offset,
    vm_offset_t start, vm_offset_t end, vm_prot_t prot);
// One segment from the file's object: 0, ENOEXEC (the file is shorter than
// the segment's file bytes), EINVAL (a mapping failed) or EIO.
[[nodiscard]] int elf32_load_section(vmspace *vm, vm_object *object, vm_ooffset_t offset,
    vm_offset_t vaddr, vm_size_t memsz, vm_size_t filsz, vm_prot_t prot,
    vm_size_t pagesize);
// True when load header i of the image shares a page with another load
// header: such segments are copied, never mapped from the file.
[[nodiscard]] bool elf32_segment_shares_page(const Elf32_Phdr *ph, int phnum, int i,
    vm_offset_t base);

// The interpreter (run-time linker) of an image, in two steps so that
// every check runs before the old image is given up: open looks the file
// up (the brand's emulation path first), passes it through the checks of
// any executable and plans its segments at base (a position-independent
// file) or at its own addresses; map puts them into vm and gives the base
// used and the entry point. close always follows open's success.
struct elf32_interp;
[[nodiscard]] int elf32_open_interp(exec_image *imgp, Elf32_Brandinfo *brand, const char *path,
    uint64_t base, elf32_interp **ipp);
[[nodiscard]] int elf32_map_interp(elf32_interp *ip, vmspace *vm, u_long *addr, u_long *entry);
void elf32_close_interp(elf32_interp *ip);
// Both steps into the calling process's address space. On entry *addr is
// the preferred base of a position-independent file; on return the base
// used, and *entry the file's entry point.
[[nodiscard]] int elf32_load_file(proc *p, const char *path, u_long *addr, u_long *entry,
    size_t pagesize);

[[nodiscard]] int exec_elf32_imgact(exec_image *imgp);
[[nodiscard]] int elf32_quilmar_fixup(user_ptr<register_t> *stack, exec_image *imgp);

} // namespace kernel
