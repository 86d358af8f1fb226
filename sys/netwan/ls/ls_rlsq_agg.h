#pragma once
// A redundant lsq device seen by the aggregate layer.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

// Whether the aggregate state of redundant device r leaves child c out
// (rlsq_ignore_link on r's state, c's role and whether the other child is
// up: present without device bits 0x1, 0x2 or 0x8). r must be a redundant
// device; false when it has no redundancy record.
bool if_pfe_rlsq_ignore_link(ifd *r, ifd *c);
// Unit walk after a change of state: a unit with an aggregate next hop
// reports its membership again and refreshes its active next hop.
void if_pfe_rlsq_chk_nexthops(void *ctx, ifl *l);

} // namespace kernel
