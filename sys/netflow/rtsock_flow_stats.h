#pragma once
// The flow collector's events and statistics (types 62 to 67) and the
// aggregator's instance statistics (type 78) on the routing socket: the
// requests, the messages, and the answers that come back from the PICs.

#include "ifjournal/ifs_flow_stats.h"
#include "netflow/flow_msg.h"

namespace kernel {

struct ifd;

constexpr uint8_t RTS_FLOW_STATS_VERSION = 89;
constexpr uint32_t RTS_CP_DST_UNAVAIL_LEN = 300, RTS_CP_FILE_FAIL_LEN = 928,
	RTS_CP_OVLOAD_LEN = 52, RTS_CP_STATS_LEN = 612, RTS_CP_FILE_STATS_LEN = 280;
constexpr uint32_t RTS_CP_BLOCK_AT = 28;
static_assert(RTS_CP_BLOCK_AT + CP_STATS_BLOCK_LEN + 60 == RTS_CP_STATS_LEN);
static_assert(RTS_CP_BLOCK_AT + CP_FILE_STATS_BLOCK_LEN + 60 == RTS_CP_FILE_STATS_LEN);

int rts_cp_statsmproc(void *message, mbuf **reply, rtcb *cb);
int rts_cp_file_statsmproc(void *message, mbuf **reply, rtcb *cb);

// The message of an event type (62 to 65) or of a statistics block (66,
// 67) into a zeroed buffer of its length; returns the length written.
uint32_t rts_cp_statsmlen(uint8_t type);
uint32_t rts_cp_dst_unavailmput(int op, uint32_t seq, const uint8_t *record, uint8_t *buf);
uint32_t rts_cp_file_failmput(int op, uint32_t seq, const uint8_t *record, uint8_t *buf);
uint32_t rts_cp_ovloadmput(int op, uint32_t seq, const uint8_t *record, uint8_t *buf);
uint32_t rts_cp_mem_ovloadmput(int op, uint32_t seq, const uint8_t *record, uint8_t *buf);
uint32_t rts_cp_file_statsmput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf);
// By type, 62 to 65 and 67 (0 for another).
uint32_t rts_cp_eventmput(uint8_t type, int op, uint32_t seq, const uint8_t *record,
    uint8_t *buf);

// The reports of the PICs' events and file statistics, each to the
// listeners of its type (none: nothing built); 0.
int rts_cp_dst_unavail_report(int op, const uint8_t *record);
int rts_cp_file_fail_report(int op, const uint8_t *record);
int rts_cp_ovload_report(int op, const uint8_t *record);
int rts_cp_mem_ovload_report(int op, const uint8_t *record);
int rts_cp_file_stats_report(int op, const uint8_t *block);
// A collector statistics block to the statistics listeners, named by the
// device its index word gives (an empty name when there is none). The
// PICs' answers go to the asker instead; nothing here raises it yet.
int rts_cp_stats_report(int op, const uint8_t *block);
// Type 66 or 67 with the device name of the request it answers.
uint32_t rts_cp_statsmput(uint8_t type, int op, uint32_t seq, const uint8_t *block,
    const char *name, uint8_t *buf);

// The collector device a request names: by a nonzero index, else the
// first whose name begins with the name (or "cp-" for none); for
// get-next the device after it sharing its first three characters.
ifd *rts_get_cp_ifd(const char *name, uint32_t index, bool next);

// Type 78: flags (bit 0 asks), the instance's id (when no name is
// given), the lengths of the instance's and the PIC's names (NUL
// counted), the block's length in the answer; the names after the fixed
// part, each padded to 4, then in the answer the block.
constexpr uint32_t RTS_AGGR_STATS_FIXLEN = 44;
enum : uint32_t { ASM_FLAGS = 24, ASM_INST_ID = 28, ASM_INST_NAMELEN = 32,
	ASM_IF_NAMELEN = 36, ASM_BLOCK_LEN = 40 };
int rts_aggr_statsmproc(void *message, mbuf **reply, rtcb *cb);
uint32_t rts_aggr_inst_statsmlen(const uint8_t *block);
uint32_t rts_aggr_inst_statsmput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf);

// The answers from the PICs (installed as rts_flow_stats).
void rts_cp_event_report(uint8_t type, const uint8_t *record);
void cp_stats_reply(struct socket *so, const uint8_t *request, uint32_t len,
    const uint8_t *block);
void aggr_inst_stats_reply(struct socket *so, const uint8_t *request, uint32_t len,
    const uint8_t *block);
void rts_flow_stats_install(void *);

} // namespace kernel
