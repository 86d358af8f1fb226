#pragma once
// Labelled output: the output routine of every usable labelled next hop.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;

// Sends m through the labelled next hop nh; consumes m on every path.
int tag_output(rnh *nh, mbuf *m, int flags);

} // namespace kernel
