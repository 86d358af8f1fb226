#pragma once
// What the next-hop message builders share: byte order, the subtype test
// and the zero-filled payload.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel::nh_msg {


inline bool
takes(pfe_peer *peer, uint16_t subtype)
{
	return peer_need_send(peer, IPC_MSG_TYPE_NHDB, subtype, 255, 0, 0);
}

// A payload of size bytes for the peer, zero-filled; null without memory.
template <typename T>
T *
build(pfe_peer *peer, uint16_t subtype, uint32_t size)
{
	void *m = peer_build_ipc(peer, IPC_MSG_TYPE_NHDB, subtype, size);
	if (m != nullptr)
		memset(m, 0, ipc_round4(size));
	return static_cast<T *>(m);
}

// A list message: the head T, then n entries of entry_size bytes, n cut
// to the have entries the next hop holds; the head's index and count are
// set. Null without memory.
template <typename T>
T *
build_list(pfe_peer *peer, uint16_t subtype, uint32_t index, uint16_t *n, uint32_t have,
    uint32_t entry_size)
{
	if (*n > have)
		*n = uint16_t(have);
	T *m = build<T>(peer, subtype, uint32_t(sizeof(T) + entry_size * *n));
	if (m != nullptr) {
		m->index = be32(index);
		m->count = be16(*n);
	}
	return m;
}

} // namespace kernel::nh_msg
