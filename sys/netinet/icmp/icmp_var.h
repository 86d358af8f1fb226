#pragma once
// ICMP: the statistics record, the token bucket every generated message
// draws from, the settings, and the entry points. Runs under Giant: the
// bucket and the counters are plain words that rely on it.

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtb;
struct rt;
struct sysctl_oid;
struct sysctl_req;

constexpr int ICMP_MAXTYPE = 40;

// Message types.
enum : int {
	ICMP_ECHOREPLY = 0,
	ICMP_UNREACH = 3,
	ICMP_SOURCEQUENCH = 4,
	ICMP_REDIRECT = 5,
	ICMP_ECHO = 8,
	ICMP_ROUTERADVERT = 9,
	ICMP_ROUTERSOLICIT = 10,
	ICMP_TIMXCEED = 11,
	ICMP_PARAMPROB = 12,
	ICMP_TSTAMP = 13,
	ICMP_TSTAMPREPLY = 14,
	ICMP_IREQ = 15,
	ICMP_IREQREPLY = 16,
	ICMP_MASKREQ = 17,
	ICMP_MASKREPLY = 18,
};
// The codes this stack sends.
enum : int {
	ICMP_UNREACH_HOST = 1,
	ICMP_UNREACH_PORT = 3,
	ICMP_UNREACH_NEEDFRAG = 4,
	ICMP_UNREACH_SRCFAIL = 5,
	ICMP_UNREACH_FILTER = 13,	// administratively prohibited
	ICMP_REDIRECT_HOST = 1,
	ICMP_TIMXCEED_INTRANS = 0,
};

// Exported whole as net.inet.icmp.stats.
struct icmpstat {
	uint32_t icps_error;			// 0 icmp_error calls past the rate limit
	uint32_t icps_unused1;			// 1 not raised
	uint32_t icps_oldicmp;			// 2 no error about an ICMP error
	uint32_t icps_outhist[ICMP_MAXTYPE + 1];	// 3-43 sent, by type
	uint32_t icps_badcode;			// 44 bad code, or quoted bcast/mcast dst
	uint32_t icps_tooshort;			// 45 received too short
	uint32_t icps_checksum;			// 46 bad checksum
	uint32_t icps_badlen;			// 47 quoted packet too short
	uint32_t icps_reflect;			// 48 replies sent
	uint32_t icps_inhist[ICMP_MAXTYPE + 1];	// 49-89 received, by type
	uint32_t icps_bmcastecho;		// 90 bcast/mcast echo ignored
	uint32_t icps_bmcasttstamp;		// 91 bcast/mcast timestamp ignored
	uint32_t icps_nolocalifl;		// 92 table without a local unit
	uint32_t icps_noroute;			// 93 no route back
	uint32_t icps_badaddr;			// 94 source of no single host
	uint32_t icps_overrate;			// 95 over the token bucket
};
static_assert(sizeof(icmpstat) == 96 * 4);
static_assert(offsetof(icmpstat, icps_outhist) == 3 * 4);
static_assert(offsetof(icmpstat, icps_badcode) == 44 * 4);
static_assert(offsetof(icmpstat, icps_reflect) == 48 * 4);
static_assert(offsetof(icmpstat, icps_inhist) == 49 * 4);
static_assert(offsetof(icmpstat, icps_bmcastecho) == 90 * 4);
static_assert(offsetof(icmpstat, icps_overrate) == 95 * 4);
extern struct icmpstat icmpstat;

// Settings (net.inet.icmp).
extern int icmpmaskrepl, drop_redirect, log_redirect, icmpbmcastecho;
extern int icmptokenrate, icmpbucketsize;
constexpr int ICMP_TOKENRATE_DEFAULT = 1000;
constexpr int ICMP_BUCKETSIZE_DEFAULT = 5;

// A token bucket of generated messages, for either family: rate tokens
// a second refilled in whole seconds, at most rate times depth held. The
// settings are the family's (its sysctls); a zero one is put back to its
// default and logged under its name.
struct icmp_bucket {
	int *rate, *depth;
	int rate_default, depth_default;
	const char *rate_name, *depth_name;	// "icmp.tokenrate" ...
	int64_t *tokens;			// the family's count and
	timeval *stamp;				// the time of its last refill
};
// 1 when the bucket is empty at now, 0 when a token was taken.
int icmp_bucket_overrate(icmp_bucket *b, const timeval &now);
// The sysctl handler of a bucket setting: a value that ends up 0 is
// replaced by def and who asked is logged.
int icmp_bucket_sysctl(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req, int *var,
    int def, const char *name);

// IPv4's bucket, read through icmp_clock (the uptime clock; host tests put
// a fake one).
extern icmp_bucket icmp_bucket4;
// Its state: the tokens held (64 bits: rate times depth may pass 2^31)
// and the time of the last refill.
extern int64_t icmp_tokens;
extern timeval icmp_timestamp;
extern void (*icmp_clock)(timeval *now);

// icmp_error flags.
constexpr int ICMP_ERR_LOCALONLY = 0x1;	// only about packets to a local address
constexpr int ICMP_ERR_KEEP = 0x2;	// the caller keeps the packet

// An error of type and code about m, sent from the table of m's receiving
// family. dest: the gateway of a redirect, the next-hop MTU of
// fragmentation needed, the pointer of a parameter problem (host order).
// ext: bytes appended after the quote (labelled packets).
void icmp_error(mbuf *m, int type, int code, uint32_t dest, int flags,
    const uint8_t *ext = nullptr, uint16_t extlen = 0);
// The label layer's part in errors about labelled packets (null until it
// starts). route: from the extension's top label, a plain route or a label
// route back and the unit to send from (each left alone when none); send:
// the finished error along the label route, which takes the packet.
struct icmp_label_ops {
	void (*route)(int mode, const uint8_t *dst, uint32_t iflidx, const uint8_t *ext,
	    uint16_t extlen, uint32_t *ifl, rt **ip_route, rt **label_route);
	int (*send)(mbuf *m, rt *label_route, const uint8_t *ext, uint16_t extlen);
};
extern const icmp_label_ops *icmp_label;
// A route back that an error may take: an interface route, or a route
// whose next hop sends to one neighbour.
bool icmp_usable_route(const rt *r);
// Sees every error asked for, before any check (host tests and fuzzers
// count them); the packet is still the caller's.
extern void (*icmp_error_watch)(mbuf *m, int type, int code, uint32_t dest, int flags);
// Input of inetsw row 4; takes the packet.
void icmp_input(mbuf *m, int hlen);
// Turns a request into its reply in place and sends it; r only for mask
// replies. Takes the packet.
void icmp_reflect(mbuf *m, rt *r);
// 1 when over the rate, 0 when a token was taken.
int icmp_overrate();
// Reflected source route of an error: its length (0: none) with the reply
// destination and the option written through dst and opt.
int icmp_error_optlen(const uint8_t *ip, uint8_t *dst, const uint8_t **opt, rtb *t);
void icmp_error_optcopy(const uint8_t *oldip, uint8_t *newip, int n, const uint8_t *opt);
// Milliseconds since midnight UT, network order.
uint32_t iptime();
// The plateau below mtu (direction >= 0) or above it (< 0), 0 when none.
int ip_next_mtu(int mtu, int direction);

// Whether addr is a local address of t or of a table a table next hop of t
// leads to.
bool icmp_is_local(rtb *t, const uint8_t *addr, uint32_t iflidx);
// Whether the source of m names no single host (RFC 1122 3.2.1.3): zero,
// limited or a subnet's broadcast (a broadcast host route of t),
// multicast, class E, or loopback on a packet from outside the system.
// Such a datagram is never answered and never the subject of an error.
bool icmp_bad_source(const mbuf *m, const uint8_t *src, rtb *t);
// The route back to dst by match type; *t becomes the table it lies in.
rt *icmp_route_back(int mode, const uint8_t *dst, uint32_t iflidx, rtb **t);
int sctl_tokenrate(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sctl_bucketsize(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel

namespace kernel {

// What a transport's control input gets with an ICMP error: the quoted
// header, the table it came through, the next-hop MTU (host order).
struct icmp_ctlparam {
	const uint8_t *ip;
	rtb *table;
	uint32_t mtu;
};

// One's-complement checksum of a flat buffer (memory order, as stored).
uint16_t icmp_sum(const uint8_t *p, int len);

} // namespace kernel
