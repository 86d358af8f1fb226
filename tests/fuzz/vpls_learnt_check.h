#pragma once
// The learnt-address checks the VPLS fuzz targets make after each input:
// the table's count, its tree and the units' lists agree, every record is
// on its own unit's list with a route (and, where frames are learnt from,
// none of a group address), the
// table and the first unit stay within their limits, and the table holds
// a route for each record and its one other route.

#include "inet_fuzz_boot.h"
#include "net/route/radix.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_var.h"

namespace vplsfuzz {

template <typename Units>
void
check_learnt(kernel::vrtb *table, Units &units, int32_t table_limit, uint32_t unit_limit,
    bool no_groups)
{
	using namespace kernel;
	using inetfuzz::fault;
	vpls_rtb_aux *aux = get_vpls_rtb_aux(table->vrtb_rtb.rtb_index);
	int32_t in_tree = 0;
	for (patnode *n = patricia_find_next(&aux->vra_learnt_tree, nullptr); n != nullptr;
	     n = patricia_find_next(&aux->vra_learnt_tree, n))
		in_tree++;
	uint32_t in_lists = 0;
	for (auto &u : units) {
		vpls_iff_aux *a = vpls_iff_aux_get(u.unit.ifl_index);
		uint32_t n = 0;
		for (vpls_learnt_addr *le = a->viff_learnt_list.head; le != nullptr; le = le->vla_next) {
			if (le->vla_ifl_index != u.unit.ifl_index || le->vla_rt == nullptr)
				fault("a record on the wrong list or without route");
			if (no_groups && (le->vla_key.addr[2] & 0x01))
				fault("a group address learnt");
			n++;
		}
		if (n != a->viff_num_learnt)
			fault("a family's count is not its list");
		in_lists += n;
	}
	if (in_tree != aux->vra_num_learnt || uint32_t(in_tree) != in_lists)
		fault("the table's count, tree and lists disagree");
	if (aux->vra_num_learnt > table_limit ||
	    vpls_iff_aux_get(units[0].unit.ifl_index)->viff_num_learnt > unit_limit)
		fault("learnt beyond a limit");
	if (table->vrtb_rtb.rtb_routes != uint32_t(in_tree) + 1)
		fault("routes without records");
}

} // namespace vplsfuzz
