#pragma once
// Firewall questions to the engines and their answers (IPC type 11):
// counters, PSA counters, log records and route-class statistics, joined
// per engine from numbered reply blocks and summed across engines; the
// resets; and the relay of the questions to the line-card chassis'
// routing engines.

#include <cstddef>

#include "netpfe/stats/pfe_stats_req.h"
#include "sys/types.h"

namespace kernel {

struct dfw_t;
struct iff;
struct ipc_msg_hdr;
struct mbuf;
struct pfe_peer;
struct timeval;

// Subtypes of the questions, their answers and the resets.
enum : uint16_t {
	DFW_PFE_LOG = 5,
	DFW_PFE_COUNTERS = 6,
	DFW_PFE_COUNTER_RESET = 7,
	DFW_PFE_RTCLASS_SRC = 9,
	DFW_PFE_RTCLASS_DST = 10,
	DFW_PFE_RTCLASS_TOTAL = 11,
	DFW_PFE_PSA_COUNTERS = 12,
	DFW_PFE_PSA_RESET = 13,
	DFW_PFE_RE_FILTER = 14,
	DFW_PFE_RELAY_STATS = 15,
	DFW_PFE_RELAY_LOG = 16,
	DFW_PFE_RELAY_RTCLASS = 17,
};
// Question and reset sizes.
constexpr uint32_t DFW_PFE_COUNTER_Q = 156, DFW_PFE_PSA_Q = 148, DFW_PFE_LOG_Q = 156;
constexpr uint32_t DFW_PFE_RTCLASS_Q = 20, DFW_PFE_RESET_LEN = 134;
constexpr uint32_t DFW_PFE_NAME_FIELD = 128;
// Records of the answers, and where a counter record's two counters are.
constexpr uint32_t DFW_PFE_COUNTER_REC = 152, DFW_PFE_LOG_REC = 64, DFW_PFE_RTCLASS_REC = 168;
constexpr uint32_t DFW_PFE_COUNTER_A = 136, DFW_PFE_COUNTER_B = 144;
// The longest answer one engine may give; a longer total is refused at
// its first block (the routing socket deals long data out in a series).
constexpr uint32_t DFW_PFE_REPLY_MAX = 1u << 20;

// The head of a reply block (big-endian on the wire), in host order.
struct dfw_reply_head {
	uint16_t id;		// the request's id
	uint16_t peer;		// rewritten by a relay to the global peer index
	uint32_t seq;		// 0 first
	uint32_t total;		// the whole reply
	uint32_t offset;	// this block's place in it
	uint16_t len;		// the block's data
	uint16_t context;	// the same in every block of one reply
};
static_assert(sizeof(dfw_reply_head) == 20);
static_assert(offsetof(dfw_reply_head, seq) == 4 && offsetof(dfw_reply_head, total) == 8 &&
    offsetof(dfw_reply_head, offset) == 12 && offsetof(dfw_reply_head, len) == 16 &&
    offsetof(dfw_reply_head, context) == 18);

// One engine's reply being joined (M_PFESTAT).
struct dfw_reasm {
	dfw_reasm *next;
	mbuf *first, *last;
	uint32_t rcvd;
	uint16_t key;		// the engine's peer index
	dfw_reply_head head;	// the last block's
};

// A firewall question: the table's request, then the joined result.
struct dfw_pfe_req {
	pfestat_req head;
	mbuf *result;
	uint16_t nrecs;		// records received from every engine
	uint32_t rtc_key;	// route classes: the unit
	uint8_t af;
	uint8_t rtc_flags;
	iff *family;
	dfw_reasm *list;
};

// The request of the statistics or log request being served, with the
// postprocess and destroy hooks; null without one (or for non-blocking
// requests that are no relay).
pfestat_req *dfw_pfe_request_alloc(uint16_t subtype);
dfw_pfe_req *dfw_pfe_request_lookup(uint16_t id);
// The wait; with a filter, ENOENT when it was deleted or changed meanwhile.
[[nodiscard]] int dfw_pfe_request_wait(const dfw_t *filter, pfestat_req *req);
void dfw_pfe_request_postprocess(pfestat_req *req, void *);
void dfw_pfe_request_destroy(pfestat_req *req);
// One block of an engine's reply: 0 when its reply is complete, -1 while
// incomplete, EINVAL for a block that does not continue it (the engine's
// partial reply is dropped), ENOMEM.
int dfw_pfe_block_handler(dfw_pfe_req *r, const dfw_reply_head *h, const uint8_t *data,
    uint32_t key);
int dfw_pfe_common_handler(const ipc_msg_hdr *msg, const uint8_t *payload, uint32_t plen,
    uint32_t peer_index);
int dfw_pfe_rt_class_stats_error_handler(const ipc_msg_hdr *msg, const uint8_t *payload,
    uint32_t plen, uint32_t peer_index);
int dfw_pfe_msg_relay(ipc_msg_hdr *msg, uint8_t *payload, uint32_t plen, uint32_t peer_index);

// The questions: the joined chain (the caller's) or null.
[[nodiscard]] int dfw_pfe_counter_get(int af, uint16_t index, const char *name, int namelen,
    uint32_t start, int kind, mbuf **out);
[[nodiscard]] int dfw_pfe_psa_counter_get(int af, uint16_t index, const char *name,
    int namelen, uint32_t start, int kind, mbuf **out);
[[nodiscard]] int dfw_pfe_log_get(int af, uint16_t index, uint32_t ifindex,
    const timeval *since, int *count, mbuf **out);
[[nodiscard]] int dfw_pfe_rt_stats_get_internal(int kind, uint16_t class_index,
    uint32_t ifl_index, int af, uint16_t flags, mbuf **result, iff *family);
[[nodiscard]] int dfw_pfe_counter_reset_all(uint16_t index);
[[nodiscard]] int dfw_pfe_counter_reset(uint16_t index, const char *name, int namelen);
[[nodiscard]] int dfw_pfe_psa_reset_all(uint16_t index);
[[nodiscard]] int dfw_pfe_psa_reset(uint16_t index);

// The relays of the request being served to the line-card chassis'
// routing engines (those taking 11/15, 16 or 17), marked non-blocking and
// relayed with the master's request id; with a request, the close message
// of each is expected. 0 when no such engine exists.
[[nodiscard]] int dfw_re_fwstats_get(pfestat_req *req, const void *filter_record);
[[nodiscard]] int dfw_re_fwlog_get(pfestat_req *req, const void *);
[[nodiscard]] int dfw_re_rt_class_stats_get(pfestat_req *req, void *family_record,
    void *class_record);

// Installs the questions for the filter store (start-up).
void pfe_dfw_stats_init(void *);

} // namespace kernel
