#pragma once
// Kernel processes: processes forked from thread 0 that never run user
// code.

#include "sys/proc.h"

namespace kernel {

struct kproc_desc {
	const char *arg0;		// name
	void (*func)(void *);		// body
	proc **global_procpp;		// receives the new process, or null
};

void kproc_start(const void *udata);
[[nodiscard]] int kthread_create(void (*func)(void *), void *arg, proc **newpp,
    int flags, int pages, const char *fmt, ...) __printflike(6, 7);
[[noreturn]] void kthread_exit(int ecode);
[[nodiscard]] int kthread_suspend(proc *p, int timo);
[[nodiscard]] int kthread_resume(proc *p);
void kthread_suspend_check(proc *p);

} // namespace kernel
