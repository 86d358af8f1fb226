#pragma once
// Ageing of addresses learnt on units that span several forwarding
// engines: every engine of the unit is asked, and the address goes only
// when all of them agree (ack); one nack or the wait's end keeps it.

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;
struct nh_l2addr_entry;
struct vpls_learnt_addr;
struct vpls_l2addr_entry;

constexpr uint8_t VPLS_QUERY_MAX_PEERS = 48;	// engines asked about one unit

extern u_int num_vpls_aging_timers;	// armed query waits, under the network lock
extern timeval learn_pfe_wait_timeo;	// the wait, as last armed

// The engines interested in a unit's layer-2 address requests, at most max
// of them, stored in array; their number in *count. Null without unit or
// array.
pfe_peer **ifl_get_pfe_peers(const ifl *l, pfe_peer **array, uint8_t *count, uint8_t max);

// Sends count query entries to each engine in turn, as many messages as
// they need; the first error stops the sending and is returned.
[[nodiscard]] int vpls_send_query(pfe_peer *const *peers, uint8_t npeers,
    const nh_l2addr_entry *entries, uint32_t count);

// The wait of a query ended without every answer: the address stays.
void learn_timeout(void *record);
// Cancels a pending query of the record: false when none was pending.
bool vpls_cancel_query(vpls_learnt_addr *le);

// The queries one address message collects: entries for one engine list
// are gathered and sent together. The entries point into the message.
struct vpls_query_batch {
	const ifd *last_dev;		// device of the last engine list got
	uint8_t last_npeers;
	pfe_peer *last_peers[VPLS_QUERY_MAX_PEERS];
	uint8_t npeers;			// the engine list of the gathered entries
	pfe_peer *peers[VPLS_QUERY_MAX_PEERS];
	uint32_t nqueued;
	uint32_t capacity;
	nh_l2addr_entry *queue;
};

// A batch for a message of count entries (M_TEMP); null for a single
// entry or without memory, and queries are then sent one by one.
vpls_query_batch *vpls_query_batch_alloc(uint32_t count);
// Sends what is gathered and frees the batch; the sending's error.
[[nodiscard]] int vpls_query_batch_finish(vpls_query_batch *b);

// Starts the query of one aged entry whose unit spans several engines:
// the entry's operation becomes a query and it is sent, or gathered into
// the batch when one is given. addr stays valid while the batch lives.
[[nodiscard]] int vpls_start_query(vpls_learnt_addr *le, vpls_l2addr_entry *e,
    const uint8_t *addr, vpls_query_batch *batch);

} // namespace kernel
