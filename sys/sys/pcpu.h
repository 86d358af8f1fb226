#pragma once
// The per-CPU record. The kernel is built for one processor: the record of
// CPU 0 is the static __pcpu, and the per-CPU segment the machine layer
// loads points at it.

#include "sys/time.h"
#include "sys/types.h"
#include "sys/vmmeter.h"
#include "machine/pcpu.h"

namespace kernel {

struct thread;
struct pcb;
struct device;

using cpumask_t = u_int;

struct pcpu {
	thread *pc_curthread;
	thread *pc_idlethread;
	thread *pc_fpcurthread;	// owner of the floating-point state
	thread *pc_deadthread;	// exited, reaped after the next switch
	pcb *pc_curpcb;
	struct bintime pc_switchtime;
	int pc_switchticks;
	u_int pc_cpuid;
	cpumask_t pc_cpumask;
	cpumask_t pc_other_cpus;
	pcpu *pc_allcpu;	// link in cpuhead
	void *pc_spare;
	PCPU_MD_FIELDS;
	device *pc_device;	// the CPU's device on the legacy bus
	struct {
		int32_t sec, usec;
	} pc_cpuhog_start;
	void *pc_rtsock_ctx;	// routing-socket context, kept per thread by mi_switch
	vmmeter pc_cnt;		// this processor's share of the VM counters
};

extern "C" pcpu __pcpu;	// the entry code addresses it by name
extern pcpu *cpuid_to_pcpu[1];
extern pcpu *cpuhead;
extern int mp_ncpus, mp_maxid;
extern cpumask_t all_cpus;

#define PCPU_GET(member) (::kernel::__pcpu.pc_##member)
#define PCPU_SET(member, val) (::kernel::__pcpu.pc_##member = (val))
#define PCPU_PTR(member) (&::kernel::__pcpu.pc_##member)
#define curthread (::kernel::__pcpu.pc_curthread)
#define curproc (curthread->td_proc)

void pcpu_init(pcpu *pcpu, int cpuid, size_t size);
void pcpu_destroy(pcpu *pcpu);
pcpu *pcpu_find(u_int cpuid);
void cpu_pcpu_init(pcpu *pcpu, int cpuid, size_t size);	// machine part
void mp_setvariables_for_up(void *);
void smp_rendezvous(void (*setup)(void *), void (*action)(void *),
    void (*teardown)(void *), void *arg);

} // namespace kernel
