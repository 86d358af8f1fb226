#pragma once
// The local APIC, the I/O APICs and the enumerators that find them.
//
// APIC enumerators are firmware-table drivers; apic_init picks the best
// one that probes usable. The local APIC driver owns the IDT vectors of
// APIC-routed interrupts (48-238) and hands them to I/O APIC pins when a
// pin's first handler is attached. icu_lock guards ioint_irqs and every
// I/O APIC register access.

#include "sys/queue.h"
#include "sys/types.h"
#include "machine/intr_machdep.h"
#include "machine/segments.h"

namespace kernel {

struct trapframe;

struct apic_enumerator {
	const char *apic_name;
	int (*apic_probe)();	// <= 0 usable, larger is better; > 0 not usable
	int (*apic_probe_cpus)();
	int (*apic_setup_local)();
	int (*apic_setup_io)();
	apic_enumerator *apic_next;
};

void apic_register_enumerator(apic_enumerator *e);
extern apic_enumerator *best_enum;

// IDT vectors.
enum : int {
	APIC_IO_INTS = 48,		// first vector handed to I/O interrupts
	APIC_NUM_IOINTS = 191,		// vectors 48-238
	APIC_TIMER_INT = 239,
	APIC_ERROR_INT = 240,
	APIC_THERMAL_INT = 241,
	APIC_SPURIOUS_INT = 255,
};

// Marks in ioint_irqs besides real IRQ numbers (0 = free).
enum : u_int { IRQ_TIMER = 256, IRQ_SYSCALL = 257 };

// LVT pins and the "all APICs" ID of the LVT calls.
enum : u_int {
	APIC_LVT_LINT0 = 0, APIC_LVT_LINT1 = 1, APIC_LVT_TIMER = 2, APIC_LVT_ERROR = 3,
	APIC_LVT_PMC = 4, APIC_LVT_THERMAL = 5, APIC_LVT_MAX = APIC_LVT_THERMAL,
	APIC_ID_ALL = 0xff, MAX_APIC_ID = 15,
};

struct lvt {
	u_int lvt_edgetrigger : 1;
	u_int lvt_activehi : 1;
	u_int lvt_masked : 1;
	u_int lvt_active : 1;	// per-APIC override in use
	u_int lvt_mode : 16;
	u_int lvt_vector : 8;
};
static_assert(sizeof(lvt) == 4);

// One per APIC ID; only la_present records describe a processor.
struct lapic_state {
	lvt la_lvts[APIC_LVT_MAX + 1];
	u_int la_id : 8;
	u_int la_cluster : 4;
	u_int la_cluster_id : 2;
	u_int la_present : 1;
	u_int *la_timer_count;
	u_int la_hard_ticks;
	u_int la_stat_ticks;
	u_int la_prof_ticks;
};

extern lvt lvts[APIC_LVT_MAX + 1];
extern lapic_state lapics[MAX_APIC_ID + 1];
extern u_int ioint_irqs[APIC_NUM_IOINTS + 1];
extern u_long lapic_timer_divisor, lapic_timer_period, lapic_timer_hz;

// The register page; null until lapic_init maps it.
extern "C" volatile uint32_t *lapic;

// Start-up, called by the enumerator.
void lapic_init(uint32_t addr);
void lapic_create(u_int apic_id, int boot_cpu);
void lapic_setup();
void lapic_dump(const char *label);
void lapic_enable();
void lapic_disable();
u_int lapic_id();
void lapic_set_tpr(u_int vector);
void lapic_eoi();
int lapic_intr_pending(u_int vector);
void lapic_set_logical_id(u_int apic_id, u_int cluster, u_int cluster_id);

// LVT configuration of one APIC (or APIC_ID_ALL for the defaults); EINVAL
// for a pin above APIC_LVT_MAX or a conforming polarity/trigger.
[[nodiscard]] int lapic_set_lvt_mask(u_int apic_id, u_int lvt, u_char masked);
[[nodiscard]] int lapic_set_lvt_mode(u_int apic_id, u_int lvt, uint32_t mode);
[[nodiscard]] int lapic_set_lvt_polarity(u_int apic_id, u_int lvt, intr_polarity pol);
[[nodiscard]] int lapic_set_lvt_triggermode(u_int apic_id, u_int lvt, intr_trigger trigger);

// The LVT register value of pin for la: value with its mode, trigger,
// polarity, mask and vector bits replaced by the pin's descriptor.
uint32_t lvt_mode(lapic_state *la, u_int pin, uint32_t value);

// Adds rate to an accumulator that fires at lapic_timer_hz: true (and the
// accumulator carried) when it reaches lapic_timer_hz.
bool lapic_timer_accumulate(u_int *acc, int rate);

extern "C" void lapic_handle_intr(int vector, trapframe *frame);
extern "C" void lapic_handle_timer(trapframe *frame);

// Vector allocation. apic_alloc_vector panics when all are taken.
u_int apic_alloc_vector(u_int irq);
void apic_enable_vector(u_int vector);
void apic_free_vector(u_int vector, u_int irq);
u_int apic_idt_to_irq(u_int vector);

// I/O APICs.

// Special IRQ values of a pin, above the real IRQs.
enum : u_int { IRQ_EXTINT = 256, IRQ_NMI = 257, IRQ_SMI = 258, IRQ_DISABLED = 259 };
enum : int { APIC_BUS_UNKNOWN = -1, APIC_BUS_ISA = 0, APIC_BUS_EISA = 1, APIC_BUS_PCI = 2,
	APIC_BUS_MAX = APIC_BUS_PCI };

struct ioapic;

struct ioapic_intsrc {
	intsrc io_intsrc;	// first: the interrupt layer's view
	u_int io_irq;
	u_int io_intpin : 8;
	u_int io_vector : 8;
	u_int io_dest : 8;
	u_int io_activehi : 1;
	u_int io_edgetrigger : 1;
	u_int io_masked : 1;
	int io_bus : 4;
};

// Allocated with its pins (io_pins has io_numintr entries).
struct ioapic {
	pic io_pic;
	u_int io_id : 8;	// logical index, in creation order
	u_int io_apic_id : 4;
	u_int io_intbase : 8;
	u_int io_numintr : 8;
	volatile uint32_t *io_addr;
	tailq_entry<ioapic> io_next;
	ioapic_intsrc io_pins[];
};

extern pic ioapic_template;
extern tailq_head<ioapic, &ioapic::io_next> ioapic_list;
extern u_int next_ioapic_base;
extern int enable_extint;

// A handle is the controller record.
void *ioapic_create(uint32_t addr, int32_t apic_id, int intbase);
int ioapic_get_vector(void *cookie, u_int pin);
[[nodiscard]] int ioapic_disable_pin(void *cookie, u_int pin);
[[nodiscard]] int ioapic_remap_vector(void *cookie, u_int pin, int vector);
[[nodiscard]] int ioapic_set_bus(void *cookie, u_int pin, int bus_type);
[[nodiscard]] int ioapic_set_extint(void *cookie, u_int pin);
[[nodiscard]] int ioapic_set_nmi(void *cookie, u_int pin);
[[nodiscard]] int ioapic_set_smi(void *cookie, u_int pin);
[[nodiscard]] int ioapic_set_polarity(void *cookie, u_int pin, intr_polarity pol);
[[nodiscard]] int ioapic_set_triggermode(void *cookie, u_int pin, intr_trigger trigger);
void ioapic_register(void *cookie);

// Prints the pin's role: "ExtINT", "NMI", "SMI", "disabled" or "ISA IRQ 5".
void ioapic_print_irq(ioapic_intsrc *intpin);
// The low word of the pin's redirection entry.
uint32_t ioapic_rte_low(const ioapic_intsrc *intpin);
void ioapic_program_intpin(ioapic_intsrc *intpin);

} // namespace kernel
