// Fuzz target for what a SCSI unit answers as the answers land: the bus
// scan's probe (inquiry data, the serial-number page, the control mode
// page, test unit ready), the disk driver's capacity probe and the
// capacity read at open. A stand-in SIM answers every command from the
// input: a control byte picks good (with up to the input's length byte of
// data), check condition (with 18 bytes of sense), or another status
// byte; an input that has run out answers good, without data. Every scan
// must end (a unit that never becomes ready is polled for a minute per
// command, so ten minutes of kernel time are allowed), a disk that opens
// must report a usable sector size and a medium of at least one sector,
// and the bus must go away with its disk, giving back every block and zone
// item it took (kernel memory is counted after each input). A watchdog on the kernel's clock
// bounds each whole input: a thread left asleep for good while some timer
// keeps the clock going would otherwise spin the process without end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../host/cam/stand_in_sim.h"
#include "../host/malloc/kmem_census.h"
#include "cam/cam_xpt_internal.h"
#include "geom/geom_disk.h"
#include "sys/callout.h"
#include "sys/disk.h"

using namespace camtest;
using namespace kmemtest;

namespace {

struct input {
	const uint8_t *p = nullptr;
	size_t n = 0;
	uint8_t next()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
};

input in;

scsi_reply
answer(const uint8_t *, uint8_t *data, uint32_t len)
{
	scsi_reply r;
	if (in.n == 0)
		return r;
	uint8_t c = in.next();
	switch (c & 3) {
	case 0:
	case 1: {
		uint32_t want = in.next();
		if ((c & 4) != 0)
			want = want << 8 | in.next();
		uint32_t n = want < len ? want : len;
		for (uint32_t i = 0; i < n; i++)
			data[i] = in.next();
		r.transferred = n;
		return r;
	}
	case 2:
		r.status = 0x02;
		for (uint8_t &b : r.sense)
			b = in.next();
		return r;
	default:
		r.status = uint8_t(in.next() & 0xfe);
		return r;
	}
}

disk *
da0()
{
	for (g_geom *gp = g_disk_class.geom.first(); gp != nullptr; gp = g_disk_class.geom.next(gp))
		if (std::strcmp(gp->name, "da0") == 0)
			return static_cast<disk *>(gp->softc);
	return nullptr;
}

// Longer than the scan, the timers' wait and the open's retries together.
constexpr int watchdog_seconds = 20 * 60;

void
watchdog_fired(void *)
{
	fprintf(stderr, "the input ran past %d seconds of kernel time\n%s", watchdog_seconds,
	    host_console_text());
	abort();
}

} // namespace

namespace {

// Kernel memory between inputs. A record made once for good (the devstat
// device, its first page of records) raises a count once; a leak raises it
// again with every input that takes its path. So each count may pass its
// highest earlier value a few times, never more. Counted every so many
// inputs: a count costs more than an input.
constexpr int growths_allowed = 3;
constexpr int inputs_per_count = 256;
int inputs;
kmem_census *highest;
kmem_census *first;
std::map<std::string, int> growths;

void
check_memory_given_back()
{
	if (inputs++ % inputs_per_count != 0)
		return;
	kmem_census now = take_kmem_census();
	if (highest == nullptr) {
		highest = new kmem_census(now);
		first = new kmem_census(now);
		return;
	}
	for (const auto &[name, use] : now) {
		kmem_use &top = (*highest)[name];
		if (use.blocks <= top.blocks && use.bytes <= top.bytes)
			continue;
		top = use;
		if (++growths[name] > growths_allowed) {
			fprintf(stderr, "kernel memory not given back (%s):\n%s", name.c_str(),
			    kmem_census_diff(*first, now).c_str());
			abort();
		}
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool registered;
	if (!registered) {
		registered = true;
		register_every_malloc_type();
	}
	da_host_boot();
	// The bus settles for the least time a system may set: what the unit
	// answers does not depend on it.
	scsi_delay = 100;
	in = {data, size};
	static callout watchdog;
	callout_init(&watchdog, CALLOUT_MPSAFE);
	callout_reset(&watchdog, watchdog_seconds * hz, watchdog_fired, nullptr);
	const int idle_timers = callout_pending_count();
	stand_in_sim *s = stand_in_attach(0);
	s->script = answer;
	if (!stand_in_scan(s, 600)) {
		fprintf(stderr, "the scan did not end\n%s", host_console_text());
		abort();
	}
	// The disk's own probe and its retries run on timers: wait until only
	// the timers of an idle system are left (a minute of kernel time at
	// most), then run what the last one woke.
	for (int t = 0; t < 60 * hz; t++) {
		static bool never;
		tsleep(&never, PWAIT, "camwt", 1);
		if (callout_pending_count() <= idle_timers)
			break;
	}
	host_run_threads();
	g_run_events();
	if (disk *dp = da0()) {
		mtx_lock(&Giant);
		if (dp->d_open(dp) == 0) {
			if (dp->d_sectorsize == 0 || (dp->d_sectorsize & (dp->d_sectorsize - 1)) != 0 ||
			    dp->d_mediasize < kernel::off_t(dp->d_sectorsize))
				abort();
			(void)dp->d_close(dp);
		}
		mtx_unlock(&Giant);
	}
	stand_in_detach(s);
	g_run_events();
	if (da0() != nullptr)
		abort();
	callout_stop(&watchdog);
	host_console_clear();
	check_memory_given_back();
	return 0;
}
