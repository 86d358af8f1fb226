// The processor side of the memory-range back ends: the model-specific
// registers, the cache-disable bracket around an MTRR update, and the
// choice of back end at start-up.

#include "sys/memrange.h"

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

int mtrrs_disabled;
TUNABLE_INT("machdep.disable_mtrrs", &mtrrs_disabled);
SYSCTL_INT(_machdep, OID_AUTO, disable_mtrrs, CTLFLAG_RD | CTLFLAG_TUN, &mtrrs_disabled, 0,
    "Disable i686 MTRRs.");

namespace {

enum : u_int {
	CR0_NW = 0x20000000,
	CR0_CD = 0x40000000,
	CR4_PGE = 0x80,
};

void
load_cr4_md(u_int v)
{
	__asm__ __volatile__("movl %0,%%cr4" : : "r"(v) : "memory");
}

// Interrupts off, global pages off, caches disabled and flushed; the
// saved state comes back to cache_on_md. One update runs at a time (the
// memory device runs under the global kernel lock).
struct bracket {
	register_t eflags;
	u_int cr4;
} saved_bracket;

uintptr_t
cache_off_md()
{
	saved_bracket.eflags = intr_disable();
	saved_bracket.cr4 = rcr4();
	if (saved_bracket.cr4 & CR4_PGE)
		load_cr4_md(saved_bracket.cr4 & ~CR4_PGE);
	load_cr0((rcr0() & ~CR0_NW) | CR0_CD);
	wbinvd();
	return reinterpret_cast<uintptr_t>(&saved_bracket);
}

void
cache_on_md(uintptr_t s)
{
	auto *b = reinterpret_cast<bracket *>(s);
	load_cr0(rcr0() & ~(CR0_CD | CR0_NW));
	load_cr4_md(b->cr4);
	intr_restore(b->eflags);
}

uint64_t rdmsr_md(u_int msr) { return rdmsr(msr); }
void wrmsr_md(u_int msr, uint64_t v) { wrmsr(msr, v); }
void wbinvd_md() { wbinvd(); }

mem_range_hw i386_mem_range_hw = {rdmsr_md, wrmsr_md, cache_off_md, cache_on_md, wbinvd_md};

void
i686_mem_drvinit(void *)
{
	if (mem_range_choose(cpu_vendor, cpu_id, cpu_feature, mtrrs_disabled) != &i686_mrops)
		return;
	mem_range_hw_ops = &i386_mem_range_hw;
	mem_range_softc.mr_op = &i686_mrops;
}

void
k6_mem_drvinit(void *)
{
	if (mem_range_choose(cpu_vendor, cpu_id, cpu_feature, mtrrs_disabled) != &k6_mrops)
		return;
	mem_range_hw_ops = &i386_mem_range_hw;
	mem_range_softc.mr_op = &k6_mrops;
}

} // namespace

SYSINIT(i686memdev, SI_SUB_DRIVERS, SI_ORDER_FIRST, i686_mem_drvinit, nullptr);
SYSINIT(k6memdev, SI_SUB_DRIVERS, SI_ORDER_FIRST, k6_mem_drvinit, nullptr);

} // namespace kernel
