// The system-call table. Every number starts as the no-such-call entry;
// the calls themselves are filled in as their subsystems arrive.

#include "sys/errno.h"
#include "sys/event_syscalls.h"
#include "sys/stat_syscalls.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/jail.h"
#include "sys/priv.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/kenv.h"
#include "sys/kld_syscalls.h"
#include "sys/mount_syscalls.h"
#include "sys/namei.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/syscall.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/uuid.h"

namespace kernel {

int
nosys(thread *td, void *)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	psignal(p, SIGNO_SYS);
	mtx_unlock(&p->p_mtx);
	return ENOSYS;
}

// Adapts a call written against its own argument record to the table's
// signature; the dispatcher has copied the arguments in that layout.
template <typename Args, int (*Call)(thread *, Args *)>
int
sysent_call(thread *td, void *args)
{
	return Call(td, static_cast<Args *>(args));
}

template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
mpsafe_entry()
{
	static_assert(sizeof(Args) % sizeof(int) == 0);
	return {int(sizeof(Args) / sizeof(int)) | SYF_MPSAFE, sysent_call<Args, Call>, 0};
}

// An entry whose call takes no arguments: nothing is copied in.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
mpsafe_noargs()
{
	return {SYF_MPSAFE, sysent_call<Args, Call>, 0};
}

// An entry that runs under Giant.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr struct sysent
giant_entry()
{
	static_assert(sizeof(Args) % sizeof(int) == 0);
	return {int(sizeof(Args) / sizeof(int)), sysent_call<Args, Call>, 0};
}

namespace {

struct sysent_storage {
	struct sysent e[SYS_MAXSYSCALL];
};

// Every number is the no-such-call entry until its subsystem fills it in.
constexpr sysent_storage
sysent_build()
{
	sysent_storage t{};
	for (auto &e : t.e)
		e = {0, nosys, 0};
	t.e[SYS_ogetkerninfo] = mpsafe_entry<getkerninfo_args, ogetkerninfo>();
	t.e[SYS___sysctl] = mpsafe_entry<sysctl_args, __sysctl>();
	t.e[SYS_kenv] = mpsafe_entry<kenv_args, kenv>();
	t.e[SYS_uuidgen] = mpsafe_entry<uuidgen_args, uuidgen>();
	t.e[SYS_read] = mpsafe_entry<read_args, read>();
	t.e[SYS_write] = mpsafe_entry<write_args, write>();
	t.e[SYS_close] = mpsafe_entry<close_args, close>();
	t.e[SYS_getpid] = mpsafe_noargs<nosys_args, getpid>();
	t.e[SYS_setuid] = mpsafe_entry<setuid_args, setuid>();
	t.e[SYS_getuid] = mpsafe_noargs<nosys_args, getuid>();
	t.e[SYS_geteuid] = mpsafe_noargs<nosys_args, geteuid>();
	t.e[SYS_getppid] = mpsafe_noargs<nosys_args, getppid>();
	t.e[SYS_dup] = mpsafe_entry<dup_args, dup>();
	t.e[SYS_getegid] = mpsafe_noargs<nosys_args, getegid>();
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
	t.e[SYS_poll] = mpsafe_entry<poll_args, poll>();
	t.e[SYS_openwlt_poll] = mpsafe_entry<poll_args, poll>();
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
	t.e[SYS_ofstat] = mpsafe_entry<ofstat_args, ofstat>();
	t.e[SYS_fstat] = mpsafe_entry<fstat_args, fstat>();
	t.e[SYS_nfstat] = mpsafe_entry<nfstat_args, nfstat>();
	t.e[SYS_kqueue] = mpsafe_noargs<kqueue_args, kqueue>();
	t.e[SYS_kevent] = mpsafe_entry<kevent_args, kevent>();
	// The access-control and audit families exist only as stubs.
	constexpr int mac_audit[] = {384, 385, 386, 387, 388, 389, 394, 409, 410, 411, 445, 446, 447, 448, 449, 450, 451, 452, 453};
	for (int n : mac_audit)
		t.e[n] = {SYF_MPSAFE, mac_audit_nosys, 0};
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
	return t;
}

constinit sysent_storage sysent_table = sysent_build();

} // namespace

struct sysent (&sysent)[SYS_MAXSYSCALL] = sysent_table.e;

sysentvec null_sysvec = {
	SYS_MAXSYSCALL,
	sysent,
	0,
	0,
	nullptr,
	nullptr,
	nullptr,
	"null",
};

} // namespace kernel
