// Self-test of the start-up sequencer on the real image: phases run in
// order, and a registration added during the run is merged: one with an
// earlier phase runs right after the call that added it, one with a later
// phase runs in its place.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

static void
say(const char *what)
{
	if (selftest_enabled("sysinit"))
		printf("selftest: sysinit %s\n", what);
}

static struct sysinit merged_early = {SI_SUB_TUNABLES, SI_ORDER_FIRST,
    reinterpret_cast<sysinit_cfunc_t>(say), "merged-early"};
static struct sysinit merged_late = {SI_SUB_KLD, SI_ORDER_FIRST,
    reinterpret_cast<sysinit_cfunc_t>(say), "merged-late"};
static struct sysinit *merged[] = {&merged_early, &merged_late};

static void
add_more(void *)
{
	say("adder");
	if (selftest_enabled("sysinit"))
		sysinit_add(merged, merged + nitems(merged));
}

SYSINIT(st_tunables, SI_SUB_TUNABLES, SI_ORDER_MIDDLE, say, "tunables");
SYSINIT(st_adder, SI_SUB_SETTINGS, SI_ORDER_MIDDLE, add_more, nullptr);
SYSINIT(st_settings, SI_SUB_SETTINGS, SI_ORDER_ANY, say, "settings-last");
SYSINIT(st_lock, SI_SUB_LOCK, SI_ORDER_FIRST, say, "lock");
SYSINIT(st_kld_mid, SI_SUB_KLD, SI_ORDER_MIDDLE, say, "kld-middle");
SYSINIT(st_copyright, SI_SUB_COPYRIGHT, SI_ORDER_THIRD, say, "after-banners");

} // namespace kernel
