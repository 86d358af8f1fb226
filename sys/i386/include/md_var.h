#pragma once
// Machine globals shared across the i386 layer.

#include "sys/types.h"

namespace kernel {

// Processor identification, filled by the entry code.
extern "C" u_int cpu;
extern "C" char cpu_vendor[20];
extern "C" u_int cpu_high, cpu_id, cpu_procinfo, cpu_feature, cpu_feature2;

// Processor types (cpu).
enum : u_int { CPU_386 = 2, CPU_486DLC = 6, CPU_486 = 4, CPU_586 = 5, CPU_686 = 7,
	CPU_PPRO = 7, CPU_M1SC = 8, CPU_M1 = 9, CPU_BLUE = 10, CPU_M2 = 11,
	CPU_NX586 = 12, CPU_CY486DX = 13, CPU_PII = 14, CPU_PIII = 15, CPU_P4 = 16,
	CPU_GEODE1100 = 17, CPU_PM = 18 };

extern "C" void init386(uint32_t first);

// Completed by the identification code.
extern u_int cpu_class, cpu_exthigh, amd_feature, amd_feature2, cpu_procinfo2;
extern u_int cyrix_did;
extern char cpu_model[128];
extern char cpu_brand[48];
extern int hw_clockrate;
extern int tsc_is_broken;
extern uint64_t tsc_freq;
extern int _ucodesel, _udatasel;
// The loader's symbol table (kernel addresses), or zeros.
extern vm_offset_t ksym_start, ksym_end;

enum : u_int { CPUCLASS_286 = 0, CPUCLASS_386 = 1, CPUCLASS_486 = 2,
	CPUCLASS_586 = 3, CPUCLASS_686 = 4 };

void finishidentcpu();
void identifycyrix();
void initializecpu();
void init_6x86MX();
// The trial read of MSR 0x1002 that tells IBM parts from Cyrix ones.
enum : int { IDENTBLUE_CYRIX486 = 0, IDENTBLUE_IBMCPU = 1, IDENTBLUE_CYRIXM2 = 2 };
int identblue();
// The VIA Nehemiah generator (random device source random_nehemiah).
struct random_adaptor;
extern random_adaptor random_nehemiah;
void random_nehemiah_init();
void random_nehemiah_deinit();
int random_nehemiah_read(void *buf, int count);	// min(count, 256) bytes
bool random_nehemiah_probe();	// from cpu_class, cpu_id and CPUID
// cpu_class from the identified type (the banner sets it too).
void set_cpu_class();
void printcpuinfo();
void print_AMD_info();
void print_transmeta_info();
void panicifcpuunsupported();
void panicifcpulackscmov();
void printcpufallbacks();
void cpu_setregs();
[[nodiscard]] int cpu_est_clockrate(int cpu_id, uint64_t *rate);
bool is_physical_memory(vm_paddr_t addr);
struct thread;
void fpstate_drop(thread *td);
void exec_setregs(thread *td, u_long entry, u_long stack, u_long ps_strings);

// Bus DMA: set while deferred loads wait for the "vm" software interrupt,
// which then runs busdma_swi.
extern int busdma_swi_pending;
void busdma_swi();

struct pcb_ext;
struct segment_descriptor_raw;
// Makes a thread's private TSS extension this CPU's task (the caller
// holds sched_lock).
void cpu_load_tss_ext(pcb_ext *ext);
// Writes this CPU's user fs (which 0) or gs (which 1) descriptor slot; for
// gs the segment register is reloaded at once.
void cpu_load_user_tls(int which, const segment_descriptor_raw *sd);
// Whether CR4 enables the virtual-8086 mode extensions.
bool cpu_vme_enabled();

extern "C" {
void sse2_pagezero(void *page);
void i686_pagezero(void *page);
void fillw(int pattern, void *base, size_t count);
void reset_dbregs();
void set_watch(vm_offset_t addr);	// trap on 4-byte writes there
void clear_watch();
}


} // namespace kernel
