#pragma once
// The aggregate next-hop code's own helpers, shared by its files only.

#include "netpfe/rt/rt_pfe_agg.h"

namespace kernel {

agg_parent *parent_of(const agg_info *ai, uint32_t index);
// Unlinks a child entry from both lists, frees it and its next hop.
void free_child(agg_child *c);
void rt_pfe_nh_list_cleaner(agg_parent *p);
void each_parent(agg_info *ai, void (*fn)(agg_parent *p, void *arg), void *arg);
void change_parent(agg_parent *p, void *arg);
// Frees a member element taken out of the list, with its children.
void rt_pfe_nh_agg_nuke_ifl_nh(agg_member *m);
agg_member *member_take(agg_info *ai, const ifl *member);
void rt_pfe_nh_agg_change(agg_info *ai, agg_parent *p);

} // namespace kernel
