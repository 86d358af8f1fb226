#pragma once
// IPv6 on frame-relay logical-tunnel units: the rewrite carries the lt
// headers of both ends (the lt module's), the frame-relay binding's own
// slots come with that binding.

namespace kernel {

struct iff_procs;
extern const iff_procs in6_lt_fr_procs;

} // namespace kernel
