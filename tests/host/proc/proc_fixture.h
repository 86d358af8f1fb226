#pragma once
// Process-table tests run on the deterministic one-processor kernel:
// records come from the real zones, groups and sessions from malloc.

#include <gtest/gtest.h>

#include "../sched/sched_fixture.h"
#include "sys/malloc.h"
#include "machine/md_shutdown.h"
#include "sys/sx.h"
#include "vm/uma.h"

namespace kernel {

MALLOC_DECLARE(M_PGRP);
MALLOC_DECLARE(M_SESSION);

class ProcTest : public SchedTest {
protected:
	void SetUp() override
	{
		try {
			SchedTest::SetUp();
		} catch (const host_panic &hp) {
			FAIL() << "panic: " << hp.message;
		}
	}

	// A process record in the table, as fork leaves it before it runs:
	// normal state, a child of process 0, in process 0's group.
	static proc *make_proc(pid_t pid)
	{
		auto *p = static_cast<proc *>(uma_zalloc(proc_zone, M_WAITOK));
		p->p_pid = pid;
		p->p_state = PRS_NORMAL;
		p->p_flag = 0;
		p->p_children.init();
		p->p_pgrp = nullptr;
		p->p_args = nullptr;
		sx_xlock(&proctree_lock);
		sx_xlock(&allproc_lock);
		proc_hash_insert(p);
		sx_xunlock(&allproc_lock);
		p->p_pptr = nullptr;
		proc_reparent(p, &proc0);
		(void)enterthispgrp(p, proc0.p_pgrp);
		sx_xunlock(&proctree_lock);
		return p;
	}

	// Undoes make_proc (the process never ran).
	static void drop_proc(proc *p)
	{
		sx_xlock(&proctree_lock);
		sx_xlock(&allproc_lock);
		allproc.remove(p);
		list_head<proc, &proc::p_hash>::remove(p);
		sx_xunlock(&allproc_lock);
		list_head<proc, &proc::p_sibling>::remove(p);
		p->p_pptr = nullptr;
		leavepgrp(p);
		sx_xunlock(&proctree_lock);
		uma_zfree(proc_zone, p);
	}

	static pgrp *new_pgrp()
	{
		return static_cast<pgrp *>(malloc(sizeof(pgrp), M_PGRP, M_WAITOK | M_ZERO));
	}
	static session *new_session()
	{
		return static_cast<session *>(malloc(sizeof(session), M_SESSION,
		    M_WAITOK | M_ZERO));
	}
};

} // namespace kernel
