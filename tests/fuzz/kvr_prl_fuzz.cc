// Fuzz target for the packet layer's receive side: the input is a series
// of messages from the other engine handed to the layer the way the
// connection manager hands them, to an engine holding one replicating
// primary with packets held for acknowledgement and one replicating twin.
// Each message is one byte of subtype, two of length (little-endian) and
// that many bytes after the 12-byte header the target builds; a handle
// field of zeroes becomes the primary's handle when the subtype byte's
// bit 7 is clear, else the twin's. The transport's input is played by a
// recorder that only frees what it is given. Whatever arrives, each
// record stays on its side, the queue's counts match what it holds, and
// every input leaves no mbuf, handle or socket behind.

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
#include "netkvr/kvr_prl.h"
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
	__builtin_printf("kvr prl fuzz: %s\n", what);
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

int
swallow(mbuf *m, int, socket *)
{
	m_freem(m);
	return 0;
}

constexpr kvr_handle PEER = 0x0100000900000003ull;

kvsock *
make(socket **so, uint16_t flags, uint8_t state)
{
	if (socreate(AF_LOCAL, so, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0)
		fault("socket");
	(void)sbreserve(&(*so)->so_rcv, 8192, *so, nullptr);
	kvsock *k = kvsock_create(*so, flags);
	(*so)->so_kvr = &k->kvs_sv;
	kvr_handle h;
	if (kvr_sys_handle_alloc(k, &h) != 0 || kvr_prl_create_socket(k) != 0)
		fault("record");
	k->kvs_peer_handle = PEER;
	k->kvs_sv.kvr_iha_state = state;
	return k;
}

// Three packets waiting for their acknowledgements, as the input hook
// leaves them.
void
hold(kvr_prl_state *ps)
{
	for (uint32_t seq = 1; seq <= 3; seq++) {
		auto *e = static_cast<kvr_prl_qentry *>(malloc(sizeof(kvr_prl_qentry), M_KVR,
		    M_WAITOK | M_ZERO));
		e->m = m_gethdr(M_WAITOK, MT_DATA);
		e->m->len = m_pkthdr(e->m).len = 40;
		e->seq = seq;
		e->payload_len = 0;
		e->hdr_len = 20;
		if (ps->pq_tail != nullptr)
			ps->pq_tail->next = e;
		else
			ps->pq_head = e;
		ps->pq_tail = e;
		ps->pq_space -= 40;
	}
	ps->pq_seq_sent = 3;
}

void
check_queue(const kvr_prl_state *ps)
{
	if (ps == nullptr)
		return;
	uint32_t bytes = 0, payload = 0;
	for (const kvr_prl_qentry *e = ps->pq_head; e != nullptr; e = e->next) {
		bytes += uint32_t(m_pkthdr(e->m).len);
		payload += e->payload_len;
		if (e->next == nullptr && e != ps->pq_tail)
			fault("queue tail lost");
	}
	if (bytes + ps->pq_space != kvr_prl_maximum_queue_size || payload != ps->pq_payload)
		fault("queue counts differ from what it holds");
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
	kkcm_hdr_set(reinterpret_cast<kkcm_hdr *>(b.data()), KVR_IPC_PRL, subtype, KVR_PRL_VERSION,
	    uint32_t(b.size()));
	memcpy(b.data() + 12, data + *at, n);
	*at += n;
	static const uint8_t zero[8] = {};
	if (b.size() >= 20 && memcmp(b.data() + 12, zero, 8) == 0)
		be64_put(b.data() + 12, (sel & 0x80) ? sec : pri);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	(void)kvr_prl_ipc_msg_handler(m, KVR_IPC_PRL, subtype, uint32_t(b.size()));
}

// What the layer sent lands on the transport's queue; it goes unread.
void
drop_sent()
{
	for (int c = 0; c < 2; c++)
		while (kkcm_outq_entry *e = kvr_kkcm_outqs[c].q.first()) {
			kvr_kkcm_outqs[c].q.remove(e);
			m_freem(e->m);
			free(e, M_KVR);
		}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	static socket *conn;
	if (!booted) {
		booted = true;
		boot();
		if (socreate(AF_LOCAL, &conn, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0)
			fault("socket");
	}
	if (size > 8192)
		return 0;
	u_int mbufs = mbstat.m_mbufs;
	int sockets = numopensockets;
	kvr_kkcm_sockets[0] = conn;
	if (kvr_iha_init() != 0)
		fault("iha start");
	kvr_prl_init();
	kvr_prl_l4_input = swallow;
	socket *pso, *sso;
	kvsock *pri = make(&pso, KVS_PRI_REPL | KVS_ACTIVE, KVR_IHA_ST_PRI_INITIALIZED);
	hold(pri->kvs_prl);
	kvsock *sec = make(&sso, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
	    KVR_IHA_ST_SEC_INITIALIZED);
	for (size_t at = 0; at + 3 <= size;) {
		feed_one(data, size, &at, pri->kvs_entry.handle, sec->kvs_entry.handle);
		check_queue(pri->kvs_prl);
		check_queue(sec->kvs_prl);
		if (sec->kvs_prl != nullptr && sec->kvs_prl->pq_head != nullptr)
			fault("a twin holds packets");
	}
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
	drop_sent();
	kvr_kkcm_sockets[0] = nullptr;
	kvr_prl_cleanup_handler(KKCM_CLEANUP_DISABLED);
	kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
	kvr_prl_ops = nullptr;
	kvr_prl_l4_input = kvr_prl_call_l4_input;
	if (kvr_handles.table != nullptr || kvr_stats.w[KVRSTAT_HANDLES_IN_USE] != 0)
		fault("handles left behind");
	if (numopensockets != sockets)
		fault("sockets left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("mbufs left behind");
	return 0;
}
