#pragma once
// ICMPv6 (RFC 4443): input with its dispatch to echo, neighbour
// discovery and the transports, errors and echo replies each under a
// token bucket of their own, answers reflected back along the reverse
// path, and the statistics exported whole as net.inet6.icmp6.stats.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtb;
struct icmp_bucket;
struct timeval;

enum : uint8_t {
	ICMP6_ECHO_REQUEST = 128,
	ICMP6_ECHO_REPLY = 129,
	ND_ROUTER_SOLICIT = 133,
	ND_ROUTER_ADVERT = 134,
	ND_NEIGHBOR_SOLICIT = 135,
	ND_NEIGHBOR_ADVERT = 136,
	ND_REDIRECT = 137,
};

// Kinds of the output-error counters.
enum : int {
	ICMP6_ERRSTAT_NOROUTE, ICMP6_ERRSTAT_ADMIN, ICMP6_ERRSTAT_BEYONDSCOPE,
	ICMP6_ERRSTAT_ADDRUNREACH, ICMP6_ERRSTAT_PORTUNREACH, ICMP6_ERRSTAT_PKTTOOBIG,
	ICMP6_ERRSTAT_TIMEEXCEED_TRANSIT, ICMP6_ERRSTAT_TIMEEXCEED_REASS,
	ICMP6_ERRSTAT_PARAMPROB_HEADER, ICMP6_ERRSTAT_PARAMPROB_NEXTHEADER,
	ICMP6_ERRSTAT_PARAMPROB_OPTION, ICMP6_ERRSTAT_REDIRECT, ICMP6_ERRSTAT_UNKNOWN,
	ICMP6_ERRSTAT_N,
};

struct icmp6stat {
	uint64_t icp6s_error;		// errors generated
	uint64_t icp6s_canterror;	// not generated: about an error or a redirect
	uint64_t icp6s_toofreq;		// suppressed by the rate limiter
	uint64_t icp6s_outhist[256];
	uint64_t icp6s_badcode;
	uint64_t icp6s_tooshort;
	uint64_t icp6s_checksum;
	uint64_t icp6s_badlen;
	uint64_t icp6s_reflect;		// echo replies sent
	uint64_t icp6s_inhist[256];
	uint64_t icp6s_nd_toomanyopt;
	uint64_t icp6s_outerrhist[ICMP6_ERRSTAT_N];
	uint64_t icp6s_pmtuchg;
	uint64_t icp6s_nd_badopt;
	uint64_t icp6s_badns;
	uint64_t icp6s_badna;
	uint64_t icp6s_badrs;
	uint64_t icp6s_badra;
	uint64_t icp6s_badredirect;
};
static_assert(sizeof(icmp6stat) == 541 * 8);
static_assert(offsetof(icmp6stat, icp6s_outhist) == 3 * 8);
static_assert(offsetof(icmp6stat, icp6s_inhist) == 264 * 8);
static_assert(offsetof(icmp6stat, icp6s_nd_toomanyopt) == 520 * 8);
static_assert(offsetof(icmp6stat, icp6s_badredirect) == 540 * 8);
extern icmp6stat icmp6stat;

// The protocol switch's entry for next header 58 (the header walk's form):
// IP6_INPUT_DROPPED when the header was not there (the packet is gone),
// else IP6_INPUT_TAKEN.
int icmp6_input(mbuf **mp, int *offp, int proto);
// Installs the error sender of the IPv6 layer.
void icmp6_init();
// The errors' rate limit (net.inet6.icmp6.tokenrate and bucketsize):
// tokens a second and the bucket in seconds of tokens. A burst of ten and
// ten a second after, the order of limit other hosts keep.
constexpr int ICMP6_TOKENRATE_DEFAULT = 10;
constexpr int ICMP6_BUCKETSIZE_DEFAULT = 1;
extern int icmp6tokenrate, icmp6bucketsize;
extern icmp_bucket icmp6_error_bucket;
extern int64_t icmp6_tokens;	// its state (see icmp_tokens)
extern timeval icmp6_timestamp;
// Echo replies: a flood of requests is answered at most this fast.
constexpr int ICMP6_ECHO_RATE = 1000;
constexpr int ICMP6_ECHO_DEPTH = 5;
extern int icmp6_echo_rate, icmp6_echo_depth;
extern icmp_bucket icmp6_echo_bucket;
// The clock the buckets read (microseconds); tests install their own.
extern uint64_t (*icmp6_usec_clock)();
// 1 when an error or redirect must not be sent, 0 when it took a token.
int icmp6_overrate();

void icmp6_errcount(uint64_t *counters, int type, int code);
void icmp6_error_send(mbuf *m, int type, int code, int param);
int icmp6_reflect(mbuf *m, int off);
// The redirect sender of the forwarding check: takes the copy always.
struct rt;
struct iff;
void icmp6_redirect_send(mbuf *copy, rt *route, iff *f);
// Every ICMPv6 message this layer originates leaves through here: IPv6
// output in the given table (null: the default one). Tests install their
// own to see what leaves.
extern int (*icmp6_output_fn)(mbuf *m, rtb *t);
int icmp6_output_default(mbuf *m, rtb *t);

// The checksum over the ICMPv6 message at off.
void icmp6_cksum_set(mbuf *m, int off);

} // namespace kernel
