// Fuzz target for what session replication receives from the other
// routing engine: the input is the byte stream of one connection, written
// into the far end of a stream-socket pair that stands in for the TCP
// connection, and read by the connection manager, which hands whole
// messages to their clients (the handshake agent, with a primary waiting
// for its acknowledgement and a secondary waiting for its INIT). The first
// byte says where the stream is cut into writes and which connection it
// arrives on. Every input must leave no mbuf, no handle and no socket
// behind, and every socket in a state of its side.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/host_sched.h"
#include "machine/host_mbuf.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_stats.h"
#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "sys/uio.h"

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
	__builtin_printf("kvr fuzz: %s\n", what);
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

socket *
pair_end(socket **peer)
{
	socket *a, *b;
	if (socreate(AF_LOCAL, &a, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0 ||
	    socreate(AF_LOCAL, &b, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0 ||
	    soconnect2(a, b) != 0)
		fault("socket pair");
	*peer = b;
	return a;
}

void
drain(socket *so)
{
	uint8_t buf[4096];
	for (;;) {
		iovec iov = {buf, sizeof buf};
		uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = sizeof buf;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = &thread0;
		int flags = MSG_DONTWAIT;
		if (soreceive(so, nullptr, &u, nullptr, nullptr, &flags) != 0 ||
		    u.uio_resid == int(sizeof buf))
			return;
	}
}

// The handles the seeds name: the first two of a fresh table.
constexpr kvr_handle PRI_PEER = 0x0100000500000001ull, SEC_PEER = 0x0100000500000002ull;

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	if (!booted) {
		booted = true;
		boot();
	}
	if (size < 1 || size > 8192)
		return 0;
	u_int mbufs = mbstat.m_mbufs;
	int sockets = numopensockets;
	socket *peer[2];
	for (int c = 0; c < 2; c++)
		kvr_kkcm_sockets[c] = pair_end(&peer[c]);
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
			drain(peer[0]);
			drain(peer[1]);
		}
	}
	for (kvsock *k : {pri, sec}) {
		if (kvs_is_primary(k) ? k->kvs_sv.kvr_iha_state > KVR_IHA_ST_PRI_INITIALIZED :
		    (k->kvs_sv.kvr_iha_state < KVR_IHA_ST_SEC_UNINITIALIZED ||
			k->kvs_sv.kvr_iha_state > KVR_IHA_ST_SEC_UNREPLICATED))
			fault("a state outside the socket's side");
		(void)callout_stop(&k->kvs_init_timer);
		kvr_sys_handle_remove(&k->kvs_entry.handle);
		kvsock_destroy(k);
	}
	kkcm_cleanup_pending = 0;
	kvr_kkcm_cleanup(KKCM_CLEANUP_DISABLED);
	(void)soclose(peer[0]);
	(void)soclose(peer[1]);
	if (kvr_handles.table != nullptr || kvr_stats.w[KVRSTAT_HANDLES_IN_USE] != 0)
		fault("handles left behind");
	if (numopensockets != sockets)
		fault("sockets left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("mbufs left behind");
	return 0;
}
