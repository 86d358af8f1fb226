// Boot-time entropy of the PC: the time-stamp counter and the real-time
// clock, which differ from one boot to the next, and the VIA generator
// when the processor has one. Harvesting them makes the RC4 generator
// stir again, so its stream is no longer the same on every boot.

#include "sys/kernel.h"
#include "sys/libkern.h"
#include "dev/random/randomdev.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

namespace {

constexpr u_int CPUID_TSC = 0x10;
// Seconds, minutes, hours, day of week, day, month, year; century.
constexpr int rtc_time_registers[] = {0x00, 0x02, 0x04, 0x06, 0x07, 0x08, 0x09, 0x32};

void
random_machdep_seed(void *)
{
	if (random_nehemiah_probe())
		random_set_hardware(&random_nehemiah);
	uint8_t rtc[sizeof(rtc_time_registers) / sizeof(rtc_time_registers[0])];
	for (size_t i = 0; i < sizeof(rtc); i++)
		rtc[i] = uint8_t(rtcin(rtc_time_registers[i]));
	random_harvest(rtc, sizeof(rtc), 2, 0, 0);
	if (cpu_feature & CPUID_TSC) {
		uint64_t tsc = rdtsc();
		random_harvest(&tsc, sizeof(tsc), 2, 0, 0);
	}
}

} // namespace

SYSINIT(random_machdep, SI_SUB_CPU, SI_ORDER_ANY, random_machdep_seed, nullptr);

} // namespace kernel
