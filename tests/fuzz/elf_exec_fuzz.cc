// Fuzz target of the ELF image activator's checks: the header and brand
// checks, the load plan of the program headers against the file and the
// user address range, each planned segment's layout, and the interpreter
// the program names, opened and planned through the exec file lookup.
// Whatever the files hold, a plan that is accepted must keep every
// segment inside the file and below the top of user space, and the
// checks must give back every byte they took.
//
// Input: byte 0 picks where a position-independent interpreter goes
// (bit 0: the usual base, else just below the top of user space) and
// whether a file is served for the interpreter (bit 1); bytes 1-2 (little
// endian) are the program's length; the program follows, and the rest of
// the input is the interpreter file.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/proc.h"

using namespace kernel;

namespace {

std::vector<char> interp_file;
bool serve_interp;

struct vec_source {
	exec_source src;
};

int
vec_read(exec_source *, uint64_t offset, void *dst, size_t len)
{
	if (offset > interp_file.size() || len > interp_file.size() - offset)
		return EIO;
	std::memcpy(dst, interp_file.data() + offset, len);
	return 0;
}

void
vec_release(exec_source *src)
{
	delete reinterpret_cast<vec_source *>(src);
}

int
vec_lookup(const char *, exec_source **srcp)
{
	if (!serve_interp)
		return ENOENT;
	auto *vs = new vec_source{};
	vs->src.size = interp_file.size();
	vs->src.read = vec_read;
	vs->src.release = vec_release;
	*srcp = &vs->src;
	return 0;
}

void
check_plan(const char *page, uint64_t file_size, const elf32_plan &p)
{
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(page);
	auto *ph = reinterpret_cast<const Elf32_Phdr *>(page + hdr->e_phoff);
	if (uint64_t(hdr->e_phoff) + uint64_t(hdr->e_phnum) * sizeof(Elf32_Phdr) > EXEC_FIRST_PAGE)
		__builtin_trap();
	bool entry_seen = false;
	int loads = 0;
	for (int i = 0; i < hdr->e_phnum; i++) {
		const Elf32_Phdr &s = ph[i];
		if (s.p_type != PT_LOAD)
			continue;
		if (uint64_t(s.p_offset) + s.p_filesz > file_size || s.p_filesz > s.p_memsz)
			__builtin_trap();
		if (s.p_memsz == 0)
			continue;
		loads++;
		uint64_t end = uint64_t(s.p_vaddr) + s.p_memsz;
		if (end > QUILMAR_MAXUSER)
			__builtin_trap();
		if (hdr->e_entry >= s.p_vaddr && hdr->e_entry < end)
			entry_seen = true;
		// Where the segment's pieces would go.
		elf32_section_map m;
		if (elf32_section_layout(s.p_offset, s.p_vaddr, s.p_memsz, s.p_filesz, PAGE_SIZE,
		    &m) == 0) {
			if (m.map_len % PAGE_SIZE != 0 || m.map_start % PAGE_SIZE != 0 ||
			    m.copy_len >= PAGE_SIZE || m.anon_start > m.anon_end ||
			    (s.p_memsz > s.p_filesz &&
			    m.copy_offset + m.copy_len != uint64_t(s.p_offset) + s.p_filesz) ||
			    uint64_t(m.map_offset) + m.map_len > uint64_t(s.p_offset) + s.p_filesz +
			    PAGE_SIZE)
				__builtin_trap();
		}
		elf32_map_piece pieces[3];
		vm_offset_t start = s.p_vaddr, stop = vm_offset_t(end);
		int n = elf32_map_split(s.p_offset, start, stop, pieces);
		if (n < 0 || n > 3)
			__builtin_trap();
		for (int j = 0; j < n; j++)
			if (pieces[j].start < start || pieces[j].end > stop ||
			    pieces[j].start > pieces[j].end)
				__builtin_trap();
	}
	if (!entry_seen || loads != p.nsegs || p.entry != hdr->e_entry)
		__builtin_trap();
	if (p.interp != nullptr) {
		if (p.interp < page || p.interp >= page + EXEC_FIRST_PAGE ||
		    strnlen(p.interp, size_t(page + EXEC_FIRST_PAGE - p.interp)) ==
		    size_t(page + EXEC_FIRST_PAGE - p.interp))
			__builtin_trap();
	}
}

void
build_world()
{
	host_kernel_init();
	for (auto &slot : elf_brand_list)
		slot = nullptr;
	if (elf32_insert_brand_entry(&quilmar_brand_info) != 0 ||
	    elf32_insert_brand_entry(&quilmar_brand_oinfo) != 0)
		__builtin_trap();
	exec_source_lookup = vec_lookup;
}

} // namespace

FUZZ_TARGET(build_world, 3, SIZE_MAX)
{
	uint8_t pick = data[0];
	size_t plen = size_t(data[1]) | size_t(data[2]) << 8;
	data += 3;
	size -= 3;
	if (plen > size)
		plen = size;
	interp_file.assign(data + plen, data + size);
	serve_interp = (pick & 2) != 0;

	u_int before = malloc_type_mem_used(M_TEMP);
	// The first page as exec reads it: the file's start, zero-filled.
	char *page = new char[EXEC_FIRST_PAGE]();
	std::memcpy(page, data, plen < EXEC_FIRST_PAGE ? plen : EXEC_FIRST_PAGE);
	auto *hdr = reinterpret_cast<const Elf32_Ehdr *>(page);
	elf32_plan plan;
	if (plen > 0 && elf32_check_header(hdr) == 0 &&
	    elf32_plan_image(page, plen, QUILMAR_MAXUSER, &plan) == 0) {
		check_plan(page, plen, plan);
		Elf32_Brandinfo *brand = elf32_get_brandinfo(hdr, plan.interp);
		if (brand != nullptr && plan.interp != nullptr) {
			exec_image image{};
			image.proc = &proc0;
			image.first_page_addr = page;
			uint64_t base = (pick & 1) ? 0x28000000 : QUILMAR_MAXUSER - 0x3000;
			elf32_interp *ip = nullptr;
			if (elf32_open_interp(&image, brand, plan.interp, base, &ip) == 0)
				elf32_close_interp(ip);
		}
	}
	delete[] page;
	if (malloc_type_mem_used(M_TEMP) != before)
		__builtin_trap();
}
