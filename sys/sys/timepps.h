#pragma once
// Pulse-per-second capture for serial drivers: the driver captures the
// timecounter at the interrupt (pps_capture) and turns it into a timestamp
// once it knows which edge it was (pps_event).

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct timecounter;
struct timehands;

union pps_timeu {
	timespec tspec;
	uint32_t raw[3];
};
static_assert(sizeof(pps_timeu) == 12);

struct pps_params {
	int api_version;
	int mode;
	pps_timeu assert_off_tu;
	pps_timeu clear_off_tu;
};
static_assert(sizeof(pps_params) == 32);

struct pps_info {
	uint32_t assert_sequence;
	uint32_t clear_sequence;
	pps_timeu assert_tu;
	pps_timeu clear_tu;
	int current_mode;
};
static_assert(sizeof(pps_info) == 36);

struct pps_fetch_args {
	int tsformat;
	pps_info pps_info_buf;
	timespec timeout;
};
static_assert(sizeof(pps_fetch_args) == 48);

enum : int {
	PPS_CAPTUREASSERT = 0x01, PPS_CAPTURECLEAR = 0x02, PPS_OFFSETASSERT = 0x10,
	PPS_OFFSETCLEAR = 0x20, PPS_TSFMT_TSPEC = 0x1000,
};
enum : int { PPS_API_VERS_1 = 1 };
enum : int { PPS_CAPTUREBOTH = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR };

enum : u_long {
	PPS_IOC_CREATE = 0x20003101, PPS_IOC_DESTROY = 0x20003102,
	PPS_IOC_SETPARAMS = 0x80203103, PPS_IOC_GETPARAMS = 0x40203104,
	PPS_IOC_GETCAP = 0x40043105, PPS_IOC_FETCH = 0xc0303106,
	PPS_IOC_KCBIND = 0x800c3107,
};
enum : int { ENOIOCTL = -3 };

struct pps_state {
	// Tagged: a variable of the clock code is also named timecounter.
	struct timehands *capth;
	u_int capgen;
	u_int capcount;
	pps_params ppsparam;
	pps_info ppsinfo;
	int kcmode;
	int ppscap;
	struct timecounter *ppstc;
	u_int ppscount[3];	// assert, clear, last counter change
};

void pps_init(pps_state *pps);
void pps_capture(pps_state *pps);
void pps_event(pps_state *pps, int event);
[[nodiscard]] int pps_ioctl(u_long cmd, void *data, pps_state *pps);

} // namespace kernel
