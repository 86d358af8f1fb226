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

#include "fuzz_once.h"
#include "kvr_fuzz_world.h"

#include "netkvr/kvr_prl.h"

using namespace kvrfuzz;

namespace {

int
swallow(mbuf *m, int, socket *)
{
	m_freem(m);
	return 0;
}

kvsock *
make(socket **so, uint16_t flags, uint8_t state)
{
	return record_on_socket(so, flags, state, kvr_prl_create_socket, 8192);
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
	static socket *conn;
	fuzz_once([] {
		boot_replication();
		conn = local_socket();
	});
	if (size > 8192)
		return 0;
	leak_check leaks;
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
		feed_one(data, size, &at, KVR_IPC_PRL, KVR_PRL_VERSION, 0x7f, pri->kvs_entry.handle,
		    sec->kvs_entry.handle, kvr_prl_ipc_msg_handler);
		check_queue(pri->kvs_prl);
		check_queue(sec->kvs_prl);
		if (sec->kvs_prl != nullptr && sec->kvs_prl->pq_head != nullptr)
			fault("a twin holds packets");
	}
	check_sides(pri, sec);
	release_record(pri);
	release_record(sec);
	(void)soclose(pso);
	(void)soclose(sso);
	drop_sent();
	kvr_kkcm_sockets[0] = nullptr;
	kvr_prl_cleanup_handler(KKCM_CLEANUP_DISABLED);
	kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
	kvr_prl_ops = nullptr;
	kvr_prl_l4_input = kvr_prl_call_l4_input;
	leaks.check();
	return 0;
}
