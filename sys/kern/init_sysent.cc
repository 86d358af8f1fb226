// The system-call table. Every number starts as the no-such-call entry;
// the calls themselves are filled in as their subsystems arrive.

#include "sys/acct.h"
#include "sys/errno.h"
#include "sys/ktrace.h"
#include "sys/ptrace.h"
#include "sys/event_syscalls.h"
#include "sys/stat_syscalls.h"
#include "sys/filedesc.h"
#include "sys/gmon.h"
#include "sys/generic_io.h"
#include "sys/host_identity.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/jail.h"
#include "sys/priv.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/shutdown.h"
#include "sys/time_calls.h"
#include "sys/timex.h"
#include "machine/sigframe.h"
#include "machine/sysarch.h"
#include "sys/ucred.h"
#include "sys/kenv.h"
#include "sys/kld_syscalls.h"
#include "sys/mman.h"
#include "sys/swap_syscalls.h"
#include "sys/mount_syscalls.h"
#include "sys/namei.h"
#include "sys/pipe.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/socket_syscalls.h"
#include "sys/syscall.h"
#include "sys/syscall_register.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/uuid.h"
#include "sys/acl.h"
#include "sys/sched.h"
#include "sys/thr.h"
#include "sys/ucontext.h"
#include "sys/umtx.h"
#include "sys/kse.h"
#include "sys/vlrnsys.h"
// Last: its calls named stat and statfs hide the records for what follows.
#include "sys/fs_syscalls.h"

namespace kernel {

// Builds the system-call table at compile time and supplies the handler for numbers that have no
// call. An entry holds an argument count in ints, with SYF_MPSAFE added when the call runs without
// Giant, and a handler; sysent_call gives typed handlers the one signature the table accepts.
// sysent_build points every number at nosys, overwrites entries group by group, and adds the
// file-system calls last because their clash check looks at what is already there. The result
// lives in sysent_table and is reached through the reference sysent, which null_sysvec also uses.
int
nosys(thread *td, void *)
{
	proc *p = td->td_proc;
	// psignal works on process state that p_mtx guards, so the lock is held across the call and
	// dropped straight after it.
	mtx_lock(&p->p_mtx);
	psignal(p, SIGNO_SYS);
	mtx_unlock(&p->p_mtx);
	// The error is returned as well as the signal, so a process that ignores or catches the signal
	// still sees its call fail.
	return ENOSYS;
}

// Adapts a call written against its own argument record to the table's
// signature; the dispatcher has copied the arguments in that layout.
template <typename Args, int (*Call)(thread *, Args *)>
int
sysent_call(thread *td, void *args)
{
	// Nothing is converted or checked here. The cast holds only because the count in the entry and
	// the layout read by Call both come from the same Args, which is why the entry builders take
	// the two together.
	return Call(td, static_cast<Args *>(args));
}

// Builds an entry for a call that runs without Giant. The count is the record size in ints, not
// the number of fields: three 4-byte fields give 3, while a single 8-byte field already gives 2.
// Call's own type names Args, so pairing a handler with the wrong record does not compile.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
mpsafe_entry()
{
	// The division below would drop a partial int, and the tail of the record would then be
	// missing from the count. A record that is not a whole number of ints stops the build instead.
	static_assert(sizeof(Args) % sizeof(int) == 0);
	// SYS_MAXARGS bounds the count in ints, so a record with few but wide fields can still reach
	// it.
	static_assert(sizeof(Args) / sizeof(int) <= SYS_MAXARGS);
	// Count and flag share one field. Code that wants the bare number of arguments has to mask
	// SYF_MPSAFE off first.
	return {int(sizeof(Args) / sizeof(int)) | SYF_MPSAFE, sysent_call<Args, Call>, 0};
}

// An entry whose call takes no arguments: nothing is copied in.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
mpsafe_noargs()
{
	// The count is a plain zero and Args is not measured. An empty struct has size 1 in C++, so
	// mpsafe_entry would reject one at its whole-int check. The handler still receives an Args
	// pointer but must not read through it, as no arguments stand behind it.
	return {SYF_MPSAFE, sysent_call<Args, Call>, 0};
}

// An entry that runs under Giant.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
giant_entry()
{
	// The same two limits as in mpsafe_entry; they are repeated because the builders are
	// independent templates.
	static_assert(sizeof(Args) % sizeof(int) == 0);
	static_assert(sizeof(Args) / sizeof(int) <= SYS_MAXARGS);
	// Leaving SYF_MPSAFE out is the whole difference from mpsafe_entry. Moving a call from one
	// builder to the other changes its locking and nothing else, so the handler must be ready for
	// that first.
	return {int(sizeof(Args) / sizeof(int)), sysent_call<Args, Call>, 0};
}

// Never defined: reached only while building the table at compile time,
// where a call to it stops the build.
void fs_syscall_number_taken();

namespace {

// Wraps the array in a struct because a function cannot return a bare array, and sysent_build has
// to hand the finished table back by value.
struct sysent_storage {
	struct sysent e[SYS_MAXSYSCALL];
};

// Every number is the no-such-call entry until its subsystem fills it in.
constexpr sysent_storage
sysent_build()
{
	// The braces zero the whole table; the loop below then replaces each zeroed entry, so no
	// number is left with a null handler.
	sysent_storage t{};
	// Later steps rely on this fill: the file-system loop treats a handler equal to nosys as the
	// mark of a free number. The count is 0 because nosys ignores its arguments.
	for (auto &e : t.e)
		e = {0, nosys, 0};
	// From here on the entries are plain assignments. If two of them name the same number, the
	// later one stands, so keep one line per number. An index outside the table stops the build,
	// because the function is evaluated as a constant.
	t.e[SYS_ogetkerninfo] = mpsafe_entry<getkerninfo_args, ogetkerninfo>();
	t.e[SYS___sysctl] = mpsafe_entry<sysctl_args, __sysctl>();
	t.e[SYS_kenv] = mpsafe_entry<kenv_args, kenv>();
	t.e[SYS_uuidgen] = mpsafe_entry<uuidgen_args, uuidgen>();
	t.e[SYS_ogethostname] = mpsafe_entry<ogethostname_args, ogethostname>();
	t.e[SYS_osethostname] = mpsafe_entry<osethostname_args, osethostname>();
	// nosys_args serves as the common record for calls that take nothing. Its contents do not
	// matter here, since mpsafe_noargs neither measures nor copies it.
	t.e[SYS_ogethostid] = mpsafe_noargs<nosys_args, ogethostid>();
	t.e[SYS_osethostid] = mpsafe_entry<osethostid_args, osethostid>();
	t.e[SYS_oquota] = mpsafe_noargs<nosys_args, oquota>();
	t.e[SYS_getdomainname] = mpsafe_entry<getdomainname_args, getdomainname>();
	t.e[SYS_setdomainname] = mpsafe_entry<setdomainname_args, setdomainname>();
	t.e[SYS_uname] = mpsafe_entry<uname_args, uname>();
	t.e[SYS_read] = mpsafe_entry<read_args, read>();
	t.e[SYS_write] = mpsafe_entry<write_args, write>();
	t.e[SYS_close] = mpsafe_entry<close_args, close>();
	t.e[SYS_getpid] = mpsafe_noargs<nosys_args, getpid>();
	t.e[SYS_setuid] = mpsafe_entry<setuid_args, setuid>();
	t.e[SYS_getuid] = mpsafe_noargs<nosys_args, getuid>();
	t.e[SYS_geteuid] = mpsafe_noargs<nosys_args, geteuid>();
	t.e[SYS_getppid] = mpsafe_noargs<nosys_args, getppid>();
	t.e[SYS_dup] = mpsafe_entry<dup_args, dup>();
	// pipe has a record type of its own but is still entered with a count of 0, so its handler
	// cannot take anything from that record.
	t.e[SYS_pipe] = mpsafe_noargs<pipe_args, pipe>();
	t.e[SYS_getegid] = mpsafe_noargs<nosys_args, getegid>();
	t.e[SYS_profil] = mpsafe_entry<profil_args, profil>();
	t.e[SYS_getgid] = mpsafe_noargs<nosys_args, getgid>();
	t.e[SYS_getlogin] = mpsafe_entry<getlogin_args, getlogin>();
	t.e[SYS_setlogin] = mpsafe_entry<setlogin_args, setlogin>();
	t.e[SYS_ioctl] = mpsafe_entry<ioctl_args, ioctl>();
	t.e[SYS_getgroups] = mpsafe_entry<getgroups_args, getgroups>();
	t.e[SYS_setgroups] = mpsafe_entry<setgroups_args, setgroups>();
	t.e[SYS_getpgrp] = mpsafe_noargs<nosys_args, getpgrp>();
	t.e[SYS_setpgid] = mpsafe_entry<setpgid_args, setpgid>();
	t.e[SYS_getdtablesize] = mpsafe_noargs<getdtablesize_args, getdtablesize>();
	t.e[SYS_dup2] = mpsafe_entry<dup2_args, dup2>();
	t.e[SYS_fcntl] = mpsafe_entry<fcntl_args, fcntl>();
	t.e[SYS_select] = mpsafe_entry<select_args, select>();
	t.e[SYS_setpriority] = mpsafe_entry<setpriority_args, setpriority>();
	t.e[SYS_getpriority] = mpsafe_entry<getpriority_args, getpriority>();
	t.e[SYS_getrusage] = mpsafe_entry<getrusage_args, getrusage>();
	t.e[SYS_readv] = mpsafe_entry<readv_args, readv>();
	t.e[SYS_writev] = mpsafe_entry<writev_args, writev>();
	t.e[SYS_setreuid] = mpsafe_entry<setreuid_args, setreuid>();
	t.e[SYS_setregid] = mpsafe_entry<setregid_args, setregid>();
	t.e[SYS_flock] = mpsafe_entry<flock_args, flock>();
	t.e[SYS_ogetrlimit] = mpsafe_entry<ogetrlimit_args, ogetrlimit>();
	t.e[SYS_osetrlimit] = mpsafe_entry<osetrlimit_args, osetrlimit>();
	t.e[SYS_setsid] = mpsafe_noargs<setsid_args, setsid>();
	// sysarch is entered under Giant while its neighbours are not; the choice belongs to each
	// handler and is not set for a group as a whole.
	t.e[SYS_sysarch] = giant_entry<sysarch_args, sysarch>();
	t.e[SYS_rtprio] = mpsafe_entry<rtprio_args, rtprio>();
	t.e[SYS_pread] = mpsafe_entry<pread_args, pread>();
	t.e[SYS_pwrite] = mpsafe_entry<pwrite_args, pwrite>();
	t.e[SYS_setgid] = mpsafe_entry<setgid_args, setgid>();
	t.e[SYS_setegid] = mpsafe_entry<setegid_args, setegid>();
	t.e[SYS_seteuid] = mpsafe_entry<seteuid_args, seteuid>();
	t.e[SYS_fpathconf] = mpsafe_entry<fpathconf_args, fpathconf>();
	t.e[SYS_getrlimit] = mpsafe_entry<__getrlimit_args, getrlimit>();
	t.e[SYS_setrlimit] = mpsafe_entry<__setrlimit_args, setrlimit>();
	t.e[SYS_getpgid] = mpsafe_entry<getpgid_args, getpgid>();
	// poll and openwlt_poll have separate numbers and handlers but share poll_args, so a change to
	// that record alters the argument count of both entries.
	t.e[SYS_poll] = mpsafe_entry<poll_args, poll>();
	t.e[SYS_openwlt_poll] = mpsafe_entry<poll_args, openwlt_poll>();
	t.e[SYS_issetugid] = mpsafe_noargs<nosys_args, issetugid>();
	t.e[SYS_preadv] = mpsafe_entry<preadv_args, preadv>();
	t.e[SYS_pwritev] = mpsafe_entry<pwritev_args, pwritev>();
	t.e[SYS_getsid] = mpsafe_entry<getsid_args, getsid>();
	t.e[SYS_setresuid] = mpsafe_entry<setresuid_args, setresuid>();
	t.e[SYS_setresgid] = mpsafe_entry<setresgid_args, setresgid>();
	t.e[SYS_jail] = mpsafe_entry<jail_args, jail>();
	t.e[SYS_getresuid] = mpsafe_entry<getresuid_args, getresuid>();
	t.e[SYS_getresgid] = mpsafe_entry<getresgid_args, getresgid>();
	t.e[SYS___setugid] = mpsafe_entry<__setugid_args, __setugid>();
	t.e[SYS_jail_attach] = mpsafe_entry<jail_attach_args, jail_attach>();
	t.e[SYS_kill] = mpsafe_entry<kill_args, kill>();
	t.e[SYS_osigaction] = mpsafe_entry<osigaction_args, osigaction>();
	t.e[SYS_osigprocmask] = mpsafe_entry<osigprocmask_args, osigprocmask>();
	t.e[SYS_osigpending] = mpsafe_noargs<osigpending_args, osigpending>();
	t.e[SYS_sigaltstack] = mpsafe_entry<sigaltstack_args, sigaltstack>();
	t.e[SYS_setitimer] = mpsafe_entry<setitimer_args, setitimer>();
	t.e[SYS_getitimer] = mpsafe_entry<getitimer_args, getitimer>();
	// sigreturn_args is used for osigreturn, quilmar4_sigreturn and sigreturn alike. The count is
	// computed from the record, so the three entries always carry the same number of ints,
	// whatever each handler makes of them.
	t.e[SYS_osigreturn] = mpsafe_entry<sigreturn_args, osigreturn>();
	t.e[SYS_osigvec] = mpsafe_entry<osigvec_args, osigvec>();
	t.e[SYS_osigblock] = mpsafe_entry<osigblock_args, osigblock>();
	t.e[SYS_osigsetmask] = mpsafe_entry<osigsetmask_args, osigsetmask>();
	t.e[SYS_osigsuspend] = mpsafe_entry<osigsuspend_args, osigsuspend>();
	t.e[SYS_osigstack] = mpsafe_entry<osigstack_args, osigstack>();
	t.e[SYS_gettimeofday] = mpsafe_entry<gettimeofday_args, gettimeofday>();
	t.e[SYS_settimeofday] = mpsafe_entry<settimeofday_args, settimeofday>();
	t.e[SYS_adjtime] = mpsafe_entry<adjtime_args, adjtime>();
	t.e[SYS_ntp_adjtime] = mpsafe_entry<ntp_adjtime_args, ntp_adjtime>();
	t.e[SYS_ntp_gettime] = mpsafe_entry<ntp_gettime_args, ntp_gettime>();
	t.e[SYS_vlrnsys] = giant_entry<vlrnsys_args, vlrnsys>();
	t.e[SYS_okillpg] = mpsafe_entry<okillpg_args, okillpg>();
	t.e[SYS_clock_gettime] = mpsafe_entry<clock_gettime_args, clock_gettime>();
	t.e[SYS_clock_settime] = mpsafe_entry<clock_settime_args, clock_settime>();
	t.e[SYS_clock_getres] = mpsafe_entry<clock_getres_args, clock_getres>();
	t.e[SYS_nanosleep] = mpsafe_entry<nanosleep_args, nanosleep>();
	t.e[SYS_sigprocmask] = mpsafe_entry<sigprocmask_args, sigprocmask>();
	t.e[SYS_sigsuspend] = mpsafe_entry<sigsuspend_args, sigsuspend>();
	// Shares sigaction_args with the sigaction entry below; only the handler tells the two numbers
	// apart.
	t.e[SYS_quilmar4_sigaction] = mpsafe_entry<sigaction_args, quilmar4_sigaction>();
	t.e[SYS_sigpending] = mpsafe_entry<sigpending_args, sigpending>();
	t.e[SYS_quilmar4_sigreturn] = mpsafe_entry<sigreturn_args, quilmar4_sigreturn>();
	t.e[SYS_sigtimedwait] = mpsafe_entry<sigtimedwait_args, sigtimedwait>();
	t.e[SYS_sigwaitinfo] = mpsafe_entry<sigwaitinfo_args, sigwaitinfo>();
	t.e[SYS_sigaction] = mpsafe_entry<sigaction_args, sigaction>();
	t.e[SYS_sigreturn] = mpsafe_entry<sigreturn_args, sigreturn>();
	t.e[SYS_sigwait] = mpsafe_entry<sigwait_args, sigwait>();
	// Sockets: the handlers take Giant themselves.
	t.e[SYS_recvmsg] = mpsafe_entry<recvmsg_args, recvmsg>();
	t.e[SYS_sendmsg] = mpsafe_entry<sendmsg_args, sendmsg>();
	t.e[SYS_recvfrom] = mpsafe_entry<recvfrom_args, recvfrom>();
	t.e[SYS_accept] = mpsafe_entry<accept_args, accept>();
	t.e[SYS_getpeername] = mpsafe_entry<getpeername_args, getpeername>();
	t.e[SYS_getsockname] = mpsafe_entry<getsockname_args, getsockname>();
	t.e[SYS_socket] = mpsafe_entry<socket_args, socket>();
	t.e[SYS_connect] = mpsafe_entry<connect_args, connect>();
	// The old socket calls reuse the current record where the arguments have the same shape, as
	// here with accept_args. Where the shape has its own type, as with osend and orecvmsg, they
	// name a record of their own.
	t.e[SYS_oaccept] = mpsafe_entry<accept_args, oaccept>();
	t.e[SYS_osend] = mpsafe_entry<osend_args, osend>();
	t.e[SYS_orecv] = mpsafe_entry<orecv_args, orecv>();
	t.e[SYS_bind] = mpsafe_entry<bind_args, bind>();
	t.e[SYS_setsockopt] = mpsafe_entry<setsockopt_args, setsockopt>();
	t.e[SYS_listen] = mpsafe_entry<listen_args, listen>();
	t.e[SYS_orecvmsg] = mpsafe_entry<orecvmsg_args, orecvmsg>();
	t.e[SYS_osendmsg] = mpsafe_entry<osendmsg_args, osendmsg>();
	t.e[SYS_getsockopt] = mpsafe_entry<getsockopt_args, getsockopt>();
	t.e[SYS_orecvfrom] = mpsafe_entry<recvfrom_args, orecvfrom>();
	t.e[SYS_sendto] = mpsafe_entry<sendto_args, sendto>();
	t.e[SYS_shutdown] = mpsafe_entry<shutdown_args, shutdown>();
	t.e[SYS_socketpair] = mpsafe_entry<socketpair_args, socketpair>();
	t.e[SYS_ogetpeername] = mpsafe_entry<getpeername_args, ogetpeername>();
	t.e[SYS_ogetsockname] = mpsafe_entry<getsockname_args, ogetsockname>();
	t.e[SYS_quilmar4_sendfile] = mpsafe_entry<sendfile_args, quilmar4_sendfile>();
	t.e[SYS_sendfile] = mpsafe_entry<sendfile_args, sendfile>();
	t.e[SYS_ofstat] = mpsafe_entry<ofstat_args, ofstat>();
	t.e[SYS_fstat] = mpsafe_entry<fstat_args, fstat>();
	t.e[SYS_nfstat] = mpsafe_entry<nfstat_args, nfstat>();
	t.e[SYS_kqueue] = mpsafe_noargs<kqueue_args, kqueue>();
	t.e[SYS_kevent] = mpsafe_entry<kevent_args, kevent>();
	// Threads, user mutexes, user contexts, POSIX scheduling and ACLs.
	t.e[SYS_sched_setparam] = mpsafe_entry<sched_setparam_args, sched_setparam>();
	t.e[SYS_sched_getparam] = mpsafe_entry<sched_getparam_args, sched_getparam>();
	t.e[SYS_sched_setscheduler] = mpsafe_entry<sched_setscheduler_args, sched_setscheduler>();
	t.e[SYS_sched_getscheduler] = mpsafe_entry<sched_getscheduler_args, sched_getscheduler>();
	t.e[SYS_yield] = mpsafe_noargs<yield_args, yield>();
	t.e[SYS_sched_yield] = mpsafe_noargs<sched_yield_args, sched_yield>();
	// The two priority-limit calls take the same record and differ only in the handler.
	t.e[SYS_sched_get_priority_max] = mpsafe_entry<sched_get_priority_args, sched_get_priority_max>();
	t.e[SYS_sched_get_priority_min] = mpsafe_entry<sched_get_priority_args, sched_get_priority_min>();
	t.e[SYS_sched_rr_get_interval] = mpsafe_entry<sched_rr_get_interval_args, sched_rr_get_interval>();
	// The calls that name a file and those that name a link share the same records, while the
	// descriptor calls use __acl_fd_args. Delete has its own smaller family of records, used in
	// the same way.
	t.e[SYS___acl_get_file] = mpsafe_entry<__acl_file_args, __acl_get_file>();
	t.e[SYS___acl_set_file] = mpsafe_entry<__acl_file_args, __acl_set_file>();
	t.e[SYS___acl_get_fd] = mpsafe_entry<__acl_fd_args, __acl_get_fd>();
	t.e[SYS___acl_set_fd] = mpsafe_entry<__acl_fd_args, __acl_set_fd>();
	t.e[SYS___acl_delete_file] = mpsafe_entry<__acl_delete_file_args, __acl_delete_file>();
	t.e[SYS___acl_delete_fd] = mpsafe_entry<__acl_delete_fd_args, __acl_delete_fd>();
	t.e[SYS___acl_aclcheck_file] = mpsafe_entry<__acl_file_args, __acl_aclcheck_file>();
	t.e[SYS___acl_aclcheck_fd] = mpsafe_entry<__acl_fd_args, __acl_aclcheck_fd>();
	t.e[SYS___acl_get_link] = mpsafe_entry<__acl_file_args, __acl_get_link>();
	t.e[SYS___acl_set_link] = mpsafe_entry<__acl_file_args, __acl_set_link>();
	t.e[SYS___acl_delete_link] = mpsafe_entry<__acl_delete_file_args, __acl_delete_link>();
	t.e[SYS___acl_aclcheck_link] = mpsafe_entry<__acl_file_args, __acl_aclcheck_link>();
	t.e[SYS_getcontext] = mpsafe_entry<getcontext_args, getcontext>();
	t.e[SYS_setcontext] = mpsafe_entry<setcontext_args, setcontext>();
	t.e[SYS_swapcontext] = mpsafe_entry<swapcontext_args, swapcontext>();
	t.e[SYS_thr_create] = mpsafe_entry<thr_create_args, thr_create>();
	t.e[SYS_thr_exit] = mpsafe_entry<thr_exit_args, thr_exit>();
	t.e[SYS_thr_self] = mpsafe_entry<thr_self_args, thr_self>();
	t.e[SYS_thr_kill] = mpsafe_entry<thr_kill_args, thr_kill>();
	t.e[SYS__umtx_lock] = mpsafe_entry<_umtx_lock_args, _umtx_lock>();
	t.e[SYS__umtx_unlock] = mpsafe_entry<_umtx_unlock_args, _umtx_unlock>();
	t.e[SYS_thr_suspend] = mpsafe_entry<thr_suspend_args, thr_suspend>();
	t.e[SYS_thr_wake] = mpsafe_entry<thr_wake_args, thr_wake>();
	t.e[SYS__umtx_op] = mpsafe_entry<_umtx_op_args, _umtx_op>();
	t.e[SYS_thr_new] = mpsafe_entry<thr_new_args, thr_new>();
	// kse_exit is the one kse call here entered without arguments; the others have their records
	// measured and copied.
	t.e[SYS_kse_exit] = mpsafe_noargs<kse_exit_args, kse_exit>();
	t.e[SYS_kse_wakeup] = mpsafe_entry<kse_wakeup_args, kse_wakeup>();
	t.e[SYS_kse_create] = mpsafe_entry<kse_create_args, kse_create>();
	t.e[SYS_kse_thr_interrupt] = mpsafe_entry<kse_thr_interrupt_args, kse_thr_interrupt>();
	t.e[SYS_kse_release] = mpsafe_entry<kse_release_args, kse_release>();
	t.e[SYS_kse_switchin] = mpsafe_entry<kse_switchin_args, kse_switchin>();
	// The access-control and audit families exist only as stubs.
	for (const mac_audit_stub &stub : mac_audit_stubs)
		t.e[stub.number] = {SYF_MPSAFE, stub.call, 0};
	// The module and kernel-linker calls all go through giant_entry, so their handlers run with
	// Giant held and may depend on it.
	t.e[SYS_modnext] = giant_entry<modnext_args, modnext>();
	t.e[SYS_modstat] = giant_entry<modstat_args, modstat>();
	t.e[SYS_modfnext] = giant_entry<modfnext_args, modfnext>();
	t.e[SYS_modfind] = giant_entry<modfind_args, modfind>();
	t.e[SYS_kldload] = giant_entry<kldload_args, kldload>();
	t.e[SYS_kldunload] = giant_entry<kldunload_args, kldunload>();
	t.e[SYS_kldfind] = giant_entry<kldfind_args, kldfind>();
	t.e[SYS_kldnext] = giant_entry<kldnext_args, kldnext>();
	t.e[SYS_kldstat] = giant_entry<kldstat_args, kldstat>();
	t.e[SYS_kldfirstmod] = giant_entry<kldfirstmod_args, kldfirstmod>();
	t.e[SYS_kldsym] = giant_entry<kldsym_args, kldsym>();
	t.e[SYS_kldunloadf] = giant_entry<kldunloadf_args, kldunloadf>();
	// Spare entries for modules, and the numbers kept for the System V
	// modules' calls.
	for (int n = 210; n <= 219; n++)
		t.e[n] = {1, lkmnosys, 0};
	// These three numbers lie apart from the block 220 to 231 but get the same entry: no
	// arguments, no SYF_MPSAFE, and lkmressys as the handler. They therefore run under Giant until
	// something replaces them.
	constexpr int sysv[] = {169, 170, 171};
	for (int n : sysv)
		t.e[n] = {0, lkmressys, 0};
	// Both ends are included, which makes twelve entries. Since lkmressys is not nosys, the clash
	// check further down counts these numbers as taken.
	for (int n = 220; n <= 231; n++)
		t.e[n] = {0, lkmressys, 0};
	t.e[SYS_exit] = mpsafe_entry<sys_exit_args, sys_exit>();
	t.e[SYS_fork] = mpsafe_noargs<fork_args, fork>();
	t.e[SYS_vfork] = mpsafe_noargs<vfork_args, vfork>();
	t.e[SYS_rfork] = mpsafe_entry<rfork_args, rfork>();
	t.e[SYS_wait4] = mpsafe_entry<wait4_args, wait4>();
	t.e[SYS_owait] = mpsafe_noargs<owait_args, owait>();
	t.e[SYS_execve] = mpsafe_entry<execve_args, execve>();
	// Set after the access-control stubs have been written, so this entry stands even if the stub
	// list names the same number. Moving it above that loop could put a stub back in its place.
	t.e[SYS___mac_execve] = mpsafe_entry<mac_execve_args, __mac_execve>();
	t.e[SYS_obreak] = mpsafe_entry<obreak_args, obreak>();
	t.e[SYS_swapon] = mpsafe_entry<swapon_args, swapon>();
	t.e[SYS_swapoff] = mpsafe_entry<swapoff_args, swapoff>();
	t.e[SYS_ogetpagesize] = mpsafe_noargs<ogetpagesize_args, ogetpagesize>();
	// msync answers to two numbers, this one and the next line's. Both entries are built from the
	// same record and handler, so they must be changed together.
	t.e[SYS_msync] = mpsafe_entry<msync_args, msync>();
	t.e[SYS_msync277] = mpsafe_entry<msync_args, msync>();
	t.e[SYS_sbrk] = mpsafe_entry<sbrk_args, sbrk>();
	t.e[SYS_sstk] = mpsafe_entry<sstk_args, sstk>();
	t.e[SYS_ommap] = mpsafe_entry<ommap_args, ommap>();
	t.e[SYS_ovadvise] = mpsafe_entry<ovadvise_args, ovadvise>();
	t.e[SYS_munmap] = mpsafe_entry<munmap_args, munmap>();
	t.e[SYS_mprotect] = mpsafe_entry<mprotect_args, mprotect>();
	t.e[SYS_madvise] = mpsafe_entry<madvise_args, madvise>();
	t.e[SYS_mincore] = mpsafe_entry<mincore_args, mincore>();
	t.e[SYS_mmap] = mpsafe_entry<mmap_args, mmap>();
	t.e[SYS_mlock] = mpsafe_entry<mlock_args, mlock>();
	t.e[SYS_munlock] = mpsafe_entry<munlock_args, munlock>();
	t.e[SYS_minherit] = mpsafe_entry<minherit_args, minherit>();
	t.e[SYS_mlockall] = mpsafe_entry<mlockall_args, mlockall>();
	t.e[SYS_munlockall] = mpsafe_noargs<munlockall_args, munlockall>();
	// ptrace runs under Giant, unlike the process and memory calls just above it.
	t.e[SYS_ptrace] = giant_entry<ptrace_args, ptrace>();
	// Mounting and unmounting run under the global kernel lock.
	t.e[SYS_mount] = giant_entry<mount_args, mount>();
	t.e[SYS_unmount] = giant_entry<unmount_args, unmount>();
	t.e[SYS_nmount] = giant_entry<nmount_args, nmount>();
	t.e[SYS_ktrace] = giant_entry<ktrace_args, ktrace>();
	t.e[SYS_acct] = giant_entry<acct_args, acct>();
	// reboot and utrace are entered without Giant, although ktrace and acct beside them have it; a
	// handler here that needs Giant must take it itself.
	t.e[SYS_reboot] = mpsafe_entry<reboot_args, reboot>();
	t.e[SYS_utrace] = mpsafe_entry<utrace_args, utrace>();
	// The file-system calls, from their own table; a number already taken
	// stops the build.
	for (const fs_syscall &c : fs_syscall_table) {
		// Catches a clash with any entry set above and also a number listed twice in
		// fs_syscall_table, because the first of the two has by then replaced nosys. For example,
		// a file-system call given number 210 finds lkmnosys there and stops the build. The loop
		// must stay last: an assignment placed after it would not be checked.
		if (t.e[c.number].sy_call != nosys)
			fs_syscall_number_taken();
		// The entry is copied whole, so the argument count and the Giant choice are those made in
		// fs_syscall_table.
		t.e[c.number] = c.entry;
	}
	return t;
}

// constinit forces sysent_build to run at compile time, which is what gives the clash check its
// effect and makes the table ready before any code runs. It does not make the table const, so
// entries can still be replaced at run time.
constinit sysent_storage sysent_table = sysent_build();

} // namespace

// Gives the array a name outside the unnamed namespace. A reference to an array keeps its length
// in the type, which a pointer would lose, and no second copy of the table exists.
struct sysent (&sysent)[SYS_MAXSYSCALL] = sysent_table.e;

// Process 0's vector. It runs no program of its own, but its user bounds
// are those of the native ABI: process 1 inherits them and builds its
// first argument vector at their stack top before it executes anything.
sysentvec null_sysvec = {
	.sv_size = SYS_MAXSYSCALL,
	.sv_table = sysent,
	.sv_name = "null",
	.sv_minuser = 0,
	.sv_maxuser = QUILMAR_MAXUSER,
	.sv_usrstack = QUILMAR_USRSTACK,
	.sv_psstrings = QUILMAR_PS_STRINGS,
};

} // namespace kernel
