#pragma once
// The kernel linker's and the module system calls: argument records in the
// layout the system-call path copies in (one 32-bit word per argument).

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

struct kldload_args { user_ptr<const char> file; };
struct kldunload_args { int fileid; };
struct kldunloadf_args { int fileid; int flags; };
struct kldfind_args { user_ptr<const char> file; };
struct kldnext_args { int fileid; };
struct kldstat_args { int fileid; user_ptr<void> stat; };
struct kldfirstmod_args { int fileid; };
struct kldsym_args { int fileid; int cmd; user_ptr<void> data; };
struct modnext_args { int modid; };
struct modfnext_args { int modid; };
struct modstat_args { int modid; user_ptr<void> stat; };
struct modfind_args { user_ptr<const char> name; };
static_assert(sizeof(kldsym_args) == 12);
static_assert(sizeof(kldstat_args) == 8);

[[nodiscard]] int kldload(thread *td, kldload_args *uap);
[[nodiscard]] int kldunload(thread *td, kldunload_args *uap);
[[nodiscard]] int kldunloadf(thread *td, kldunloadf_args *uap);
[[nodiscard]] int kldfind(thread *td, kldfind_args *uap);
[[nodiscard]] int kldnext(thread *td, kldnext_args *uap);
[[nodiscard]] int kldstat(thread *td, kldstat_args *uap);
[[nodiscard]] int kldfirstmod(thread *td, kldfirstmod_args *uap);
[[nodiscard]] int kldsym(thread *td, kldsym_args *uap);
[[nodiscard]] int modnext(thread *td, modnext_args *uap);
[[nodiscard]] int modfnext(thread *td, modfnext_args *uap);
[[nodiscard]] int modstat(thread *td, modstat_args *uap);
[[nodiscard]] int modfind(thread *td, modfind_args *uap);
[[nodiscard]] int kern_kldunload(thread *td, int fileid, int flags);

} // namespace kernel
