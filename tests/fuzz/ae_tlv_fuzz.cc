// Fuzz target for the configuration TLVs of an aggregated Ethernet bundle
// device, as a device request of the routing socket brings them: the
// input's first byte chooses a replicating engine (bit 0) and whether a
// filter is added and deleted afterwards (bit 1) and whether the block is
// a point change's instead (bit 2); the rest is the TLV block, walked by
// the engine layer and handed TLV by TLV to the bundle module. After each block the device information must still be written
// whole, the aggregator's keys must agree with the LACP options, and a
// filter must take an index below the bundle's limit and give it back.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ge_fuzz_world.h"

#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_ifd.h"
#include "netl2/if_agg_ae_point.h"
#include "netl2/if_agg_bundle.h"
#include "idl/ifl_idl.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "vlx/vlx_caps.h"

using namespace gefuzz;

namespace {

ifd *bundle;
ifl *unit;

void
boot()
{
	bundle = boot_ae_bundle();
	ifl_msg u = {};
	if (ae_iflconfig(bundle, nullptr, 1, &u, &unit) != 0)
		abort();
}

// The unit's information fits the length it counts, and its stored items
// are whole items of the two redundancy types.
void
check_unit()
{
	const int len = if_pfe_agg_iflinfo(unit, nullptr, 1);
	if (len <= 0 || len > 65536 + 4096)
		abort();
	std::vector<uint8_t> info(static_cast<size_t>(len) + 8, 0xa5);
	if (if_pfe_agg_iflinfo(unit, info.data(), 1) != len)
		abort();
	for (size_t i = size_t(len); i < info.size(); i++)
		if (info[i] != 0xa5)
			abort();
	const agg_info_block *b = ae_ifl_info_block(unit);
	for (uint32_t off = 0; b != nullptr && off < b->aib_len;) {
		uint16_t type, ilen;
		memcpy(&type, b->aib_data + off, 2);
		memcpy(&ilen, b->aib_data + off + 2, 2);
		if ((type != 197 && type != 198) || ilen < 4 || off + ilen > b->aib_len)
			abort();
		off += (uint32_t(ilen) + 3) & ~3u;
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 1, 4096))
		return 0;
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b = {block.data(), uint16_t(block.size()), 1};
	vlx_cap_p->is_state_replica = (data[0] & 1) ? 1 : 0;
	if (data[0] & 8) {
		if_pointchange pc = {};
		pc.info = block.data();
		pc.infolen = uint32_t(block.size());
		(void)bundle->ifd_m.iflpointchange(bundle, unit, &pc);
		check_unit();
	} else if (data[0] & 4) {
		if_pointchange pc = {};
		pc.info = block.data();
		pc.infolen = uint32_t(block.size());
		(void)bundle->ifd_m.ifdpointchange(bundle, &pc);
	} else {
		(void)if_pfe_ifdconfig_tlv(bundle, nullptr, &b);
	}
	vlx_cap_p->is_state_replica = 0;
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr)
		abort();
	// The aggregator's two keys are the admin key each time LACP options
	// are taken, and its number stays the device's port plus 1.
	const aeifd_lacp &l = a->ad_lacp;
	if (l.al_agg.key1 != l.al_agg.key2 || (l.al_agg.key1 != 0 && l.al_agg.key1 != l.al_admin_key) ||
	    l.al_aggr_number != uint32_t(bundle->ifd_port) + 1)
		abort();
	const int len = if_pfe_ae_devinfo(bundle, nullptr);
	if (len <= 0 || len > 4096)
		abort();
	std::vector<uint8_t> info(static_cast<size_t>(len));
	if (if_pfe_ae_devinfo(bundle, info.data()) != 1)
		abort();
	if (data[0] & 2) {
		i802_entry e = {};
		memcpy(e.addr, "\x01\x00\x5e\x00\x00\x09", 6);
		e.len = 48;
		ether_mfilter_req rq = {};
		rq.op = ETHER_MFILTER_ADD;
		rq.index = -1;
		rq.plen = 48;
		rq.addr = e.addr;
		rq.entry = &e;
		if (ae_mfilter(bundle, &rq, 1) == 0) {
			if (e.hwindex < 0 || uint32_t(e.hwindex) >= ae_max_mfilters(bundle))
				abort();
			rq.op = ETHER_MFILTER_DELETE;
			rq.index = e.hwindex;
			if (ae_mfilter(bundle, &rq, 3) != 0)
				abort();	// the index it gave was not its own
		}
	}
	return 0;
}
