// The system-call table. Every number starts as the no-such-call entry;
// the calls themselves are filled in as their subsystems arrive.

#include "sys/errno.h"
#include "sys/kenv.h"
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

// A call the dispatcher enters with the global kernel lock held.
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
	t.e[SYS_mount] = giant_entry<mount_args, mount>();
	t.e[SYS_unmount] = giant_entry<unmount_args, unmount>();
	t.e[SYS___getcwd] = mpsafe_entry<__getcwd_args, __getcwd>();
	t.e[SYS_nmount] = giant_entry<nmount_args, nmount>();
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
