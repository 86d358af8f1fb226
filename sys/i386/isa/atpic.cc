// The two cascaded 8259A interrupt controllers: the 15 ISA lines as
// interrupt sources, masking and end of interrupt, the spurious IRQ 7 and
// 15 filter, and trigger modes through the ELCR. When I/O APICs own the
// ISA vectors this driver registers nothing and the chips stay masked.

#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/intr_machdep.h"
#include "machine/segments.h"

extern "C" {
#define V(n) void Xatpic_intr##n();
V(0) V(1) V(2) V(3) V(4) V(5) V(6) V(7) V(8) V(9) V(10) V(11) V(12) V(13) V(14) V(15)
#undef V
}

namespace kernel {

void setidt(int idx, void (*func)(), int typ, int dpl, int selec);
int elcr_probe();
int elcr_read_trigger(u_int irq);
void elcr_write_trigger(u_int irq, int trigger);
void elcr_resume();
extern bool elcr_found;

namespace {

constexpr u_int IO_ICU1 = 0x20, IO_ICU2 = 0xa0;
constexpr u_int ICW1_RESET = 0x11, ICW4_8086 = 0x01;
constexpr u_int OCW3_IRR = 0x0a, OCW3_ISR = 0x0b, OCW2_EOI = 0x20, OCW2_PRIO = 0xc2;
constexpr int ICU_SLAVEID = 2;

u_short imen = 0xffff;	// bit n set: IRQ n masked

struct atpic {
	pic at_pic;
	int at_ioaddr;
	int at_irqbase;
	uint8_t at_intbase;
	uint8_t *at_imen;
};

struct atpic_intsrc {
	intsrc at_intsrc;
	void (*at_intr)();
	int at_irq;	// relative to its chip
	int at_trigger;
	u_int at_count;
	u_int at_straycount;
};

void atpic_enable_source(intsrc *);
void atpic_disable_source(intsrc *, int);
void atpic_eoi_master(intsrc *);
void atpic_eoi_slave(intsrc *);
void atpic_enable_intr(intsrc *);
int atpic_vector(intsrc *);
int atpic_source_pending(intsrc *);
void atpic_resume(intsrc *);
int atpic_config_intr(intsrc *, intr_trigger, intr_polarity);
void atpic_assign_cpu(intsrc *, u_int);

#define ATPIC(io, base, eoi, imenptr)                                         \
	{{atpic_enable_source, atpic_disable_source, (eoi), atpic_enable_intr,  \
	  atpic_vector, atpic_source_pending, nullptr, atpic_resume,            \
	  atpic_config_intr, atpic_assign_cpu},                                 \
	 (io), (base), uint8_t(0x20 + (base)), (imenptr)}

atpic atpics[2] = {
	ATPIC(IO_ICU1, 0, atpic_eoi_master, reinterpret_cast<uint8_t *>(&imen)),
	ATPIC(IO_ICU2, 8, atpic_eoi_slave, reinterpret_cast<uint8_t *>(&imen) + 1),
};

#define INTSRC(irq)                                                           \
	{{&atpics[(irq) / 8].at_pic, nullptr, nullptr, nullptr, 0, 0},          \
	 Xatpic_intr##irq, (irq) % 8, INTR_TRIGGER_EDGE, 0, 0}

atpic_intsrc atintrs[16] = {
	INTSRC(0), INTSRC(1), INTSRC(2), INTSRC(3), INTSRC(4), INTSRC(5), INTSRC(6), INTSRC(7),
	INTSRC(8), INTSRC(9), INTSRC(10), INTSRC(11), INTSRC(12), INTSRC(13), INTSRC(14), INTSRC(15),
};

atpic *
pic_of(intsrc *isrc)
{
	return reinterpret_cast<atpic *>(isrc->is_pic);
}

atpic_intsrc *
ai_of(intsrc *isrc)
{
	return reinterpret_cast<atpic_intsrc *>(isrc);
}

// The EOI of a line on the slave goes to both chips.
void
eoi_master_locked()
{
	outb(IO_ICU1, OCW2_EOI);
}

void
eoi_slave_locked()
{
	outb(IO_ICU2, OCW2_EOI);
	outb(IO_ICU1, OCW2_EOI);
}

void
atpic_enable_source(intsrc *isrc)
{
	atpic *ap = pic_of(isrc);
	atpic_intsrc *ai = ai_of(isrc);
	mtx_spin_guard g(&icu_lock);
	if (*ap->at_imen & (1u << ai->at_irq)) {
		*ap->at_imen &= uint8_t(~(1u << ai->at_irq));
		outb(ap->at_ioaddr + 1, *ap->at_imen);
	}
}

void
atpic_disable_source(intsrc *isrc, int eoi)
{
	atpic *ap = pic_of(isrc);
	atpic_intsrc *ai = ai_of(isrc);
	mtx_spin_guard g(&icu_lock);
	// An edge-triggered line cannot storm; masking it could lose an edge.
	if (ai->at_trigger != INTR_TRIGGER_EDGE) {
		*ap->at_imen |= uint8_t(1u << ai->at_irq);
		outb(ap->at_ioaddr + 1, *ap->at_imen);
	}
	if (eoi == PIC_EOI) {
		if (ap == &atpics[0])
			eoi_master_locked();
		else
			eoi_slave_locked();
	}
}

void
atpic_eoi_master(intsrc *)
{
	mtx_spin_guard g(&icu_lock);
	eoi_master_locked();
}

void
atpic_eoi_slave(intsrc *)
{
	mtx_spin_guard g(&icu_lock);
	eoi_slave_locked();
}

void
atpic_enable_intr(intsrc *)
{
}

int
atpic_vector(intsrc *isrc)
{
	return pic_of(isrc)->at_irqbase + ai_of(isrc)->at_irq;
}

int
atpic_source_pending(intsrc *isrc)
{
	atpic *ap = pic_of(isrc);
	return (inb(ap->at_ioaddr) & (1u << ai_of(isrc)->at_irq)) != 0;
}

void
i8259_init(atpic *pic, bool slave)
{
	mtx_spin_guard g(&icu_lock);
	outb(pic->at_ioaddr, ICW1_RESET);
	outb(pic->at_ioaddr + 1, pic->at_intbase);
	outb(pic->at_ioaddr + 1, slave ? ICU_SLAVEID : 1u << ICU_SLAVEID);
	outb(pic->at_ioaddr + 1, ICW4_8086);
	outb(pic->at_ioaddr + 1, *pic->at_imen);
	outb(pic->at_ioaddr, OCW3_IRR);
	if (!slave)
		outb(pic->at_ioaddr, OCW2_PRIO);
}

void
atpic_resume(intsrc *isrc)
{
	atpic_intsrc *ai = ai_of(isrc);
	atpic *ap = pic_of(isrc);
	if (ai->at_irq != 0)
		return;
	bool slave = ap == &atpics[1];
	i8259_init(ap, slave);
	if (slave && elcr_found)
		elcr_resume();
}

int
atpic_config_intr(intsrc *isrc, intr_trigger trig, intr_polarity pol)
{
	atpic_intsrc *ai = ai_of(isrc);
	u_int vector = u_int(atpic_vector(isrc));
	if (trig == INTR_TRIGGER_CONFORM)
		trig = INTR_TRIGGER_EDGE;
	if (pol == INTR_POLARITY_CONFORM)
		pol = INTR_POLARITY_HIGH;
	if ((trig == INTR_TRIGGER_EDGE && pol == INTR_POLARITY_LOW) ||
	    (trig == INTR_TRIGGER_LEVEL && pol == INTR_POLARITY_HIGH)) {
		printf("atpic: Mismatched config for IRQ%u: trigger %s, polarity %s\n", vector,
		    trig == INTR_TRIGGER_EDGE ? "edge" : "level",
		    pol == INTR_POLARITY_HIGH ? "high" : "low");
		return EINVAL;
	}
	if (ai->at_trigger == trig)
		return 0;
	if (trig == INTR_TRIGGER_LEVEL &&
	    (vector == 0 || vector == 1 || vector == 2 || vector == 13)) {
		if (bootverbose)
			printf("atpic: Ignoring invalid level/low configuration for IRQ%u\n", vector);
		return EINVAL;
	}
	const char *how = trig == INTR_TRIGGER_EDGE ? "edge/high" : "level/low";
	if (!elcr_found) {
		if (bootverbose)
			printf("atpic: No ELCR to configure IRQ%u as %s\n", vector, how);
		return ENXIO;
	}
	if (bootverbose)
		printf("atpic: Programming IRQ%u as %s\n", vector, how);
	mtx_spin_guard g(&icu_lock);
	elcr_write_trigger(vector, trig);
	ai->at_trigger = trig;
	return 0;
}

void
atpic_assign_cpu(intsrc *, u_int)
{
	panic("%s: bad cookie", "atpic_assign_cpu");
}

void
atpic_init(void *)
{
	// The I/O APIC took the ISA vectors: leave the chips masked.
	for (int i = 0; i < 16; i++)
		if (intr_lookup_source(i) != nullptr)
			return;
	for (int i = 0; i < 16; i++) {
		if (i == ICU_SLAVEID)
			continue;
		(void)intr_register_source(&atintrs[i].at_intsrc);
	}
}
SYSINIT(atpic_init, SI_SUB_INTR, SI_ORDER_THIRD, atpic_init, nullptr);

} // namespace

void
atpic_startup()
{
	mtx_init(&icu_lock, "icu", nullptr, MTX_SPIN | MTX_NOWITNESS);
	imen = 0xffff;
	i8259_init(&atpics[0], false);
	i8259_init(&atpics[1], true);
	atpic_enable_source(&atintrs[ICU_SLAVEID].at_intsrc);
	for (int i = 0; i < 16; i++) {
		if (i == ICU_SLAVEID)
			continue;
		atpic_intsrc *ai = &atintrs[i];
		ai->at_intsrc.is_count = &ai->at_count;
		ai->at_intsrc.is_straycount = &ai->at_straycount;
		setidt(pic_of(&ai->at_intsrc)->at_intbase + ai->at_irq, ai->at_intr,
		    SDT_SYS386IGT, SEL_KPL, GSEL(GCODE_SEL, SEL_KPL));
	}
	bool elcr = elcr_probe() == 0;
	for (int i = 0; i < 16; i++) {
		if (elcr)
			atintrs[i].at_trigger = elcr_read_trigger(u_int(i));
		else
			atintrs[i].at_trigger = (i == 0 || i == 1 || i == 2 || i == 8 || i == 13) ?
			    INTR_TRIGGER_EDGE : INTR_TRIGGER_LEVEL;
	}
}

extern "C" void
atpic_handle_intr(int irq, trapframe *frame)
{
	if (irq < 0 || irq > 15)
		return;
	atpic_intsrc *ai = &atintrs[irq];
	intsrc *isrc = &ai->at_intsrc;
	// A request withdrawn before the CPU took it shows up as IRQ 7 or 15
	// with the in-service bit clear: dropped, uncounted. Only a line
	// without a handler is checked; a driver's own line is its own. A
	// spurious IRQ 15 still went through the master as a real request on
	// the cascade line, which the master's EOI ends.
	if ((irq == 7 || irq == 15) &&
	    (isrc->is_event == nullptr || isrc->is_event->ie_handlers.empty())) {
		atpic *ap = pic_of(isrc);
		mtx_spin_guard g(&icu_lock);
		outb(ap->at_ioaddr, OCW3_ISR);
		u_int isr = inb(ap->at_ioaddr);
		outb(ap->at_ioaddr, OCW3_IRR);
		if (!(isr & 0x80)) {
			if (irq == 15)
				eoi_master_locked();
			return;
		}
	}
	intr_execute_handlers(isrc, frame);
}

// The pending requests of both chips, slave in the high byte.
u_int
isa_irq_pending()
{
	u_int irr1 = inb(IO_ICU1);
	u_int irr2 = inb(IO_ICU2);
	return (irr2 << 8) | irr1;
}

} // namespace kernel
