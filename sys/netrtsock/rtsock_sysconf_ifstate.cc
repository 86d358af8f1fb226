// The system-configuration object in the ifstate queue (type 21): one record
// for the life of the system, whose six change flags say which router-wide
// setting changed. Owners of the settings raise their flag through the
// interface layer's hook; the engines' update slot reads the pending flags
// and sends only those settings.

#include "netrtsock/rtsock_sysconf_ifstate.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

rts_ifstate *sysconfig;

namespace {

struct rts_sysconf_ifstate {
	rts_ifstate ifs;
	rts_ifstate_chgflags chg;
};

int
rts_sysconf_ifstate_info(rts_ifstate *, rts_ifstate_ident *, void *)
{
	return 0;
}

void *
rts_sysconf_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_CHGFLAGS ?
	    &reinterpret_cast<rts_sysconf_ifstate *>(record)->chg : nullptr;
}

void
rts_sysconf_log(rts_ifstate *, const char *tag, char *buf, int size, int)
{
	snprintf(buf, size_t(size), "%s  SYSCONF:\n", tag);
}

// No asynchronous-message slot: routing sockets in ifstate mode are never
// sent this record, only the engines and the other routing engine.
const rts_ifstate_methods rts_sysconf_methods = {nullptr, nullptr, nullptr, nullptr,
    rts_sysconf_ifstate_info, nullptr, rts_sysconf_get_handle, rts_sysconf_log, nullptr};

} // namespace

void
rts_sysconf_ifstate_attach()
{
	auto *rec = rts_ifstate_alloc<rts_sysconf_ifstate>();
	rts_ifstate_new(&rec->ifs, IFS_TYPE_SYSCONF, &sysconfig, nullptr, 0, IFS_MODE_TAIL);
}

void
rts_sysconf_ifstate_change(uint32_t flags)
{
	if (sysconfig == nullptr)
		return;
	rts_ifstate_chg(sysconfig, nullptr, flags);
}

void
rts_sysconf_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_SYSCONF, &rts_sysconf_methods, RTS_SYSCONF_NFLAGS) != 0)
		panic("ret == 0");
	rts_sysconf_ifstate_attach();
	rts_sysconf_ifstate_change_hook = rts_sysconf_ifstate_change;
	// Every setting pending from the start: an engine that connects later
	// receives each once through the retrospective walk.
	for (int i = 0; i < RTS_SYSCONF_NFLAGS; i++)
		rts_sysconf_ifstate_change(1u << i);
}
SYSINIT(rts_sysconf_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_sysconf_ifstate_init,
    nullptr);

} // namespace kernel
