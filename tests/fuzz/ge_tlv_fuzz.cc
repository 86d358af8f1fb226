// Fuzz target for the option TLVs of an Ethernet port, as a device request
// of the routing socket brings them: the input is the TLV block, walked by
// the engine layer and handed TLV by TLV to the Ethernet module's parser,
// on a tagged-VLAN port and a plain one (bit 0 of the first byte chooses;
// bit 1 runs the block as a replicating engine, where the filter list with
// the master's indexes is taken instead of the source list; bit 2 also
// hands the block to the IPv6 all-multicast point change; bit 3 hands it
// to the port's point-change method whole; bit 4 also makes its first
// eight bytes the flags the point change names and the next eight their
// new values; bit 5 hands the block to the port as its alternate address).
// After each block the port's
// device information must still be written whole, every filter entry
// holding a hardware index must be counted once, and the CFM groups must
// stay in the filter list while the port holds them for its OAM/CFM
// control byte.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_untraced.h"
#include "ge_fuzz_world.h"

#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "vlx/vlx_caps.h"

using namespace gefuzz;

namespace {

ifd *ports[2];

void
boot()
{
	boot_ports(ports, {{"ge-0/0/0", 50}, {"ge-0/0/1", 7}}, 0x31);
}

// Every filter entry that holds a hardware index finds it marked taken,
// and the port counts as many as hold one. Untraced: the walk over every
// entry after each input is the check's, not the port's.
FUZZ_UNTRACED void
check_filter_indices(ifd *d)
{
	const uint8_t *bits = ge_state_of(d)->gs_filter_bits;
	uint32_t bound = 0;
	for (const i802_entry *e = ether_of(d)->ed_filter.root; e != nullptr; e = e->next)
		if (e->hwindex >= 0) {
			bound++;
			if (!(bits[e->hwindex / 8] & (1u << (e->hwindex % 8))))
				abort();	// an entry holds an index marked free
		}
	if (bound != ge_options_of(d)->go_filter_count)
		abort();
}

} // namespace

FUZZ_TARGET(boot, 1, 4096)
{
	ifd *d = ports[data[0] & 1];
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b = {block.data(), uint16_t(block.size()), 1};
	vlx_cap_p->is_state_replica = (data[0] & 2) ? 1 : 0;
	(void)if_pfe_ifdconfig_tlv(d, nullptr, &b);
	if ((data[0] & 4) && block.size() >= sizeof(if_tlv))
		(void)if_pfe_ge_ethv6_allmcast_tlv(d, reinterpret_cast<const if_tlv *>(block.data()),
		    uint32_t(block.size()));
	if (data[0] & 8) {
		if_pointchange pc{};
		pc.info = block.data();
		pc.infolen = uint32_t(block.size());
		if ((data[0] & 0x10) && block.size() >= 16) {
			pc.items = IF_PC_ITEM_FLAGS;
			memcpy(&pc.flags, block.data(), 8);
			memcpy(&pc.values, block.data() + 8, 8);
		}
		(void)d->ifd_m.ifdpointchange(d, &pc);
	}
	if (data[0] & 0x20) {
		uint32_t mask = 0;
		(void)if_pfe_ge_ifd_altaddr_update(d, block.empty() ? nullptr : block.data(),
		    uint32_t(block.size()), &mask);
		const uint8_t *alt = if_pfe_ge_ifd_altaddr(d);
		if (alt != nullptr && (alt[0] < 27 || alt[1] != 18 || alt[8] != 161))
			abort();	// a malformed block was kept
	}
	if ((d->ifd_ifflags & ETHER_PC_FLAG_OAM) &&
	    i802_filter_find(&ether_of(d)->ed_filter, 48, slow_proto_macaddr) == nullptr)
		abort();	// the OAM flag is set without its group
	vlx_cap_p->is_state_replica = 0;
	static const uint8_t cfm[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x30};
	// Other lists may name the same groups; the port's own reference must
	// keep them while it holds them.
	if (ge_state_of(d)->gs_cfm_filters &&
	    i802_filter_find(&ether_of(d)->ed_filter, 48, cfm) == nullptr)
		abort();	// the CFM groups went while the port holds them
	check_filter_indices(d);
	int len = if_pfe_ge_devinfo(d, nullptr);
	if (len <= 0)
		abort();
	std::vector<uint8_t> info(size_t(len) + 16, 0xa5);
	if (if_pfe_ge_devinfo(d, info.data()) != 1)
		abort();
	for (size_t i = size_t(len); i < info.size(); i++)
		if (info[i] != 0xa5)
			abort();	// written past the length it gave
}
