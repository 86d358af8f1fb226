#pragma once
// The forwarding engines' address messages: learns, ageings and the
// answers to the routing engine's queries, many entries a message.
// Big-endian on the wire; the entries are converted in place.

#include "sys/types.h"

namespace kernel {

struct pfe_peer;

struct vpls_l2addr_msg_hdr {
	uint16_t count;
	uint16_t pad;
};
static_assert(sizeof(vpls_l2addr_msg_hdr) == 4);

// Entry header; the address follows, padded to a multiple of 4 bytes.
struct vpls_l2addr_entry {
	uint32_t ifl_index;
	uint16_t addr_len;
	uint8_t op;
	uint8_t pad;
};
static_assert(sizeof(vpls_l2addr_entry) == 8);
static_assert(offsetof(vpls_l2addr_entry, addr_len) == 4 && offsetof(vpls_l2addr_entry, op) == 6);

enum : uint8_t {
	VPLS_L2ADDR_LEARN = 1,
	VPLS_L2ADDR_AGED = 2,
	VPLS_L2ADDR_QUERY = 3,
	VPLS_L2ADDR_ACK = 4,
	VPLS_L2ADDR_NACK = 5,
};

// Processes every entry of a message of len bytes; the number of entries
// that failed (those a short message cannot hold count as failed).
int vpls_process_l2addr_msg(pfe_peer *peer, uint8_t *msg, size_t len);

struct vpls_query_batch;

// One aged entry: forgets an address at once when its unit cannot span
// several engines, else asks them all (the entry becomes a query, sent
// at once or gathered into the batch when one is given).
[[nodiscard]] int vpls_delete_or_query(pfe_peer *peer, vpls_l2addr_entry *e,
    const uint8_t *addr, vpls_query_batch *batch);
// One ack or nack of a pending query.
[[nodiscard]] int vpls_account_ack_nack(pfe_peer *peer, const vpls_l2addr_entry *e,
    const uint8_t *addr);

} // namespace kernel
