// The system-call table. Every number starts as the no-such-call entry;
// the calls themselves are filled in as their subsystems arrive.

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kld_syscalls.h"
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
