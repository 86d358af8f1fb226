// Fuzz target for what session replication receives from the other
// routing engine: the input is the byte stream of one connection, written
// into the far end of a stream-socket pair that stands in for the TCP
// connection, and read by the connection manager, which hands whole
// messages to their clients (the handshake agent, with a primary waiting
// for its acknowledgement and a secondary waiting for its INIT). The first
// byte says where the stream is cut into writes and which connection it
// arrives on. Every input must leave no mbuf, no handle and no socket
// behind, and every socket in a state of its side.

#include "fuzz_once.h"
#include "kvr_fuzz_world.h"

using namespace kvrfuzz;

namespace {

// The handles the seeds name: the first two of a fresh table.
constexpr kvr_handle PRI_PEER = 0x0100000500000001ull, SEC_PEER = 0x0100000500000002ull;

} // namespace

FUZZ_TARGET(boot_replication, 1, 8192)
{
	leak_check leaks;
	socket *peer[2];
	for (int c = 0; c < 2; c++)
		connected_pair(&kvr_kkcm_sockets[c], &peer[c]);
	kkcm_conn_established = true;
	if (kvr_iha_init() != 0)
		fault("iha start");
	kkcm_clients_initialized = 1;
	kvsock *pri = kvsock_create(nullptr, KVS_PRI), *sec = kvsock_create(nullptr, KVS_SEC);
	kvr_handle hp, hs;
	if (kvr_sys_handle_alloc(pri, &hp) != 0 || kvr_sys_handle_alloc(sec, &hs) != 0)
		fault("handles");
	sec->kvs_peer_handle = PRI_PEER;
	if (kvr_iha_pri_sock_init(pri, &SEC_PEER) != 0)
		fault("primary start");

	int conn = (data[0] & 0x80) ? 0 : 1;
	size_t cut = 1 + (data[0] & 0x7f) * 4;
	for (size_t at = 1; at < size;) {
		size_t n = at < cut && cut < size ? cut - at : size - at;
		mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
		m_copyback(m, 0, int(n), data + at);
		m_pkthdr(m).len = int(n);
		if (sosend(peer[conn], nullptr, nullptr, m, nullptr, MSG_DONTWAIT, &thread0) != 0)
			break;
		at += n;
		for (int round = 0; round < 64 && !kkcm_cleanup_pending; round++) {
			(void)kvr_kkcm_input(conn);
			(void)kvr_kkcm_output(0);
			(void)kvr_kkcm_output(1);
			(void)read_all(peer[0]);
			(void)read_all(peer[1]);
		}
	}
	for (kvsock *k : {pri, sec}) {
		if (kvs_is_primary(k) ? k->kvs_sv.kvr_iha_state > KVR_IHA_ST_PRI_INITIALIZED :
		    (k->kvs_sv.kvr_iha_state < KVR_IHA_ST_SEC_UNINITIALIZED ||
			k->kvs_sv.kvr_iha_state > KVR_IHA_ST_SEC_UNREPLICATED))
			fault("a state outside the socket's side");
		release_record(k);
	}
	kkcm_cleanup_pending = 0;
	kvr_kkcm_cleanup(KKCM_CLEANUP_DISABLED);
	(void)soclose(peer[0]);
	(void)soclose(peer[1]);
	leaks.check();
}
