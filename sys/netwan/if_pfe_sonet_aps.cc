// The APS state of a SONET port's links as the PIC and the point-change
// path move it: the PIC's "IFD aps change" message, the APS info block of
// the device information, and the APS point-change TLV that switches the
// device's families and the line AIS and switching options.

#include "netwan/if_pfe_sonet.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*if_pfe_fr_ka_onoff_on_aps_pointchange)(ifd *d);

namespace {

// The link-record bytes an "IFD aps change" carries, in message order
// from payload byte 8.
constexpr uint8_t aps_change_bytes[SONET_APS_CHANGE_BYTES] = {33, 34, 51, 52, 8, 9, 10, 11,
    13, 23, 24};
static_assert(8 + sizeof(aps_change_bytes) == IF_MSG_SONET_APS_CHANGE_LEN);

// The link-record bytes OR-ed over every link into the info block's
// bytes 0-6.
constexpr uint8_t aps_or_bytes[7] = {8, 9, 10, 11, 13, 23, 24};

bool
fr_encaps(uint16_t encaps)
{
	switch (encaps) {
	case 5: case 10: case 18: case 28: case 48: case 49: case 50:
		return true;
	default:
		return false;
	}
}

} // namespace

int
if_pfe_sonet_aps_info_get(const sonet_info *info, aps_info *out)
{
	if (info == nullptr || out == nullptr)
		return 0;
	memset(out, 0, sizeof(*out));
	const uint32_t links = info->si_links < SONET_MAX_LINKS ? info->si_links : SONET_MAX_LINKS;
	for (uint32_t i = 0; i < links; i++) {
		const sonet_link_info &l = info->si_link[i];
		for (uint32_t k = 0; k < sizeof(aps_or_bytes); k++)
			out->ai_bytes[k] |= sonet_link_byte(l, aps_or_bytes[k]);
	}
	const sonet_link_info &l0 = info->si_link[0];
	out->ai_bytes[7] = sonet_link_byte(l0, 33);
	out->ai_bytes[8] = sonet_link_byte(l0, 34);
	out->ai_bytes[9] = sonet_link_byte(l0, 51);
	out->ai_bytes[10] = sonet_link_byte(l0, 52);
	out->ai_bytes[11] = sonet_link_byte(l0, SONET_LINK_SDH);
	out->ai_bytes[12] = uint8_t(info->si_links);
	return 1;
}

void
if_pfe_sonet_handle_aps(ifd *d, sonet_info *info, const uint8_t *payload)
{
	if (d == nullptr || info == nullptr || payload == nullptr)
		return;
	bool differ = false;
	const uint32_t links = info->si_links < SONET_MAX_LINKS ? info->si_links : SONET_MAX_LINKS;
	for (uint32_t i = 0; i < links; i++)
		for (uint32_t k = 0; k < sizeof(aps_change_bytes); k++) {
			uint8_t &b = sonet_link_byte(info->si_link[i], aps_change_bytes[k]);
			differ |= b != payload[8 + k];
			b = payload[8 + k];
		}
	ifd_change(d, differ ? 3 : 2);
}

int
if_pfe_sonet_aps_change_ipc(ipc_msg_hdr *msg, sonet_info *info, ifd *d)
{
	if (vlx_cap_p->is_lcc_master) {
		if (if_pfe_message_forward_to_scc != nullptr)
			(void)if_pfe_message_forward_to_scc(msg);
		return 0;
	}
	if (msg->length < IF_MSG_SONET_APS_CHANGE_LEN) {
		kern_log(LOG_WARNING, "if_pfe_msg: IFD aps change of %u bytes, %u expected (%s)\n",
		    unsigned(msg->length), unsigned(IF_MSG_SONET_APS_CHANGE_LEN), d->ifd_name);
		return 0;
	}
	if_pfe_sonet_handle_aps(d, info, reinterpret_cast<const uint8_t *>(msg + 1));
	return 0;
}

int
if_pfe_ka_onoff_callback_aps_pointchange(ifd *d)
{
	if (d == nullptr || !fr_encaps(d->ifd_encaps) ||
	    if_pfe_fr_ka_onoff_on_aps_pointchange == nullptr)
		return 0;
	return if_pfe_fr_ka_onoff_on_aps_pointchange(d);
}

int
if_pfe_sonet_aps_pointchange(ifd *d, const iftlv_hdr *tlv, sonet_options *o, uint32_t *change)
{
	if (d == nullptr || tlv == nullptr || o == nullptr || change == nullptr)
		return EINVAL;
	if (tlv->len < SONET_APS_POINTCHANGE_LEN) {
		kern_log(LOG_ERR, "APS pointchange(%s): length mismatch (Got %d, Expected %d)\n",
		    d->ifd_name, int(tlv->len), int(SONET_APS_POINTCHANGE_LEN));
		return EINVAL;
	}
	const uint8_t *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const bool disable = (v[0] & 0x80) != 0;
	const bool flagged = (d->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0;
	bool do_switch = disable != flagged || d->ifd_encaps == SONET_ENCAPS_CONTROLLER;
	if (!do_switch) {
		const uint16_t t = d->ifd_type;
		do_switch = t == 14 || t == 25 || t == 26 ||
		    (strchr(d->ifd_name, ':') != nullptr && d->ifd_controller == nullptr);
	}
	if (do_switch) {
		const int enable = disable ? 0 : 1;
		if_pfe_set_iff_aps_disable(&enable, d);
		*change |= 0x2;
		const int error = if_pfe_ka_onoff_callback_aps_pointchange(d);
		if (error != 0) {
			kern_log(LOG_ERR, "APS pointchange(%s): keepalive processing returned %d\n",
			    d->ifd_name, error);
			return error;
		}
		if_pfe_ifd_iffdown(d, enable);
	}
	const uint8_t want[3] = {uint8_t((v[0] & 0x40) ? 1 : 0), v[1], v[2]};
	uint8_t *field[3] = {sonet_option_field(o, SONET_OPT_AIS_INSERT),
	    sonet_option_field(o, SONET_OPT_APS_103), sonet_option_field(o, SONET_OPT_APS_104)};
	bool differs = false;
	for (int i = 0; i < 3; i++)
		differs |= field[i] != nullptr && *field[i] != want[i];
	if (differs) {
		for (int i = 0; i < 3; i++)
			if (field[i] != nullptr)
				*field[i] = want[i];
		*change |= 0x1001;
	}
	return 0;
}

} // namespace kernel
