#pragma once
// Device and unit requests of WAN devices as the routing socket hands
// them, shared by the WAN layer's and the media bindings' tests: a
// device's media record (MTU, encapsulation, port type, and the PIC kind
// link-services and multilink devices number their bundles by), and a
// unit's number, encapsulation, link-level address record and flags.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ls_pic_kind.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_wan.h"

namespace wantest {

struct dev_rq {
	const char *name;
	uint8_t media[kernel::IF_PFE_MEDIA_REC_LEN] = {};
	kernel::ifdev_msg msg = {};

	dev_rq(const char *dev, uint16_t porttype, uint8_t link = 0, uint32_t mtu = 1500) : name(dev)
	{
		kernel::if_pfe_media *m = rec();
		m->pm_mtu = mtu;
		m->pm_link = link;
		m->pm_porttype = porttype;
		if (std::strncmp(dev, "ls", 2) == 0 || std::strncmp(dev, "ml-", 3) == 0)
			m->pm_pictype = LS_TEST_PICTYPE;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
	}
	dev_rq(const dev_rq &) = delete;
	dev_rq &operator=(const dev_rq &) = delete;

	kernel::if_pfe_media *rec() { return reinterpret_cast<kernel::if_pfe_media *>(media); }
	// A request that carries no media record.
	void drop_media()
	{
		msg.ifdm_media = nullptr;
		msg.ifdm_media_len = 0;
	}
	// The device made through the WAN layer's creator (attached by the
	// caller, whose hooks it may have replaced): the error, the device in
	// *out (null on an error).
	int add(kernel::ifd **out) const
	{
		*out = nullptr;
		return kernel::if_wan_ifd_add(nullptr, 1, int(std::strlen(name)), name, &msg, out);
	}
};

struct unit_rq {
	uint8_t params[8] = {};
	std::vector<uint8_t> ll;
	kernel::ifl_msg msg = {};

	// encaps 0: the device's; an empty ll: no address record.
	explicit unit_rq(uint32_t unit, uint8_t encaps = 0, std::vector<uint8_t> lladdr = {},
	    uint32_t flags = 0)
	    : ll(std::move(lladdr))
	{
		params[5] = encaps;
		msg.iflm_unit = unit;
		msg.iflm_flags = flags;
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = sizeof params;
		if (!ll.empty()) {
			msg.iflm_lladdr = ll.data();
			msg.iflm_lladdr_len = uint32_t(ll.size());
		}
	}
	unit_rq(const unit_rq &) = delete;
	unit_rq &operator=(const unit_rq &) = delete;

	// The unit added on d: the error, the unit in *out.
	int add(kernel::ifd *d, kernel::ifl **out)
	{
		*out = nullptr;
		return d->ifd_m.iflconfig(d, nullptr, 1, &msg, out);
	}
};

} // namespace wantest
