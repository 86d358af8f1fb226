#pragma once
// The IPv6 side of the firewall filters for routing-engine traffic: the
// packet's fields in the 56-byte filter key, the layout of the key a
// program's format reads, the executor's IPv6 hooks, and the verdict the
// receive, delivery and output paths act on (IPv4's verdicts,
// netinet/in_dfw.h). Runs in the caller's thread; no lock of its own.

#include "netinet/in_dfw.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct ifl;
struct dfw_police_state;

// Runs the filter of that index on the packet, whose first buffer holds
// the whole fixed header (f: the family, may be null; output nonzero on
// output paths): 0 the packet stays the caller's, 1 the caller releases
// it, 2 an ICMPv6 error or TCP reset was sent and the packet is gone, 3
// forward in the routing instance named in result (only when result is
// given). No program under the index accepts.
int in6_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output);

// The filter key every evaluation builds, laid out as the IPv6 flow key.
constexpr uint32_t IN6_DFW_KEY = 56;
enum : uint32_t {
	IN6_DFW_K_CLASS = 1,
	IN6_DFW_K_LEN = 4,
	IN6_DFW_K_IFL = 8,
	IN6_DFW_K_DST = 12,
	IN6_DFW_K_SRC = 28,
	IN6_DFW_K_NXT = 44,
	IN6_DFW_K_TRANSPORT = 45,
	IN6_DFW_K_FLOW = 50,
	IN6_DFW_K_TCPFLAGS = 52,
};
void in6_dfw_key(const mbuf *m, const iff *f, int output, uint8_t *K);
// The upper-layer protocol behind the packet's extension headers and the
// offset of its header; -1 when the packet holds none of it (a fragment
// other than the first, or a chain that cannot be followed).
int in6_dfw_upper(const mbuf *m, uint8_t *nxt);
// The layout a program of format 0-3 reads, from K; its length (48, 52,
// 52 or 56; 0 for another format). out holds 56 bytes.
uint32_t in6_dfw_layout(uint32_t format, const uint8_t *K, uint8_t *out);

// The executor's hooks: policing on the total length, the firewall log
// line of a logging term, the dial-on-demand trigger.
int in6_dfw_police(const uint8_t *policer, dfw_police_state *st, const uint8_t *K,
    uint32_t bw_lo, uint32_t bw_hi);
void in6_dfw_alert(const uint8_t *K, int action);
void in6_dfw_dialer(ifl *l);

// The log line's protocol name (decimal for others) and address text
// (eight groups, none compressed); buf holds 16 and 40 bytes.
void ip6_next_header_to_string(uint8_t nxt, char *buf);
void inet6_ntoa(char *buf, const uint8_t *addr);

} // namespace kernel
