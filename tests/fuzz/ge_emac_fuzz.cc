// Fuzz target for the source-MAC filter lists of Ethernet units, as a unit
// request of the routing socket brings them: the input is the unit's TLV
// block, whose list TLV (105) replaces the filters of a unit of a
// tagged-VLAN port or of a plain one (bit 0 of the first byte chooses).
// Each unit's record has an engine client, so the changes queue as
// substructures; bit 1 has the engine handed them, bit 2 then releases
// them, before the next input.
// Afterwards the unit may hold no more filters than its port takes, its
// information must be written whole within the length it gave, its list
// read back and applied again must change nothing, and each filter's
// pending change must be one its unit's record still holds.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "ifjournal/ifs_if_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_if_ifstate.h"

using namespace gefuzz;

namespace {

ifd *ports[2];
ifl *units[2];
rts_ifl_ifstate records[2];
rts_ifstate_client client;

int
seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

ifl *
unit_of(ifd *d)
{
	ifl_msg um = {};
	ifl *l = nullptr;
	if (ifl_request(nullptr, 1, d, 0, &um, &l) != 0)
		abort();
	return l;
}

void
boot()
{
	boot_ports(ports, {{"ge-0/0/0", 57}, {"ge-0/0/1", 7}}, 0x71);
	if (rts_ifstate_registry == nullptr)
		rts_ifstate_init(44, 4);
	if (rts_ifstate_registry[IFS_TYPE_IFL].methods == nullptr)
		rts_if_ifstate_init(nullptr);
	client.id = 6;
	rts_ifstate_registry[IFS_TYPE_IFL].interested = 1ull << client.id;
	for (int i = 0; i < 2; i++) {
		units[i] = unit_of(ports[i]);
		records[i].ifs.ifs_ident.type = IFS_TYPE_IFL;
		records[i].ifs.rts_ifs_ptr = &units[i]->ifl_ifstate;
		units[i]->ifl_ifstate = &records[i].ifs;
		rts_ifstate_substructs(&records[i].ifs)->init();
		records[i].ifs.rts_ifs_ops.chg = 1ull << client.id;
	}
}

} // namespace

FUZZ_TARGET(boot, 1, 8192)
{
	ifd *d = ports[data[0] & 1];
	ifl *l = units[data[0] & 1];
	rts_ifstate *rec = &records[data[0] & 1].ifs;
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b = {block.data(), uint16_t(block.size()), 1};
	(void)if_pfe_ge_emac_tlv(d, l, &b);
	const uint32_t cnt = emac_filters_cntlen(l);
	if ((cnt - 8) / 60 > if_pfe_gether_max_src_mfilters(d->ifd_type))
		abort();	// more filters than the port takes
	const int len = d->ifd_m.linfo(l, nullptr, 0);
	if (len <= 0)
		abort();
	std::vector<uint8_t> info(size_t(len) + 16, 0xa5);
	if (d->ifd_m.linfo(l, info.data(), 0) != len)
		abort();
	for (size_t i = size_t(len); i < info.size(); i++)
		if (info[i] != 0xa5)
			abort();	// written past the length it gave
	// The list read back: TLV 105 follows the generic options TLV.
	uint16_t tl;
	memcpy(&tl, info.data() + 2, 2);
	const size_t at = (tl + 3u) & ~3u;
	memcpy(&tl, info.data() + at + 2, 2);
	if (tl != cnt)
		abort();
	if (if_pfe_emac_filters_proc(d, l, info.data() + at + 4, tl - 4u) != 0 ||
	    emac_filters_cntlen(l) != cnt)
		abort();	// the unit's own list was refused or changed it
	if (data[0] & 2) {
		(void)rts_ifstate_substruct_update(rec, &client, GE_SUBS_EMAC_FILTER, seen, nullptr);
		if (data[0] & 4) {
			rec->rts_ifs_ops.chg = 0;
			rts_ifstate_substruct_release(rec, 0);
			rec->rts_ifs_ops.chg = 1ull << client.id;
		}
	}
	const ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
	rts_ifstate_substruct_list *q = rts_ifstate_substructs(rec);
	for (const emac_filter *f = c != nullptr ? c->gc_emac : nullptr; f != nullptr;
	     f = f->ef_next) {
		bool held = f->ef_pending == nullptr;
		for (rts_ifstate_substruct *n = q->tqh_first; n != nullptr && !held; n = q->next(n))
			held = n == f->ef_pending;
		if (!held)
			abort();	// the filter points at a change already freed
	}
}
