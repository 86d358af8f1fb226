#pragma once
// The forwarding engines' protocol codes of address families and of the
// routes they carry: pure functions of the core's records, read by the
// routing socket (a route's rt_pfeproto) and by the peers (their messages).

#include "sys/types.h"

namespace kernel {

// The engines' protocol number of an address family (1: none of its own).
uint8_t rt_pfe_af_to_proto(int family);
// The family's name in the engines' messages and logs.
const char *rt_pfe_af_to_string(int family);
// The protocol a route message names for a prefix of plen bits at key:
// proto, or the protocol of the unit a host key of protocol 5 names.
uint8_t rt_msg_set_proto(uint16_t plen, uint8_t proto, const uint8_t *key);

} // namespace kernel
