#pragma once
// What fragments under reassembly may hold, for the IPv4 and the IPv6
// queues alike. A hostile sender's fragments pin buffers until their
// datagram completes or ages out, so each family bounds the fragments and
// the buffer bytes one datagram and its whole queue may hold, evicts the
// oldest datagrams to stay inside the queue's bounds, and copies small
// fragments out of their receive clusters. Each family keeps its own
// record under its queue's lock.

#include "sys/types.h"

namespace kernel {

struct mbuf;

// Room for a datagram of 65535 bytes in 45 fragments of page-sized
// clusters, with the small mbuf each carries its descriptor or header in;
// and for one in the 238 fragments of a path MTU of 296 bytes.
constexpr int FRAG_BYTES_PER_DATAGRAM = 256 * 1024;
constexpr int FRAG_FRAGS_PER_DATAGRAM = 256;
// Fragments of at most this many bytes are copied out of clusters.
constexpr uint32_t FRAG_COPYMAX = 1024;

// What one datagram holds: its fragments and the buffer bytes of their
// chains (each mbuf and its external storage).
struct frag_held {
	uint32_t frags;
	uint32_t bytes;
};
static_assert(sizeof(frag_held) == 8);

// A family's bounds, negative meaning none, and what its queue holds now:
// the sums of its datagrams' holdings.
struct frag_bounds {
	int datagram_frags;
	int datagram_bytes;
	int frags;
	int bytes;
	frag_held held;
};

// The per-datagram defaults above; the queue may take a quarter of the
// cluster pool.
void frag_bounds_init(frag_bounds *b);
// A datagram's holding becomes now; the queue's follows.
void frag_account(frag_bounds *b, frag_held *d, frag_held now);
bool frag_datagram_over(const frag_bounds *b, const frag_held *d);
bool frag_queue_over(const frag_bounds *b);

// Buffer bytes a chain holds.
uint32_t frag_chain_bytes(const mbuf *m);
// Appends len bytes of the chain from off to n, in plain buffers; false
// when buffers ran out.
bool frag_append_copy(mbuf *n, mbuf *m, uint32_t off, uint32_t len);
// True for a fragment of len bytes small enough to give its cluster back.
bool frag_small_in_cluster(const mbuf *m, uint32_t len);
// len bytes of the chain from off in a fresh packet-header mbuf that takes
// the packet header, lead bytes left free at its front. Takes the chain;
// null when buffers ran out.
mbuf *frag_copied(mbuf *m, uint32_t off, uint32_t len, uint32_t lead);
// The chain's len bytes in plain buffers without a packet header, for
// bytes that join another chain, when they are small and in a cluster;
// other chains come back as they are. Takes the chain; null when buffers
// ran out.
mbuf *frag_unclustered(mbuf *m, uint32_t len);

// Evicts datagrams while the queue passes its bounds: oldest(keep) names
// the oldest but keep (null when there is none), evict releases one. keep
// goes last; false when it had to go.
template <class T, class Oldest, class Evict>
bool
frag_trim(const frag_bounds *b, T *keep, Oldest oldest, Evict evict)
{
	while (frag_queue_over(b)) {
		T *v = oldest(keep);
		if (v == nullptr)
			v = keep;
		if (v == nullptr)
			return true;
		evict(v);
		if (v == keep)
			return false;
	}
	return true;
}

} // namespace kernel
