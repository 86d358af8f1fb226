// The modem device's option TLVs (the dialer record of TLV 141 and the
// modem options of TLV 187), its device information, its point changes
// and the modem daemon's commands.

#include "netwan/modem/modem.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_dev.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Applies the modem's option TLVs to its stored configuration, reports them back, and carries out
// point changes and the daemon's messages. modem_ifdconfig_tlv picks a handler by TLV type, while
// modem_rts_async_opaque_handler finds the device by index and acts on the command. Both work on
// the same md_config: the daemon's message fills the dial strings, and a dialer record that
// accepts a call or sets no direction clears them. A new dialer record also drives the call
// itself, through timers, the carrier flag and PPP on the owning dialer unit.
constexpr int modem_tlv_types[] = {MODEM_PARM_INIT_STRING, MODEM_PARM_USE_MODE};

bool
owner_connected(ifl *unit)
{
	dialer_ifl *u = dialer_ifl_of(unit);
	return u != nullptr && u->dl_connected != 0;
}

int
dialer_options_tlv(ifd *d, modem_ifd *md, const if_tlv *tlv)
{
	// The TLV length counts its own 4-byte header as well as the record.
	if (tlv->it_len != 4 + sizeof(modem_dialer_options)) {
		kern_log(LOG_WARNING, "if_modemsubr: IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T TLV size "
		    "mismatch (tlv_len = %u) for %s\n", unsigned(tlv->it_len), d->ifd_name);
		return EINVAL;
	}
	modem_dialer_options o;
	memcpy(&o, reinterpret_cast<const uint8_t *>(tlv) + 4, sizeof o);
	// Checked before the length is used to compare names, so the comparison stays inside the
	// array.
	if (o.owner_name_len >= sizeof o.owner_name)
		return EINVAL;
	modem_config &c = md->md_config;
	// A record with the same direction and owner changes nothing, so repeating a configuration
	// does not restart timers or disturb a call. Only the first owner_name_len bytes of the names
	// are compared.
	if (o.call_direction == c.dialer.call_direction &&
	    o.owner_name_len == c.dialer.owner_name_len &&
	    memcmp(o.owner_name, c.dialer.owner_name, o.owner_name_len) == 0)
		return 0;
	switch (o.call_direction) {
	case MODEM_DIR_DIALOUT:
		c.dialer = o;
		// Polling starts only from the idle state; with a call in progress just the record is
		// replaced.
		if (md->md_status.call_state == MODEM_CALL_IDLE)
			modem_timer_arm(&md->md_dialout_poll, 1, modem_process_dialout, d);
		return 0;
	case MODEM_DIR_DIALIN: {
		// The daemon accepted the incoming call.
		c.dialer = o;
		// The call has been answered, so the dial-in timer must not go off any more.
		modem_timer_stop(&md->md_dialin_timer);
		d->ifd_ifflags &= ~MODEM_IFF_NO_CARRIER;
		ifd_change(d, 2);
		if (c.dialer.owner_name_len != 0)
			if_check_config_dialer_state(d, 1);
		// The new record is already stored at this point, and it has to be, because
		// modem_dialer_unit looks the owner up from it. PPP is not started again on a unit that is
		// already connected.
		if (ifl *unit = modem_dialer_unit(d); unit != nullptr && !owner_connected(unit))
			dialer_start_ppp(unit);
		clear_existing_dial_strings(d);
		return 0;
	}
	case MODEM_DIR_NONE: {
		// The old owner is told and its PPP stopped before the record is overwritten; afterwards
		// the lookup would use the new record's owner name.
		if (c.dialer.owner_name_len != 0)
			if_check_config_dialer_state(d, 3);
		if (ifl *unit = modem_dialer_unit(d); unit != nullptr && owner_connected(unit))
			dialer_stop_ppp(unit);
		c.dialer = o;
		clear_existing_dial_strings(d);
		modem_call_disconnect(d, 0);
		d->ifd_ifflags |= MODEM_IFF_NO_CARRIER;
		ifd_change(d, 2);
		return 0;
	}
	default:
		// A direction not listed above is accepted without being stored, so the previous record
		// stays in force.
		return 0;
	}
}

int
modem_options_tlv(ifd *d, modem_ifd *md, const if_tlv *tlv)
{
	if (tlv->it_len != 4 + MODEM_OPTIONS_LEN) {
		kern_log(LOG_ERR, "%s: tlv type %d: invalid len %d, expected %zu (%s)\n",
		    "modem_ifdconfig_tlv", int(tlv->it_type), int(tlv->it_len) - 4,
		    size_t(MODEM_OPTIONS_LEN), d->ifd_name);
		return EINVAL;
	}
	modem_config &c = md->md_config;
	// The options are copied over the start of modem_config, so its leading fields must keep the
	// layout of the TLV body.
	memcpy(&c, reinterpret_cast<const uint8_t *>(tlv) + 4, MODEM_OPTIONS_LEN);
	// The sender need not have ended the string, so the last byte is forced to zero.
	c.init_string[sizeof c.init_string - 1] = 0;
	// Parameters are applied in table order, the init string first. An error stops the loop, but
	// the new options are already stored by then.
	for (int kind : modem_tlv_types)
		if (int e = modem_update_parm(d, &c, kind))
			return e;
	return 0;
}

} // namespace

int
modem_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	if (d == nullptr || tlv == nullptr || d->ifd_type != MODEM_PORTTYPE)
		return 0;
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		kern_log(LOG_ERR, "%s: ifd (%s), ifd config is NULL\n", __func__, d->ifd_name);
		return EINVAL;
	}
	switch (tlv->it_type) {
	case IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T:
		return dialer_options_tlv(d, md, tlv);
	case IFTLV_TYPE_MODEM_OPTIONS:
		return modem_options_tlv(d, md, tlv);
	default:
		kern_log(LOG_WARNING, "%s: Unknown MODEM TLV type %u (%s)\n", __func__,
		    unsigned(tlv->it_type), d->ifd_name);
		// An unknown type is logged and accepted, whereas a known type of the wrong length is
		// refused.
		return 0;
	}
}

int
modem_devinfo(ifd *d, void *buf)
{
	// A null buffer asks for the size needed and touches no device state.
	if (buf == nullptr)
		return int(MODEM_DEVINFO_LEN);
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(buf);
	auto put = [&p](uint16_t type, const void *v, uint16_t vlen) {
		const uint16_t len = uint16_t(vlen + 4);
		memcpy(p, &type, 2);
		memcpy(p + 2, &len, 2);
		memcpy(p + 4, v, vlen);
		// The length field holds the unpadded size while the cursor moves to the next multiple of
		// 4: a 5-byte value is recorded as 9 and takes up 12.
		p += (len + 3u) & ~3u;
	};
	// Zeroing first keeps old buffer contents out of the padding between TLVs.
	memset(p, 0, MODEM_DEVINFO_LEN);
	put(IFTLV_TYPE_MODEM_OPTIONS, &md->md_config, uint16_t(MODEM_OPTIONS_LEN));
	put(IFTLV_TYPE_SUB_IFD_DIALER_OPTIONS_T, &md->md_config.dialer,
	    uint16_t(sizeof(modem_dialer_options)));
	return 1;
}

int
modem_ifdpointchange(ifd *d, const if_pointchange *pc)
{
	if (modem_of(d) == nullptr || pc == nullptr)
		return EINVAL;
	int error = pointchange_walk_items(pc,
	    [d](uint64_t flag) { return ifd_ifd_pointchange_flag(d, uint32_t(flag)); },
	    [d](uint32_t field) { return ifd_ifd_pointchange_field(d, field); });
	const uint8_t *cursor = pc->info;
	uint32_t remaining = pc->infolen;
	while (error == 0 && remaining != 0) {
		// Each call moves the cursor and lowers the remaining count. A null result ends the walk
		// without setting an error.
		const iftlv_hdr *t = iftlv_getnext(d, nullptr, &cursor, &remaining);
		if (t == nullptr)
			break;
		error = t->type == IFTLV_TYPE_MODEM_COMMAND ? modem_ifdpointchange_tlv(d, t) :
							      ifd_ifd_pointchange_tlv(d, t);
	}
	// Sent even after an error, since items handled before it may already have changed the device.
	ifd_change(d, 2);
	return error;
}

namespace {

// What a dial command may carry after ATDT: digits and the dial modifiers.
// A line end or any other byte would start further commands to the modem.
bool
dial_char_ok(uint8_t c)
{
	// The test against zero is needed because strchr also matches the terminating zero of the set.
	return (c >= '0' && c <= '9') || (c != 0 && strchr("*#,WPT!@- ", c) != nullptr);
}

// The daemon's dial strings (a count, then each string ending in a zero
// inside the message): all checked before any replaces the stored list, so
// that a refused message leaves the list as it was. 0 or EINVAL.
int
dial_strings_in(modem_config &c, const uint8_t *body, uint32_t body_len)
{
	const char *fn = "modem_rts_async_opaque_handler";
	if (body_len < 1)
		return EINVAL;
	// At most what the list holds; each string is kept only as long as the
	// dial command can carry.
	const uint32_t want = body[0] < MODEM_MAX_DIAL_STRINGS ? body[0] : MODEM_MAX_DIAL_STRINGS;
	uint32_t start[MODEM_MAX_DIAL_STRINGS], len[MODEM_MAX_DIAL_STRINGS];
	uint32_t n = 0;
	// The strings start after the count byte. For the bytes 2, '5', '5', 0, '9', 0 the first
	// starts at 1 with length 2 and the second at 4 with length 1.
	for (uint32_t at = 1; n < want && at < body_len; n++) {
		uint32_t slen = 0;
		while (at + slen < body_len && body[at + slen] != 0) {
			if (!dial_char_ok(body[at + slen])) {
				if (rts_log_allowed(&modem_log_limit))
					kern_log(LOG_ERR, "%s: dial string %u: character 0x%02x "
					    "refused\n", fn, unsigned(n), unsigned(body[at + slen]));
				return EINVAL;
			}
			slen++;
		}
		if (at + slen == body_len)
			break;	// no end inside the message: not a string
		start[n] = at;
		// Only the stored length is cut; the step below uses the full length, so the next string
		// is still found after an overlong one.
		len[n] = slen < MODEM_DIAL_STRING_MAX ? slen : MODEM_DIAL_STRING_MAX;
		at += slen + 1;
	}
	// Slots past the last string stay null, so copying the whole array also empties those entries
	// of the stored list.
	char *copies[MODEM_MAX_DIAL_STRINGS] = {};
	for (uint32_t i = 0; i < n; i++) {
		copies[i] = static_cast<char *>(malloc(len[i] + 1, M_DIALERFLTLIST, M_NOWAIT));
		if (copies[i] == nullptr) {
			kern_log(LOG_ERR, "%s: failed to allocate memory\n", fn);
			for (uint32_t j = 0; j < i; j++)
				free(copies[j], M_DIALERFLTLIST);
			return ENOMEM;
		}
		memcpy(copies[i], body + start[i], len[i]);
		copies[i][len[i]] = 0;
	}
	for (uint32_t i = 0; i < MODEM_MAX_DIAL_STRINGS; i++)
		if (c.dial_strings[i] != nullptr)
			free(c.dial_strings[i], M_DIALERFLTLIST);
	memcpy(c.dial_strings, copies, sizeof copies);
	c.dial_count = uint8_t(n);
	c.next_dial = uint8_t(n);
	return 0;
}

} // namespace

int
modem_rts_async_opaque_handler(const uint8_t *msg, uint32_t len)
{
	if (msg == nullptr || len < sizeof(modem_msg_head))
		return EINVAL;
	modem_msg_head h;
	// Copied out because the message bytes may not be aligned for the structure.
	memcpy(&h, msg, sizeof h);
	ifd *d = ifd_by_index(h.ifd_index);
	modem_ifd *md = modem_of(d);
	if (d == nullptr || md == nullptr) {
		if (rts_log_allowed(&modem_log_limit))
			kern_log(LOG_ERR, "%s: ifd_index=%u is no modem, cmd_type=%d rcvd\n",
			    __func__, unsigned(h.ifd_index), int(h.command));
		return ENOENT;
	}
	const uint8_t *body = msg + sizeof h;
	const uint32_t body_len = len - uint32_t(sizeof h);
	switch (h.command) {
	case MODEM_MSG_DIALIN_ANSWER: {
		// Any answer stops the timer. A body shorter than 4 bytes leaves the answer at 0.
		modem_timer_stop(&md->md_dialin_timer);
		uint32_t answer = 0;
		if (body_len >= 4)
			memcpy(&answer, body, 4);
		if (answer == MODEM_ANSWER_REJECT)
			modem_call_disconnect(d, 0);
		return 0;
	}
	case MODEM_MSG_DIAL_STRINGS:
		return dial_strings_in(md->md_config, body, body_len);
	default:
		return EINVAL;
	}
}

} // namespace kernel
