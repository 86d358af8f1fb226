// The VPLS family's entry in an Ethernet unit's info reply: its
// configuration TLVs, so that the engines and a backup routing engine
// see the instance the port belongs to.

#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_var.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
vpls_ether_iffinfo(int op, iff *f, uint8_t *buf)
{
	if (op == 3 || f == nullptr || f->iff_ifl == nullptr)
		return 0;
	if (vpls_iff_aux_get(f->iff_ifl->ifl_index) == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s: No iff aux data for iff %s.%d\n", "vpls_ether_iffinfo",
			    f->iff_ifl->ifl_ifd != nullptr ? f->iff_ifl->ifl_ifd->ifd_name : "---",
			    int(f->iff_ifl->ifl_unit));
		return 0;
	}
	// Without a buffer the caller asks for the size; with one, the
	// format of what was written (TLVs, or none).
	if_info block = {buf, 0, IFINFO_EMPTY};
	uint32_t len = vpls_iff_get_tlvs(f, &block, 0, nullptr, nullptr);
	if (buf == nullptr)
		return int(len);
	return block.state == IFINFO_TLVS ? IFINFO_TLVS : 0;
}

} // namespace kernel
