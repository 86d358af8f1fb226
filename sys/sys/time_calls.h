#pragma once
// The time system calls, their kernel halves and the interval timers.
//
// The clock identifiers carry their own prefix: host test programs see
// the C library's CLOCK_* macros, with other values.

#include "sys/time.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;

enum : int { CLOCKID_REALTIME = 0, CLOCKID_VIRTUAL = 1, CLOCKID_PROF = 2,
	CLOCKID_MONOTONIC = 4 };

struct setitimer_args { u_int which; user_ptr<const itimerval> itv; user_ptr<itimerval> oitv; };
struct getitimer_args { u_int which; user_ptr<itimerval> itv; };
struct gettimeofday_args { user_ptr<timeval> tp; user_ptr<timezone> tzp; };
struct settimeofday_args { user_ptr<const timeval> tv; user_ptr<const timezone> tzp; };
struct clock_gettime_args { int clock_id; user_ptr<timespec> tp; };
struct clock_settime_args { int clock_id; user_ptr<const timespec> tp; };
struct clock_getres_args { int clock_id; user_ptr<timespec> tp; };
struct nanosleep_args { user_ptr<const timespec> rqtp; user_ptr<timespec> rmtp; };

[[nodiscard]] int setitimer(thread *td, setitimer_args *uap);
[[nodiscard]] int getitimer(thread *td, getitimer_args *uap);
[[nodiscard]] int gettimeofday(thread *td, gettimeofday_args *uap);
[[nodiscard]] int settimeofday(thread *td, settimeofday_args *uap);
[[nodiscard]] int clock_gettime(thread *td, clock_gettime_args *uap);
[[nodiscard]] int clock_settime(thread *td, clock_settime_args *uap);
[[nodiscard]] int clock_getres(thread *td, clock_getres_args *uap);
[[nodiscard]] int nanosleep(thread *td, nanosleep_args *uap);

[[nodiscard]] int kern_clock_gettime(thread *td, int clock_id, timespec *ats);
[[nodiscard]] int kern_clock_settime(thread *td, int clock_id, const timespec *ats);
[[nodiscard]] int kern_clock_getres(thread *td, int clock_id, timespec *ts);
[[nodiscard]] int kern_settimeofday(thread *td, timeval *tv, const timezone *tzp);
[[nodiscard]] int kern_nanosleep(thread *td, const timespec *rqt, timespec *rmt);
[[nodiscard]] int kern_getitimer(thread *td, u_int which, itimerval *aitv);
[[nodiscard]] int kern_setitimer(thread *td, u_int which, itimerval *aitv, itimerval *oitv);
// Steps the wall clock to tv (possibly clamped at a raised security
// level, where a second step within one second gives EPERM).
[[nodiscard]] int settime(thread *td, timeval *tv);
// The real timer's callout.
void realitexpire(void *arg);

// Told of every clock step, in seconds.
extern void (*lease_updatetime)(int deltat);

} // namespace kernel
