// Replicated-socket records.

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_psrm.h"
#include "netkvr/kvr_sock.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socket_giant.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const kvr_layer_ops *kvr_sdrl_ops, *kvr_psrm_ops, *kvr_prl_ops;

kvsock *
kvsock_create(socket *so, uint16_t flags)
{
	auto *k = static_cast<kvsock *>(malloc(sizeof(kvsock), M_KVR, M_WAITOK | M_ZERO));
	k->kvs_peer_handle = kvr_handle_unknown_glob;
	k->kvs_sv.kvr_flags = flags;
	k->kvs_sv.kvr_iha_state = (flags & (KVS_SEC | KVS_SEC_REPL)) ? 4 : 0;
	k->kvs_so = so;
	kvr_callout_init(&k->kvs_sdrl_timer);
	kvr_callout_init(&k->kvs_init_timer);
	mtx_init(&k->kvs_held.sb_mtx, "sr_repl", nullptr, MTX_DEF | MTX_DUPOK);
	k->kvs_held.sb_hiwat = KVR_HELD_MAX;
	// Room for the mbufs of small records too: a record of a few bytes
	// still takes a whole mbuf or two.
	k->kvs_held.sb_mbmax = 8 * KVR_HELD_MAX;
	return k;
}

void
kvr_callout_init(callout *c)
{
	callout_init(c, debug_mpsafenet ? CALLOUT_MPSAFE : 0);
}

void
kvsock_destroy(kvsock *k)
{
	// Socket tear-down calls this with the socket's locks held: stop,
	// never drain.
	(void)callout_stop(&k->kvs_init_timer);
	(void)callout_stop(&k->kvs_sdrl_timer);
	kvr_prl_cleanup_socket(k);
	kvr_psrm_cleanup_socket(k);
	if (k->kvs_held.sb_mb != nullptr)
		panic("%s: Tried to destroy socket extn. with non-null sockbuf", "srdestroy");
	mtx_destroy(&k->kvs_held.sb_mtx);
	free(k, M_KVR);
}

int
kvsock_type(const kvsock *k)
{
	return k->kvs_so != nullptr ? k->kvs_so->so_type : -1;
}

int
kvsock_family(const kvsock *k)
{
	return k->kvs_so != nullptr && k->kvs_so->so_proto != nullptr ?
	    k->kvs_so->so_proto->pr_domain->dom_family : -1;
}

int
kvsock_layer_check(const kvsock *k, bool ready, const char *layer, const char *fn)
{
	if (!ready) {
		kvr_log(LOG_ERR, "%s(): %s not done initializing\n", fn, layer);
		return ENXIO;
	}
	if (k->kvs_so == nullptr || k->kvs_so->so_kvr != &k->kvs_sv) {
		kvr_log(LOG_ERR, "%s(): socket not enabled for replication\n", fn);
		return EINVAL;
	}
	return 0;
}

void *
kvsock_layer_alloc(size_t size, const char *layer, const char *fn)
{
	void *p = malloc(size, M_KVR, M_NOWAIT | M_ZERO);
	if (p == nullptr)
		kvr_log(LOG_ERR, "%s(): could not allocate memory for %s state\n", fn, layer);
	return p;
}

} // namespace kernel
