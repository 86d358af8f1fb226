// What a GRE or IP-IP unit request carries beyond its address: the
// configured MTU of its media block and, for GRE, the copy-TOS TLV of its
// configuration TLV list (the routing socket's generic info item).

#include "net/if_tunnel_unit.h"

#include "idl/ifl_idl.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The configuration TLV list of a unit message (info item 255).
constexpr uint32_t RTS_INFO_TLVS = 255;

} // namespace

uint32_t
tun_msg_mtu(const ifl_msg *msg)
{
	uint32_t mtu = 0;
	if (msg->iflm_link_params != nullptr && msg->iflm_link_params_len >= sizeof mtu)
		memcpy(&mtu, msg->iflm_link_params, sizeof mtu);
	return mtu;
}

bool
tun_msg_has_tlvs(const ifl_msg *msg)
{
	const rts_msg_info *i = rts_msg_info_find(&msg->iflm_hdr, RTS_INFO_TLVS);
	return i != nullptr && i->rmi_u.rmi_generic.itg_data != nullptr &&
	    i->rmi_u.rmi_generic.itg_len != 0;
}

int
tun_msg_tlv_find(const ifl_msg *msg, uint16_t type, const uint8_t **value, uint16_t *len)
{
	if (!tun_msg_has_tlvs(msg))
		return 0;
	const rts_msg_info *i = rts_msg_info_find(&msg->iflm_hdr, RTS_INFO_TLVS);
	const uint8_t *p = i->rmi_u.rmi_generic.itg_data;
	const uint32_t n = i->rmi_u.rmi_generic.itg_len;
	// Host-order TLVs whose length counts their header; a short or
	// overrunning one ends the list.
	for (uint32_t at = 0; at + 4 <= n;) {
		uint16_t t, l;
		memcpy(&t, p + at, 2);
		memcpy(&l, p + at + 2, 2);
		if (l < 4 || at + l > n)
			return 0;
		if (t == type) {
			*value = p + at + 4;
			*len = l;
			return 1;
		}
		at += l;
	}
	return 0;
}

uint32_t
tun_tos_tlv(tun_unit *u, const ifl_msg *msg, int op)
{
	const uint8_t *v;
	uint16_t len;
	if (!tun_msg_tlv_find(msg, IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, &v, &len)) {
		if (op == 2 && u->copy_tos != 0) {
			u->copy_tos = 0;
			return 0x10;
		}
		return 0;
	}
	if (len != 8) {
		kern_log(LOG_ERR, "IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR length too short expected (%d) "
		    "received (%d)\n", 4, int(len));
		return 0;
	}
	uint32_t tos;
	memcpy(&tos, v, 4);
	if (tos == u->copy_tos)
		return 0;
	u->copy_tos = tos;
	return 0x10;
}

} // namespace kernel
