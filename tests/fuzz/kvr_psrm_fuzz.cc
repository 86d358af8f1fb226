// Fuzz target for the protocol-state layer's receive side: the input is a
// series of messages from the other engine handed to the layer the way the
// connection manager hands them, to an engine holding one primary waiting
// for its replicate acknowledgement and one replicating secondary. Each
// message is one byte of subtype, two of length (little-endian) and that
// many bytes after the 12-byte header the target builds; a handle field
// of zeroes becomes the primary's handle when the subtype byte's bit 7 is
// clear, else the secondary's. Whatever arrives, each record stays on its
// side and every input leaves no mbuf, handle or socket behind.

#include "fuzz_once.h"
#include "kvr_fuzz_world.h"

#include "netkvr/kvr_psrm.h"

using namespace kvrfuzz;

namespace {

void
noop(void *)
{
}

} // namespace

FUZZ_TARGET(boot_replication, 0, 8192)
{
	leak_check leaks;
	if (kvr_iha_init() != 0)
		fault("iha start");
	kvr_psrm_init();
	socket *pso, *sso;
	kvsock *pri = record_on_socket(&pso, KVS_PRI, KVR_IHA_ST_PRI_INIT_ACK,
	    kvr_psrm_create_socket);
	(void)callout_reset(&pri->kvs_psrm->ps_timer, 1000, noop, nullptr);
	kvsock *sec = record_on_socket(&sso, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
	    KVR_IHA_ST_SEC_INITIALIZED, kvr_psrm_create_socket);
	for (size_t at = 0; at + 3 <= size;)
		feed_one(data, size, &at, KVR_IPC_PSRM, KVR_PSRM_VERSION, 0x7f,
		    pri->kvs_entry.handle, sec->kvs_entry.handle, kvr_psrm_ipc_msg_handler);
	check_sides(pri, sec);
	release_record(pri);
	release_record(sec);
	(void)soclose(pso);
	(void)soclose(sso);
	kvr_psrm_cleanup_handler(KKCM_CLEANUP_DISABLED);
	kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
	kvr_psrm_ops = nullptr;
	leaks.check();
}
