#pragma once
// The CoS store's records, which the CoS message, report and ifstate
// interfaces name only by pointer (their layouts: net/cos/cos_store.h).

namespace kernel {

struct cos_class_table;
struct cos_rewrt_table;
struct cos_fragmap_table;
struct cos_red_table;
struct cos_fabric_table;
struct cos_policer_table;
struct cos_policy_table;
struct cos_global_container;
using cos_shaper_table = cos_policer_table;

} // namespace kernel
