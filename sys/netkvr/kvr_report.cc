// Events of session replication towards the routing socket.

#include "netkvr/kvr_event.h"

#include "sys/malloc.h"

namespace kernel {

MALLOC_DEFINE(M_KVR, "kvr", "session replication");

kvr_rts_hooks kvr_rts;
int kkcm_clients_initialized;

// The actions land with the parts that carry them out; until then their
// requests are refused as unsupported.
kvr_action_fn kvr_action_funcs[KVR_N_ACTIONS];

kvr_event
kvr_event_blank()
{
	kvr_event e{};
	e.kvr_pri_handle = KVR_NO_HANDLE;
	e.kvr_sec_handle = KVR_NO_HANDLE;
	e.kvr_arg1 = -1;
	e.kvr_arg2 = -1;
	e.kvr_pid = ~0u;
	e.kvr_ipc_type = 255;
	e.kvr_ipc_subtype = 255;
	return e;
}

void
kvr_report(int event, kvr_event *rec)
{
	if (kvr_rts.report != nullptr)
		(void)kvr_rts.report(event, rec);
}

} // namespace kernel
