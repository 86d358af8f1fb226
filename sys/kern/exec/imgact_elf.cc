// The ELF activator: brand choice, a complete check of the program
// headers against the file and the user address range before the old
// image is given up, then the segments mapped and filled from the file.

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/coredump.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/md_var.h"
#include "machine/sigframe.h"
#include "vm/vm_map.h"

namespace kernel {

// Activates 32-bit ELF programs. exec_elf32_imgact returns -1 for a file that is not its format;
// otherwise it has the program headers checked and summed up in a plan, picks a brand, checks the
// limits and opens the interpreter, all while the old address space still exists. Then the address
// space is replaced, segments and interpreter are mapped, and the auxiliary values are left on the
// image for elf32_quilmar_fixup to write to the new stack and free. The brand table, filled at
// start-up, decides which system call vector and interpreter a program gets.
int elf32_fallback_brand = ELFOSABI_QUILMAR;
static int elf32_trace;

SYSCTL_NODE(_kern, OID_AUTO, elf32, CTLFLAG_RW, nullptr, "");
SYSCTL_INT(_kern_elf32, OID_AUTO, fallback_brand, CTLFLAG_RW, &elf32_fallback_brand, 0,
    "ELF32 brand of last resort");
SYSCTL_INT(_kern, OID_AUTO, fallback_elf_brand, CTLFLAG_RW, &elf32_fallback_brand, 0,
    "compatibility for kern.fallback_elf_brand");
SYSCTL_INT(_debug, OID_AUTO, elf32_trace, CTLFLAG_RW, &elf32_trace, 0, "");

// Removal leaves holes, so a walk that reads entries must test for null. Order matters too: within
// each pass of elf32_get_brandinfo the earlier entry wins.
Elf32_Brandinfo *elf_brand_list[MAX_BRANDS];

// Takes the first free slot and returns -1 when the table is full. An entry inserted twice holds
// two slots, and one removal clears just the first.
int
elf32_insert_brand_entry(Elf32_Brandinfo *entry)
{
	for (auto &slot : elf_brand_list) {
		if (slot == nullptr) {
			slot = entry;
			return 0;
		}
	}
	return -1;
}

int
elf32_remove_brand_entry(Elf32_Brandinfo *entry)
{
	for (auto &slot : elf_brand_list) {
		if (slot == entry) {
			slot = nullptr;
			return 0;
		}
	}
	return -1;
}

// Compares system call vectors, not brands, so entries that share a vector, like the two defined
// below, are in use together.
int
elf32_brand_inuse(Elf32_Brandinfo *entry)
{
	int inuse = 0;
	// The shared lock keeps the process list stable during the walk.
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		if (p->p_sysent == entry->sysvec) {
			inuse = 1;
			break;
		}
	}
	sx_sunlock(&allproc_lock);
	return inuse;
}

// The exact e_phentsize test lets later code index the headers as an Elf32_Phdr array. The machine
// must belong to a registered brand, so with an empty table no file passes.
int
elf32_check_header(const Elf32_Ehdr *hdr)
{
	if (!IS_ELF(*hdr) || hdr->e_ident[EI_CLASS] != ELFCLASS32 ||
	    hdr->e_ident[EI_DATA] != ELFDATA2LSB || hdr->e_ident[EI_VERSION] != EV_CURRENT ||
	    hdr->e_phentsize != sizeof(Elf32_Phdr) || hdr->e_version != EV_CURRENT)
		return ENOEXEC;
	for (Elf32_Brandinfo *bi : elf_brand_list) {
		if (bi != nullptr && bi->machine == hdr->e_machine)
			return 0;
	}
	return ENOEXEC;
}

constexpr int EI_OSABI = 7, EI_BRAND = 8;

// Looks for the OSABI byte or the compat string first, then for the interpreter path, and last for
// the fallback brand; the machine must match in each pass. The two entries below share brand and
// machine, so an OSABI match gives whichever sits earlier in the table. Null means that nothing
// fits.
Elf32_Brandinfo *
elf32_get_brandinfo(const Elf32_Ehdr *hdr, const char *interp)
{
	for (Elf32_Brandinfo *bi : elf_brand_list) {
		if (bi == nullptr || bi->machine != hdr->e_machine)
			continue;
		if (hdr->e_ident[EI_OSABI] == bi->brand)
			return bi;
		if (bi->compat_3_brand != nullptr) {
			size_t n = strlen(bi->compat_3_brand);
			// Only the 8 identification bytes from EI_BRAND on can hold the string, so a longer
			// name is never compared. The match is on a prefix of n bytes.
			if (n <= EI_NIDENT - EI_BRAND &&
			    strncmp(reinterpret_cast<const char *>(&hdr->e_ident[EI_BRAND]),
				bi->compat_3_brand, n) == 0)
				return bi;
		}
	}
	if (interp != nullptr) {
		for (Elf32_Brandinfo *bi : elf_brand_list) {
			if (bi != nullptr && bi->machine == hdr->e_machine &&
			    strcmp(interp, bi->interp_path) == 0)
				return bi;
		}
	}
	// The fallback can be changed at run time through sysctl; a number no entry carries leaves the
	// result null.
	for (Elf32_Brandinfo *bi : elf_brand_list) {
		if (bi != nullptr && bi->machine == hdr->e_machine &&
		    bi->brand == elf32_fallback_brand)
			return bi;
	}
	return nullptr;
}

// Usable only after elf32_plan_image has checked e_phoff for range and alignment.
static const Elf32_Phdr *
phdrs_of(const char *first_page)
{
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(first_page);
	return reinterpret_cast<const Elf32_Phdr *>(first_page + hdr->e_phoff);
}

// Translates bit by bit because ELF and the VM system number the permissions differently: flags 5
// give read and execute.
static vm_prot_t
elf32_trans_prot(Elf32_Word flags)
{
	vm_prot_t prot = 0;
	if (flags & 0x1)
		prot |= VM_PROT_EXECUTE;
	if (flags & 0x2)
		prot |= VM_PROT_WRITE;
	if (flags & 0x4)
		prot |= VM_PROT_READ;
	return prot;
}

// Looks at nothing but the first page and writes only to plan, so a failure leaves the old image
// untouched. plan->interp points into that page and is valid no longer than it. Sums are made in
// 64 bits so that large fields cannot wrap past a check: 0xfffff000 plus 0x2000 stays 0x100001000
// and does not become 0x1000.
int
elf32_plan_image(const char *first_page, uint64_t file_size, vm_offset_t maxuser,
    elf32_plan *plan)
{
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(first_page);
	bzero(plan, sizeof(*plan));
	// The program headers must lie in the first page, on the boundary
	// their words are read at.
	if (hdr->e_phoff % alignof(Elf32_Phdr) != 0 || hdr->e_phoff > EXEC_FIRST_PAGE ||
	    uint64_t(hdr->e_phoff) + uint64_t(hdr->e_phentsize) * hdr->e_phnum > EXEC_FIRST_PAGE)
		return ENOEXEC;
	const Elf32_Phdr *ph = phdrs_of(first_page);
	for (int i = 0; i < hdr->e_phnum; i++) {
		if (ph[i].p_type != PT_INTERP)
			continue;
		uint64_t end = uint64_t(ph[i].p_offset) + ph[i].p_filesz;
		if (ph[i].p_filesz == 0 || ph[i].p_filesz > EXEC_PATH_MAX ||
		    end > EXEC_FIRST_PAGE || end > file_size)
			return ENOEXEC;
		// For the bytes "/a" and a null, p_filesz is 3 and strnlen gives 2, so the path is
		// accepted; without the null both would be 3.
		const char *path = first_page + ph[i].p_offset;
		// The path must end inside its own header's bytes.
		if (strnlen(path, ph[i].p_filesz) == ph[i].p_filesz)
			return ENOEXEC;
		plan->interp = path;
		// The first PT_INTERP header decides; later ones are not looked at.
		break;
	}
	// Load segments whose memory overlaps would overwrite each other.
	for (int i = 0; i < hdr->e_phnum; i++) {
		if (ph[i].p_type != PT_LOAD || ph[i].p_memsz == 0)
			continue;
		// The ranges are half open, so 0x1000-0x1800 and 0x1800-0x2000 do not overlap. They do
		// share a page, which is allowed here and dealt with when the segments are mapped.
		uint64_t lo = ph[i].p_vaddr, hi = lo + ph[i].p_memsz;
		for (int j = i + 1; j < hdr->e_phnum; j++) {
			if (ph[j].p_type != PT_LOAD || ph[j].p_memsz == 0)
				continue;
			uint64_t jlo = ph[j].p_vaddr, jhi = jlo + ph[j].p_memsz;
			if (jlo < hi && lo < jhi)
				return ENOEXEC;
		}
	}
	bool have_text = false, have_data = false;
	for (int i = 0; i < hdr->e_phnum; i++) {
		switch (ph[i].p_type) {
		case PT_LOAD: {
			const Elf32_Phdr &p = ph[i];
			uint64_t file_end = uint64_t(p.p_offset) + p.p_filesz;
			uint64_t mem_end = uint64_t(p.p_vaddr) + p.p_memsz;
			// More file bytes than memory would be copied past the end of the mapping. The test
			// comes before the p_memsz skip, so an empty segment with file bytes is refused as
			// well.
			if (file_end > file_size || p.p_filesz > p.p_memsz) {
				uprintf("elf_load_section: truncated ELF file\n");
				return ENOEXEC;
			}
			if (p.p_memsz == 0)
				break;
			// Segments stay below the top of user space, rounded to
			// the page they end in.
			if (mem_end > uint64_t(maxuser) ||
			    ((mem_end + PAGE_MASK) & ~uint64_t(PAGE_MASK)) > uint64_t(maxuser))
				return ENOEXEC;
			// The program headers are in memory only if a segment holds the file from its start
			// through their end. A PT_PHDR entry sets the same field, and whichever comes later in
			// the table stands.
			if (p.p_offset == 0 &&
			    uint64_t(hdr->e_phoff) + uint64_t(hdr->e_phnum) * hdr->e_phentsize <= p.p_filesz)
				plan->phdr = p.p_vaddr + hdr->e_phoff;
			// With 4 KB pages, p_vaddr 0x8049f00 and p_memsz 0x300 end at 0x804a200, which gives
			// address 0x8049000 and size 0x2000.
			vm_offset_t seg_addr = trunc_page(p.p_vaddr);
			vm_size_t seg_size = vm_size_t(round_page(mem_end) - seg_addr);
			// The segment holding the entry point counts as text whatever its flags say. Of the
			// others the last one stands as data, while total_size adds up all of them.
			if (hdr->e_entry >= p.p_vaddr && uint64_t(hdr->e_entry) < mem_end) {
				plan->text_addr = seg_addr;
				plan->text_size = seg_size;
				plan->entry = hdr->e_entry;
				have_text = true;
			} else {
				plan->data_addr = seg_addr;
				plan->data_size = seg_size;
				have_data = true;
			}
			plan->total_size += seg_size;
			plan->nsegs++;
			break;
		}
		case PT_PHDR:
			plan->phdr = ph[i].p_vaddr;
			break;
		default:
			break;
		}
	}
	// An image whose entry lies in no segment has nothing to run.
	if (!have_text)
		return ENOEXEC;
	// With a single segment, text doubles as data, so the data limit check and the base address in
	// exec_elf32_imgact have values to work on.
	if (!have_data) {
		plan->data_addr = plan->text_addr;
		plan->data_size = plan->text_size;
	}
	return 0;
}

// Reads [offset, offset + len) of the file into user memory at uaddr.
static int
elf32_copy_from_file(exec_image *imgp, uint64_t offset, vm_offset_t uaddr, size_t len)
{
	char *bounce = static_cast<char *>(malloc(PAGE_SIZE, M_TEMP, M_WAITOK));
	int error = 0;
	while (len > 0 && error == 0) {
		// Goes at most a page at a time: 5000 bytes move as 4096 and then 904.
		size_t n = len < PAGE_SIZE ? len : PAGE_SIZE;
		error = imgp->source->read(imgp->source, offset, bounce, n);
		if (error == 0 && copyout(bounce, user_ptr<void>::from_addr(uaddr), n) != 0)
			error = EFAULT;
		offset += n;
		uaddr += n;
		len -= n;
	}
	free(bounce, M_TEMP);
	return error;
}

// Maps [start, end) anonymously, skipping pages an earlier segment of the
// same image already holds (segments may share their boundary pages).
static int
elf32_map_anon(vm_map *map, vm_offset_t start, vm_offset_t end)
{
	// An empty range is a success, a reversed one an error.
	if (start >= end)
		return start == end ? 0 : EINVAL;
	vm_offset_t addr = start;
	// Tries the whole range at once. Pages start with full access because the file bytes are still
	// to be copied in; elf32_load_section sets the final protection.
	if (vm_map_find(map, nullptr, 0, &addr, end - start, false, VM_PROT_ALL, VM_PROT_ALL,
	    0) == KERN_SUCCESS)
		return 0;
	// Part of the range is taken, so each page is tried alone, and one that cannot be entered must
	// already be mapped.
	for (vm_offset_t va = start; va < end; va += PAGE_SIZE) {
		addr = va;
		if (vm_map_find(map, nullptr, 0, &addr, PAGE_SIZE, false, VM_PROT_ALL,
		    VM_PROT_ALL, 0) == KERN_SUCCESS)
			continue;
		vm_map_lock_read(map);
		// Asking for VM_PROT_NONE tests only that the page is mapped, since any protection
		// satisfies it.
		bool held = vm_map_check_protection(map, va, va + PAGE_SIZE, VM_PROT_NONE);
		vm_map_unlock_read(map);
		if (!held)
			return EINVAL;
	}
	return 0;
}

// Loads one segment at base plus its address; the program itself uses base 0. The file mapping
// goes to the overload that takes the vmspace first, the other path copies. copyout writes to the
// current address space, so vm must already be the active one.
int
elf32_load_section(exec_image *imgp, vmspace *vm, int index, vm_offset_t base)
{
	const char *first_page = imgp->first_page_addr;
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(first_page);
	const Elf32_Phdr *ph = phdrs_of(first_page);
	const Elf32_Phdr &p = ph[index];
	vm_offset_t vaddr = base + p.p_vaddr;
	// Mapped from the file unless its addresses and offsets disagree
	// within a page or another segment holds one of its pages.
	if (imgp->object != nullptr && ((p.p_offset ^ vaddr) & PAGE_MASK) == 0 &&
	    !elf32_segment_shares_page(ph, hdr->e_phnum, index, base))
		return elf32_load_section(vm, imgp->object, p.p_offset, vaddr, p.p_memsz,
		    p.p_filesz, elf32_trans_prot(p.p_flags), PAGE_SIZE);
	// Fresh anonymous pages read as zero, so the part of the segment past p_filesz needs no
	// clearing.
	vm_offset_t start = trunc_page(vaddr);
	vm_offset_t end = round_page(vaddr + p.p_memsz);
	int error = elf32_map_anon(&vm->vm_map, start, end);
	if (error != 0)
		return error;
	if (p.p_filesz != 0) {
		error = elf32_copy_from_file(imgp, p.p_offset, vaddr, p.p_filesz);
		if (error != 0)
			return error;
	}
	// Must follow the copy: a segment without write permission could not be filled once its
	// protection is set.
	if (vm_map_protect(&vm->vm_map, start, end, elf32_trans_prot(p.p_flags), false) !=
	    KERN_SUCCESS)
		return EINVAL;
	return 0;
}

int
exec_elf32_imgact(exec_image *imgp)
{
	const char *first_page = imgp->first_page_addr;
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(first_page);
	if (elf32_check_header(hdr) != 0 || (hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN))
		return -1;
	elf32_plan plan;
	int error = elf32_plan_image(first_page, imgp->source->size, QUILMAR_MAXUSER, &plan);
	if (error != 0)
		return error;
	Elf32_Brandinfo *brand = elf32_get_brandinfo(hdr, plan.interp);
	if (brand == nullptr) {
		uprintf("ELF binary type \"%u\" not known.\n", u_int(hdr->e_ident[EI_OSABI]));
		return ENOEXEC;
	}
	if (hdr->e_type == ET_DYN && brand->brand != 3)
		return ENOEXEC;
	const char *interp = plan.interp;
	// Replaces the path only after the brand was chosen, since the choice may rest on the path
	// named in the file.
	if (interp != nullptr && brand->interp_newpath != nullptr)
		interp = brand->interp_newpath;
	proc *p = imgp->proc;
	mtx_lock(&p->p_mtx);
	// The limits are read under the process mutex, and the result is acted on after it is
	// released. The old image still runs, so ENOMEM reaches the caller.
	bool too_big = plan.data_size > lim_cur(p, RLIMIT_DATA) || plan.text_size > maxtsiz ||
	    plan.total_size > lim_cur(p, RLIMIT_VMEM);
	// Where an anonymous mapping would go: room for the heap to reach its
	// limit. A position-independent interpreter loads there.
	uint64_t base_addr = round_page(uint64_t(plan.data_addr) + lim_max(p, RLIMIT_DATA));
	mtx_unlock(&p->p_mtx);
	if (too_big)
		return ENOMEM;
	// The interpreter is opened and checked while the old image can still
	// take the error; it is mapped once the new address space exists.
	elf32_interp *ip = nullptr;
	if (interp != nullptr) {
		error = elf32_open_interp(imgp, brand, interp, base_addr, &ip);
		if (error != 0) {
			uprintf("ELF interpreter %s not found\n", interp);
			return error;
		}
	}

	// The point of no return: from here a failure ends the process.
	error = exec_new_vmspace(imgp, brand->sysvec);
	// Read after exec_new_vmspace, as a pointer taken earlier would name the old address space.
	vmspace *vm = p->p_vmspace;
	const Elf32_Phdr *ph = phdrs_of(first_page);
	// error carries over from exec_new_vmspace, so a failure there skips the segments and the
	// interpreter mapping alike.
	for (int i = 0; error == 0 && i < hdr->e_phnum; i++) {
		if (ph[i].p_type != PT_LOAD || ph[i].p_memsz == 0)
			continue;
		error = elf32_load_section(imgp, vm, i, 0);
	}
	u_long interp_base = u_long(base_addr), interp_entry = 0;
	if (ip != nullptr) {
		if (error == 0)
			error = elf32_map_interp(ip, vm, &interp_base, &interp_entry);
		// Closed whether or not it was mapped, so a failed segment does not leave the interpreter
		// open.
		elf32_close_interp(ip);
		if (error != 0)
			uprintf("ELF interpreter %s not found\n", interp);
	}
	if (error != 0)
		return error;
	vm->vmspace_text_pages = int32_t(plan.text_size / PAGE_SIZE);
	vm->vmspace_text_addr = plan.text_addr;
	vm->vmspace_data_pages = int32_t(plan.data_size / PAGE_SIZE);
	vm->vmspace_data_addr = plan.data_addr;

	// With an interpreter control starts there, and the program's own entry point reaches it
	// through aux->entry.
	imgp->entry_point = interp != nullptr ? interp_entry : plan.entry;
	p->p_sysent = brand->sysvec;
	// Owned by the image from here on; elf32_quilmar_fixup frees it.
	auto *aux = static_cast<elf_aux_info *>(malloc(sizeof(elf_aux_info), M_TEMP, M_WAITOK));
	// -1 means no descriptor, and the fixup then leaves AT_EXECFD out.
	aux->execfd = -1;
	aux->phdr = plan.phdr;
	aux->phent = hdr->e_phentsize;
	aux->phnum = hdr->e_phnum;
	aux->pagesz = PAGE_SIZE;
	// elf32_map_interp gets interp_base by address and may change it; without an interpreter it
	// remains base_addr.
	aux->base = interp_base;
	aux->flags = 0;
	aux->entry = plan.entry;
	aux->trace = elf32_trace;
	imgp->aux_values = aux;
	imgp->interpreted = 0;
	return 0;
}

// Expects *stack at the first argument pointer and moves it down one word to the argument count.
// *stack changes only if every write succeeded.
int
elf32_quilmar_fixup(user_ptr<register_t> *stack, exec_image *imgp)
{
	auto *aux = static_cast<elf_aux_info *>(imgp->aux_values);
	exec_args *args = imgp->args;
	user_ptr<register_t> base = *stack;
	// Skips both pointer lists and the null that ends each: with 2 arguments and 3 environment
	// strings the vector starts 7 words up.
	user_ptr<register_t> pos = base + args->argc + args->envc + 2;
	struct {
		int type;
		u_long value;
		bool when;
	} entries[] = {
		{AT_DEBUG, 1, aux->trace != 0},
		{AT_EXECFD, u_long(aux->execfd), aux->execfd != -1},
		{AT_PHDR, aux->phdr, true},
		{AT_PHENT, aux->phent, true},
		{AT_PHNUM, aux->phnum, true},
		{AT_PAGESZ, aux->pagesz, true},
		{AT_FLAGS, aux->flags, true},
		{AT_ENTRY, aux->entry, true},
		{AT_BASE, aux->base, true},
		{AT_NULL, 0, true},
	};
	// entries already holds copies of the values, so aux can go before the writes, and the EFAULT
	// returns below have nothing to release.
	free(aux, M_TEMP);
	imgp->aux_values = nullptr;
	for (auto &e : entries) {
		if (!e.when)
			continue;
		// Each entry takes two words, type and then value. AT_NULL ends the vector and so must
		// stay last in the array.
		if (suword(pos, e.type) != 0 || suword(pos + 1, long(e.value)) != 0)
			return EFAULT;
		pos += 2;
	}
	base -= 1;
	if (suword(base, args->argc) != 0)
		return EFAULT;
	*stack = base;
	return 0;
}

// Shared by both brands below, and given to a process as p_sysent once its image is loaded.
sysentvec elf32_quilmar_sysvec = {
	.sv_size = SYS_MAXSYSCALL,
	.sv_table = nullptr,	// the table's address is set at start-up
	.sv_mask = 0,
	.sv_errsize = 0,
	.sv_errtbl = nullptr,
	.sv_transtrap = nullptr,
	.sv_prepsyscall = nullptr,
	.sv_name = "Quilmar ELF32",
	.sv_fixup = elf32_quilmar_fixup,
	.sv_copyout_strings = exec_copyout_strings,
	.sv_setregs = exec_setregs,
	.sv_fixlimits = nullptr,
	.sv_imgact_try = nullptr,
	.sv_sigcode = sigcode,
	.sv_szsigcode = &sigcode_size,
	.sv_minsigstksz = 0x800,
	.sv_pagesize = PAGE_SIZE,
	.sv_minuser = 0,
	.sv_maxuser = QUILMAR_MAXUSER,
	.sv_usrstack = QUILMAR_USRSTACK,
	.sv_psstrings = QUILMAR_PS_STRINGS,
	.sv_stackprot = VM_PROT_ALL,
	.sv_coredump = elf32_coredump,
};

Elf32_Brandinfo quilmar_brand_info = {
	ELFOSABI_QUILMAR, EM_386, "Quilmar", nullptr, "/libexec/ld-elf.so.1",
	&elf32_quilmar_sysvec, nullptr,
};
// Differs from quilmar_brand_info only in the interpreter path, which counts when neither the
// OSABI byte nor the compat string has decided.
Elf32_Brandinfo quilmar_brand_oinfo = {
	ELFOSABI_QUILMAR, EM_386, "Quilmar", nullptr, "/usr/libexec/ld-elf.so.1",
	&elf32_quilmar_sysvec, nullptr,
};

static void
elf32_register_brand(void *arg)
{
	// The table lives in another file: taking its address here would need
	// a constructor, which the kernel does not run.
	elf32_quilmar_sysvec.sv_table = sysent;
	// Runs once for each brand, storing the same table address both times. A full brand table only
	// prints a message, and start-up goes on without the entry.
	if (elf32_insert_brand_entry(static_cast<Elf32_Brandinfo *>(arg)) < 0)
		printf("cannot insert brand\n");
}
// Both registrations have the same subsystem and order, so nothing here fixes which brand comes
// first in the table.
SYSINIT(elf32_brand, SI_SUB_EXEC, SI_ORDER_ANY, elf32_register_brand, &quilmar_brand_info);
SYSINIT(elf32_obrand, SI_SUB_EXEC, SI_ORDER_ANY, elf32_register_brand, &quilmar_brand_oinfo);

const execsw elf32_execsw = {exec_elf32_imgact, "ELF32"};

} // namespace kernel
