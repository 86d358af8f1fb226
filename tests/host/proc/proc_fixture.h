#pragma once
// Process-table tests run on the deterministic one-processor kernel:
// records come from the real zones, groups and sessions from malloc.

#include <gtest/gtest.h>

#include "../kern/sysctl_fixture.h"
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
			register_static_sysctls_once();
		} catch (const host_panic &hp) {
			FAIL() << "panic: " << hp.message;
		}
	}

	// A process record in the table, as fork leaves it before it runs:
	// normal state, a child of the given parent, in the parent's group.
	static proc *make_proc(pid_t pid, proc *parent = &proc0)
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
		proc_reparent(p, parent);
		(void)enterthispgrp(p, parent->p_pgrp);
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

	static int sysctl_set(const char *name, int v)
	{
		return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v),
		    nullptr, 0);
	}
	static int sysctl_get(const char *name)
	{
		int v = -12345;
		size_t len = sizeof(v);
		EXPECT_EQ(kernel_sysctlbyname(nullptr, name, &v, &len, nullptr, 0, nullptr, 0), 0);
		return v;
	}

	// Frees of a malloc type so far (its statistics start on first use).
	static uint64_t frees(malloc_type *type)
	{
		if (type->ks_handle == nullptr)
			malloc_init(type);
		return static_cast<malloc_type_stats *>(type->ks_handle)->mts_numfrees;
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
