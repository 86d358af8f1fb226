// The key engine's once-a-second aging, armed at start. It runs under
// Giant, as the PF_KEY requests do.

#include "netkey/key_handlers.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/time.h"

namespace kernel {

static callout key_timer;

static void
key_timehandler(void *)
{
	keydb::key_timehandler(uint64_t(time_uptime));
	(void)callout_reset(&key_timer, hz, key_timehandler, nullptr);
}

static void
key_timer_start(void *)
{
	keydb::key_init(uint64_t(time_uptime));
	callout_init(&key_timer, 0);
	(void)callout_reset(&key_timer, hz, key_timehandler, nullptr);
}
SYSINIT(key_timer, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, key_timer_start, nullptr);

} // namespace kernel
