// Per-CPU records, the one-processor multiprocessor variables and the
// rendezvous.

#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/systm.h"

namespace kernel {

extern "C" {
// Keeps the per-CPU records and serves the multiprocessor interface on a single processor. A
// record is reachable by cpuid through cpuid_to_pcpu, whose one slot admits only cpuid 0, and
// through the cpuhead list linked by pc_allcpu.
pcpu __pcpu;
}
pcpu *cpuid_to_pcpu[1];
pcpu *cpuhead;
int mp_ncpus;
int mp_maxid;
cpumask_t all_cpus;

void
pcpu_init(pcpu *pcpu, int cpuid, size_t size)
{
	bzero(pcpu, size);
	pcpu->pc_cpuid = cpuid;
	pcpu->pc_cpumask = 1u << cpuid;
	cpuid_to_pcpu[cpuid] = pcpu;
	pcpu->pc_allcpu = cpuhead;
	cpuhead = pcpu;
	cpu_pcpu_init(pcpu, cpuid, size);
}

void
pcpu_destroy(pcpu *pcpu)
{
	// Walking by the address of each link lets the head and later records be unlinked the same
	// way.
	for (struct pcpu **pp = &cpuhead; *pp != nullptr; pp = &(*pp)->pc_allcpu) {
		if (*pp == pcpu) {
			*pp = pcpu->pc_allcpu;
			break;
		}
	}
	cpuid_to_pcpu[pcpu->pc_cpuid] = nullptr;
}

pcpu *
pcpu_find(u_int cpuid)
{
	if (cpuid > u_int(mp_maxid) || cpuid >= nitems(cpuid_to_pcpu))
		return nullptr;
	return cpuid_to_pcpu[cpuid];
}

void
mp_setvariables_for_up(void *)
{
	mp_ncpus = 1;
	mp_maxid = PCPU_GET(cpuid);
	all_cpus = PCPU_GET(cpumask);
}
SYSINIT(cpu_mp_setvariables, SI_SUB_TUNABLES, SI_ORDER_FIRST, mp_setvariables_for_up, nullptr);

// With one processor there is nobody to wait for, so the phases run in order in the caller.
void
smp_rendezvous(void (*setup)(void *), void (*action)(void *),
    void (*teardown)(void *), void *arg)
{
	if (setup != nullptr)
		setup(arg);
	if (action != nullptr)
		action(arg);
	if (teardown != nullptr)
		teardown(arg);
}

} // namespace kernel
