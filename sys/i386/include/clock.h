#pragma once
// The PC clock hardware: the 8254 timer, the RTC, the TSC, and the pure
// arithmetic behind them (BCD, calendar, busy-wait counts) that host tests
// check directly.

#include "sys/types.h"

namespace kernel {

struct mtx;

extern u_int timer_freq;
extern u_int timer0_real_max_count;
extern u_int timer0_max_count;
extern mtx clock_lock;
extern u_char rtc_statusa, rtc_statusb;
extern int using_lapic_timer;
extern int statclock_disable;
extern int disable_rtc_set;
extern int wall_cmos_clock;
extern int adjkerntz;
extern int tsc_present;
extern int beeping;
extern void (*do_delay_ptr)(int);

void startrtclock();
void DELAY(int usec);
void DO_DELAY(int usec);
int acquire_timer2(int mode);
int release_timer2();
int sysbeep(int pitch, int period);
int rtcin(int reg);
void writertc(int reg, u_char val);
void inittodr(int32_t base);
void resettodr();
void timer_restore();
void init_TSC();
void init_TSC_tc();
int lapic_setup_clock();
void rtcintr(void *frame);

// BCD bytes 0x00-0x99; -1 for a byte that is not BCD.
int bcd2bin(u_int bcd);
u_char bin2bcd(u_int bin);

// The RTC's view of a moment (binary values, not BCD).
struct rtc_time {
	int sec, min, hour;
	int wday;	// 1-7, 1 = Sunday
	int day;	// 1-31
	int mon;	// 1-12
	int year;	// full year, 1970-2069
};

// The year of a two-digit RTC year: 70-99 are 1970-1999, 00-69 2000-2069.
int rtc_full_year(int yy);
// Seconds since 1970 of an RTC time, -1 when a field is out of range.
int64_t rtc_to_seconds(const rtc_time &t);
// The RTC time of seconds since 1970 (non-negative).
void seconds_to_rtc(int64_t secs, rtc_time *t);
// 8254 counts to wait for usec microseconds.
int delay_counts(int usec, u_int freq);

// One latch of a free-running 16-bit down-counter between two TSC reads.
struct tsc_sample {
	uint64_t before, after;
	u_int count;
};
using tsc_sample_fn = tsc_sample (*)(void *arg);
// The TSC's frequency in Hz against a counter of counter_hz counting down
// modulo 65536, read by `read`, over about `span` counts; 0 when the
// counter does not move.
uint64_t tsc_measure_rate(tsc_sample_fn read, void *arg, u_int counter_hz, u_int span);
// The counts the TSC is measured over: a second of the counter, or an
// eighth of one where a quick measurement will do (the sampling keeps the
// error to a few counts, some tens of parts per million at most).
u_int tsc_calibration_span(u_int counter_hz, bool full);

} // namespace kernel
