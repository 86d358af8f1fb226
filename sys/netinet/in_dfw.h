#pragma once
// The IPv4 side of the firewall filters for routing-engine traffic: the
// packet's fields in the record a program's layout version reads, the
// executor's IPv4 hooks, and the verdict the receive, delivery and output
// paths act on. Runs under Giant, as the filter store changes under it.

#include "net/dfw/dfw_family.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct ifl;
struct dfw_police_state;

// Verdicts of in_dfw_match, every family's.
enum : int {
	IN_DFW_ACCEPT = DFW_FAM_ACCEPT,
	IN_DFW_DISCARD = DFW_FAM_DISCARD,
	IN_DFW_REJECTED = DFW_FAM_REJECTED,
	IN_DFW_INSTANCE = DFW_FAM_INSTANCE,
};

// Where a verdict 3 sends the packet.
using in_dfw_result = dfw_fam_result;

// Runs the filter of that index on the packet (f: the receiving family,
// may be null; output nonzero for output filtering): 0 the packet stays
// the caller's, 1 the caller releases it, 2 an ICMP error or TCP reset was
// sent and the packet is gone, 3 forward in the routing instance named in
// result (only when result is given). No program under the index accepts.
int in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output);

// The canonical field record every evaluation builds (network order).
constexpr uint32_t IN_DFW_FIELDS = 35;
enum : uint32_t {
	IN_DFW_F_CLASS = 1,
	IN_DFW_F_LEN = 4,
	IN_DFW_F_LONGHDR = 7,	// 0x80 with options
	IN_DFW_F_IFL = 8,
	IN_DFW_F_DST = 12,
	IN_DFW_F_SRC = 16,
	IN_DFW_F_PROTO = 20,
	IN_DFW_F_TRANSPORT = 21,
	IN_DFW_F_TOS = 29,
	IN_DFW_F_TTL = 30,
	IN_DFW_F_OFF = 31,
	IN_DFW_F_TCPFLAGS = 33,
	IN_DFW_F_OPTIONS = 34,
};
// Fills F from the packet's chain; *hlen is the header length a reset
// uses (20 for a later fragment). EINVAL when the chain holds no whole
// IPv4 header.
[[nodiscard]] int in_dfw_fields(const mbuf *m, const iff *f, int output, uint8_t *F,
    int *hlen);
// The record a program of layout version 0-3 reads, from F; its size (29,
// 31, 35 or 39; 0 for another version). rec holds 39 bytes.
constexpr uint32_t IN_DFW_RECORD_MAX = 39;
uint32_t in_dfw_record(uint32_t version, const uint8_t *F, uint8_t *rec);

// The executor's hooks. police: whether the packet (length in F) is out
// of profile; alert: the firewall log line of the action; dialer: an
// interesting packet for the unit's dial-on-demand.
int in_dfw_police(const uint8_t *policer, dfw_police_state *st, const uint8_t *F,
    uint32_t bw_lo, uint32_t bw_hi);
void in_dfw_alert(const uint8_t *F, int action);
void in_dfw_dialer(ifl *l);

// The protocol's name in the firewall log; "unkn" for any other.
const char *ip_proto_to_string(int protocol);

// The packet tag a version-2 program's sample flag puts on the packet.
constexpr int MTAG_DFW_SAMPLE = 35;

} // namespace kernel
