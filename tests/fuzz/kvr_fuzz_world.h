#pragma once
// What the session-replication targets share: the booted kernel with the
// local domain and the connection manager's queues, the records they put
// under the input and let go, a message of the input handed to a layer
// the way the connection manager hands it, the reading of a socket, and
// the end of an input: no mbuf, handle or socket left behind.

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
#include "netkvr/kvr_stats.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_SECA);
MALLOC_DECLARE(M_ACCF);
extern domain localdomain;
}

namespace kvrfuzz {

using namespace kernel;

// The name fault prints; the target's boot sets it.
inline const char *target_name = "kvr fuzz";

[[noreturn]] inline void
fault(const char *what)
{
	__builtin_printf("%s: %s\n", target_name, what);
	std::abort();
}

// The other engine's record the seeds name.
constexpr kvr_handle PEER = 0x0100000900000003ull;

inline void
boot(const char *name)
{
	target_name = name;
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

inline socket *
local_socket()
{
	socket *so;
	if (socreate(AF_LOCAL, &so, SOCK_STREAM, 0, thread0.td_ucred, &thread0) != 0)
		fault("socket");
	return so;
}

inline void
connected_pair(socket **a, socket **b)
{
	*a = local_socket();
	*b = local_socket();
	if (soconnect2(*a, *b) != 0)
		fault("socket pair");
}

// A replicated record on a socket of its own (with rcv_reserve bytes of
// receive buffer, when set), its layer's state made by create, facing
// PEER in the handshake state.
inline kvsock *
record_on_socket(socket **so, uint16_t flags, uint8_t state, int (*create)(kvsock *),
    u_long rcv_reserve = 0)
{
	*so = local_socket();
	if (rcv_reserve != 0)
		(void)sbreserve(&(*so)->so_rcv, rcv_reserve, *so, nullptr);
	kvsock *k = kvsock_create(*so, flags);
	(*so)->so_kvr = &k->kvs_sv;
	kvr_handle h;
	if (kvr_sys_handle_alloc(k, &h) != 0 || create(k) != 0)
		fault("record");
	k->kvs_peer_handle = PEER;
	k->kvs_sv.kvr_iha_state = state;
	return k;
}

// A record let go: its timer stopped, its handle and socket link gone.
inline void
release_record(kvsock *k)
{
	(void)callout_stop(&k->kvs_init_timer);
	kvr_sys_handle_remove(&k->kvs_entry.handle);
	if (k->kvs_so != nullptr)
		k->kvs_so->so_kvr = nullptr;
	kvsock_destroy(k);
}

inline void
check_sides(kvsock *pri, kvsock *sec)
{
	if (!kvs_is_primary(pri) || kvs_is_secondary(pri) || !kvs_is_secondary(sec) ||
	    kvs_is_primary(sec))
		fault("a record changed sides");
}

// Hands the next message of the input to a layer: one byte of selector,
// two of length (little-endian) and that many bytes after the 12-byte
// header of ipc type and version built here. The selector's bits in
// subtype_mask are the subtype; a handle field of zeroes becomes high when
// the selector's bit 7 is set, else low.
template <typename Handler>
void
feed_one(const uint8_t *data, size_t size, size_t *at, uint8_t ipc, uint8_t version,
    uint8_t subtype_mask, kvr_handle low, kvr_handle high, Handler handler)
{
	uint8_t sel = data[*at];
	uint8_t subtype = sel & subtype_mask;
	size_t n = size_t(data[*at + 1]) | size_t(data[*at + 2]) << 8;
	*at += 3;
	if (n > size - *at)
		n = size - *at;
	std::vector<uint8_t> b(12 + n);
	kkcm_hdr_set(reinterpret_cast<kkcm_hdr *>(b.data()), ipc, subtype, version,
	    uint32_t(b.size()));
	memcpy(b.data() + 12, data + *at, n);
	*at += n;
	static const uint8_t zero[8] = {};
	if (b.size() >= 20 && memcmp(b.data() + 12, zero, 8) == 0)
		be64_put(b.data() + 12, (sel & 0x80) ? high : low);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	(void)handler(m, ipc, subtype, uint32_t(b.size()));
}

// Everything the socket has to read, without waiting.
inline std::vector<char>
read_all(socket *so)
{
	std::vector<char> out;
	char buf[512];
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
			return out;
		out.insert(out.end(), buf, buf + sizeof buf - u.uio_resid);
	}
}

// The counts an input starts with and must end with.
struct leak_check {
	u_int mbufs = mbstat.m_mbufs;
	int sockets = numopensockets;

	void check() const
	{
		if (kvr_handles.table != nullptr || kvr_stats.w[KVRSTAT_HANDLES_IN_USE] != 0)
			fault("handles left behind");
		if (numopensockets != sockets)
			fault("sockets left behind");
		if (mbstat.m_mbufs != mbufs)
			fault("mbufs left behind");
	}
};

} // namespace kvrfuzz
