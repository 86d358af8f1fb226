// Fuzz target for the protocol-state layer's receive side: the input is a
// series of messages from the other engine handed to the layer the way the
// connection manager hands them, to an engine holding one primary waiting
// for its replicate acknowledgement and one replicating secondary. Each
// message is one byte of subtype, two of length (little-endian) and that
// many bytes after the 12-byte header the target builds; a handle field
// of zeroes becomes the primary's handle when the subtype byte's bit 7 is
// clear, else the secondary's. Whatever arrives, each record stays on its
// side and every input leaves no mbuf, handle or socket behind.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_psrm.h"
#include "netkvr/kvr_stats.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_SECA);
MALLOC_DECLARE(M_ACCF);
extern domain localdomain;
}

namespace {

[[noreturn]] void
fault(const char *what)
{
	__builtin_printf("kvr psrm fuzz: %s\n", what);
	std::abort();
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	ucred *cr = crget();
	cr->cr_ngroups = 1;
	cr->cr_uidinfo = uifind(0);
	cr->cr_ruidinfo = uifind(0);
	thread0.td_ucred = cr;
	for (malloc_type *t : {M_SONAME, M_SECA, M_ACCF, M_KVR})
		malloc_init(t);
	domaininit(nullptr);
	net_add_domain(&localdomain);
	kvr_kkcm_queues_init();
}

void
noop(void *)
{
}

constexpr kvr_handle PEER = 0x0100000900000003ull;

kvsock *
make(socket **so, uint16_t flags, uint8_t state)
{
	if (socreate(AF_LOCAL, so, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0)
		fault("socket");
	kvsock *k = kvsock_create(*so, flags);
	(*so)->so_kvr = &k->kvs_sv;
	kvr_handle h;
	if (kvr_sys_handle_alloc(k, &h) != 0 || kvr_psrm_create_socket(k) != 0)
		fault("record");
	k->kvs_peer_handle = PEER;
	k->kvs_sv.kvr_iha_state = state;
	return k;
}

void
feed_one(const uint8_t *data, size_t size, size_t *at, kvr_handle pri, kvr_handle sec)
{
	uint8_t sel = data[*at];
	uint8_t subtype = sel & 0x7f;
	size_t n = size_t(data[*at + 1]) | size_t(data[*at + 2]) << 8;
	*at += 3;
	if (n > size - *at)
		n = size - *at;
	std::vector<uint8_t> b(12 + n);
	kkcm_hdr_set(reinterpret_cast<kkcm_hdr *>(b.data()), KVR_IPC_PSRM, subtype,
	    KVR_PSRM_VERSION, uint32_t(b.size()));
	memcpy(b.data() + 12, data + *at, n);
	*at += n;
	static const uint8_t zero[8] = {};
	if (b.size() >= 20 && memcmp(b.data() + 12, zero, 8) == 0)
		be64_put(b.data() + 12, (sel & 0x80) ? sec : pri);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	(void)kvr_psrm_ipc_msg_handler(m, KVR_IPC_PSRM, subtype, uint32_t(b.size()));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	if (!booted) {
		booted = true;
		boot();
	}
	if (size > 8192)
		return 0;
	u_int mbufs = mbstat.m_mbufs;
	int sockets = numopensockets;
	if (kvr_iha_init() != 0)
		fault("iha start");
	kvr_psrm_init();
	socket *pso, *sso;
	kvsock *pri = make(&pso, KVS_PRI, KVR_IHA_ST_PRI_INIT_ACK);
	(void)callout_reset(&pri->kvs_psrm->ps_timer, 1000, noop, nullptr);
	kvsock *sec = make(&sso, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
	    KVR_IHA_ST_SEC_INITIALIZED);
	for (size_t at = 0; at + 3 <= size;)
		feed_one(data, size, &at, pri->kvs_entry.handle, sec->kvs_entry.handle);
	if (!kvs_is_primary(pri) || kvs_is_secondary(pri) || !kvs_is_secondary(sec) ||
	    kvs_is_primary(sec))
		fault("a record changed sides");
	for (kvsock *k : {pri, sec}) {
		(void)callout_stop(&k->kvs_init_timer);
		kvr_sys_handle_remove(&k->kvs_entry.handle);
		k->kvs_so->so_kvr = nullptr;
		kvsock_destroy(k);
	}
	(void)soclose(pso);
	(void)soclose(sso);
	kvr_psrm_cleanup_handler(KKCM_CLEANUP_DISABLED);
	kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
	kvr_psrm_ops = nullptr;
	if (kvr_handles.table != nullptr || kvr_stats.w[KVRSTAT_HANDLES_IN_USE] != 0)
		fault("handles left behind");
	if (numopensockets != sockets)
		fault("sockets left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("mbufs left behind");
	return 0;
}
