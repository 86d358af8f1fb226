// The multiservice options of services, monitoring and PIC-peer devices:
// filled from the device configuration TLVs, and sent to the card's
// engine as bundle messages (IF-management subtype 10).

#include "netpfe/if/if_pfe_services_ms.h"

#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint16_t TLV_OPTIONS = 91, TLV_NAME = 92, TLV_IMAGE = 93, TLV_CONTROL = 94,
    TLV_EXTENSION = 138, TLV_HEALTH = 142;
constexpr uint32_t BUNDLE_LEN = 204;
constexpr uint16_t IFM_IFD_IOCTL = 10;

uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// The TLV 91 opcode's field: a byte or a word of the record, or null.
uint8_t *
option_byte(ms_options *o, uint16_t opcode)
{
	switch (opcode) {
	case 1: return &o->mo_opt1;
	case 2: return &o->mo_opt2;
	case 6: return &o->mo_opt6;
	case 7: return &o->mo_opt7;
	case 8: return &o->mo_opt8;
	case 12: return &o->mo_opt12;
	default: return nullptr;
	}
}

uint32_t *
option_word(ms_options *o, uint16_t opcode)
{
	switch (opcode) {
	case 3: return &o->mo_opt3;
	case 4: return &o->mo_opt4;
	case 5: return &o->mo_opt5;
	case 9: return &o->mo_opt9;
	case 10: return &o->mo_opt10;
	case 11: return &o->mo_opt11;
	default: return nullptr;
	}
}

void
take_name(ms_options *o, const uint8_t *v)
{
	// The name decides: the same name under another word changes nothing.
	if (strncmp(reinterpret_cast<const char *>(v + 4), o->mo_name, sizeof o->mo_name) == 0)
		return;
	memcpy(&o->mo_name_word, v, 4 + sizeof o->mo_name);
	o->mo_name[sizeof o->mo_name - 1] = 0;
}

bool
main_master()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_main_master;
}

} // namespace

ms_options *
if_pfe_multiservice_options(ifd *d)
{
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	return s != nullptr ? s->sd_ms : nullptr;
}

void
if_pfe_multiservice_default_addresses(ms_options *o, uint32_t fpc, uint32_t pic)
{
	o->mo_addr[0] = be32(pic_internal_addr(fpc, pic));
	o->mo_addr[1] = o->mo_addr[2] = be32(0x0A000001u);
	o->mo_addr[3] = o->mo_addr[4] = be32(0x0A000006u);
}

int
if_pfe_multiservice_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	static const char fn[] = "if_pfe_multiservice_ifdconfig_tlv";
	ms_options *o = if_pfe_multiservice_options(d);
	if (o == nullptr)
		return EINVAL;
	if (main_master() && o->mo_addr[0] == 0)
		if_pfe_multiservice_default_addresses(o, d->ifd_fpc, d->ifd_picslot);
	if (tlv == nullptr)
		return 0;
	if_tlv h;
	memcpy(&h, tlv, sizeof h);
	if (h.it_len < sizeof(if_tlv))
		return 0;
	const uint8_t *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof(if_tlv);
	const uint32_t len = h.it_len - uint32_t(sizeof(if_tlv));
	switch (h.it_type) {
	case TLV_OPTIONS:
		for (uint32_t at = 0; at + 4 <= len; at += 4) {
			uint16_t opcode, value;
			memcpy(&opcode, v + at, 2);
			memcpy(&value, v + at + 2, 2);
			if (uint8_t *b = option_byte(o, opcode))
				*b = uint8_t(value);
			else if (uint32_t *w = option_word(o, opcode))
				*w = value;
			else
				kern_log(LOG_WARNING, "%s(): Unknown Multiservice TLV opcode %u (value %d) (%s)\n",
				    fn, unsigned(opcode), int(value), d->ifd_name);
		}
		break;
	case TLV_NAME:
		if (len >= 4 + sizeof o->mo_name)
			take_name(o, v);
		break;
	case TLV_IMAGE: {
		if (len != MS_IMAGE_LEN) {
			kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu\n", d->ifd_name,
			    int(TLV_IMAGE), int(len), size_t(MS_IMAGE_LEN));
			break;
		}
		ms_options in;
		memcpy(&in, v, MS_IMAGE_LEN);
		if (o->mo_addr[0] == 0)
			memcpy(o->mo_addr, in.mo_addr, sizeof o->mo_addr);
		o->mo_control = in.mo_control;
		for (uint16_t op : {1, 2, 6, 12, 7, 8})
			*option_byte(o, op) = *option_byte(&in, op);
		for (uint16_t op : {3, 4, 5, 11, 9, 10})
			*option_word(o, op) = *option_word(&in, op);
		take_name(o, v + offsetof(ms_options, mo_name_word));
		break;
	}
	case TLV_CONTROL:
		if (len >= 4)
			o->mo_control = rd32(v);
		break;
	case TLV_EXTENSION:
		if (len >= 1)
			o->mo_ext[0] = v[0];
		break;
	case TLV_HEALTH:
		if (len >= 4 && vlx_cap_p != nullptr && vlx_cap_p->is_state_replica)
			if (if_pfe_svc_device *s = if_pfe_svc_of(d); s != nullptr && s->sd_services != nullptr)
				s->sd_services->ss_health = rd32(v);
		break;
	default:
		break;
	}
	return 0;
}

int
if_pfe_multiservice_sendmsg_bundle(ifd *d, const ms_options *o, uint32_t kinds, pfe_peer *peer)
{
	if (d == nullptr)
		return ENOENT;
	if (o == nullptr || (kinds & 7) == 0)
		return EINVAL;
	const auto *media = static_cast<const if_pfe_media *>(d->ifd_media_rec);
	for (uint32_t kind = 1; kind <= 3; kind++) {
		if (!(kinds & (1u << (kind - 1))))
			continue;
		if (!peer_need_send(peer, IPC_MSG_TYPE_IFM, IFM_IFD_IOCTL, d->ifd_fpc, 0, 1))
			return 0;
		auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_IFM, IFM_IFD_IOCTL,
		    BUNDLE_LEN));
		if (p == nullptr)
			return ENOMEM;
		memset(p, 0, BUNDLE_LEN);
		be32_put(p, d->ifd_index);
		p[4] = uint8_t(kind);
		switch (kind) {
		case 1:
			p[28] = o->mo_opt1;
			p[29] = o->mo_opt2;
			be16_put(p + 30, uint16_t(media != nullptr ? media->pm_mtu : 0));
			p[32] = uint8_t(o->mo_opt4);
			be16_put(p + 34, uint16_t(o->mo_opt5));
			be32_put(p + 36, o->mo_name_word);
			memcpy(p + 40, o->mo_name, sizeof o->mo_name);
			memcpy(p + 172, o->mo_addr, sizeof o->mo_addr);
			be32_put(p + 192, o->mo_opt11);
			p[198] = o->mo_opt12;
			p[200] = uint8_t(o->mo_opt9);
			p[201] = uint8_t(o->mo_opt10);
			break;
		case 2:
			be32_put(p + 8, o->mo_control);
			break;
		default:
			p[8] = o->mo_opt6;
			p[9] = o->mo_opt7;
			p[10] = o->mo_opt8;
			break;
		}
		if (int e = peer_send(peer, p))
			return e;
		if (int e = peer_flush(peer))
			return e;
	}
	return 0;
}

int
if_pfe_multiservice_ifdupdate(ifd *d, pfe_peer *peer)
{
	if (peer == nullptr || d == nullptr)
		__assert_fail_kernel("peer != NULL && ifd != NULL", __FILE__, __LINE__);
	const ms_options *o = if_pfe_multiservice_options(d);
	if (o == nullptr)
		return EINVAL;
	if (!(d->ifd_ifflags & MS_IFD_BUNDLE_FLAG))
		return 0;
	return if_pfe_multiservice_sendmsg_bundle(d, o, 5, peer);
}

} // namespace kernel
