// Segment mapping: the whole pages of a segment come from the file's VM
// object, copy-on-write, so every process running a program shares its
// unwritten pages; the page holding the end of the file bytes is copied
// into anonymous memory, whose rest is zero (the bss).

#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/param.h"
#include "sys/sf_buf.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

int
elf32_section_layout(vm_ooffset_t offset, vm_offset_t vaddr, vm_size_t memsz, vm_size_t filsz,
    vm_size_t pagesize, elf32_section_map *out)
{
	*out = elf32_section_map{};
	if (filsz > memsz)
		return ENOEXEC;
	const uint64_t mask = uint64_t(pagesize) - 1;
	auto trunc = [mask](uint64_t x) { return x & ~mask; };
	auto round = [mask](uint64_t x) { return (x + mask) & ~mask; };
	uint64_t file_end = uint64_t(offset) + filsz;
	out->map_offset = trunc(offset);
	out->map_start = vm_offset_t(trunc(vaddr));
	// With a bss the page holding the file's end is copied, not mapped:
	// the file's bytes after the segment must not show through.
	out->map_len = vm_size_t(memsz > filsz ? trunc(file_end) - trunc(offset) :
						 round(file_end) - trunc(offset));
	if (memsz == filsz)
		return 0;
	out->anon_start = vm_offset_t(trunc(uint64_t(vaddr) + filsz));
	out->anon_end = vm_offset_t(round(uint64_t(vaddr) + memsz));
	out->copy_offset = trunc(file_end);
	out->copy_len = vm_size_t(file_end - trunc(file_end));
	return 0;
}

int
elf32_map_split(vm_ooffset_t offset, vm_offset_t start, vm_offset_t end,
    elf32_map_piece pieces[3])
{
	int n = 0;
	if (start >= end)
		return 0;
	if ((start & PAGE_MASK) != 0) {
		vm_offset_t next = round_page(start);
		if (next >= end) {
			pieces[n++] = {elf32_map_piece::PARTIAL, offset, start, end};
			return n;
		}
		pieces[n++] = {elf32_map_piece::PARTIAL, offset, start, next};
		offset += next - start;
		start = next;
	}
	if ((end & PAGE_MASK) != 0) {
		vm_offset_t last = trunc_page(end);
		pieces[n++] = {elf32_map_piece::PARTIAL, offset + (last - start), last, end};
		end = last;
	}
	if (start < end) {
		auto kind = (offset & PAGE_MASK) != 0 ? elf32_map_piece::COPY :
							elf32_map_piece::DIRECT;
		pieces[n++] = {kind, offset, start, end};
	}
	return n;
}

namespace {

// Copies len bytes of the object from offset to the user address uaddr,
// one page of the object at a time.
int
elf32_copy_object(vm_object *object, vm_ooffset_t offset, vm_offset_t uaddr, vm_size_t len)
{
	while (len > 0) {
		sf_buf *sf = vm_imgact_map_page(object, offset);
		if (sf == nullptr)
			return EIO;
		vm_size_t in_page = vm_size_t(offset & PAGE_MASK);
		vm_size_t n = len < PAGE_SIZE - in_page ? len : PAGE_SIZE - in_page;
		int error = copyout(reinterpret_cast<const char *>(sf_buf_kva(sf)) + in_page,
		    user_ptr<void>::from_addr(uaddr), n);
		vm_imgact_unmap_page(sf);
		if (error != 0)
			return EIO;
		offset += n;
		uaddr += n;
		len -= n;
	}
	return 0;
}

} // namespace

int
elf32_map_partial(vm_map *map, vm_object *object, vm_ooffset_t offset, vm_offset_t start,
    vm_offset_t end, vm_prot_t)
{
	vm_map_lock(map);
	// The page may already be held by the neighbouring piece; the copy
	// below then lands in it.
	int rv = vm_map_insert(map, nullptr, 0, trunc_page(start), round_page(end), VM_PROT_ALL,
	    VM_PROT_ALL, 0);
	vm_map_unlock(map);
	(void)rv;
	if (object == nullptr)
		return 0;
	return elf32_copy_object(object, offset, start, end - start);
}

int
elf32_map_insert(vm_map *map, vm_object *object, vm_ooffset_t offset, vm_offset_t start,
    vm_offset_t end, vm_prot_t prot, int cow)
{
	elf32_map_piece pieces[3];
	int n = elf32_map_split(offset, start, end, pieces);
	for (int i = 0; i < n; i++) {
		const elf32_map_piece &pc = pieces[i];
		switch (pc.kind) {
		case elf32_map_piece::PARTIAL:
			if (int error = elf32_map_partial(map, object, pc.offset, pc.start, pc.end,
			    prot))
				return error;
			break;
		case elf32_map_piece::COPY: {
			// An object mapped at an unaligned offset would show the
			// wrong bytes: the pages are copied instead.
			vm_offset_t addr = pc.start;
			if (int rv = vm_map_find(map, nullptr, 0, &addr, pc.end - pc.start, false,
			    prot | VM_PROT_WRITE, VM_PROT_ALL, 0))
				return rv;
			if (object != nullptr) {
				if (int error = elf32_copy_object(object, pc.offset, pc.start,
				    pc.end - pc.start))
					return error;
			}
			break;
		}
		case elf32_map_piece::DIRECT: {
			vm_object_reference(object);
			vm_map_lock(map);
			int rv = vm_map_insert(map, object, pc.offset, pc.start, pc.end, prot,
			    VM_PROT_ALL, cow);
			vm_map_unlock(map);
			if (rv != KERN_SUCCESS) {
				if (object != nullptr)
					vm_object_deallocate(object);
				return rv;
			}
			break;
		}
		}
	}
	return 0;
}

int
elf32_load_section(vmspace *vm, vm_object *object, vm_ooffset_t offset, vm_offset_t vaddr,
    vm_size_t memsz, vm_size_t filsz, vm_prot_t prot, vm_size_t pagesize)
{
	if (object == nullptr)
		return EINVAL;
	if (uint64_t(offset) + filsz > object->pager_private.vnp.vnp_size || filsz > memsz) {
		uprintf("elf_load_section: truncated ELF file\n");
		return ENOEXEC;
	}
	elf32_section_map lay;
	if (int error = elf32_section_layout(offset, vaddr, memsz, filsz, pagesize, &lay))
		return error;
	vm_map *map = &vm->vm_map;
	if (lay.map_len != 0) {
		int cow = MAP_COPY_ON_WRITE | MAP_PREFAULT |
		    ((prot & VM_PROT_WRITE) != 0 ? 0 : MAP_DISABLE_COREDUMP);
		if (elf32_map_insert(map, object, lay.map_offset, lay.map_start,
		    lay.map_start + lay.map_len, prot, cow) != 0)
			return EINVAL;
	}
	if (memsz == filsz)
		return 0;
	if (elf32_map_insert(map, nullptr, 0, lay.anon_start, lay.anon_end, VM_PROT_ALL, 0) != 0)
		return EINVAL;
	if (lay.copy_len != 0) {
		if (int error = elf32_copy_object(object, lay.copy_offset, lay.anon_start,
		    lay.copy_len))
			return error;
	}
	if (vm_map_protect(map, trunc_page(lay.anon_start), round_page(lay.anon_end), prot,
	    false) != KERN_SUCCESS)
		return EINVAL;
	return 0;
}

bool
elf32_segment_shares_page(const Elf32_Phdr *ph, int phnum, int i, vm_offset_t base)
{
	auto pages = [&](int k, uint64_t *lo, uint64_t *hi) {
		uint64_t va = uint64_t(base) + ph[k].p_vaddr;
		*lo = va & ~uint64_t(PAGE_MASK);
		*hi = (va + ph[k].p_memsz + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	};
	uint64_t lo, hi;
	pages(i, &lo, &hi);
	for (int j = 0; j < phnum; j++) {
		if (j == i || ph[j].p_type != PT_LOAD || ph[j].p_memsz == 0)
			continue;
		uint64_t jlo, jhi;
		pages(j, &jlo, &jhi);
		if (jlo < hi && lo < jhi)
			return true;
	}
	return false;
}

} // namespace kernel
