// The descriptor-table side of sysarch and of the user TLS: this CPU's
// task register and its user fs and gs slots.

#include "sys/pcpu.h"
#include "machine/cpufunc.h"
#include "machine/ldt.h"
#include "machine/md_var.h"
#include "machine/pcb.h"
#include "machine/segments.h"
#include "machine/vm86.h"

namespace kernel {

extern u_int private_tss;

void
cpu_load_tss_ext(pcb_ext *ext)
{
	private_tss |= 1u << PCPU_GET(cpuid);
	*PCPU_GET(tss_gdt) = ext->ext_tssd;
	ltr(TSSSEL);
}

void
cpu_load_user_tls(int which, const segment_descriptor_raw *sd)
{
	segment_descriptor *slot = PCPU_GET(fsgs_gdt) + which;
	slot->sd_lo = sd->lo;
	slot->sd_hi = sd->hi;
	if (which == 1)
		load_gs(GSEL(GUGS_SEL, SEL_UPL));
}

void
cpu_load_ldt(uint32_t sel)
{
	lldt(u_short(sel));
}

bool
cpu_vme_enabled()
{
	return rcr4() & 0x1;
}

} // namespace kernel
