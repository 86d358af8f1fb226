// Choosing an APIC enumerator at start-up. The local APIC itself is not
// driven yet: the 8259 pair and the 8254 stay in charge.

#include "sys/kernel.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "machine/apicvar.h"
#include "machine/md_var.h"

namespace kernel {

apic_enumerator *best_enum;

namespace {

apic_enumerator *enumerators;
constexpr u_int CPUID_APIC = 0x200;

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
	int error = best_enum->apic_probe_cpus();
	if (error)
		printf("%s: Failed to probe CPUs: returned %d\n", best_enum->apic_name, error);
	error = best_enum->apic_setup_local();
	if (error)
		printf("%s: Failed to setup the local APIC: returned %d\n", best_enum->apic_name,
		    error);
}
SYSINIT(apic_init, SI_SUB_CPU, SI_ORDER_SECOND, apic_init, nullptr);

} // namespace

void
apic_register_enumerator(apic_enumerator *e)
{
	e->apic_next = enumerators;
	enumerators = e;
}

} // namespace kernel
