#pragma once
// Logical-tunnel devices and units as the routing socket makes them: a
// device's media record (port type, MAC count) and link-level address,
// and a unit's request (unit, peer unit TLV, encapsulation, its
// encapsulation data and MTU). The lt host tests and the lt input's fuzz
// target share them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "net/lt/if_lt.h"
#include "netpfe/if/if_lt.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "rtsmsg/rtsock_decoded.h"

namespace ltworld {

using Bytes = std::vector<uint8_t>;

// A device's link-level address record: length, family, then the MAC.
inline Bytes
lladdr(const uint8_t mac[6], uint8_t len = 18, uint8_t family = 18, uint8_t alen = 6,
    uint8_t nlen = 0)
{
	Bytes b(18, 0);
	b[0] = len;
	b[1] = family;
	b[8] = 6;
	b[9] = nlen;
	b[10] = alen;
	std::memcpy(&b[12], mac, 6);
	return b;
}

// The device NAME with NMACS MACs and the record LLADDR, made through the
// creator of its name: the creator's answer (-1 for none), *out the device.
inline int
make_dev(const char *name, uint8_t nmacs, const Bytes &ll, uint16_t index, kernel::ifd **out)
{
	using namespace kernel;
	uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
	if_pfe_media m = {};
	m.pm_porttype = IF_PFE_TUN_PORTTYPE;
	std::memcpy(rec, &m, sizeof m);
	rec[LT_MEDIA_NMACS_OFFSET] = nmacs;
	ifdev_msg msg = {};
	msg.ifdm_index = index;
	msg.ifdm_media = rec;
	msg.ifdm_media_len = sizeof rec;
	msg.ifdm_lladdr = const_cast<uint8_t *>(ll.data());
	msg.ifdm_lladdr_len = uint32_t(ll.size());
	ifd_creator *cr = ifd_add_find(int(std::strlen(name)), name);
	if (cr == nullptr)
		return -1;
	return cr->ifc_create(nullptr, 1, int(std::strlen(name)), name, &msg, out);
}

// A 4-byte-aligned TLV of a unit's info block: type, length, a value.
inline Bytes
tlv(uint16_t type, uint16_t len, uint32_t v, size_t room = 0)
{
	Bytes b(room != 0 ? room : ((len + 3u) & ~3u), 0);
	std::memcpy(&b[0], &type, 2);
	std::memcpy(&b[2], &len, 2);
	if (b.size() >= 8)
		std::memcpy(&b[4], &v, 4);
	return b;
}

// A unit's request: its number and index, its peer unit (the info
// block's TLV 114), encapsulation, encapsulation data and MTU. The
// request points into the record, which must outlive its use.
struct unit_rq {
	kernel::rts_msg_info item = {};
	kernel::rts_msg_info *items[1] = {&item};
	Bytes tlvs;
	Bytes block;
	uint8_t params[8] = {};
	kernel::ifl_msg msg = {};

	unit_rq(uint32_t unit, uint16_t index, uint32_t peer, uint8_t encaps, Bytes data,
	    uint32_t mtu = 0)
	    : block(std::move(data))
	{
		msg.iflm_unit = unit;
		msg.iflm_index.iflx_index = index;
		std::memcpy(params, &mtu, 4);
		params[5] = encaps;
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = 6;
		msg.iflm_lladdr = block.data();
		msg.iflm_lladdr_len = uint32_t(block.size());
		info(tlv(114, 8, peer));
		item.rmi_kind = 255;
		msg.iflm_hdr.rtm_info = items;
		msg.iflm_hdr.rtm_ninfo = 1;
		msg.iflm_info_format = 1;
	}
	// Another info block in place of the peer's TLV.
	void info(Bytes b)
	{
		tlvs = std::move(b);
		item.rmi_u.rmi_generic.itg_data = tlvs.data();
		item.rmi_u.rmi_generic.itg_len = uint32_t(tlvs.size());
	}
	unit_rq(const unit_rq &) = delete;
	unit_rq &operator=(const unit_rq &) = delete;
};

} // namespace ltworld
