#pragma once
// Process accounting: the record every exiting process appends to the
// accounting file while accounting is on, and its compressed times.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

// A 16-bit time in 1/64 s: a 3-bit base-8 exponent over a 13-bit mantissa.
using comp_t = uint16_t;
constexpr int AHZ = 64;

// The file record, appended as it is (little-endian).
struct acct {
	char ac_comm[16];
	comp_t ac_utime;
	comp_t ac_stime;
	comp_t ac_etime;
	uint16_t ac_pad0;
	int32_t ac_btime;	// start, seconds since the epoch
	uint32_t ac_uid;	// real
	uint32_t ac_gid;	// real
	uint16_t ac_mem;	// average memory use
	comp_t ac_io;		// block inputs plus outputs
	uint32_t ac_tty;	// controlling terminal, or NODEV
	uint8_t ac_flag;
	uint8_t ac_pad1[3];
};
static_assert(sizeof(acct) == 48);
static_assert(offsetof(acct, ac_utime) == 16);
static_assert(offsetof(acct, ac_btime) == 24);
static_assert(offsetof(acct, ac_mem) == 36);
static_assert(offsetof(acct, ac_tty) == 40);
static_assert(offsetof(acct, ac_flag) == 44);

constexpr uint32_t ACCT_NODEV = 0xffffffffu;

comp_t encode_comp_t(u_long seconds, u_long microseconds);
// Average memory: the usage integral over the CPU ticks, 0 without ticks.
uint16_t acct_average_memory(uint64_t integral, uint64_t ticks);
// The free-space watch: new suspended state from the state, the
// available and total blocks and the two percentages.
bool acct_space_suspended(bool suspended, int64_t bavail, uint64_t blocks,
    int suspend_pct, int resume_pct);

struct acct_args {
	user_ptr<const char> path;
};
[[nodiscard]] int acct(thread *td, acct_args *uap);
// Appends td's process record when accounting is on; the write's error.
int acct_process(thread *td);

} // namespace kernel
