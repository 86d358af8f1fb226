// Builders of the routing-socket messages of a PIC's events.

#include "ifjournal/ifs_pic_event.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/systm.h"

namespace kernel {

void (*rts_pic_event_report)(uint8_t type, uint16_t subtype, const uint8_t *data,
    uint32_t len);

namespace {

uint32_t
padded(uint32_t len)
{
	return (len + 3) & ~3u;
}

// The header, the payload after its zeroed last word; the fixed part past
// the header is left to the caller (zeroed here).
uint32_t
put_event(uint8_t version, uint8_t type, int op, uint32_t seq, uint32_t fixlen,
    const uint8_t *data, uint32_t len, uint8_t *buf)
{
	uint32_t total = fixlen + padded(len);
	memset(buf, 0, fixlen);
	rts_msghdr h = {};
	h.rtm_version = version;
	h.rtm_type = type;
	h.rtm_op = uint8_t(op);
	h.rtm_msglen = total;
	h.rtm_seq = seq;
	h.rtm_fixlen = uint16_t(fixlen);
	memcpy(buf, &h, sizeof(h));
	if (len != 0) {
		memset(buf + total - 4, 0, 4);
		memcpy(buf + fixlen, data, len);
	}
	return total;
}

uint32_t
put_plain_event(uint8_t version, uint8_t type, int op, uint32_t seq, const uint8_t *data,
    uint32_t len, uint8_t *buf)
{
	len &= 0xffff;
	uint32_t n = put_event(version, type, op, seq, RTS_PIC_EVENT_FIXLEN, data, len, buf);
	uint16_t l16 = uint16_t(len);
	memcpy(buf + 24, &l16, 2);
	return n;
}

} // namespace

uint32_t
rts_kelvad_ipsecmlen(int, uint32_t len)
{
	return RTS_PIC_EVENT_FIXLEN + padded(len & 0xffff);
}

// The L2TP event's message has the IPsec message's shape.
uint32_t
rts_l2tp_async_mlen(int op, uint32_t len)
{
	return rts_kelvad_ipsecmlen(op, len);
}

uint32_t
rts_kelvad_ipsecmput(int op, uint32_t seq, const uint8_t *data, uint32_t len, uint8_t *buf)
{
	return put_plain_event(RTS_KELVAD_IPSEC_VERSION, RTS_KELVAD_IPSEC_TYPE, op, seq, data, len,
	    buf);
}

uint32_t
rts_l2tp_async_mput(int op, uint32_t seq, const uint8_t *data, uint32_t len, uint8_t *buf)
{
	return put_plain_event(RTS_L2TP_ASYNC_VERSION, RTS_L2TP_ASYNC_TYPE, op, seq, data, len,
	    buf);
}

uint32_t
rts_async_opaque_mlen(int, uint32_t len)
{
	return RTS_ASYNC_OPAQUE_FIXLEN + padded(len & 0xffff);
}

uint32_t
rts_async_opaque_mput(int op, uint32_t seq, uint16_t subtype, const uint8_t *data,
    uint32_t len, uint8_t *buf)
{
	len &= 0xffff;
	uint32_t n = put_event(RTS_ASYNC_OPAQUE_VERSION, RTS_ASYNC_OPAQUE_TYPE, op, seq,
	    RTS_ASYNC_OPAQUE_FIXLEN, data, len, buf);
	buf[23] = uint8_t(subtype);
	memcpy(buf + 28, &len, 4);
	return n;
}

} // namespace kernel
