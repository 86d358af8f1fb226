#pragma once
// What the session-replication targets share: the local domain's kernel
// (sock_pair_fuzz.h) with the connection manager's queues, the records they put
// under the input and let go, a message of the input handed to a layer
// the way the connection manager hands it, the reading of a socket, and
// the end of an input: no mbuf, handle or socket left behind.

#include <cstdint>
#include <cstring>
#include <vector>

#include "sock_pair_fuzz.h"

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_stats.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/uio.h"

namespace kvrfuzz {

using namespace sockfuzz;

// The other engine's record the seeds name.
constexpr kvr_handle PEER = 0x0100000900000003ull;

// The local domain's kernel with the replication layer's memory and the
// connection manager's queues.
inline void
boot_replication()
{
	sockfuzz::boot();
	malloc_init(M_KVR);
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
		uio u = {&iov, 1, 0, int(sizeof buf), UIO_SYSSPACE, UIO_READ, &thread0};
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
