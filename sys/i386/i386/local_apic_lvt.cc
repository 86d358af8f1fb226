// Local vector table descriptors: the defaults every APIC starts from, the
// per-APIC records with their overrides, and the register value a
// descriptor turns into.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"

namespace kernel {

// Interrupt pin settings live in two places: the shared table lvts, and each APIC's copies in
// lapics, which count only while their lvt_active is set. lapic_create resets a record's copies,
// so it must run before changes aimed at that APIC. The setters edit a descriptor through
// lvt_for_change, and lvt_mode later merges the chosen descriptor into a register value. No
// register is written here, so a change has no effect until a caller uses that value.
lvt lvts[APIC_LVT_MAX + 1] = {
	{1, 1, 1, 1, APIC_LVT_DM_EXTINT, 0},		// LINT0
	{1, 1, 0, 1, APIC_LVT_DM_NMI, 0},		// LINT1
	{1, 1, 1, 1, APIC_LVT_DM_FIXED, APIC_TIMER_INT},	// timer
	{1, 1, 1, 1, APIC_LVT_DM_FIXED, APIC_ERROR_INT},	// error
	{1, 1, 0, 1, APIC_LVT_DM_NMI, 0},		// performance counter
	{1, 1, 1, 1, APIC_LVT_DM_FIXED, APIC_THERMAL_INT},	// thermal
};

lapic_state lapics[MAX_APIC_ID + 1];
u_long lapic_timer_divisor, lapic_timer_period, lapic_timer_hz;

namespace {

// The descriptor a change applies to, printing whose it is; null for a
// pin out of range. A per-APIC change marks its override active.
lvt *
lvt_for_change(u_int apic_id, u_int pin)
{
	if (pin > APIC_LVT_MAX)
		return nullptr;
	if (apic_id == APIC_ID_ALL) {
		if (bootverbose)
			printf("lapic:");
		return &lvts[pin];
	}
	if (apic_id > MAX_APIC_ID)
		return nullptr;
	lvt *l = &lapics[apic_id].la_lvts[pin];
	// From here the whole descriptor overrides the shared one, not just the changed field, so
	// later APIC_ID_ALL changes no longer reach this pin on this APIC.
	l->lvt_active = 1;
	if (bootverbose)
		printf("lapic%u:", apic_id);
	return l;
}

} // namespace

void
lapic_create(u_int apic_id, int boot_cpu)
{
	if (apic_id > MAX_APIC_ID) {
		printf("APIC: Ignoring local APIC with ID %d\n", apic_id);
		if (boot_cpu)
			panic("Can't ignore BSP");
		return;
	}
	lapic_state *la = &lapics[apic_id];
	la->la_present = 1;
	la->la_id = apic_id;
	for (u_int i = 0; i < APIC_LVT_PMC + 1; i++) {
		la->la_lvts[i] = lvts[i];
		// While the copy is inactive lvt_mode reads lvts, so shared changes made after creation
		// still apply.
		la->la_lvts[i].lvt_active = 0;
	}
}

void
lapic_set_logical_id(u_int apic_id, u_int cluster, u_int cluster_id)
{
	if (apic_id > MAX_APIC_ID)
		return;
	lapic_state *la = &lapics[apic_id];
	la->la_cluster = cluster;
	la->la_cluster_id = cluster_id;
}

int
lapic_set_lvt_mask(u_int apic_id, u_int pin, u_char masked)
{
	lvt *l = lvt_for_change(apic_id, pin);
	if (l == nullptr)
		return EINVAL;
	l->lvt_masked = masked != 0;
	if (bootverbose)
		printf(" LINT%u %s\n", pin, masked ? "masked" : "unmasked");
	return 0;
}

int
lapic_set_lvt_mode(u_int apic_id, u_int pin, uint32_t mode)
{
	const char *name;
	switch (mode) {
	case APIC_LVT_DM_SMI: name = "SMI"; break;
	case APIC_LVT_DM_NMI: name = "NMI"; break;
	case APIC_LVT_DM_INIT: name = "INIT"; break;
	case APIC_LVT_DM_EXTINT: name = "ExtINT"; break;
	// The mode is judged before lvt_for_change, so an unsupported one activates no override.
	// APIC_LVT_DM_FIXED lands here too.
	default:
		if (pin > APIC_LVT_MAX)
			return EINVAL;
		panic("Unsupported delivery mode: 0x%x\n", mode);
	}
	lvt *l = lvt_for_change(apic_id, pin);
	if (l == nullptr)
		return EINVAL;
	l->lvt_mode = mode;
	// Setting the mode overwrites trigger, polarity and mask, so calls that adjust those must come
	// afterwards. Only ExtINT starts masked.
	l->lvt_edgetrigger = 1;
	l->lvt_activehi = 1;
	l->lvt_masked = mode == APIC_LVT_DM_EXTINT;
	if (bootverbose)
		printf(" Routing %s -> LINT%u\n", name, pin);
	return 0;
}

int
lapic_set_lvt_polarity(u_int apic_id, u_int pin, intr_polarity pol)
{
	// A descriptor stores only high or low, so "conform" is refused before an override is
	// activated.
	if (pin > APIC_LVT_MAX || pol == INTR_POLARITY_CONFORM)
		return EINVAL;
	lvt *l = lvt_for_change(apic_id, pin);
	if (l == nullptr)
		return EINVAL;
	l->lvt_activehi = pol == INTR_POLARITY_HIGH;
	if (bootverbose)
		printf(" LINT%u polarity: %s\n", pin, pol == INTR_POLARITY_HIGH ? "high" : "low");
	return 0;
}

int
lapic_set_lvt_triggermode(u_int apic_id, u_int pin, intr_trigger trigger)
{
	if (pin > APIC_LVT_MAX || trigger == INTR_TRIGGER_CONFORM)
		return EINVAL;
	lvt *l = lvt_for_change(apic_id, pin);
	if (l == nullptr)
		return EINVAL;
	l->lvt_edgetrigger = trigger == INTR_TRIGGER_EDGE;
	if (bootverbose)
		printf(" LINT%u trigger: %s\n", pin, trigger == INTR_TRIGGER_EDGE ? "edge" : "level");
	return 0;
}

uint32_t
lvt_mode(lapic_state *la, u_int pin, uint32_t value)
{
	lvt *l = pin <= APIC_LVT_MAX && la->la_lvts[pin].lvt_active ? &la->la_lvts[pin] :
	    &lvts[pin];
	// Bits outside these fields pass through from the caller's value.
	value &= ~(APIC_LVT_M | APIC_LVT_TM | APIC_LVT_IIPP | APIC_LVT_DM | APIC_LVT_VECTOR);
	if (!l->lvt_edgetrigger)
		value |= APIC_LVT_TM;
	if (!l->lvt_activehi)
		value |= APIC_LVT_IIPP;
	if (l->lvt_masked)
		value |= APIC_LVT_M;
	value |= l->lvt_mode;
	switch (l->lvt_mode) {
	case APIC_LVT_DM_NMI:
	case APIC_LVT_DM_SMI:
	case APIC_LVT_DM_INIT:
	case APIC_LVT_DM_EXTINT:
		// Only the returned value is corrected; the descriptor stays level-triggered, so the
		// message repeats on each call.
		if (!l->lvt_edgetrigger) {
			printf("lapic%u: Forcing LINT%u to edge trigger\n", la->la_id, pin);
			value &= ~APIC_LVT_TM;
		}
		break;
	case APIC_LVT_DM_FIXED:
		value |= l->lvt_vector;
		break;
	default:
		panic("bad APIC LVT delivery mode: %#x\n", l->lvt_mode);
	}
	return value;
}

// Scales timer ticks down to a lower rate, carrying the remainder. With lapic_timer_hz 1000 and
// rate 128, the eighth call reaches 1024, returns true and leaves 24. One period at most is
// subtracted per call, so a rate above lapic_timer_hz would let the accumulator grow.
bool
lapic_timer_accumulate(u_int *acc, int rate)
{
	*acc += u_int(rate);
	if (*acc < lapic_timer_hz)
		return false;
	*acc -= u_int(lapic_timer_hz);
	return true;
}

} // namespace kernel
