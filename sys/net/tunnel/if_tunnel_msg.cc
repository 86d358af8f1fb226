// What a GRE or IP-IP unit request carries beyond its address: the
// configured MTU of its media block and, for GRE, the copy-TOS TLV of its
// configuration TLV list, which the routing socket's side finds for us.

#include "net/tunnel/if_tunnel_unit.h"

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

bool (*if_tunnel_msg_tlvs)(const ifl_msg *msg, const uint8_t **data, uint32_t *len);

uint32_t
tun_msg_mtu(const ifl_msg *msg)
{
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	return p.lp_mtu;
}

bool
tun_msg_decaps(const ifl_msg *msg, bool cur)
{
	// An IP-IP unit's two type bytes are one u16: bit 15 marks the
	// setting present, bit 0 is its value.
	ifl_link_params p;
	if (ifl_link_params_get(msg, &p) < IFL_LP_TYPE2 + 1)
		return cur;
	const uint16_t v = ifl_link_params_type16(p);
	return (v & 0x8000) ? (v & 1) != 0 : cur;
}

bool
tun_msg_has_tlvs(const ifl_msg *msg)
{
	const uint8_t *p;
	uint32_t n;
	return if_tunnel_msg_tlvs != nullptr && if_tunnel_msg_tlvs(msg, &p, &n) && n != 0;
}

int
tun_msg_tlv_find(const ifl_msg *msg, uint16_t type, const uint8_t **value, uint16_t *len)
{
	const uint8_t *p;
	uint32_t n;
	if (if_tunnel_msg_tlvs == nullptr || !if_tunnel_msg_tlvs(msg, &p, &n))
		return 0;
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

void
gre_ifl_process_tos_tlv_config(int op, ifl *l, const ifl_msg *msg, uint32_t *bits)
{
	tun_unit *u = tun_of(l);
	const uint8_t *v;
	uint16_t len;
	if (!tun_msg_tlv_find(msg, IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR, &v, &len)) {
		if (op == 2 && u->copy_tos != 0) {
			u->copy_tos = 0;
			*bits |= 0x10;
		}
		return;
	}
	if (len != 8) {
		kern_log(LOG_ERR, "IFTLV_TYPE_COPY_TOS_TO_OUTER_IPHDR length too short expected (%d) "
		    "received (%d)\n", 4, int(len));
		return;
	}
	uint32_t tos;
	memcpy(&tos, v, 4);
	if (tos == u->copy_tos)
		return;
	u->copy_tos = tos;
	*bits |= 0x10;
}

} // namespace kernel
