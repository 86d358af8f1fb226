#pragma once
// Timecounters: hardware counters registered by their drivers, the best of
// which the clock reads for uptime and wall-clock time at full resolution.
// A ring of ten timehands snapshots, wound up by the clock tick, lets
// readers get a consistent time without locks: a reader takes the current
// snapshot, notes its generation, copies, and retries when the generation
// was 0 or has changed.

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct timecounter;
using timecounter_get_t = u_int (*)(timecounter *);
using timecounter_pps_t = void (*)(timecounter *);

struct timecounter {
	timecounter_get_t tc_get_timecount;
	timecounter_pps_t tc_poll_pps;
	u_int tc_counter_mask;
	uint64_t tc_frequency;
	const char *tc_name;
	int tc_quality;		// negative: never chosen automatically
	void *tc_priv;
	timecounter *tc_next;
	char tc_name_copy[16];	// filled by tc_init when it becomes current
};
static_assert(sizeof(timecounter) == 52);
static_assert(offsetof(timecounter, tc_frequency) == 12);
static_assert(offsetof(timecounter, tc_name_copy) == 36);

struct timehands {
	timecounter *th_counter;
	int64_t th_adjustment;	// ns/s, 32-bit binary fraction
	uint64_t th_scale;	// 2^-64 s per count
	u_int th_offset_count;
	struct bintime th_offset;	// uptime at the snapshot
	timeval th_microtime;
	timespec th_nanotime;
	volatile u_int th_generation;	// 0 while rewritten
	timehands *th_next;
};
static_assert(sizeof(timehands) == 60);
static_assert(offsetof(timehands, th_offset) == 24);
static_assert(offsetof(timehands, th_generation) == 52);

// The shared time page: the kernel writes, processes read.
enum : size_t {
	KUSHMEM_SIZE = 4096,
	KUSHMEM_MAGIC_OFF = 0, KUSHMEM_VERSION_OFF = 2, KUSHMEM_TC_OFF = 4,
	KUSHMEM_BOOTTIME_OFF = 56, KUSHMEM_TH_OFF = 64, KUSHMEM_GEN_OFF = 124,
};
enum : uint16_t { KUSHMEM_MAGIC = 0x1234 };
enum : uint8_t { KUSHMEM_VERSION = 1 };

extern struct timecounter *timecounter;	// the current one
extern struct timecounter *timecounters;	// every registered one, newest first
extern struct timehands *volatile timehands;
extern int tc_tick;
extern int timestepwarnings;
extern u_int tc_refresh_collisions;
extern uint8_t *kushmem;
// Allocates the shared page at CPU start-up (panics when it cannot).
void kushmem_init();

void tc_init(struct timecounter *tc);
uint64_t tc_getfrequency();
void tc_setclock(const timespec *ts);
void tc_ticktock();
void tc_windup();
void inittimecounter(void *);
void tc_refresh_shared_times(struct timecounter *tc, const timeval *bt,
    struct timehands *th);
// Zero-fills a page, stamps it and publishes the current state into it.
void tc_shared_page_init(uint8_t *page);

// NTP's once-a-second update: may adjust the frequency and insert or
// delete a leap second in *newsec.
void ntp_update_second(int64_t *adjustment, int32_t *newsec);

} // namespace kernel
