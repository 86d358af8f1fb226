// The local APIC: mapping it, programming its LVT, its timer as the
// source of the system clocks, and interrupt dispatch by vector. Start-up
// also picks the APIC enumerator that finds the processors and I/O APICs.

#include "sys/clock.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/pmap.h"
#include "machine/segments.h"

extern "C" {
// Decides whether the local APIC can be used, maps it, and then serves its timer and the device
// interrupts. Start-up has two steps: apic_init picks an enumerator and lets it probe the CPUs and
// set up the local APIC, and after intr_init apic_setup_io adds the I/O APICs and programs the
// LVT. Device vectors reach lapic_handle_intr, which finds the source by IRQ number and hands it
// to intr_execute_handlers, while timer ticks go to lapic_handle_timer. The register pointer is
// null until lapic_init has mapped the window.
volatile uint32_t *lapic;
void Xspuriousint();
void Xtimerint();
void Xapic_isr1();
void Xapic_isr2();
void Xapic_isr3();
void Xapic_isr4();
void Xapic_isr5();
void Xapic_isr6();
void Xapic_isr7();
}

namespace kernel {

void setidt(int idx, void (*func)(), int typ, int dpl, int selec);

// Null means that no APIC is used, and apic_setup_io then does nothing.
apic_enumerator *best_enum;

namespace {

apic_enumerator *enumerators;
constexpr u_int CPUID_MSR = 0x20, CPUID_APIC = 0x200;
constexpr u_int MSR_APICBASE = 0x1b;
constexpr uint64_t APICBASE_ENABLED = 0x800;

// The ISR stub of each 32-vector block; none for the exceptions.
void (*const ioint_handlers[8])() = {
	nullptr, Xapic_isr1, Xapic_isr2, Xapic_isr3, Xapic_isr4, Xapic_isr5, Xapic_isr6,
	Xapic_isr7,
};

uint32_t
rd(u_int off)
{
	// Register offsets are in bytes, while lapic counts 32-bit words.
	return lapic[off / 4];
}

void
wr(u_int off, uint32_t v)
{
	lapic[off / 4] = v;
}

void
install_gate(u_int vector, void (*stub)())
{
	// An interrupt gate enters the stub with interrupts disabled, and its kernel privilege level
	// keeps user code from raising the vector with an INT instruction.
	setidt(int(vector), stub, SDT_SYS386IGT, SEL_KPL, GSEL(GCODE_SEL, SEL_KPL));
}

void
lapic_timer_set_divisor(u_int divisor)
{
	wr(LAPIC_DCR_TIMER, lapic_divisor_code(divisor));
}

void
lapic_timer_oneshot(u_int count)
{
	// The mode has to be set first, because writing the initial count starts the countdown.
	wr(LAPIC_LVT_TIMER, rd(LAPIC_LVT_TIMER) & ~APIC_LVTT_TM);
	wr(LAPIC_ICR_TIMER, count);
}

void
lapic_timer_periodic(u_int count)
{
	wr(LAPIC_LVT_TIMER, rd(LAPIC_LVT_TIMER) | APIC_LVTT_TM);
	wr(LAPIC_ICR_TIMER, count);
}

void
lapic_timer_enable_intr()
{
	wr(LAPIC_LVT_TIMER, rd(LAPIC_LVT_TIMER) & ~APIC_LVT_M);
}

void
apic_init(void *)
{
	if (!(cpu_feature & CPUID_APIC) || resource_disabled("apic", 0))
		return;
	best_enum = nullptr;
	int best = 0;
	for (apic_enumerator *e = enumerators; e != nullptr; e = e->apic_next) {
		int retval = e->apic_probe();
		if (retval > 0)
			continue;
		// A positive probe result rules an enumerator out; among the others the one nearest zero
		// wins, so -10 beats -50. On a tie the one met first stays, which is the one registered
		// later.
		if (best_enum == nullptr || retval > best) {
			best_enum = e;
			best = retval;
		}
	}
	if (best_enum == nullptr) {
		if (bootverbose)
			printf("APIC: Could not find any APICs.\n");
		return;
	}
	if (bootverbose)
		printf("APIC: Using the %s enumerator.\n", best_enum->apic_name);
	// initializecpu turned the APIC off on these processors.
	if (strcmp(cpu_vendor, "GenuineIntel") == 0 && cpu_class == CPUCLASS_686 &&
	    (cpu_id & 0xff0) == 0x610)
		wrmsr(MSR_APICBASE, rdmsr(MSR_APICBASE) | APICBASE_ENABLED);
	// Firmware or a hypervisor may have switched the APIC off in its base
	// register; its registers then read as nothing.
	if ((cpu_feature & CPUID_MSR) && !(rdmsr(MSR_APICBASE) & APICBASE_ENABLED)) {
		printf("APIC: disabled in the APIC base register, interrupts through the 8259 pair\n");
		// Clearing the choice also keeps apic_setup_io from going on with this APIC.
		best_enum = nullptr;
		return;
	}
	int error = best_enum->apic_probe_cpus();
	if (error)
		printf("%s: Failed to probe CPUs: returned %d\n", best_enum->apic_name, error);
	error = best_enum->apic_setup_local();
	if (error)
		printf("%s: Failed to setup the local APIC: returned %d\n", best_enum->apic_name,
		    error);
}
SYSINIT(apic_init, SI_SUB_CPU, SI_ORDER_SECOND, apic_init, nullptr);

// After intr_init, before atpic_init: the I/O APICs claim the ISA IRQs
// first, so the 8259 pair stays masked.
void
apic_setup_io(void *)
{
	if (best_enum == nullptr)
		return;
	int error = best_enum->apic_setup_io();
	if (error)
		printf("%s: Failed to setup I/O APICs: returned %d\n", best_enum->apic_name, error);
	// lapic_setup takes a counter under intr_table_lock, so it depends on intr_init having run
	// earlier in this subsystem.
	lapic_setup();
	if (bootverbose)
		lapic_dump("BSP");
}
SYSINIT(apic_setup_io, SI_SUB_INTR, SI_ORDER_SECOND, apic_setup_io, nullptr);

} // namespace

void
apic_register_enumerator(apic_enumerator *e)
{
	// The structure is linked in, not copied, so it must stay in place, and it has to be
	// registered before apic_init walks the list.
	e->apic_next = enumerators;
	enumerators = e;
}

void
lapic_init(uint32_t addr)
{
	lapic = static_cast<volatile uint32_t *>(pmap_mapdev(addr, PAGE_SIZE));
	// lapic_enable puts the spurious vector into service, so its gate must exist before that.
	install_gate(APIC_SPURIOUS_INT, Xspuriousint);
	lapic_enable();
	{
		mtx_spin_guard g(&icu_lock);
		// ioint_irqs begins at APIC_IO_INTS, so vector v has slot v - APIC_IO_INTS. These two
		// slots are marked as belonging to the system call and the timer, not to a device IRQ.
		ioint_irqs[IDT_SYSCALL - APIC_IO_INTS] = IRQ_SYSCALL;
		ioint_irqs[APIC_TIMER_INT - APIC_IO_INTS] = IRQ_TIMER;
	}
	PCPU_GET(apic_id) = lapic_id();
	install_gate(APIC_TIMER_INT, Xtimerint);
}

void
lapic_setup()
{
	lapic_state *la = &lapics[lapic_id()];
	// Interrupts stay off on this CPU while the priority threshold is opened and the LVT entries
	// are rewritten.
	register_t eflags = intr_disable();
	lapic_set_tpr(0);
	lapic_enable();
	wr(LAPIC_LVT_LINT0, lvt_mode(la, APIC_LVT_LINT0, rd(LAPIC_LVT_LINT0)));
	wr(LAPIC_LVT_LINT1, lvt_mode(la, APIC_LVT_LINT1, rd(LAPIC_LVT_LINT1)));
	wr(LAPIC_LVT_TIMER, lvt_mode(la, APIC_LVT_TIMER, rd(LAPIC_LVT_TIMER)));
	char name[32];
	snprintf(name, sizeof(name), "cpu%d: timer", PCPU_GET(cpuid));
	intrcnt_add(name, &la->la_timer_count);
	// The other processors reuse the divisor and period measured by lapic_setup_clock, which must
	// therefore have run before they get here. CPU 0 starts its timer in that function instead.
	if (PCPU_GET(cpuid) != 0) {
		lapic_timer_set_divisor(u_int(lapic_timer_divisor));
		lapic_timer_periodic(u_int(lapic_timer_period));
		lapic_timer_enable_intr();
	}
	intr_restore(eflags);
}

void
lapic_dump(const char *label)
{
	printf("cpu%d %s:\n", PCPU_GET(cpuid), label);
	printf("     ID: 0x%08x   VER: 0x%08x LDR: 0x%08x DFR: 0x%08x\n", rd(LAPIC_ID),
	    rd(LAPIC_VERSION), rd(LAPIC_LDR), rd(LAPIC_DFR));
	printf("  lint0: 0x%08x lint1: 0x%08x TPR: 0x%08x SVR: 0x%08x\n", rd(LAPIC_LVT_LINT0),
	    rd(LAPIC_LVT_LINT1), rd(LAPIC_TPR), rd(LAPIC_SVR));
	printf("  timer: 0x%08x therm: 0x%08x err: 0x%08x pcm: 0x%08x\n", rd(LAPIC_LVT_TIMER),
	    rd(LAPIC_LVT_THERMAL), rd(LAPIC_LVT_ERROR), rd(LAPIC_LVT_PCINT));
}

void
lapic_enable()
{
	uint32_t v = rd(LAPIC_SVR);
	v &= ~(APIC_SVR_VECTOR | APIC_SVR_FOCUS);
	wr(LAPIC_SVR, v | APIC_SVR_SWEN | APIC_SPURIOUS_INT);
}

void
lapic_disable()
{
	wr(LAPIC_SVR, rd(LAPIC_SVR) & ~APIC_SVR_SWEN);
}

u_int
lapic_id()
{
	return rd(LAPIC_ID) >> 24;
}

void
lapic_set_tpr(u_int vector)
{
	wr(LAPIC_TPR, (rd(LAPIC_TPR) & ~APIC_TPR_PRIO) | (vector & APIC_TPR_PRIO));
}

void
lapic_eoi()
{
	wr(LAPIC_EOI, 0);
}

int
lapic_intr_pending(u_int vector)
{
	// The request bits lie in 32-bit registers 16 bytes apart. Vector 49 is in the second one, at
	// LAPIC_IRR0 + 0x10, as bit 17.
	uint32_t irr = rd(LAPIC_IRR0 + 0x10 * (vector / 32));
	return (irr >> (vector % 32)) & 1;
}

int
lapic_setup_clock()
{
	if (lapic == nullptr)
		return 0;
	u_long value = 0;
	lapic_timer_divisor = 2;
	do {
		lapic_timer_set_divisor(u_int(lapic_timer_divisor));
		lapic_timer_oneshot(0xffffffff);
		DELAY(2000000);
		// The wait is two seconds. A difference of 0xffffffff means that the counter ran down to
		// zero meanwhile, so the next larger divisor is tried, up to 128. Halving the difference
		// later gives ticks per second.
		value = 0xffffffff - rd(LAPIC_CCR_TIMER);
		if (value != 0xffffffff)
			break;
		lapic_timer_divisor <<= 1;
	} while (lapic_timer_divisor <= 128);
	if (lapic_timer_divisor > 128)
		panic("lapic: Divisor too big");
	value /= 2;
	if (bootverbose)
		printf("lapic: Divisor %lu, Frequency %lu hz\n", lapic_timer_divisor, value);
	// With hz at 1000 the timer runs at 2000, stathz is 133 and profhz 666; a measured frequency
	// of 66000000 then gives a period of 33000.
	lapic_timer_hz = u_long(hz) * 2;
	stathz = int(lapic_timer_hz / 15);
	profhz = int(lapic_timer_hz / 3);
	lapic_timer_period = value / lapic_timer_hz;
	lapic_timer_periodic(u_int(lapic_timer_period));
	lapic_timer_enable_intr();
	return 1;
}

extern "C" void
lapic_handle_timer(trapframe *frame)
{
	lapic_state *la = &lapics[PCPU_GET(apic_id)];
	if (la->la_timer_count != nullptr)
		(*la->la_timer_count)++;
	critical_enter();
	// The timer interrupts at twice hz, so each clock runs just when its own accumulator reports a
	// tick due. CPU 0 runs the full hardclock and the others the per-process part.
	if (lapic_timer_accumulate(&la->la_hard_ticks, hz)) {
		if (PCPU_GET(cpuid) == 0)
			hardclock(frame);
		else
			hardclock_process(frame);
	}
	if (lapic_timer_accumulate(&la->la_stat_ticks, stathz))
		statclock(frame);
	// The accumulator comes first in the test so that it is updated even while no process is being
	// profiled.
	if (lapic_timer_accumulate(&la->la_prof_ticks, profhz) && profprocs != 0)
		profclock(frame);
	critical_exit();
}

extern "C" void
lapic_handle_intr(int vector, trapframe *frame)
{
	if (vector == -1)
		panic("Couldn't get vector from ISR!");
	// An IRQ number outside the table gives nullptr as well as an empty slot does. For a source
	// that is found, the acknowledgement is left to its pic.
	intsrc *isrc = intr_lookup_source(int(apic_idt_to_irq(u_int(vector))));
	if (isrc == nullptr) {
		// A vector nobody owns: acknowledge it so that lower ones still
		// get through.
		lapic_eoi();
		return;
	}
	intr_execute_handlers(isrc, frame);
}

void
apic_enable_vector(u_int vector)
{
	if (vector < APIC_IO_INTS || vector >= APIC_IO_INTS + APIC_NUM_IOINTS ||
	    vector == IDT_SYSCALL)
		panic("apic_enable_vector: bad vector %u", vector);
	// One stub serves 32 vectors: vector 100 gives index 3 and so Xapic_isr3. The division does
	// not tell them apart, so the exact vector has to reach lapic_handle_intr as its argument.
	install_gate(vector, ioint_handlers[vector / 32]);
}

} // namespace kernel
