// The options of ISDN ports and channels: option-list TLVs into their
// bytes and the bytes to the engines one message an option, by the
// shared option tables of the time-division media. A B channel also
// takes the name of its owning dialer and its PPP CHAP block.

#include "netwan/isdn/if_isdn.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

constexpr uint32_t DIALER_TLV_LEN = 4 + sizeof(isdn_dialer_options);
constexpr uint32_t CHAP_TLV_LEN = 4 + ISDN_CHAP_OPTIONS_LEN;

// The port's options live in the media level's 4-byte block; the
// channel opcodes 4-7 may come in the port's list too and are ignored.
const tdm_opt media_opts[] = {{1, 0, boolean}, {2, 1, boolean}, {3, 2, boolean}, {101, 3, byte},
    {4, 0, ignored}, {5, 0, ignored}, {6, 0, ignored}, {7, 0, ignored}};
const tdm_opt bc_opts[] = {{4, 0, boolean}, {5, 1, boolean}, {101, 0, ignored}};
const tdm_opt dc_opts[] = {{6, 0, boolean}, {7, 1, boolean}};

// Switching the second option off (2, 4 or 6) clears the device's
// state bit 0x2000, as the other media's down options do.
constexpr tdm_medium medium(const char *update_name, const tdm_opt *opts, uint8_t n,
    uint16_t list_tlv, uint16_t down_code)
{
	return tdm_medium{"ISDN", update_name, "if_pfe_isdn", "if_pfe", "if_pfe_isdn",
		"if_pfe_isdn_ifdupdate", "if_msg_isdn", opts, n, list_tlv, 0, 0, down_code,
		IF_MSG_ISDN_SET_UINT8, IF_MSG_ISDN_SET_BOOLEAN, 0, false, nullptr, nullptr};
}

const tdm_medium isdn_media = medium("ISDN", media_opts, 8, IFTLV_TYPE_ISDN_MEDIA_OPTS, 2);
const tdm_medium isdn_bc = medium("ISDN B-Channel", bc_opts, 3, IFTLV_TYPE_ISDN_BC_OPTS, 4);
const tdm_medium isdn_dc = medium("ISDN D-Channel", dc_opts, 2, IFTLV_TYPE_ISDN_DC_OPTS, 6);

// The opcodes each push sends, in order.
constexpr uint16_t if_pfe_isdn_tlv_types[] = {1, 2, 3, 101};
constexpr uint16_t if_pfe_isdn_bc_tlv_types[] = {4, 5};
constexpr uint16_t if_pfe_isdn_dc_tlv_types[] = {6, 7};

void
unknown_type(const ifd *d, const if_tlv *tlv)
{
	kern_log(LOG_WARNING, "if_pfe_isdn: Unknown TLV type %u (%s)\n", unsigned(tlv->it_type),
	    d->ifd_name);
}

// The list TLV of the medium into rec; another type is unknown.
int
option_list(const tdm_medium &m, ifd *d, uint8_t *rec, const if_tlv *tlv)
{
	if (tlv->it_type != m.list_tlv) {
		unknown_type(d, tlv);
		return 0;
	}
	bool handled = false;
	return tdm_opts_config(m, d, rec, tlv, &handled);
}

bool
has_dialer(const isdn_dialer_options &o)
{
	return o.ido_name_len != 0;
}

// The owning dialer's name changed: a multilink dialer that loses its
// channel gives up its pending bundle, and the owner's channel is set
// up again on the new name.
int
dialer_options_tlv(ifd *d, isdn_channel *c, const if_tlv *tlv)
{
	if (tlv->it_len != DIALER_TLV_LEN) {
		kern_log(LOG_WARNING,
		    "if_pfe_isdn: IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T TLV size mismatch (tlv_len = %u) "
		    "for %s\n", unsigned(tlv->it_len), d->ifd_name);
		return EINVAL;
	}
	isdn_dialer_options n;
	memcpy(&n, tlv + 1, sizeof n);
	if (!has_dialer(n) && has_dialer(c->ic_dialer)) {
		ifl *unit = nullptr;
		ifd *owner = if_sub_ifd_get_dialer(d, &unit);
		if (owner != nullptr && owner->ifd_type == ML_DIALER_PORTTYPE)
			dialer_check_reset_multilink_timeout(unit);
	}
	c->ic_dialer = n;
	if (has_dialer(c->ic_dialer))
		if_check_config_dialer_state(d, 2);
	return 0;
}

int
chap_options_tlv(ifd *d, isdn_channel *c, const if_tlv *tlv)
{
	if (tlv->it_len != CHAP_TLV_LEN) {
		kern_log(LOG_WARNING,
		    "if_pfe_isdn: IFTLV_TYPE_PPP_CHAP_OPTIONS_T: TLV size mismatch (tlv_len = %u) for "
		    "%s\n", unsigned(tlv->it_len), d->ifd_name);
		return EINVAL;
	}
	memcpy(c->ic_chap, tlv + 1, sizeof c->ic_chap);
	return 0;
}

template <size_t N>
int
push(const tdm_medium &m, ifd *d, const uint8_t *rec, const uint16_t (&codes)[N], pfe_peer *peer)
{
	if (!(d->ifd_ifflags & IFD_MEDIA_OPTS_SENT))
		return 0;
	return tdm_opts_send(m, d, rec, codes, N, peer);
}

} // namespace

uint8_t *
isdn_media_option_field(media_br_block *b, uint32_t opcode)
{
	return b != nullptr ? tdm_opt_field(isdn_media, b->mb_opts, opcode) : nullptr;
}

uint8_t *
isdn_chan_option_field(isdn_channel *c, uint32_t opcode)
{
	if (c == nullptr)
		return nullptr;
	return tdm_opt_field(c->ic_kind == isdn_kind::bc ? isdn_bc : isdn_dc, c->ic_opts, opcode);
}

int
if_pfe_misdn_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv)
{
	if (d == nullptr || rec == nullptr || rec->media_br == nullptr || tlv == nullptr)
		return 0;
	(void)option_list(isdn_media, d, rec->media_br->mb_opts, tlv);
	return 0;
}

int
if_pfe_isdn_bc_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr || tlv == nullptr ||
	    (d->ifd_type != ISDN_BC_PORTTYPE && d->ifd_type != ISDN_CHAN_PORTTYPE))
		return 0;
	switch (tlv->it_type) {
	case 73:
	case 74:
		// A controller channel's DS0 options.
		return if_pfe_ctlr_ifdconfig_tlv(d, tlv);
	case IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T:
		return dialer_options_tlv(d, c, tlv);
	case IFTLV_TYPE_PPP_CHAP_OPTIONS_T:
		return chap_options_tlv(d, c, tlv);
	default:
		(void)option_list(isdn_bc, d, c->ic_opts, tlv);
		return 0;
	}
}

int
if_pfe_isdn_dc_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr || tlv == nullptr)
		return 0;
	(void)option_list(isdn_dc, d, c->ic_opts, tlv);
	return 0;
}

int
if_msg_isdn_set_byte(ifd *d, uint32_t opcode, uint8_t value, pfe_peer *peer)
{
	return tdm_set(isdn_media, d, byte, opcode, value, peer);
}

int
if_msg_isdn_set_boolean(ifd *d, uint32_t opcode, uint8_t value, pfe_peer *peer)
{
	return tdm_set(isdn_media, d, boolean, opcode, value, peer);
}

int
if_pfe_isdn_ifdupdate(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	kassert(peer != nullptr && d != nullptr && rec != nullptr);
	if (rec->media_br == nullptr)
		return 0;
	return push(isdn_media, d, rec->media_br->mb_opts, if_pfe_isdn_tlv_types, peer);
}

int
if_pfe_isdn_bc_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	kassert(peer != nullptr && d != nullptr);
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr)
		return ENOENT;
	return push(isdn_bc, d, c->ic_opts, if_pfe_isdn_bc_tlv_types, peer);
}

int
if_pfe_isdn_dc_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	kassert(peer != nullptr && d != nullptr);
	isdn_channel *c = isdn_channel_of(d);
	if (c == nullptr)
		return ENOENT;
	return push(isdn_dc, d, c->ic_opts, if_pfe_isdn_dc_tlv_types, peer);
}

} // namespace kernel
