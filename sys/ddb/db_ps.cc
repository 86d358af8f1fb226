// The debugger's process listing ("ps", "show all procs").

#include "ddb/ddb.h"
#include "sys/lock.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

static void
db_ps_thread(const proc *p, const thread *td)
{
	if (p->p_flag & P_HADTHREADS)
		db_printf("   thread %p ksegrp %p ", td, td->td_ksegrp);
	if (td->td_wchan != nullptr)
		db_printf("[SLPQ %s %p]", td->td_wmesg != nullptr ? td->td_wmesg : "",
		    td->td_wchan);
	switch (td->td_state) {
	case TDS_INHIBITED:
		if (TD_ON_LOCK(td))
			db_printf("[LOCK %6s %8p]",
			    td->td_lockname != nullptr ? td->td_lockname : "",
			    static_cast<const void *>(td->td_blocked));
		if (TD_IS_SLEEPING(td))
			db_printf("[SLP]");
		if (TD_IS_SWAPPED(td))
			db_printf("[SWAP]");
		if (TD_IS_SUSPENDED(td))
			db_printf("[SUSP]");
		if (td->td_inhibitors & TDI_IWAIT)
			db_printf("[IWAIT]");
		break;
	case TDS_CAN_RUN:
		db_printf("[Can run]");
		break;
	case TDS_RUNQ:
		db_printf("[RUNQ]");
		break;
	case TDS_RUNNING:
		db_printf("[CPU %d]", int(td->td_oncpu));
		break;
	case TDS_INACTIVE:
		db_printf("[INACTIVE]");
		break;
	default:
		db_printf("[UNK: %#x]", td->td_state);
		break;
	}
	if (p->p_flag & P_HADTHREADS)
		db_printf("\n");
	else
		db_printf(" %s\n", p->p_comm);
}

void
db_ps(db_expr_t, bool, db_expr_t, const char *)
{
	int quit = 0;
	int np = nprocs;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	proc *p = allproc.first();
	bool in_zombies = false;
	if (p == nullptr) {
		p = zombproc.first();
		in_zombies = true;
	}
	db_printf("  pid   proc     uid  ppid  pgrp  flag   stat  wmesg    wchan  cmd\n");
	while (--np >= 0 && !quit) {
		if (p == nullptr) {
			db_printf("oops, ran out of processes early!\n");
			break;
		}
		const char *state;
		switch (p->p_state) {
		case PRS_NEW: state = "new "; break;
		case PRS_NORMAL: state = P_SHOULDSTOP(p) ? "stop" : ""; break;
		case PRS_ZOMBIE: state = "zomb"; break;
		default: state = "Unkn"; break;
		}
		// A process being created may not hold its credential yet.
		int ruid = p->p_ucred != nullptr ? int(p->p_ucred->cr_ruid) : 0;
		db_printf("%5d %8p %4d %5d %5d %07x %s", int(p->p_pid), static_cast<void *>(p), ruid,
		    p->p_pptr != nullptr ? int(p->p_pptr->p_pid) : int(p->p_pid),
		    p->p_pgrp != nullptr ? int(p->p_pgrp->pg_id) : 0, p->p_flag, state);
		if (p->p_flag & P_HADTHREADS)
			db_printf("(threaded)  %s\n", p->p_comm);
		for (thread *td = p->p_threads.first(); td != nullptr && !quit;
		    td = p->p_threads.next(td))
			db_ps_thread(p, td);
		p = in_zombies ? zombproc.next(p) : allproc.next(p);
		if (p == nullptr && !in_zombies) {
			p = zombproc.first();
			in_zombies = true;
		}
	}
}

} // namespace kernel
