#pragma once
// What the AH and ESP paths share besides the SAs and the log gate
// (netipsec/ipsec_log.h): the statistics records exported through sysctl,
// the tunables, the once-a-minute limiter of the lines a flood would
// repeat, and the texts naming a packet or an SA in a log line.

#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;
struct mbuf;

// Counters of IPv4 (ipsecstat) and IPv6 (ipsec6stat) IPsec traffic, read
// by user programs as the opaque "S,ipsecstat".
struct ipsecstat {
	uint64_t in_ok;
	uint64_t in_policy_violation;
	uint64_t in_no_sa;		// no SA, or one of an unknown authentication
	uint64_t in_invalid;
	uint64_t in_no_memory;
	uint64_t in_bad_spi;
	uint64_t in_ah_replay;
	uint64_t in_esp_replay;
	uint64_t in_ah_auth_ok;
	uint64_t in_ah_auth_fail;
	uint64_t in_esp_auth_ok;
	uint64_t in_esp_auth_fail;
	uint64_t in_esp_by_alg[256];
	uint64_t in_ah_by_alg[256];
	uint64_t in_comp_by_alg[256];
	uint64_t out_ok;
	uint64_t out_policy_violation;
	uint64_t out_no_sa;
	uint64_t out_invalid;
	uint64_t out_no_memory;
	uint64_t out_no_route;
	uint64_t out_esp_by_alg[256];
	uint64_t out_ah_by_alg[256];
	uint64_t out_comp_by_alg[256];
	uint64_t reserved[2];
};
static_assert(sizeof(ipsecstat) == 1556 * 8);
static_assert(offsetof(ipsecstat, in_esp_by_alg) == 96);
static_assert(offsetof(ipsecstat, out_ok) == 96 + 3 * 2048);
static_assert(offsetof(ipsecstat, out_esp_by_alg) == 96 + 3 * 2048 + 48);

extern ipsecstat ipsecstat_v4, ipsec6stat;

// Tunables (net.inet.ipsec and net.inet6.ipsec6).
extern int ip4_ah_cleartos;	// the IPv4 TOS byte is mutable for the AH ICV
extern int ip4_ah_offsetmask;	// mask of the fragment offset under the AH ICV
extern int ip4_ipsec_dfbit;	// outer DF of tunnels: 0 clear, 1 set, else copy
extern int ip4_ipsec_ecn, ip6_ipsec_ecn;	// stored only
extern int ip4_esp_randpad, ip6_esp_randpad;	// random ESP padding bound; < 0 off

// A line a flood would repeat is considered when its counter just became
// 1 or a minute has passed since it last was; *stamp (seconds) records
// the time it is. True: log it (through the gate).
bool ipsec_log_due(uint64_t counter, int32_t *stamp);

// Texts of a packet (its IPv4 header, SPI in network order, sequence) and
// of an SA with the packet's header, for one log line: each formatter has
// its own buffer, which its next call overwrites.
const char *ipsec4_logpacketstr(const uint8_t *ip, uint32_t spi, uint32_t seq);
const char *ipsec_logsastr(const uint8_t *ip, const ipsec_sadb_entry *sa);

// The chain's bytes on the console, sixteen a line, for debugging.
void ipsec_dumpmbuf(const mbuf *m);

} // namespace kernel
