// The hook records between the routing socket's generic-configuration
// store and the peers.

#include "ifjournal/ifs_gencfg_records.h"
#include "sys/malloc.h"

namespace kernel {

// Blobs, their keys, dependencies and statistics, whichever side holds
// them.
MALLOC_DEFINE(M_GENCFG, "gencfg", "generic configuration blobs");

const rts_gencfg_re_ops *rts_gencfg_re_hooks;
const rts_gencfg_find_ops *rts_gencfg_find;
const pfe_gencfg_stats_ops *pfe_gencfg_stats;

} // namespace kernel
