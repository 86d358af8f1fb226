// Machine debugger support: byte access to kernel memory (also into the
// read-only text) under the framework's jump buffer, the breakpoint
// instruction and the debug registers.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/param.h"
#include "machine/pmap.h"
#include "machine/pmap_bootstrap.h"
#include "machine/pmap_calc.h"

// Lets the debugger touch memory that may fault. The byte copies run with a jump buffer of their
// own installed through kdb_jmpbuf, and the previous buffer is put back before they return. Writes
// near the kernel text, bounded by these two symbols, first set the write bit in the mappings
// db_mapping_of finds. The rest gives access to the breakpoint instruction and the debug
// registers.
extern "C" char btext[], etext[];

namespace kernel {

// Returns 0, or the nonzero setjmp value after a fault; data may then be partly filled.
int
db_read_bytes(vm_offset_t addr, size_t size, char *data)
{
	_jmp_buf jb;
	_jmp_buf *prev = kdb_jmpbuf(&jb);
	int ret = setjmp(&jb);
	if (ret == 0) {
		auto *src = reinterpret_cast<volatile char *>(addr);
		while (size-- > 0)
			*data++ = *src++;
	}
	(void)kdb_jmpbuf(prev);
	return ret;
}

// The entry that maps va: a 4 MiB directory entry or a page-table entry.
static uint32_t *
db_mapping_of(vm_offset_t va)
{
	auto *pde = reinterpret_cast<uint32_t *>(PTD_entry(pdir_slot(va)));
	if ((*pde & PG_V) && (*pde & PG_PS))
		return pde;
	// Without a valid directory entry there is no page table for vtopte to point into.
	if (!(*pde & PG_V))
		return nullptr;
	return reinterpret_cast<uint32_t *>(vtopte(va));
}

int
db_write_bytes(vm_offset_t addr, size_t size, char *data)
{
	_jmp_buf jb;
	_jmp_buf *prev = kdb_jmpbuf(&jb);
	uint32_t *ptep0 = nullptr, *ptep1 = nullptr;
	uint32_t oldmap0 = 0, oldmap1 = 0;
	int ret = setjmp(&jb);
	if (ret == 0) {
		// Subtracting size catches writes that begin below the text but reach it: with text at
		// 0xc0400000 and size 4, 0xc03ffffd qualifies.
		vm_offset_t text_lo = trunc_page(vm_offset_t(btext)) - size;
		if (addr > text_lo && addr <= vm_offset_t(etext)) {
			ptep0 = db_mapping_of(addr);
			if (ptep0 != nullptr) {
				oldmap0 = *ptep0;
				*ptep0 |= PG_RW;
			}
			// Just the mappings of the first and last byte are opened, so a write must not span a
			// third.
			vm_offset_t last = addr + size - 1;
			bool big = ptep0 != nullptr && (oldmap0 & PG_PS);
			bool other = big ? (last >> PDRSHIFT) != (addr >> PDRSHIFT)
			    : trunc_page(last) != trunc_page(addr);
			if (other) {
				ptep1 = db_mapping_of(last);
				if (ptep1 != nullptr) {
					oldmap1 = *ptep1;
					*ptep1 |= PG_RW;
				}
			}
			// A cached read-only translation would still fault the write.
			invltlb();
		}
		auto *dst = reinterpret_cast<volatile char *>(addr);
		while (size-- > 0)
			*dst++ = *data++;
	}
	(void)kdb_jmpbuf(prev);
	if (ptep0 != nullptr || ptep1 != nullptr) {
		if (ptep0 != nullptr)
			*ptep0 = oldmap0;
		if (ptep1 != nullptr)
			*ptep1 = oldmap1;
		// Drops the writable translations again.
		invltlb();
	}
	return ret;
}

void
kdb_cpu_trap_breakpoint()
{
	breakpoint();
}

uint32_t
db_dr_read(int n)
{
	// The register number is part of the instruction encoding, hence one case per register.
	uint32_t v = 0;
	switch (n) {
	case 0: __asm__ __volatile__("movl %%dr0,%0" : "=r"(v)); break;
	case 1: __asm__ __volatile__("movl %%dr1,%0" : "=r"(v)); break;
	case 2: __asm__ __volatile__("movl %%dr2,%0" : "=r"(v)); break;
	case 3: __asm__ __volatile__("movl %%dr3,%0" : "=r"(v)); break;
	case 6: __asm__ __volatile__("movl %%dr6,%0" : "=r"(v)); break;
	case 7: __asm__ __volatile__("movl %%dr7,%0" : "=r"(v)); break;
	default: break;	// dr4 and dr5 read as 0
	}
	return v;
}

void
db_dr_write(int n, uint32_t v)
{
	switch (n) {
	case 0: __asm__ __volatile__("movl %0,%%dr0" : : "r"(v)); break;
	case 1: __asm__ __volatile__("movl %0,%%dr1" : : "r"(v)); break;
	case 2: __asm__ __volatile__("movl %0,%%dr2" : : "r"(v)); break;
	case 3: __asm__ __volatile__("movl %0,%%dr3" : : "r"(v)); break;
	case 6: __asm__ __volatile__("movl %0,%%dr6" : : "r"(v)); break;
	case 7: __asm__ __volatile__("movl %0,%%dr7" : : "r"(v)); break;
	default: break;
	}
}

} // namespace kernel
