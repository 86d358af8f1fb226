// Descriptor packing, shared by the machine initialisation, the fatal-trap
// report and the host tests.

#include "machine/segments.h"

namespace kernel {

// Converts segment descriptors between a plain structure, with one field per property, and the two
// packed words the processor reads, and fills interrupt gates. ssdtosd and sdtossd mirror each
// other, so a shift changed in one must change in the other.
segment_descriptor gdt[NGDT];
segment_descriptor ldt[NLDT];
int _default_ldt = DEFAULT_LDT_SEL;
// Set again by init386; the host tests see the same selectors.
int _ucodesel = GSEL(GUCODE_SEL, SEL_UPL), _udatasel = GSEL(GUDATA_SEL, SEL_UPL);

void
ssdtosd(const soft_segment_descriptor *ssd, segment_descriptor *sd)
{
	// Base 0x12345678 with limit 0xabcde gives the low word 0x5678bcde; the high word receives
	// 0x12000034 from the base and 0xa0000 from the limit.
	sd->sd_lo = (ssd->ssd_limit & 0xffff) | ((ssd->ssd_base & 0xffff) << 16);
	sd->sd_hi = ((ssd->ssd_base >> 16) & 0xff) |
	    ((ssd->ssd_type & 0x1f) << 8) |
	    ((ssd->ssd_dpl & 3) << 13) |
	    ((ssd->ssd_p & 1) << 15) |
	    (ssd->ssd_limit & 0xf0000) |
	    ((ssd->ssd_xx & 3) << 20) |
	    ((ssd->ssd_def32 & 1) << 22) |
	    ((ssd->ssd_gran & 1) << 23) |
	    (ssd->ssd_base & 0xff000000);
}

void
sdtossd(const segment_descriptor *sd, soft_segment_descriptor *ssd)
{
	ssd->ssd_base = (sd->sd_lo >> 16) | ((sd->sd_hi & 0xff) << 16) |
	    (sd->sd_hi & 0xff000000);
	// The limit comes back in raw units; ssd_gran tells whether they are bytes or 4 KB pages.
	ssd->ssd_limit = (sd->sd_lo & 0xffff) | (sd->sd_hi & 0xf0000);
	ssd->ssd_type = (sd->sd_hi >> 8) & 0x1f;
	ssd->ssd_dpl = (sd->sd_hi >> 13) & 3;
	ssd->ssd_p = (sd->sd_hi >> 15) & 1;
	ssd->ssd_xx = (sd->sd_hi >> 20) & 3;
	ssd->ssd_xx1 = 0;
	ssd->ssd_def32 = (sd->sd_hi >> 22) & 1;
	ssd->ssd_gran = (sd->sd_hi >> 23) & 1;
}

void
setidt_in(gate_descriptor *idt, int idx, uint32_t func, int typ, int dpl, int selec)
{
	gate_descriptor *ip = idt + idx;
	ip->gd_looffset = func & 0xffff;
	ip->gd_selector = selec;
	ip->gd_stkcpy = 0;
	// 0x80 is the present bit. Type 15 with dpl 3 gives 0x80 + 0x60 + 0x0f = 0xef.
	ip->gd_type = 0x80 | ((dpl & 3) << 5) | (typ & 0x1f);
	ip->gd_hioffset = func >> 16;
}

} // namespace kernel
