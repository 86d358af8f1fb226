// The current MFR magic number in a device's information, for a backup
// routing engine to take over (mfr_magic.h).

#include "netwan/fr/mfr_magic.h"

#include "net/if_gen.h"
#include "netpfe/peer/pfe_proxy.h"

namespace kernel {

uint32_t
mfr_bl_get_mn_info(if_info *info, uint32_t offset)
{
	// Only the routing-engine peer's replication carries it.
	if (!peer_re_process())
		return 0;
	if (info == nullptr)
		return if_info_obj_index(nullptr, 2, nullptr, offset);
	const if_obj_entry e[2] = {
		{8, MFR_MN_OBJ_MAGIC, mn_table[mn_last_idx % MFR_MN_ENTRIES].magic},
		{8, MFR_MN_OBJ_INDEX, mn_last_idx},
	};
	return if_info_obj_index(info, 2, e, offset);
}

} // namespace kernel
