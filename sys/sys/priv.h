#pragma once
// Privilege checks. Until processes carry credentials every caller acts for
// the kernel itself, which holds every privilege.

namespace kernel {

struct thread;

enum : int { SUSER_ALLOWJAIL = 1, SUSER_RUID = 2 };

// 0 when the thread's credential is the super-user's, else EPERM.
[[nodiscard]] int suser_cred(thread *td, int flag);
[[nodiscard]] inline int suser(thread *td) { return suser_cred(td, 0); }
// EPERM when the security level is above level (for the thread's jail).
[[nodiscard]] int securelevel_gt(thread *td, int level);
[[nodiscard]] int securelevel_ge(thread *td, int level);

} // namespace kernel
