#pragma once
// The texts naming an IPv6 packet or an SA with the packet's header in an
// IPsec log line; each formatter has its own buffer, which its next call
// overwrites, so one line may hold one of each.

#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;

// ip6 is the IPv6 header; spi in network order.
const char *ipsec6_logpacketstr(const uint8_t *ip6, uint32_t spi, uint32_t seq);
const char *ipsec6_logsastr(const uint8_t *ip6, const ipsec_sadb_entry *sa);

} // namespace kernel
