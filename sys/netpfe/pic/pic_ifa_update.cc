// Addresses to a PIC peer: only the IPv4 addresses of the services units
// (encapsulations 36, 38, 39), which the card terminates itself; they go
// as to an engine.

#include "ifjournal/ifs_if_records.h"
#include "net/if_var.h"
#include "net/route/route_families.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t IFL_INDEX_NONE = 0x3fff;

} // namespace

int
ifa_pic_update(pfe_peer *peer, int op, void *object, void *handle)
{
	if (op < IFS_OP_ADD || op > IFS_OP_DEL)
		return 1;
	auto *rec = static_cast<rts_ifa_ifstate *>(object);
	if (rec == nullptr)
		return 1;
	uint8_t encaps, af;
	uint32_t iflindex;
	if (op != IFS_OP_DEL) {
		ifa *a = rts_ifa_of(&rec->ifs);
		iff *f = a != nullptr ? a->ifa_iff : nullptr;
		ifl *l = f != nullptr ? f->iff_ifl : nullptr;
		if (l == nullptr) {
			kern_log(LOG_ERR, "%s: no iff address/ifl for add/change\n", "ifa_pic_update");
			return 1;
		}
		encaps = l->ifl_encaps;
		iflindex = l->ifl_index;
		af = f->iff_af;
	} else {
		const rts_ifa_del_ident *del = rec->del;
		if (del == nullptr)
			return 1;
		encaps = del->encaps;
		iflindex = del->iflindex;
		af = del->af;
	}
	if (!if_pfe_services_ifl_is_interesting(encaps) || iflindex == IFL_INDEX_NONE ||
	    af != AF_INET_RT)
		return 1;
	return ifa_pfe_update(peer, op, object, handle);
}

} // namespace kernel
