#pragma once
// User-context calls: a thread saves its registers and signal mask into a
// user context, loads one, or does both at once. Only the mask and the
// machine context (the first 656 bytes of the 704) are copied.

#include "machine/ucontext.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

constexpr size_t UC_COPY_SIZE = offsetof(ucontext_t, uc_link);
static_assert(UC_COPY_SIZE == 656);

struct getcontext_args {
	user_ptr<ucontext_t> ucp;
};
struct setcontext_args {
	user_ptr<const ucontext_t> ucp;
};
struct swapcontext_args {
	user_ptr<ucontext_t> oucp;
	user_ptr<const ucontext_t> ucp;
};
[[nodiscard]] int getcontext(thread *td, getcontext_args *uap);
[[nodiscard]] int setcontext(thread *td, setcontext_args *uap);
[[nodiscard]] int swapcontext(thread *td, swapcontext_args *uap);

} // namespace kernel
