// The options of an EIA-530 serial port: configuration TLVs into the
// option record, and the record to the PIC option by option.

#include "netwan/if_serial.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t SET_MSG_LEN = 12;
constexpr uint32_t IFD_OPTIONS_SENT = 0x4000;

// The record byte of options 201-214 and 101-111.
constexpr uint8_t byte_of_2xx[14] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12, 14, 2, 26};

uint8_t *
device_msg(ifd *d, pfe_peer *peer, uint16_t subtype, int *error)
{
	*error = 0;
	if (if_pfe_msg_ifd_present(d) != 0)
		return nullptr;
	// The serial PIC's engines are those of the device's FPC slot.
	return ifm::build(peer, subtype, SET_MSG_LEN, d->ifd_fpc, 1, error);
}

int
set_msg(ifd *d, uint16_t subtype, const char *fn, uint32_t option, uint16_t value,
    pfe_peer *peer)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s%s #%d %u = %d\n", fn, d->ifd_name,
		    subtype == IF_MSG_EIA530_SET_BOOLEAN ? "," : "", int(d->ifd_index),
		    unsigned(option), int(value));
	int error;
	uint8_t *p = device_msg(d, peer, subtype, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, option);
	if (subtype == IF_MSG_EIA530_SET_UINT16)
		be16_put(p + 8, value);
	else
		p[8] = uint8_t(value);
	return peer_send(peer, p);
}

} // namespace

uint8_t *
eia530_option_field(eia530_options *o, uint32_t option)
{
	auto *b = reinterpret_cast<uint8_t *>(o);
	if (option >= 101 && option <= 111)
		return b + 15 + (option - 101);
	if (option >= 201 && option <= 214)
		return b + byte_of_2xx[option - 201];
	return nullptr;
}

uint16_t *
eia530_uint16_option_field(eia530_options *o, uint32_t option)
{
	return option == 301 ? &o->eo_clock_rate : nullptr;
}

int
if_pfe_eia530common_ifdconfig_tlv(ifd *d, eia530_options *o, const if_tlv *tlv)
{
	if (d == nullptr || o == nullptr || tlv == nullptr)
		return 0;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const uint32_t len = tlv->it_len >= sizeof(if_tlv) ? tlv->it_len - sizeof(if_tlv) : 0;
	switch (tlv->it_type) {
	case EIA530_TLV_OPTIONS:
		for (uint32_t i = 0; i + 4 <= len; i += 4) {
			uint16_t option, value;
			memcpy(&option, v + i, 2);
			memcpy(&value, v + i + 2, 2);
			if (uint8_t *b = eia530_option_field(o, option))
				*b = uint8_t(value);
			else if (uint16_t *w = eia530_uint16_option_field(o, option))
				*w = value;
			else
				kern_log(LOG_WARNING,
				    "if_pfe_eia530common: Unknown EIA530 TLV opcode %u (%s)\n",
				    unsigned(option), d->ifd_name);
		}
		return 0;
	case EIA530_TLV_RECORD:
		if (len != sizeof(eia530_options)) {
			kern_log(LOG_WARNING,
			    "if_pfe_eia530: tlv type %d: invalid len %d, expected %zu (%s)\n",
			    int(tlv->it_type), int(len), sizeof(eia530_options), d->ifd_name);
			return 0;
		}
		memcpy(o, v, sizeof(*o));
		return 0;
	default:
		kern_log(LOG_WARNING, "if_pfe_eia530common: Unknown TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
		return 0;
	}
}

int
if_msg_eia530_set_short(ifd *d, uint32_t option, uint16_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_EIA530_SET_UINT16, "if_msg_eia530_set_short", option, value, peer);
}

int
if_msg_eia530_set_byte(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_EIA530_SET_UINT8, "if_msg_eia530_set_byte", option, value, peer);
}

int
if_msg_eia530_set_boolean(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_EIA530_SET_BOOLEAN, "if_msg_eia530_set_boolean", option, value,
	    peer);
}

int
if_pfe_eia530_update(ifd *d, const eia530_options *o, pfe_peer *peer)
{
	if (peer == nullptr)
		return 0;
	if (d == nullptr || o == nullptr)
		return ENOENT;
	auto *opts = const_cast<eia530_options *>(o);
	if (d->ifd_ifflags & IFD_OPTIONS_SENT) {
		for (uint32_t option = 101; option <= 111; option++)
			if (int e = if_msg_eia530_set_boolean(d, option,
			    *eia530_option_field(opts, option), peer))
				return e;
		for (uint32_t option = 201; option <= 214; option++)
			if (int e = if_msg_eia530_set_byte(d, option, *eia530_option_field(opts, option),
			    peer))
				return e;
		if (int e = if_msg_eia530_set_short(d, 301, o->eo_clock_rate, peer))
			return e;
	}
	return if_msg_ifd_fconfig(d, d->ifd_ifflags & ~1u, peer);
}

} // namespace kernel
