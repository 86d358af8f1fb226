#pragma once
// MPLS on logical-tunnel units: the unit MTU's changes reach the family
// through the lt module.

namespace kernel {

struct iff_procs;
extern const iff_procs tag_lt_fr_procs, tag_lt_ether_procs;

} // namespace kernel
