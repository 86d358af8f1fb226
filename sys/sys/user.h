#pragma once
// The exported process record a process lister reads through "kern.proc":
// one per process, or one per thread of a process.

#include "sys/resource.h"
#include "sys/signal.h"
#include "sys/types.h"

namespace kernel {

struct kinfo_timeval {
	int32_t tv_sec;
	int32_t tv_usec;
};

constexpr int KI_NGROUPS = 16;
constexpr int KINFO_PROC_SIZE = 768;

struct kinfo_proc {
	int32_t ki_structsize;		// 768
	int32_t ki_layout;
	uint32_t ki_args;		// kernel addresses, for debuggers
	uint32_t ki_paddr;
	uint32_t ki_addr;
	uint32_t ki_tracep;
	uint32_t ki_textvp;
	uint32_t ki_fd;
	uint32_t ki_vmspace;
	uint32_t ki_wchan;
	int32_t ki_pid;
	int32_t ki_ppid;
	int32_t ki_pgid;
	int32_t ki_tpgid;
	int32_t ki_sid;
	int32_t ki_tsid;
	int16_t ki_jobc;
	int16_t ki_spare_short1;
	uint32_t ki_tdev;
	sigset_t ki_siglist;
	sigset_t ki_sigmask;
	sigset_t ki_sigignore;
	sigset_t ki_sigcatch;
	uint32_t ki_uid;
	uint32_t ki_ruid;
	uint32_t ki_svuid;
	uint32_t ki_rgid;
	uint32_t ki_svgid;
	int16_t ki_ngroups;
	int16_t ki_spare_short2;
	uint32_t ki_groups[KI_NGROUPS];
	uint32_t ki_size;
	int32_t ki_rssize;
	int32_t ki_swrss;
	int32_t ki_tsize;
	int32_t ki_dsize;
	int32_t ki_ssize;
	uint16_t ki_xstat;
	uint16_t ki_acflag;
	uint32_t ki_pctcpu;
	uint32_t ki_estcpu;
	uint32_t ki_slptime;
	uint32_t ki_swtime;
	int32_t ki_spareint1;
	uint64_t ki_runtime;		// microseconds
	kinfo_timeval ki_start;
	kinfo_timeval ki_childtime;
	int32_t ki_flag;
	int32_t ki_kiflag;
	int32_t ki_traceflag;
	char ki_stat;
	signed char ki_nice;
	char ki_lock;
	char ki_rqindex;
	u_char ki_oncpu;
	u_char ki_lastcpu;
	char ki_ocomm[17];
	char ki_wmesg[9];
	char ki_login[18];
	char ki_lockname[9];
	char ki_comm[20];
	char ki_emul[17];
	char ki_sparestrings[68];
	int32_t ki_spareints[10];
	int32_t ki_jid;
	int32_t ki_numthreads;
	int32_t ki_tid;
	uint8_t ki_pri[4];		// class, current, base, user
	rusage ki_rusage;
	rusage ki_rusage_ch;
	uint32_t ki_pcb;
	uint32_t ki_kstack;
	int32_t ki_spareptrs[19];
	int32_t ki_rflag;		// router flag word
	int32_t ki_sflag;
	int32_t ki_tdflags;
};
static_assert(sizeof(kinfo_proc) == KINFO_PROC_SIZE);
static_assert(offsetof(kinfo_proc, ki_pid) == 40);
static_assert(offsetof(kinfo_proc, ki_tdev) == 68);
static_assert(offsetof(kinfo_proc, ki_siglist) == 72);
static_assert(offsetof(kinfo_proc, ki_uid) == 136);
static_assert(offsetof(kinfo_proc, ki_groups) == 160);
static_assert(offsetof(kinfo_proc, ki_size) == 224);
static_assert(offsetof(kinfo_proc, ki_xstat) == 248);
static_assert(offsetof(kinfo_proc, ki_runtime) == 272);
static_assert(offsetof(kinfo_proc, ki_flag) == 296);
static_assert(offsetof(kinfo_proc, ki_stat) == 308);
static_assert(offsetof(kinfo_proc, ki_ocomm) == 314);
static_assert(offsetof(kinfo_proc, ki_wmesg) == 331);
static_assert(offsetof(kinfo_proc, ki_login) == 340);
static_assert(offsetof(kinfo_proc, ki_lockname) == 358);
static_assert(offsetof(kinfo_proc, ki_comm) == 367);
static_assert(offsetof(kinfo_proc, ki_emul) == 387);
static_assert(offsetof(kinfo_proc, ki_sparestrings) == 404);
static_assert(offsetof(kinfo_proc, ki_spareints) == 472);
static_assert(offsetof(kinfo_proc, ki_jid) == 512);
static_assert(offsetof(kinfo_proc, ki_pri) == 524);
static_assert(offsetof(kinfo_proc, ki_rusage) == 528);
static_assert(offsetof(kinfo_proc, ki_rusage_ch) == 600);
static_assert(offsetof(kinfo_proc, ki_pcb) == 672);
static_assert(offsetof(kinfo_proc, ki_rflag) == 756);
static_assert(offsetof(kinfo_proc, ki_tdflags) == 764);

// ki_stat
enum : char { SIDL = 1, SRUN = 2, SSLEEP = 3, SSTOP = 4, SZOMB = 5, SWAIT = 6, SLOCK = 7 };
// ki_kiflag
enum : int { KI_CTTY = 0x1, KI_SLEADER = 0x2, KI_LOCKBLOCK = 0x4 };
// ki_flag: the process's credential is jailed.
constexpr int KI_FLAG_JAILED = 0x1000000;

// kern.proc node numbers; KERN_PROC_INC_THREAD asks for one record per thread.
enum : int {
	KERN_PROC_ALL = 0, KERN_PROC_PID = 1, KERN_PROC_PGRP = 2, KERN_PROC_SESSION = 3,
	KERN_PROC_TTY = 4, KERN_PROC_UID = 5, KERN_PROC_RUID = 6, KERN_PROC_ARGS = 7,
	KERN_PROC_PROC = 8, KERN_PROC_SV_NAME = 9, KERN_PROC_RGID = 10, KERN_PROC_GID = 11,
	KERN_PROC_PATHNAME = 12, KERN_PROC_INC_THREAD = 0x10,
};

// The run time in microseconds of a bintime's seconds and fraction.
constexpr uint64_t
kinfo_runtime_usec(uint64_t sec, uint64_t frac)
{
	return sec * 1000000 + (((frac >> 32) * 15625) >> 26);
}

struct proc;
struct thread;
// Fill kp from p (the process mutex held): the process part, then the
// given thread's part under sched_lock.
void fill_kinfo_proc(proc *p, kinfo_proc *kp);
void fill_kinfo_proc_only(proc *p, kinfo_proc *kp);
void fill_kinfo_thread(thread *td, kinfo_proc *kp);

} // namespace kernel
