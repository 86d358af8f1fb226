#pragma once
// The bounds of a neighbour cache that learns from what anyone on a link
// sends (ARP's, IPv6 neighbour discovery's): at most so many entries,
// past which the oldest that only their routes hold go to make room, and
// at most so many packets held on all unresolved entries together, past
// which the oldest held go. The family keeps its entries, their order and
// their hold queues; this piece keeps the counts and the policy, so every
// family is bounded alike. Runs under Giant; the counters are plain words.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct sysctl_oid;
struct sysctl_req;

// An entry's hold queue where the family keeps it: packets chained
// through their next-packet link, and their count (a byte).
struct nbr_holdq {
	mbuf **head;
	mbuf **tail;
	uint8_t *count;
};

// One family's bounds. The family fills the hooks and the tunables'
// defaults statically.
struct nbr_bound {
	int max_size;			// most bounded entries, at least 1
	int holdpkts_total_max;		// most packets held on all entries
	uint32_t max_drops;		// entries dropped to keep max_size, old or new
	uint32_t refused;		// new entries refused: nothing could go
	uint32_t holdpkts_total;	// packets held now
	uint32_t holdpkts_total_drops;	// held packets dropped to keep the total
	// The bounded entries now.
	uint32_t (*size)();
	// Frees the oldest bounded entry that only its route holds, never
	// keep1 or keep2 (the caller still uses them); false when none can go.
	bool (*purge_oldest)(const rnh *keep1, const rnh *keep2);
	// The hold queue of the entry other than except that holds packets
	// and should lose one first; false when there is none.
	bool (*oldest_holder)(const rnh *except, nbr_holdq *out);
	// Frees a held packet that will not be sent, counted as the family
	// counts such packets.
	void (*drop_held)(mbuf *m);
};

// Room for one more bounded entry: the oldest go first (never the kept
// ones). False, with the new entry counted refused, when nothing could go;
// every entry dropped, old or new, counts in max_drops.
[[nodiscard]] bool nbr_room(nbr_bound *b, const rnh *keep1, const rnh *keep2);
// Holds m on the queue of entry self, which keeps at most per_entry
// packets (at least 1; a byte's worth at most): past that its oldest goes,
// never the new packet. Past the total, this entry's oldest goes, or, when
// the new packet is all it holds, the oldest of the family's choice.
void nbr_hold(nbr_bound *b, const rnh *self, nbr_holdq q, mbuf *m, int per_entry);
// The first held packet taken off the queue (null when empty).
mbuf *nbr_hold_pop(nbr_bound *b, nbr_holdq q);
// Every held packet taken off the queue, chained as they were held.
mbuf *nbr_hold_take(nbr_bound *b, nbr_holdq q);
// Every held packet dropped (drop_held).
void nbr_hold_drop_all(nbr_bound *b, nbr_holdq q);

// An integer setting that takes values from least up.
int nbr_sysctl_int_from(sysctl_oid *oidp, sysctl_req *req, int *var, int least);

} // namespace kernel
