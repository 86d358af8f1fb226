#pragma once
// IPv6 fragment reassembly (RFC 8200 section 4.5): one queue per packet
// under reassembly, fragments ordered by offset and held by reference
// (small ones copied out of their clusters). An overlap drops the whole
// packet (RFC 5722); a first fragment must hold the whole header chain
// (RFC 7112); an atomic fragment is a packet on its own (RFC 6946). ECN
// marks are reconciled (RFC 3168 section 5.3); the packet limit and the
// shared reassembly bounds limit what is held. Everything under ip6qlock.

#include "netinet/frag_bounds.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

MALLOC_DECLARE(M_FTABLE);

// One queued fragment.
struct ip6asfrag {
	uint32_t ip6af_head;		// first word of its IPv6 header (ECN bits)
	uint16_t ip6af_plen;
	uint8_t ip6af_nxt;
	uint8_t ip6af_hlim;
	ip6asfrag *ip6af_down;		// previous fragment
	ip6asfrag *ip6af_up;		// next fragment
	mbuf *ip6af_m;
	int ip6af_offset;		// of its fragment header in the packet
	int ip6af_frglen;		// length of its fragmentable part
	int ip6af_off;			// fragment offset in bytes
	uint16_t ip6af_mff;		// more fragments
};

// One packet under reassembly.
struct ip6q {
	uint32_t ip6q_head;
	uint16_t ip6q_len;
	uint8_t ip6q_nxt;		// from the first fragment's header
	uint8_t ip6q_hlim;
	ip6asfrag *ip6q_down;		// first fragment (lowest offset)
	ip6asfrag *ip6q_up;		// last fragment
	uint32_t ip6q_ident;
	uint8_t ip6q_ttl;		// slow-timer ticks left
	uint8_t ip6q_src[16];
	uint8_t ip6q_dst[16];
	ip6q *ip6q_next;
	ip6q *ip6q_prev;
	int ip6q_unfrglen;		// -1 until the first fragment arrives
	frag_held ip6q_held;		// its fragments and their buffers
};

extern ip6q ip6q;			// the list head, for its links only
extern mtx ip6qlock;
extern int frag6_nfragpackets;
extern int ip6_maxfragpackets;
// What fragments may hold and what the queues hold now.
extern frag_bounds ip6_frag_bounds;
constexpr uint8_t IPV6_FRAGTTL = 120;	// slow-timer ticks: 60 seconds

int frag6_input(mbuf **mp, int *offp, int proto);
void frag6_init();
void frag6_slowtimo();
void frag6_drain();
void frag6_freef(struct ip6q *q);

} // namespace kernel
