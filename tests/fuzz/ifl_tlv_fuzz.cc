// Fuzz target for the configuration TLVs of an Ethernet unit, as a unit
// request of the routing socket brings them: the input's first byte
// chooses an LLC2 unit (bit 0) or a plain one, the rest is the TLV block,
// first compared with the unit's stored LLC2 options, then taken. After
// each block the LLC2 unit must still have its option block and the plain
// one none, and only the LLC2 unit's port may say it has LLC2 units.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "net/ether/if_llc2.h"
#include "netpfe/if/if_pfe_tlv.h"

using namespace gefuzz;

namespace {

ifd *ports[2];
ifl *units[2];

void
boot()
{
	boot_ports(ports, {{"ge-0/0/0", 7}, {"ge-0/0/1", 7}}, 0x41);
	if (if_pfe_ge_attach() != 0)
		abort();
	for (int i = 0; i < 2; i++) {
		ifl_msg um = {};
		um.iflm_flags = i == 0 ? IFL_LLC2 : 0;
		if (ifl_request(nullptr, 1, ports[i], 0, &um, &units[i]) != 0 || units[i] == nullptr)
			abort();
	}
}

} // namespace

FUZZ_TARGET(boot, 1, 4096)
{
	const int i = (data[0] & 1) ? 0 : 1;
	std::vector<uint8_t> block(data + 1, data + size);
	if_tlv_block b = {block.data(), uint16_t(block.size()), 1};
	int changed = 0;
	(void)if_pfe_diff_iflconfig_tlv(ports[i], units[i], &b, &changed);
	(void)if_pfe_iflconfig_tlv(ports[i], units[i], &b);
	if (if_get_llc2_options(units[0]) == nullptr || if_get_llc2_options(units[1]) != nullptr)
		abort();
	if (!check_llc2_ifd(ports[0]) || check_llc2_ifd(ports[1]))
		abort();
}
