// The MFR magic-number ring (mfr_magic.h).

#include "netwan/fr/mfr_magic.h"

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Makes magic numbers in a ring whose live entries run from mn_first_idx to mn_last_idx, the
// latter holding the current number. mfr_bl_get_mn starts the ring on first use; a live number
// seen by mfrlip_check_same_magic leads to a new one, and the aging handler frees old entries from
// the front and rearms itself.
mfr_mn_entry mn_table[MFR_MN_ENTRIES];
uint32_t mn_first_idx, mn_last_idx = MFR_MN_ENTRIES - 1;
bool mfr_mn_init;

callout_handle mn_handle;

namespace {

void
precise_clock(uint32_t *s, uint32_t *u)
{
	timeval tv;
	microtime(&tv);
	*s = uint32_t(tv.tv_sec);
	*u = uint32_t(tv.tv_usec);
}

uint32_t
tick_seconds()
{
	return uint32_t(time_second);
}

void
aging_callout(void *)
{
	mfr_bl_mn_aging_handler();
}

// One aging callout at a time: a run armed while another waits takes
// its place.
void
arm_aging(uint32_t seconds)
{
	untimeout(aging_callout, nullptr, mn_handle);
	mn_handle = timeout(aging_callout, nullptr, int(seconds) * hz);
}

} // namespace

mfr_mn_hooks mfr_mn = {
    precise_clock, tick_seconds, arm_aging, [](uint32_t) {}, [] { return false; },
    [](uint32_t *, uint32_t *) { return false; },
};

void
mfr_bl_mn_reset()
{
	memset(mn_table, 0, sizeof(mn_table));
	mn_first_idx = 0;
	mn_last_idx = MFR_MN_ENTRIES - 1;
	mfr_mn_init = false;
}

void
mfr_bl_mn_init()
{
	if (mfr_mn_init)
		return;
	for (auto &e : mn_table)
		e.in_use = 0;
	mfr_mn.arm(MFR_MN_AGE);
	(void)mfr_bl_gen_new_mn();
	// Set after the first number is made: at boot next is (4095 + 1) % 4096 = 0, equal to
	// mn_first_idx, and with the flag already set the empty ring would count as full.
	mfr_mn_init = true;
}

uint32_t
mfr_bl_gen_new_mn()
{
	const uint32_t next = (mn_last_idx + 1) % MFR_MN_ENTRIES;
	if (next == mn_first_idx && mfr_mn_init) {
		kern_log(LOG_DEBUG, "%s: Bad news, magic num table full.\n", "mfr_bl_gen_new_mn");
		return mn_table[mn_last_idx].magic;
	}
	mn_last_idx = next;
	uint32_t s, u;
	mfr_mn.precise(&s, &u);
	// With s + u = 5 and next = 3 this gives 20483, and 20483 % 4096 finds entry 3 again; wrapping
	// at 32 bits keeps those low bits.
	const uint32_t magic = (s + u) * MFR_MN_ENTRIES + next;
	mn_table[next] = {1, s, magic};
	return magic;
}

int
mfrlip_check_same_magic(uint32_t magic)
{
	const mfr_mn_entry &e = mn_table[magic % MFR_MN_ENTRIES];
	if (!e.in_use || e.magic != magic)
		return 0;
	mfr_mn.changed(mfr_bl_gen_new_mn());
	return 1;
}

void
mfr_bl_mn_aging_handler()
{
	const uint32_t now = mfr_mn.seconds();
	// Stopping at mn_last_idx keeps the current number live however old it is.
	while (mn_first_idx != mn_last_idx && mn_table[mn_first_idx].created + MFR_MN_AGE <= now) {
		mn_table[mn_first_idx].in_use = 0;
		mn_first_idx = (mn_first_idx + 1) % MFR_MN_ENTRIES;
	}
	// The ring fills in 4096 numbers unless it keeps being aged.
	mfr_mn.arm(MFR_MN_AGE);
}

uint32_t
mfr_bl_get_mn()
{
	mfr_bl_mn_init();
	if (mfr_mn.standby()) {
		uint32_t idx = 0, magic = 0;
		if (!mfr_mn.replica(&idx, &magic)) {
			idx = 0;
			magic = 0;
		}
		mn_last_idx = idx % MFR_MN_ENTRIES;
		mn_table[mn_last_idx] = {1, mfr_mn.seconds(), magic};
	}
	return mn_table[mn_last_idx].magic;
}

} // namespace kernel
