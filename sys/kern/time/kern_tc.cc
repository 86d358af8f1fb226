// Timecounters, the timehands ring and the shared time page.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "machine/atomic.h"

namespace kernel {

namespace {

// What read takes from the current timehands, taken again when a windup
// rewrote them meanwhile (generation 0 while it does, another after).
template <typename Read>
void
th_read(Read read)
{
	struct timehands *th;
	u_int gen;
	do {
		// The pointer is fetched anew on each pass, so a retry moves on to newer timehands. The
		// callback may run several times and must therefore overwrite its result and not
		// accumulate into it.
		th = timehands;
		gen = th->th_generation;
		read(th);
	} while (gen == 0 || gen != th->th_generation);
}

u_int
dummy_get_timecount(struct timecounter *)
{
	static u_int now;
	// Each read counts as one tick of a 1 MHz counter, so until real hardware is selected time
	// moves on by reads, not by elapsed time.
	return ++now;
}

struct timecounter dummy_timecounter = {
	dummy_get_timecount, nullptr, 0xffffffffu, 1000000, "dummy", -1000000, nullptr, nullptr, {},
};

// Ten timehands in a ring, th0 to th9 and back to th0. The current one stays intact while
// tc_windup prepares the next, which gives a reader nine more windups before its slot is reused.
extern struct timehands th0;
struct timehands th9 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th0};
struct timehands th8 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th9};
struct timehands th7 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th8};
struct timehands th6 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th7};
struct timehands th5 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th6};
struct timehands th4 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th5};
struct timehands th3 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th4};
struct timehands th2 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th3};
struct timehands th1 = {nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, &th2};
// The starting timehands: the scale is 2^64 / 1000000 for the dummy counter, uptime begins at 1 s,
// and the generation is nonzero so that readers accept it.
struct timehands th0 = {&dummy_timecounter, 0, 18446744073709ull, 0, {1, 0}, {0, 0}, {0, 0},
    1, &th1};

// Call counts, exported through sysctl below. The calls nest: one nanotime also counts as a
// bintime and a binuptime.
u_int nbinuptime, nnanouptime, nmicrouptime, nbintime, nnanotime, nmicrotime;
u_int ngetbinuptime, ngetnanouptime, ngetmicrouptime, ngetbintime, ngetnanotime,
    ngetmicrotime, nsetclock;

u_int
tc_delta(struct timehands *th)
{
	struct timecounter *tc = th->th_counter;
	// Unsigned subtraction under the mask survives one wrap of the counter: on a 16-bit counter,
	// 0x0010 after 0xfff0 gives 0x20. A second wrap before the next windup would go unnoticed,
	// hence the rate check in tc_init.
	return (tc->tc_get_timecount(tc) - th->th_offset_count) & tc->tc_counter_mask;
}

} // namespace

// The counter wanted. Readers go by th_counter in the timehands, so a change here takes effect at
// the next windup.
struct timecounter *timecounter = &dummy_timecounter;
struct timecounter *timecounters = &dummy_timecounter;
struct timehands *volatile timehands = &th0;
int tc_tick;
int timestepwarnings;
u_int tc_refresh_collisions;
uint8_t *kushmem;
// Wall time minus uptime. Setting the clock and leap seconds change this value and leave uptime
// alone.
struct bintime boottimebin;
timeval boottime;
int32_t time_second = 1;
int32_t time_uptime = 1;
// Kept by settimeofday once it exists.
int tz_minuteswest;
int tz_dsttime;

void
binuptime(struct bintime *bt)
{
	nbinuptime++;
	th_read([&](struct timehands *th) {
		*bt = th->th_offset;
		// The scale is about 2^64 / frequency, so the product is a binary fraction of a second and
		// fits 64 bits while less than a second has passed since the windup.
		bintime_addx(bt, th->th_scale * tc_delta(th));
	});
}

void
nanouptime(timespec *ts)
{
	nnanouptime++;
	struct bintime bt;
	binuptime(&bt);
	bintime2timespec(&bt, ts);
}

void
microuptime(timeval *tv)
{
	nmicrouptime++;
	struct bintime bt;
	binuptime(&bt);
	bintime2timeval(&bt, tv);
}

void
bintime(struct bintime *bt)
{
	nbintime++;
	binuptime(bt);
	bintime_add(bt, &boottimebin);
}

void
nanotime(timespec *ts)
{
	nnanotime++;
	struct bintime bt;
	bintime(&bt);
	bintime2timespec(&bt, ts);
}

void
microtime(timeval *tv)
{
	nmicrotime++;
	struct bintime bt;
	bintime(&bt);
	bintime2timeval(&bt, tv);
}

void
getbinuptime(struct bintime *bt)
{
	ngetbinuptime++;
	// No counter is read: the result is the uptime at the last windup, cheaper than binuptime but
	// up to one windup interval old. The other get functions share this trade.
	th_read([&](struct timehands *th) { *bt = th->th_offset; });
}

void
getnanouptime(timespec *ts)
{
	ngetnanouptime++;
	struct bintime bt;
	getbinuptime(&bt);
	bintime2timespec(&bt, ts);
}

void
getmicrouptime(timeval *tv)
{
	ngetmicrouptime++;
	struct bintime bt;
	getbinuptime(&bt);
	bintime2timeval(&bt, tv);
}

void
getbintime(struct bintime *bt)
{
	ngetbintime++;
	getbinuptime(bt);
	bintime_add(bt, &boottimebin);
}

void
getnanotime(timespec *ts)
{
	ngetnanotime++;
	// Wall time as computed by the last windup, boot time already included.
	th_read([&](struct timehands *th) { *ts = th->th_nanotime; });
}

void
getmicrotime(timeval *tv)
{
	ngetmicrotime++;
	th_read([&](struct timehands *th) { *tv = th->th_microtime; });
}

void
tc_init(struct timecounter *tc)
{
	// How often the counter wraps each second, plus a tenth as margin. A 16-bit counter at 1193182
	// Hz gives 1193182 / 65535 = 18, then 19, so hz must be at least 19.
	uint64_t u = tc->tc_frequency / tc->tc_counter_mask;
	u = u * 11 / 10;
	if (u > uint64_t(hz) && tc->tc_quality >= 0) {
		// A counter that could wrap unseen between ticks gets a negative quality: it stays on the
		// list and can be chosen by name through sysctl, but is not selected here.
		tc->tc_quality = -2000;
		if (bootverbose) {
			printf("Timecounter \"%s\" frequency %ju Hz", tc->tc_name,
			    uintmax_t(tc->tc_frequency));
			printf(" -- Insufficient hz, needs at least %u\n", u_int(u));
		}
	} else if (tc->tc_quality >= 0 || bootverbose) {
		printf("Timecounter \"%s\" frequency %ju Hz quality %d\n", tc->tc_name,
		    uintmax_t(tc->tc_frequency), tc->tc_quality);
	}
	tc->tc_next = timecounters;
	timecounters = tc;
	if (tc->tc_quality < 0)
		return;
	if (tc->tc_quality < timecounter->tc_quality)
		return;
	// On equal quality the higher frequency wins, and a full tie goes to the newcomer.
	if (tc->tc_quality == timecounter->tc_quality &&
	    tc->tc_frequency < timecounter->tc_frequency)
		return;
	(void)tc->tc_get_timecount(tc);
	(void)tc->tc_get_timecount(tc);
	timecounter = tc;
	strlcpy(tc->tc_name_copy, tc->tc_name, sizeof(tc->tc_name_copy));
}

uint64_t
tc_getfrequency()
{
	return timehands->th_counter->tc_frequency;
}

void
tc_setclock(const timespec *ts)
{
	nsetclock++;
	struct bintime bt, bt2;
	binuptime(&bt2);
	timespec2bintime(ts, &bt);
	// The new boot time is the requested time minus the uptime: setting the clock to 1000 s at an
	// uptime of 100 s gives 900.
	bintime_sub(&bt, &bt2);
	bintime_add(&bt2, &boottimebin);	// the old wall clock
	boottimebin = bt;
	bintime2timeval(&bt, &boottime);
	tc_refresh_shared_times(nullptr, &boottime, nullptr);
	// Recomputes the wall times stored in the timehands, so that getnanotime and getmicrotime see
	// the step at once and not at the next tick.
	tc_windup();
	if (timestepwarnings) {
		timespec from, to;
		bintime2timespec(&bt2, &from);
		nanotime(&to);
		kern_log(LOG_INFO, "Time stepped from %jd.%09ld to %jd.%09ld\n",
		    intmax_t(from.tv_sec), long(from.tv_nsec), intmax_t(to.tv_sec),
		    long(to.tv_nsec));
	}
}

void
tc_windup()
{
	struct timehands *th = timehands->th_next;
	struct timehands *tho = timehands;
	// The slot's old generation is kept so that its count can go on from there; 0 marks the slot
	// as being rewritten before any field changes.
	u_int ogen = th->th_generation;
	th->th_generation = 0;
	th->th_counter = tho->th_counter;
	th->th_adjustment = tho->th_adjustment;
	th->th_scale = tho->th_scale;
	th->th_offset_count = tho->th_offset_count;
	th->th_offset = tho->th_offset;
	th->th_microtime = tho->th_microtime;
	th->th_nanotime = tho->th_nanotime;

	// Both counters are read close together, so that if the counter is being switched, the old one
	// accounts for time up to this point and the new one from here on.
	u_int delta = tc_delta(th);
	u_int ncount = 0;
	if (th->th_counter != timecounter)
		ncount = timecounter->tc_get_timecount(timecounter);
	th->th_offset_count += delta;
	th->th_offset_count &= th->th_counter->tc_counter_mask;
	bintime_addx(&th->th_offset, th->th_scale * delta);
	if (tho->th_counter->tc_poll_pps != nullptr)
		tho->th_counter->tc_poll_pps(tho->th_counter);

	struct bintime bt = th->th_offset;
	bintime_add(&bt, &boottimebin);
	// Whole seconds crossed since the last windup, each needing an NTP update. After a large
	// forward step two updates stand in for thousands; after a backward step there are none.
	int i = bt.sec - tho->th_microtime.tv_sec;
	if (i > 200)
		i = 2;
	bool boot_changed = false;
	for (; i > 0; i--) {
		int32_t t = bt.sec;
		ntp_update_second(&th->th_adjustment, &bt.sec);
		// A leap second was applied: the difference goes into the boot time, so the wall clock
		// shifts while uptime runs on evenly.
		if (bt.sec != t) {
			boottimebin.sec += bt.sec - t;
			boot_changed = true;
		}
	}
	if (boot_changed)
		bintime2timeval(&boottimebin, &boottime);
	bintime2timeval(&bt, &th->th_microtime);
	bintime2timespec(&bt, &th->th_nanotime);

	bool tc_changed = false;
	if (th->th_counter != timecounter) {
		th->th_counter = timecounter;
		th->th_offset_count = ncount;
		tc_changed = true;
	}
	// 2199/1024 approximates 2^32/10^9.
	uint64_t scale = uint64_t(1) << 63;
	// The sum is kept at half scale, with 2^63 for one second, because 2^64 does not fit; the
	// doubling after the division restores it. Dividing the adjustment by 1024 first keeps the
	// product in range: a 5000 us/s slew is about 2.1 * 10^16, which times 2199 would overflow.
	scale += uint64_t((th->th_adjustment / 1024) * 2199);
	scale /= th->th_counter->tc_frequency;
	th->th_scale = scale * 2;

	// Generation 0 is reserved for a rewrite in progress, so a wrapping count skips it.
	if (++ogen == 0)
		ogen = 1;
	// The slot becomes valid before timehands points to it; in the other order readers would spin
	// on generation 0.
	th->th_generation = ogen;
	time_second = th->th_microtime.tv_sec;
	time_uptime = th->th_offset.sec;
	timehands = th;
	tc_refresh_shared_times(tc_changed ? timecounter : nullptr,
	    boot_changed ? &boottime : nullptr, th);
}

void
tc_ticktock()
{
	static int count;
	// At high hz several ticks share one windup, tc_tick of them.
	if (++count < tc_tick)
		return;
	count = 0;
	tc_windup();
}

void
inittimecounter(void *)
{
	// Aims at about one windup per millisecond: hz 2000 gives 2500 / 1000 = 2 ticks, while 1000 or
	// less gives 1. The period for hz 100 is 10000 us, printed as 10.000 msec.
	tc_tick = hz > 1000 ? (hz + 500) / 1000 : 1;
	u_int p = u_int(tc_tick * 1000000 / hz);
	printf("Timecounters tick every %d.%03u msec\n", p / 1000, p % 1000);
	(void)timecounter->tc_get_timecount(timecounter);
	(void)timecounter->tc_get_timecount(timecounter);
}
SYSINIT(timecounter, SI_SUB_CLOCKS, SI_ORDER_SECOND, inittimecounter, nullptr);

void
tc_refresh_shared_times(struct timecounter *tc, const timeval *bt, struct timehands *th)
{
	// Nothing is published until tc_shared_page_init has set the page. A null argument leaves that
	// record on the page as it is.
	if (kushmem == nullptr)
		return;
	auto *genp = reinterpret_cast<volatile u_int *>(kushmem + KUSHMEM_GEN_OFF);
	u_int ogen;
	// Take the page: generation 0 tells readers and other writers an
	// update runs; a writer that finds it taken skips this update.
	do {
		ogen = *genp;
		if (ogen == 0) {
			tc_refresh_collisions++;
			return;
		}
	} while (!atomic_cmpset_int(genp, ogen, 0));
	// The page is readable by every process: the records go out with
	// their kernel references written as 0.
	if (tc != nullptr) {
		struct timecounter c = *tc;
		c.tc_get_timecount = nullptr;
		c.tc_poll_pps = nullptr;
		c.tc_name = nullptr;
		c.tc_priv = nullptr;
		c.tc_next = nullptr;
		// The pointers are cleared in a local copy first, so they are never on the page, even
		// briefly.
		bcopy(&c, kushmem + KUSHMEM_TC_OFF, sizeof(c));
	}
	if (bt != nullptr)
		bcopy(bt, kushmem + KUSHMEM_BOOTTIME_OFF, sizeof(*bt));
	if (th != nullptr) {
		struct timehands h;
		bcopy(th, &h, sizeof(h));
		h.th_counter = nullptr;
		h.th_next = nullptr;
		bcopy(&h, kushmem + KUSHMEM_TH_OFF, sizeof(h));
	}
	if (++ogen == 0)
		ogen = 1;
	// The release store makes the records visible before the new generation, so a reader that sees
	// the same nonzero value before and after its copy has a consistent one.
	atomic_store_rel_int(genp, ogen);
}

void
tc_shared_page_init(uint8_t *page)
{
	bzero(page, KUSHMEM_SIZE);
	uint16_t magic = KUSHMEM_MAGIC;
	bcopy(&magic, page + KUSHMEM_MAGIC_OFF, sizeof(magic));
	page[KUSHMEM_VERSION_OFF] = KUSHMEM_VERSION;
	// The generation must be nonzero before the first refresh, which would otherwise take the page
	// for busy and skip the update. The header is complete before kushmem lets writers in.
	u_int gen = 1;
	bcopy(&gen, page + KUSHMEM_GEN_OFF, sizeof(gen));
	kushmem = page;
	tc_refresh_shared_times(timecounter, &boottime, timehands);
}

namespace {

int
sysctl_kern_boottime(sysctl_oid *, void *, int, sysctl_req *req)
{
	critical_enter();
	// Copied to the stack so that SYSCTL_OUT, which may fault on the user's buffer, runs outside
	// the critical section.
	timeval bt = boottime;
	critical_exit();
	return SYSCTL_OUT(req, &bt, sizeof(bt));
}

int
sysctl_kern_timecounter_hardware(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	char newname[32];
	strlcpy(newname, timecounter->tc_name, sizeof(newname));
	int error = sysctl_handle_string(oidp, newname, sizeof(newname), req);
	// A plain read, or writing the current name again, ends here with no change.
	if (error || req->newptr == nullptr || strcmp(newname, timecounter->tc_name) == 0)
		return error;
	for (struct timecounter *tc = timecounters; tc != nullptr; tc = tc->tc_next) {
		if (strcmp(newname, tc->tc_name) != 0)
			continue;
		(void)tc->tc_get_timecount(tc);
		(void)tc->tc_get_timecount(tc);
		// Unlike tc_init, quality is not compared: an administrator may pick any registered
		// counter, and the next windup switches to it.
		timecounter = tc;
		return 0;
	}
	return EINVAL;
}

int
sysctl_kern_timecounter_choice(sysctl_oid *, void *, int, sysctl_req *req)
{
	char buf[256];
	size_t len = 0;
	const char *sep = "";
	buf[0] = '\0';
	// The list runs from the newest registration to the oldest, so the dummy comes last, as
	// "dummy(-1000000)".
	for (struct timecounter *tc = timecounters; tc != nullptr; tc = tc->tc_next) {
		int n = snprintf(buf + len, sizeof(buf) - len, "%s%s(%d)", sep, tc->tc_name,
		    tc->tc_quality);
		if (n < 0 || size_t(n) >= sizeof(buf) - len)
			break;
		len += size_t(n);
		sep = " ";
	}
	return SYSCTL_OUT(req, buf, len + 1);
}

} // namespace

SYSCTL_PROC(_kern, OID_AUTO, boottime, CTLTYPE_STRUCT | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_boottime, "S,timeval", "System boottime");
SYSCTL_NODE(_kern, OID_AUTO, timecounter, CTLFLAG_RW, nullptr, "");
SYSCTL_PROC(_kern_timecounter, OID_AUTO, hardware, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_timecounter_hardware, "A", "Timecounter hardware selected");
SYSCTL_PROC(_kern_timecounter, OID_AUTO, choice, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_timecounter_choice, "A", "Timecounter hardware detected");
SYSCTL_INT(_kern_timecounter, OID_AUTO, tick, CTLFLAG_RD, &tc_tick, 0,
    "Approximate number of hardclocks per windup");
SYSCTL_INT(_kern_timecounter, OID_AUTO, stepwarnings, CTLFLAG_RW, &timestepwarnings, 0, "");
SYSCTL_UINT(_kern_timecounter, OID_AUTO, tc_refresh_collisions, CTLFLAG_RD,
    &tc_refresh_collisions, 0, "");
#define TC_STATS(name) SYSCTL_UINT(_kern_timecounter, OID_AUTO, name, CTLFLAG_RD, &name, 0, "")
TC_STATS(nbinuptime);
TC_STATS(nnanouptime);
TC_STATS(nmicrouptime);
TC_STATS(nbintime);
TC_STATS(nnanotime);
TC_STATS(nmicrotime);
TC_STATS(ngetbinuptime);
TC_STATS(ngetnanouptime);
TC_STATS(ngetmicrouptime);
TC_STATS(ngetbintime);
TC_STATS(ngetnanotime);
TC_STATS(ngetmicrotime);
TC_STATS(nsetclock);
#undef TC_STATS

} // namespace kernel
