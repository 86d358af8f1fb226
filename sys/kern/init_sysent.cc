// The system-call table. Every number starts as the no-such-call entry;
// the calls themselves are filled in as their subsystems arrive.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sysent.h"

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

// Every entry is the no-such-call entry for now: 456 = 7 x 64 + 8.
#define NOSYS_1 {0, nosys, 0}
#define NOSYS_8 NOSYS_1, NOSYS_1, NOSYS_1, NOSYS_1, NOSYS_1, NOSYS_1, NOSYS_1, NOSYS_1
#define NOSYS_64 NOSYS_8, NOSYS_8, NOSYS_8, NOSYS_8, NOSYS_8, NOSYS_8, NOSYS_8, NOSYS_8
struct sysent sysent[SYS_MAXSYSCALL] = {
	NOSYS_64, NOSYS_64, NOSYS_64, NOSYS_64, NOSYS_64, NOSYS_64, NOSYS_64, NOSYS_8,
};
#undef NOSYS_64
#undef NOSYS_8
#undef NOSYS_1
static_assert(sizeof(sysent) / sizeof(sysent[0]) == SYS_MAXSYSCALL);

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
