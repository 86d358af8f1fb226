#pragma once
// The NTP kernel clock model's user records: the adjustment request of
// ntp_adjtime and the time report of ntp_gettime.

#include "sys/time.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

// Host test programs may see the C library's macros of the same names.
#undef STA_PLL
#undef STA_PPSFREQ
#undef STA_PPSTIME
#undef STA_FLL
#undef STA_INS
#undef STA_DEL
#undef STA_UNSYNC
#undef STA_FREQHOLD
#undef STA_PPSSIGNAL
#undef STA_PPSJITTER
#undef STA_PPSWANDER
#undef STA_PPSERROR
#undef STA_CLOCKERR
#undef STA_NANO
#undef STA_MODE
#undef STA_CLK
#undef STA_RONLY
#undef MOD_OFFSET
#undef MOD_FREQUENCY
#undef MOD_MAXERROR
#undef MOD_ESTERROR
#undef MOD_STATUS
#undef MOD_TIMECONST
#undef MOD_PPSMAX
#undef MOD_TAI
#undef MOD_MICRO
#undef MOD_NANO
#undef MOD_CLKB
#undef MOD_CLKA
#undef TIME_OK
#undef TIME_INS
#undef TIME_DEL
#undef TIME_OOP
#undef TIME_WAIT
#undef TIME_ERROR
#undef TIME_BAD
#undef MAXPHASE
#undef MAXFREQ
#undef MAXTC
#undef SHIFT_PLL
#undef SHIFT_FLL
#undef MINSEC
#undef MAXSEC

namespace kernel {

struct thread;

// Status bits; the 0xFF00 group is the kernel's own and read-only.
enum : int {
	STA_PLL = 0x0001, STA_PPSFREQ = 0x0002, STA_PPSTIME = 0x0004, STA_FLL = 0x0008,
	STA_INS = 0x0010, STA_DEL = 0x0020, STA_UNSYNC = 0x0040, STA_FREQHOLD = 0x0080,
	STA_PPSSIGNAL = 0x0100, STA_PPSJITTER = 0x0200, STA_PPSWANDER = 0x0400,
	STA_PPSERROR = 0x0800, STA_CLOCKERR = 0x1000, STA_NANO = 0x2000, STA_MODE = 0x4000,
	STA_CLK = 0x8000, STA_RONLY = 0xff00,
};

// Mode bits of an adjustment request.
enum : u_int {
	MOD_OFFSET = 0x0001, MOD_FREQUENCY = 0x0002, MOD_MAXERROR = 0x0004,
	MOD_ESTERROR = 0x0008, MOD_STATUS = 0x0010, MOD_TIMECONST = 0x0020,
	MOD_PPSMAX = 0x0040, MOD_TAI = 0x0080, MOD_MICRO = 0x1000, MOD_NANO = 0x2000,
	MOD_CLKB = 0x4000, MOD_CLKA = 0x8000,
};

// Leap states; TIME_ERROR is reported, never held.
enum : int {
	TIME_OK = 0, TIME_INS = 1, TIME_DEL = 2, TIME_OOP = 3, TIME_WAIT = 4, TIME_ERROR = 5,
};

constexpr long MAXPHASE = 500000000;	// ns
constexpr long MAXFREQ = 500000;	// ns/s
constexpr int SHIFT_PLL = 4;
constexpr int SHIFT_FLL = 2;
constexpr int MINSEC = 256;
constexpr int MAXSEC = 2048;
constexpr long MAXTC = 10;

struct timex {
	u_int modes;
	int32_t offset;		// us, or ns with STA_NANO
	int32_t freq;		// ppm, 16 fraction bits
	int32_t maxerror;	// us
	int32_t esterror;	// us
	int32_t status;
	int32_t constant;
	int32_t precision;
	int32_t tolerance;
	// PPS fields: handed back as they came.
	int32_t ppsfreq;
	int32_t jitter;
	int32_t shift;
	int32_t stabil;
	int32_t jitcnt;
	int32_t calcnt;
	int32_t errcnt;
	int32_t stbcnt;
};
static_assert(sizeof(timex) == 68);
static_assert(offsetof(timex, tolerance) == 32);
static_assert(offsetof(timex, stbcnt) == 64);

struct ntptimeval {
	timespec time;
	int32_t maxerror;
	int32_t esterror;
	int32_t tai;
	int32_t time_state;
};
static_assert(sizeof(ntptimeval) == 24);
static_assert(offsetof(ntptimeval, tai) == 16);

struct ntp_gettime_args { user_ptr<ntptimeval> ntvp; };
struct ntp_adjtime_args { user_ptr<timex> tp; };
struct adjtime_args { user_ptr<const timeval> delta; user_ptr<timeval> olddelta; };

[[nodiscard]] int ntp_gettime(thread *td, ntp_gettime_args *uap);
[[nodiscard]] int ntp_adjtime(thread *td, ntp_adjtime_args *uap);
[[nodiscard]] int adjtime(thread *td, adjtime_args *uap);

// The calls' work on kernel records; *state is the call's value.
void ntp_gettime1(ntptimeval *ntv);
[[nodiscard]] int kern_ntp_adjtime(thread *td, timex *ntv, int *state);
[[nodiscard]] int kern_adjtime(thread *td, const timeval *delta, timeval *olddelta);

// The discipline's state, read by the host tests.
struct ntp_state {
	int state, status, tai, monitor, constant, precision, maxerror, esterror, reftime;
	int64_t offset, freq, adj, adjtime;
};
ntp_state ntp_state_get();
void ntp_reset();

} // namespace kernel
