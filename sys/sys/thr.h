#pragma once
// One-to-one thread system calls: a threads library creates, names,
// signals, parks, wakes and ends kernel threads of its process.

#include <cstddef>

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct ucontext_t;

// thr_new's parameters (user memory).
struct thr_param {
	uint32_t start_func;	// void (*)(void *)
	uint32_t arg;
	uint32_t stack_base;
	uint32_t stack_size;
	uint32_t tls_base;
	uint32_t tls_size;	// not used
	uint32_t child_tid;	// long *, may be 0
	uint32_t parent_tid;	// long *, may be 0
	int32_t flags;
	uint32_t spare[4];
};
static_assert(sizeof(thr_param) == 52);
static_assert(offsetof(thr_param, tls_base) == 16);
static_assert(offsetof(thr_param, child_tid) == 24);
static_assert(offsetof(thr_param, flags) == 32);

enum : int { THR_SUSPENDED = 0x1, THR_SYSTEM_SCOPE = 0x2 };

// td_flags: a thr_wake came before the thread parked.
constexpr int TDF_THRWAKEUP = 0x100000;

// kern.threads.thr_scope and thr_concurrency.
extern int thr_scope;
extern int thr_concurrency;

struct thr_create_args {
	user_ptr<ucontext_t> ctx;
	user_ptr<long> id;
	int flags;
};
struct thr_new_args {
	user_ptr<thr_param> param;
	int param_len;
};
struct thr_self_args {
	user_ptr<long> id;
};
struct thr_exit_args {
	user_ptr<long> state;
};
struct thr_kill_args {
	long id;
	int sig;
};
struct thr_suspend_args {
	user_ptr<const void> timeout;	// timespec, or null
};
struct thr_wake_args {
	long id;
};
[[nodiscard]] int thr_create(thread *td, thr_create_args *uap);
[[nodiscard]] int thr_new(thread *td, thr_new_args *uap);
[[nodiscard]] int thr_self(thread *td, thr_self_args *uap);
[[nodiscard]] int thr_exit(thread *td, thr_exit_args *uap);
[[nodiscard]] int thr_kill(thread *td, thr_kill_args *uap);
[[nodiscard]] int thr_suspend(thread *td, thr_suspend_args *uap);
[[nodiscard]] int thr_wake(thread *td, thr_wake_args *uap);

} // namespace kernel
