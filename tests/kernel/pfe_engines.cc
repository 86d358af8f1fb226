/*
 * Tells which engines in pfe_listeners are up and whether they have taken their queued
 * interface-state records. Each test builds on the one before and reads the peers afresh.
 */
#include "pfe_engines.h"

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"

namespace kernel {

bool
pfe_engine_connected(const pfe_peer *p)
{
	return p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr;
}

bool
pfe_engine_online(const pfe_peer *p)
{
	return pfe_engine_connected(p) && p->pfe_ifs_client != nullptr;
}

int
pfe_engines_count(bool (*up)(const pfe_peer *))
{
	int n = 0;
	for (pfe_peer *p : pfe_listeners)
		n += up(p);
	return n;
}

bool
pfe_engine_up()
{
	return pfe_engines_count(pfe_engine_online) > 0;
}

bool
pfe_engines_caught_up()
{
	// Engines that are not online are skipped, so with none online the answer is true.
	for (pfe_peer *p : pfe_listeners)
		if (pfe_engine_online(p) && rts_ifstate_get_next(p->pfe_ifs_client) != nullptr)
			return false;
	return true;
}

bool
pfe_wait_caught_up(void *chan, const char *wmesg)
{
	for (int i = 0; i < 1200 && !pfe_engines_caught_up(); i++)
		(void)tsleep(chan, PWAIT, wmesg, hz / 10);
	// Checked again, since the loop also ends on its 1200th sleep.
	return pfe_engines_caught_up();
}

} // namespace kernel
