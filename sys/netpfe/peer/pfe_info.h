#pragma once
// The peers' own information and statistics, for the routing socket's
// peer information (type 24) and peer statistics (type 25) queries.

#include "net/pfe_query.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct socket;

// Selection flags of pfe_get.
enum : uint32_t {
	PFE_GET_ATTACHED = 0x1,		// attached now
	PFE_GET_ACTIVE = 0x2,		// management state active
	PFE_GET_VIA_LCC = 0x4,		// through the line-card chassis' engines
	PFE_GET_STATS_CAPABLE = 0x8,	// types with capability bit 0x02
};
// Where a statistics query is answered from.
enum : uint8_t {
	PFESTATS_WHO_CACHE = 1,
	PFESTATS_WHO_PEERS = 2,
	PFESTATS_WHO_PEERS_OR_CACHE = 3,
};
// At most one peer per line-card chassis; this platform has none.
inline constexpr int PFE_GET_MAX = 1;

struct pfe_get_result {
	uint8_t count;
	pfe_peer *peers[PFE_GET_MAX];
};

// Where the counters start in the information block, after the 60-byte
// head (index, type, the life-cycle words).
inline constexpr uint32_t PFEINFO_RCV_INFO = 60;

// Op 4 the peer (type, index), op 5 the next suitable one by index, then
// by type (up to type 23); the count found.
int pfe_get(int op, uint32_t type, uint32_t index, uint32_t flags, pfe_get_result *out);
void pfe_peer_fill_info(const pfe_peer *peer, uint8_t *block);
void pfe_peer_fill_counters(const pfe_peer *peer, uint8_t *block);
[[nodiscard]] int pfeinfo_request(int op, uint32_t type, uint32_t index, uint8_t *block);
[[nodiscard]] int pfestats_request(int op, uint32_t seq, uint8_t who, uint8_t stats_type,
    uint32_t index, uint32_t type, const pfestats_origin *origin, pfestats_context **out);
// A socket that goes: its pending statistics questions forget it, and
// the families' queries it asked are dropped.
void pfestats_forget_socket(socket *so);
void pfe_info_init(void *);

} // namespace kernel
