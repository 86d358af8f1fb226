// SONET options: the configuration TLVs of a port into its option record
// (and the APS state of its links), single options and the whole set to
// the PIC, the pass-through of single changes, and the down-link method.

#include "netwan/if_pfe_sonet.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr int16_t NO_BYTE = -1;

// The byte of options 1-34 and 101-115 in the option record.
constexpr int16_t bool_byte[35] = {
	NO_BYTE, 21, 22, 4, 0, 25, 23, 6, 8, 5, 10, 9, 11, 15, 18, 19, 20, 24, 23, NO_BYTE,
	26, 28, 29, 30, 36, 34, 33, 35, NO_BYTE, NO_BYTE, 216, 217, 27, 37, 16,
};
constexpr int16_t value_byte[15] = {
	135, 136, 138, 139, 141, 142, 143, 144, 145, 140, 137, 148, 149, 146, 147,
};

constexpr bool
boolean_option(uint32_t option)
{
	return option >= 1 && option <= 34;
}

constexpr bool
value_option(uint32_t option)
{
	return option >= 101 && option <= 115;
}

// The order of a full update; 5, 6, 21, 22, 24-27, 33 and 111-113 travel
// only inside the record, 32 is listed but never sent.
constexpr uint16_t if_pfe_sonet_tlv_types[34] = {
	109, 1, 2, 105, 32, 106, 101, 103, 104, 102, 107, 108, 110, 7, 8, 9, 11, 34, 14, 16,
	15, 10, 12, 13, 114, 115, 20, 17, 18, 30, 31, 23, 3, 4,
};

constexpr uint32_t IFD_OPTIONS_SENT = 0x4000;	// device flag: send the options
constexpr uint16_t PORT_ATM_E3 = 21, PORT_ATM_T3 = 22;
constexpr uint32_t OPTIONS_TLV_LEN = sizeof(sonet_options);
constexpr uint32_t TRIGGERS_TLV_LEN = sizeof(sonet_trigger) * SONET_TRIGGERS;
constexpr uint32_t BER_SD_FIXED = 6, BER_SF_FIXED = 3;

bool
atm_port(const ifd *d)
{
	return d->ifd_type == PORT_ATM_E3 || d->ifd_type == PORT_ATM_T3;
}

bool
ber_fixed(const ifd *d)
{
	return d->ifd_pictype != 666 && d->ifd_pictype != 669;
}

void
invalid_len(const ifd *d, uint16_t type, uint32_t len, size_t expected)
{
	kern_log(LOG_WARNING, "if_pfe_sonet: tlv type %d: invalid len %d, expected %zu (%s)\n",
	    int(type), int(len), expected, d->ifd_name);
}

// One {option, value} pair of an option list; cleared17 is set when the
// pair clears option 17. 0 or a pass-through's error.
int
option_pair(ifd *d, sonet_options *o, uint16_t option, uint16_t value, bool *cleared17)
{
	const uint8_t v = uint8_t(value);
	uint8_t *field = sonet_option_field(o, option);
	if (boolean_option(option)) {
		if (option == SONET_OPT_17 && field != nullptr && *field != 0 && value == 0)
			*cleared17 = true;
		if (field == nullptr)
			return 0;	// 19, 28 and 29 hold nothing
		int error = 0;
		if ((option == 7 || option == 8 || option == 9 || option == 11) && *field != v &&
		    !sonet_wan_phy_port(d->ifd_type))
			error = if_msg_set_pass_thru(d, option, v, IF_MSG_SONET_SET_BOOLEAN);
		*field = v;
		return error;
	}
	if (value_option(option)) {
		int error = 0;
		if ((option == 103 || option == 104) && *field != v)
			error = if_msg_set_pass_thru(d, option, v, IF_MSG_SONET_SET_UINT8);
		*field = v;
		if (ber_fixed(d) && option == SONET_OPT_BER_SD && v != BER_SD_FIXED) {
			kern_log(LOG_ERR, "%s: ber-sd threshold cannot set to 1e-%d; set to 1e-%d\n",
			    d->ifd_name, int(v), int(BER_SD_FIXED));
			*field = BER_SD_FIXED;
		} else if (ber_fixed(d) && option == SONET_OPT_BER_SF && v != BER_SF_FIXED) {
			kern_log(LOG_ERR, "%s: ber-sf threshold cannot set to 1e-%d; set to 1e-%d\n",
			    d->ifd_name, int(v), int(BER_SF_FIXED));
			*field = BER_SF_FIXED;
		}
		return error;
	}
	kern_log(LOG_WARNING, "if_pfe: Unknown SONET TLV opcode %u (%s)\n", unsigned(option),
	    d->ifd_name);
	return 0;
}

// TLV 177: the APS state of every link below the block's count.
void
aps_info_tlv(ifd *d, sonet_info *info, const uint8_t *v, uint32_t len)
{
	if (!vlx_cap_p->is_state_replica)
		return;
	if (len != sizeof(aps_info)) {
		kern_log(LOG_WARNING,
		    "if_pfe_sonet_ifdconfig_tlv: type %d invalid len %d expected %zu (%s)\n",
		    int(SONET_TLV_APS_INFO), int(len), sizeof(aps_info), d->ifd_name);
		return;
	}
	if (info == nullptr) {
		kern_log(LOG_WARNING,
		    "if_pfe_sonet_ifdconfig_tlv: null info or aps_info pointer (%s)\n", d->ifd_name);
		return;
	}
	const uint8_t links = v[12];
	if (links > SONET_MAX_LINKS) {
		kern_log(LOG_WARNING,
		    "if_pfe_sonet_ifdconfig_tlv: invalid aps_info link_count %d (%s)\n", int(links),
		    d->ifd_name);
		return;
	}
	info->si_links = links;
	for (uint32_t i = 0; i < links; i++) {
		sonet_link_info &l = info->si_link[i];
		const uint32_t state[5] = {8, 9, 10, 11, 13};
		for (int k = 0; k < 5; k++)
			sonet_link_byte(l, state[k]) = v[k];
		sonet_link_byte(l, 23) = v[5];
		sonet_link_byte(l, 24) = v[6];
		sonet_link_byte(l, 33) = v[7];
		sonet_link_byte(l, 34) = v[8];
		sonet_link_byte(l, 51) = v[9];
		sonet_link_byte(l, 52) = v[10];
		sonet_link_byte(l, SONET_LINK_SDH) = v[11];
		sonet_link_byte(l, SONET_LINK_FRAMING) = v[11] == 0 ? 1 : 0;
	}
}

int
send_option(ifd *d, const sonet_options *o, uint32_t option, pfe_peer *peer)
{
	const uint8_t v = *sonet_option_field(const_cast<sonet_options *>(o), option);
	return boolean_option(option) ? if_msg_sonet_set_boolean(d, option, v, peer)
				      : if_msg_sonet_set_byte(d, option, v, peer);
}

} // namespace

uint8_t *
sonet_option_field(sonet_options *o, uint32_t option)
{
	int16_t at = NO_BYTE;
	if (boolean_option(option))
		at = bool_byte[option];
	else if (value_option(option))
		at = value_byte[option - 101];
	if (o == nullptr || at == NO_BYTE)
		return nullptr;
	return reinterpret_cast<uint8_t *>(o) + at;
}

int
if_pfe_sonet_ifdconfig_tlv(ifd *d, sonet_options *o, sonet_info *info, const if_tlv *tlv)
{
	if (d == nullptr || o == nullptr || tlv == nullptr)
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	bool cleared17 = false;
	int result = 0;
	switch (tlv->it_type) {
	case SONET_TLV_OPTIONS:
		for (uint32_t i = 0; i + 4 <= len; i += 4) {
			uint16_t option, value;
			memcpy(&option, v + i, 2);
			memcpy(&value, v + i + 2, 2);
			if (int e = option_pair(d, o, option, value, &cleared17); e != 0 && result == 0)
				result = e;
		}
		break;
	case SONET_TLV_TX_TRACE:
		if (len != SONET_TRACE_LEN)
			invalid_len(d, tlv->it_type, len, SONET_TRACE_LEN);
		else
			memcpy(o->so_tx_trace, v, SONET_TRACE_LEN);
		break;
	case SONET_TLV_RECORD: {
		if (len != OPTIONS_TLV_LEN) {
			invalid_len(d, tlv->it_type, len, OPTIONS_TLV_LEN);
			break;
		}
		const uint32_t at17 = uint32_t(sonet_option_field(o, SONET_OPT_17) -
		    reinterpret_cast<uint8_t *>(o));
		if (reinterpret_cast<uint8_t *>(o)[at17] != 0 && v[at17] == 0)
			cleared17 = true;
		memcpy(o, v, OPTIONS_TLV_LEN);
		break;
	}
	case SONET_TLV_TRIGGERS:
		if (len != TRIGGERS_TLV_LEN)
			invalid_len(d, tlv->it_type, len, TRIGGERS_TLV_LEN);
		else
			memcpy(o->so_triggers, v, TRIGGERS_TLV_LEN);
		break;
	case SONET_TLV_APS_INFO:
		aps_info_tlv(d, info, v, len);
		break;
	default:
		kern_log(LOG_WARNING, "if_pfe_sonet: Unknown TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
		break;
	}
	if (cleared17) {
		d->ifd_linkflags &= uint16_t(~IFD_LF_SONET_17);
		if (!atm_port(d))
			ifd_change(d, 2);
	}
	return result;
}

int
if_pfe_sonet_update_parm(ifd *d, const sonet_options *o, uint32_t option, pfe_peer *peer)
{
	if (option == SONET_OPT_DOWN_LINK_ENABLE || atm_port(d))
		return 0;
	if (sonet_option_field(const_cast<sonet_options *>(o), option) == nullptr) {
		kern_log(LOG_WARNING, "%s: Invalid SONET TLV for ifd %s, ignored %d\n",
		    "if_pfe_sonet_update_parm", d->ifd_name, int(option));
		return EINVAL;
	}
	return send_option(d, o, option, peer);
}

int
if_pfe_sonet_ifdupdate_no_ifs_subs_update(ifd *d, const sonet_options *o, uint32_t flags,
    pfe_peer *peer)
{
	kassert(peer != nullptr && d != nullptr);
	int error = 0;
	if (d->ifd_ifflags & IFD_OPTIONS_SENT) {
		for (uint16_t option : if_pfe_sonet_tlv_types)
			if ((error = if_pfe_sonet_update_parm(d, o, option, peer)) != 0)
				break;
	}
	if (flags & 1)
		(void)if_msg_sonet_set_boolean(d, SONET_OPT_AIS_INSERT, 1, peer);
	return error;
}

int
if_pfe_sonet_ifdupdate(ifd *d, const sonet_options *o, uint32_t flags, pfe_peer *peer)
{
	if (int e = if_pfe_sonet_ifdupdate_no_ifs_subs_update(d, o, flags, peer))
		return e;
	if (d->ifd_ifstate == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate, IF_PFE_SUBS_PASS_THRU, d,
	    if_msg_send_sonet_pass_thru);
}

int
if_msg_send_sonet_pass_thru(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<if_pfe_pass_thru_subs *>(node);
	auto *d = static_cast<ifd *>(a->value);
	if (d == nullptr)
		return 0;
	switch (s->word) {
	case IF_MSG_SONET_SET_UINT8:
		return if_msg_sonet_set_byte(d, s->option, s->value, a->peer);
	case IF_MSG_SONET_SET_BOOLEAN:
		return if_msg_sonet_set_boolean(d, s->option, s->value, a->peer);
	default:
		return 0;
	}
}

int
if_pfe_sonet_down_link(ifd *d, pfe_peer *peer, int down, const sonet_options *o)
{
	if (o == nullptr)
		return 0;
	if (int e = if_msg_sonet_set_boolean(d, SONET_OPT_LINK_DOWN, down != 0, peer))
		return e;
	sonet_trigger copy[SONET_TRIGGERS];
	memcpy(copy, o->so_triggers, sizeof(copy));
	if (down != 0)
		copy[11] = {{1, 0, 0}};
	return if_msg_sonet_set_trigger(d, copy, peer);
}

} // namespace kernel
