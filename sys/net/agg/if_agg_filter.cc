// Member destination filters of aggregated Ethernet bundles (see
// if_agg_filter.h).

#include "net/agg/if_agg_filter.h"

#include "idl/ifdev_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint8_t NOT_COPIED = I802FF_BCAST | I802FF_SA | I802FF_DEVICE;

bool
copied(const i802_entry *e)
{
	return !(e->flags & NOT_COPIED);
}

} // namespace

int
ae_cifd_add_mac(ifd *member, int plen, const uint8_t *addr)
{
	int error = ether_da_prefix_filter(member, plen, addr, nullptr, true);
	if (error != 0)
		kern_log(LOG_WARNING,
		    "ae_cifd_add_mac: %s: err=%d, plen=%d, macaddr=%02x:%02x:%02x:%02x:%02x:%02x\n",
		    member->ifd_name, error, plen, addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
	return error;
}

int
ae_cifd_delete_mac(ifd *member, int plen, const uint8_t *addr)
{
	return ether_da_prefix_filter(member, plen, addr, nullptr, false);
}

int
ae_cifd_filters(ifd *bundle, ifd *member, int op)
{
	i802_filter *f = ifd_i802_filter_list(bundle, nullptr);
	if (f == nullptr || (op != 1 && op != 3))
		return f == nullptr ? 0 : EINVAL;
	for (const i802_entry *e = f->root; e != nullptr; e = e->next) {
		if (!copied(e))
			continue;
		if (op == 3) {
			(void)ae_cifd_delete_mac(member, e->len, e->addr);
			continue;
		}
		if (int error = ae_cifd_add_mac(member, e->len, e->addr)) {
			for (const i802_entry *u = f->root; u != e; u = u->next)
				if (copied(u))
					(void)ae_cifd_delete_mac(member, u->len, u->addr);
			return error;
		}
	}
	return 0;
}

int
ae_cifd_set_macaddr(ifd *member, const uint8_t *mac)
{
	if (member == nullptr || member->ifd_m.ifdconfig == nullptr)
		return 0;
	const uint32_t mask = vlx_cap_p != nullptr && vlx_cap_p->is_state_replica ? 0x26838f0f : 0x26808f0e;
	sockaddr_dl sdl;
	ether_sdl_init(&sdl, mac);
	ifdev_msg msg = {};
	msg.ifdm_flags = uint16_t(member->ifd_ifflags & mask);
	msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&sdl);
	msg.ifdm_lladdr_len = sizeof(sdl);
	return member->ifd_m.ifdconfig(member, 2, &msg);
}

int
ae_update_cifd_macaddr(ifd *bundle, ifd *member)
{
	if (bundle == nullptr || bundle->ifd_ether == nullptr)
		return EINVAL;
	return ae_cifd_set_macaddr(member, bundle->ifd_ether->ed_lladdr.sdl_data);
}

} // namespace kernel
