// Fuzz target for what a SCSI unit answers as the answers land: the bus
// scan's probe (inquiry data, the serial-number page, the control mode
// page, test unit ready), the disk driver's capacity probe and the
// capacity read at open. A stand-in SIM answers every command from the
// input (byte_script: good with data, check condition with sense, or
// another status byte). Every scan must end (a unit that never becomes
// ready is polled for a minute per command, so ten minutes of kernel time
// are allowed), a disk that opens
// must report a usable sector size and a medium of at least one sector,
// and the bus must go away with its disk, giving back every block and zone
// item it took (kernel memory is counted after each input). A watchdog on
// the kernel's clock bounds each whole input: a thread left asleep for
// good while some timer keeps the clock going would otherwise spin the
// process without end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../host/cam/stand_in_sim.h"
#include "../host/malloc/kmem_census.h"
#include "kernel_watchdog.h"
#include "cam/cam_xpt_internal.h"
#include "geom/geom_disk.h"
#include "sys/callout.h"
#include "sys/disk.h"
#include "sys/kenv.h"
#include "sys/resource_hints.h"

using namespace camtest;
using namespace kmemtest;

namespace {

byte_script in;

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
		// Slab headers and buckets grow with what other zones cache.
		if (use.internal)
			continue;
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
		// No device hints: the board's compiled-in list wires no bus and
		// no disk, and walking it for each bus attached and each unit
		// numbered took a third of an input's time.
		hintmode = 0;
		kern_envp = static_env;
	}
	da_host_boot();
	// The bus settles for the least time a system may set: what the unit
	// answers does not depend on it.
	scsi_delay = 100;
	in = {data, size};
	fuzzwatch::watchdog_arm(watchdog_seconds);
	const int idle_timers = callout_pending_count();
	stand_in_sim *s = stand_in_attach(0);
	s->script = [](const uint8_t *, uint8_t *data, uint32_t len) {
		return in.answer(data, len);
	};
	if (!stand_in_scan(s, 600)) {
		fprintf(stderr, "the scan did not end\n%s", host_console_text());
		abort();
	}
	settle_after_scan(idle_timers);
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
	fuzzwatch::watchdog_disarm();
	host_console_clear();
	check_memory_given_back();
	return 0;
}
