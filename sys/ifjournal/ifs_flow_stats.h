#pragma once
// The flow collector's and aggregator's questions to their PICs and what
// comes back: the collector's events and statistics, the aggregator's
// instance statistics. The blocks (host order) as the PIC relay hands
// them to the routing socket, and the two ways across: the routing
// socket's reports and replies, which it installs, and the relay's
// queries, which the peers install.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct socket;

// Collector events as the PICs send them (IPC type 25, subtypes 9 to 12).
constexpr uint32_t CP_DST_UNAVAIL_REC_LEN = 272, CP_FILE_FAIL_REC_LEN = 900,
	CP_OVLOAD_REC_LEN = 24;
// The collector's statistics block: 48 counters, 35 words, the last three
// the device index, the query slot and the request's sequence.
struct cp_stats_block {
	uint64_t counters[48];
	uint32_t words[32];
	uint32_t ifd_index, slot, seq;
};
constexpr uint32_t CP_STATS_BLOCK_LEN = sizeof(cp_stats_block);
enum : uint32_t { CP_STATS_IFD = offsetof(cp_stats_block, ifd_index),
	CP_STATS_SLOT = offsetof(cp_stats_block, slot), CP_STATS_SEQ = offsetof(cp_stats_block, seq) };
static_assert(CP_STATS_BLOCK_LEN == 524 && CP_STATS_IFD == 512 && CP_STATS_SLOT == 516 &&
    CP_STATS_SEQ == 520);
// File statistics, opaque words but the device index at 68 and 1 at 72
// for "no more".
struct cp_file_stats_block {
	uint32_t words[17];
	uint32_t ifd_index, end;
	uint32_t rest[29];
};
constexpr uint32_t CP_FILE_STATS_BLOCK_LEN = sizeof(cp_file_stats_block);
enum : uint32_t { CP_FILE_STATS_IFD = offsetof(cp_file_stats_block, ifd_index),
	CP_FILE_STATS_END = offsetof(cp_file_stats_block, end) };
static_assert(CP_FILE_STATS_BLOCK_LEN == 192 && CP_FILE_STATS_IFD == 68 &&
    CP_FILE_STATS_END == 72);
// An aggregation instance's statistics: counters and words (the query id
// and the cookie among them), then the instance name and the name of the
// PIC that answered, each ending in a NUL within its field once the relay
// has checked it.
struct aggr_inst_stats_block {
	uint64_t counters[38];
	uint32_t words[45];
	char inst_name[256];
	char if_name[60];
};
constexpr uint32_t AGGR_INST_STATS_LEN = sizeof(aggr_inst_stats_block);
enum : uint32_t { AGGR_STATS_INST_NAME = offsetof(aggr_inst_stats_block, inst_name),
	AGGR_STATS_IF_NAME = offsetof(aggr_inst_stats_block, if_name) };
constexpr uint32_t AGGR_STATS_INST_NAME_LEN = sizeof(aggr_inst_stats_block::inst_name),
	AGGR_STATS_IF_NAME_LEN = sizeof(aggr_inst_stats_block::if_name);
static_assert(AGGR_INST_STATS_LEN == 800 && AGGR_STATS_INST_NAME == 484 &&
    AGGR_STATS_IF_NAME == 740 && AGGR_STATS_INST_NAME_LEN == 256 && AGGR_STATS_IF_NAME_LEN == 60);

// Routing-socket types of the events and queries.
constexpr uint8_t RTS_CP_DST_UNAVAIL_TYPE = 62, RTS_CP_FILE_FAIL_TYPE = 63,
	RTS_CP_OVLOAD_TYPE = 64, RTS_CP_MEM_OVLOAD_TYPE = 65, RTS_CP_STATS_TYPE = 66,
	RTS_CP_FILE_STATS_TYPE = 67, RTS_AGGR_STATS_TYPE = 78;

// The routing socket's side. event: one record of the event type (62 to
// 65) or a file-statistics block (67) to the collector PIC listeners,
// when there are any. stats_reply and inst_stats_reply: the answer to
// the socket that asked, built from its kept request (len bytes).
struct rts_flow_stats_ops {
	void (*event)(uint8_t type, const uint8_t *record);
	void (*stats_reply)(struct socket *so, const uint8_t *request, uint32_t len,
	    const uint8_t *block);
	void (*inst_stats_reply)(struct socket *so, const uint8_t *request, uint32_t len,
	    const uint8_t *block);
};
extern const rts_flow_stats_ops *rts_flow_stats;

// The peers' side. cp_query: the statistics (66) or file statistics (67)
// question of a device's collector PIC for the request (len bytes); with
// wait the statistics question sleeps for its answer. aggr_query: an
// instance's statistics from the PIC of the device, or, without one,
// from every aggregator PIC. 0 or the error.
struct pfe_flow_stats_ops {
	int (*cp_query)(uint8_t rts_type, ifd *d, struct socket *so, const uint8_t *request,
	    uint32_t len, bool wait);
	int (*aggr_query)(ifd *d, struct socket *so, const uint8_t *request, uint32_t len,
	    bool wait);
};
extern const pfe_flow_stats_ops *pfe_flow_stats;

} // namespace kernel
