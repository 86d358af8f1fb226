// Ethernet device options: the configuration TLVs of a port into its
// option record, the "Ether set" messages that carry them to every
// forwarding engine on each device update and resynchronisation (the
// options are not incremental: each update sends the whole set), and the
// device information that replays the configuration.

#include "netl2/if_pfe_ge.h"
#include "netpfe/peer/pfe_type_set.h"

#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "netwan/if_pfe_sonet.h"
#include "vlx/vlx_caps.h"

namespace kernel {

using namespace ifm;

namespace {

constexpr uint16_t IFD_LF_FLAP = 0x2000;	// link flag: the enable option flapped
constexpr uint32_t IFD_OPTIONS_SENT = 0x4000;	// device flag: send the options
// Four bytes of device index, four of option code and four for the value: set_msg fills these at
// offsets 0, 4 and 8.
constexpr uint32_t GE_MSG_LEN = 12;
constexpr uint32_t SPEED_MODE_LEN = 16;

constexpr auto in = pfe_type_in;


// Ports on which option 105 draws no warning and on which send_booleans sends it. Both use this
// one test, so a type added here changes the warning and the messages together.
bool
learning_port(uint16_t t)
{
	return in(t, {50, 57, 100, 101}) || ge_queued_port(t);
}

bool
primap_port(uint16_t t)
{
	return t == 50 || ge_queued_port(t);
}

// Common body of the three if_msg_ge_set_ functions. A wide value fills offsets 8 to 11 big-endian
// and a narrow one is the single byte at 8, so the value 1 is 00 00 00 01 in the first form and a
// leading 01 in the second. The subtype has to match the form chosen.
int
set_msg(ifd *d, uint16_t subtype, uint32_t code, uint32_t value, bool wide, pfe_peer *peer)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%d %u = %d\n", "if_msg_ge_set", d->ifd_name,
		    int(d->ifd_index), unsigned(code), int(value));
	// A device that fails the presence test counts as success, so an update that sends several
	// messages goes on instead of stopping here with an error.
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, subtype, GE_MSG_LEN, device_key(d, peer), peer_class_bit(peer),
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, code);
	if (wide)
		be32_put(p + 8, value);
	else
		p[8] = uint8_t(value);
	return peer_send(peer, p);
}

void
set_enable(ifd *d, ge_options *o, uint8_t v)
{
	if_pfe_ge_set_enable(d, &o->go_bytes[GE_OPT_ENABLE], v);
}

// Takes one code and value pair of TLV 32. Most options keep only the low byte, so 0x0100 is
// stored as 0; 302 and 303 keep all 16 bits. An option the port does not support is logged but
// still stored, and only the pass-through codes can return an error.
int
option_pair(ifd *d, ge_options *o, uint16_t code, uint16_t value)
{
	uint8_t v = uint8_t(value);
	switch (code) {
	case 101:
		set_enable(d, o, v);
		return 0;
	case 102: o->go_bytes[GE_OPT_102] = v; return 0;
	case 103: o->go_bytes[GE_OPT_103] = v; return 0;
	case 109: o->go_bytes[GE_OPT_109] = v; return 0;
	case 112: o->go_bytes[GE_OPT_112] = v; return 0;
	case 113: o->go_bytes[GE_OPT_113] = v; return 0;
	case 114: o->go_bytes[GE_OPT_114] = v; return 0;
	case 204: o->go_bytes[GE_OPT_204] = v; return 0;
	// These codes are not written to the option bytes here. They are handed over as pass-through
	// requests, and if_msg_send_ge_pass_thru turns such entries into boolean messages when a peer
	// is updated.
	case 104: case 106: case 108: case 110: case 111:
		return if_msg_set_pass_thru(d, code, v, IF_MSG_GE_SET_BOOLEAN);
	case 105:
		if (v != 0 && !learning_port(d->ifd_type))
			kern_log(LOG_WARNING, "%s:MAC learning not supported for this interface\n",
			    d->ifd_name);
		o->go_bytes[GE_OPT_LEARNING] = v;
		return 0;
	case 107:
		if (v != 0)
			kern_log(LOG_WARNING, "%s:ENABLE_ALARM not supported for this interface\n",
			    d->ifd_name);
		o->go_bytes[GE_OPT_ALARM] = v;
		return 0;
	case 201:
		if (v != 0 && d->ifd_type != 24)
			kern_log(LOG_WARNING,
			    "%s: Ingress Rate (%d) limiting not supported for this interface\n",
			    d->ifd_name, int(v));
		o->go_bytes[GE_OPT_INGRESS] = v;
		return 0;
	case 202: case 203:
		// 255 is accepted without a warning on every port type, while any other value is logged
		// where primap_port is false.
		if (v != 255 && !primap_port(d->ifd_type))
			kern_log(LOG_WARNING, "%s: Priority Map (%d) not supported for this interface\n",
			    d->ifd_name, int(v));
		o->go_bytes[code == 202 ? GE_OPT_PRIMAP1 : GE_OPT_PRIMAP2] = v;
		return 0;
	case 301:
		return 0;
	case 302: o->go_opt302 = value; return 0;
	case 303: o->go_opt303 = value; return 0;
	default:
		kern_log(LOG_WARNING, "%s: Unknown GE TLV opcode %u\n", d->ifd_name, unsigned(code));
		return 0;
	}
}

// TLV 33: the option bytes but 13 and 15, the TPID table and the two
// 16-bit options, all at once.
void
options_block(ifd *d, ge_options *o, const uint8_t *v)
{
	// The enable byte goes through set_enable, which needs the old value to detect a change. The
	// loop below must therefore skip it: a plain copy made first would hide the change, and the
	// link flag and the device notification would be missed.
	set_enable(d, o, v[GE_OPT_ENABLE]);
	for (int i = 0; i < 15; i++)
		if (i != GE_OPT_ENABLE && i != GE_OPT_112)
			o->go_bytes[i] = v[i];
	memcpy(o->go_tpid, v + 16, sizeof(o->go_tpid));
	memcpy(&o->go_opt302, v + 48, 2);
	memcpy(&o->go_opt303, v + 50, 2);
}

void
tpid_table(ifd *d, ge_options *o, const uint8_t *v)
{
	// The table is stored before anything else because if_msg_ge_tpid_body is given only the
	// device, not the new bytes in v.
	memcpy(o->go_tpid, v, sizeof(o->go_tpid));
	if (ge_tagged_vlan_port(d->ifd_type)) {
		// These ports take the table through a switch ioctl.
		uint8_t body[GE_ESW_BODY_LEN];
		if (if_msg_ge_tpid_body(d, body) == 0 &&
		    if_msg_esw_ioctl_request(d, d->ifd_index, GE_ESW_CMD_TPID, body, nullptr) != 0)
			kern_log(LOG_WARNING, "%s: TPID list not queued\n", d->ifd_name);
		return;
	}
	// Ports without a configurable table still keep what was sent. The first entry other than
	// 0x8100 gives one warning and ends the scan, so a table with several such entries is logged
	// once.
	for (int i = 0; i < 8; i++) {
		if (o->go_tpid[i] != 0x8100) {
			kern_log(LOG_WARNING, "%s:tag-protocol-id not configurable on this interface\n",
			    d->ifd_name);
			return;
		}
	}
}


int
if_msg_send_ge_pass_thru(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<if_pfe_pass_thru_subs *>(node);
	// The walk can meet pass-through entries meant for another message. They are skipped with 0,
	// since an error would end the update in if_pfe_ge_ifdupdate.
	if (s->word != IF_MSG_GE_SET_BOOLEAN)
		return 0;
	return if_msg_ge_set_boolean(static_cast<ifd *>(a->value), s->option, s->value, a->peer);
}

// The booleans of the option set, in code order, each where it applies.
int
send_booleans(ifd *d, const ge_options *o, pfe_peer *peer)
{
	const uint16_t t = d->ifd_type, pic = d->ifd_pictype;
	// Each row pairs a code with the test for sending it and its value. Two values are derived:
	// 108 is 1 when the device belongs to a bundle, and 111 comes from the OAM/CFM byte, where bit
	// 0x1 decides whether it is sent and bit 0x4 what it says. A byte of 0x5 sends 1, 0x1 sends 0,
	// and 0x4 sends nothing.
	struct {
		uint32_t code;
		bool applies;
		uint8_t value;
	} const set[] = {
		{101, true, o->go_bytes[GE_OPT_ENABLE]},
		{102, true, o->go_bytes[GE_OPT_102]},
		{103, true, o->go_bytes[GE_OPT_103]},
		{105, learning_port(t), o->go_bytes[GE_OPT_LEARNING]},
		{108, ge_queued_port(t), uint8_t(d->ifd_bundle != nullptr ? 1 : 0)},
		{110, in(t, {81, 82, 83, 84, 90, 99}), o->go_bytes[GE_OPT_110]},
		{111, ge_queued_port(t) && (o->go_bytes[GE_OPT_OAM_CFM] & 0x1),
		    uint8_t((o->go_bytes[GE_OPT_OAM_CFM] & 0x4) ? 1 : 0)},
		{113, in(pic, {1572, 1584, 1585, 1586, 1587, 1588, 1592, 1808}),
		    o->go_bytes[GE_OPT_113]},
		{114, in(pic, {1552, 1572, 1585}), o->go_bytes[GE_OPT_114]},
	};
	// The first failure ends the round, so rows after it are not sent to this peer and the caller
	// gets the error.
	for (const auto &s : set)
		if (s.applies)
			if (int e = if_msg_ge_set_boolean(d, s.code, s.value, peer))
				return e;
	return 0;
}

int
send_speed_mode(ifd *d, const ge_options *o, const ge_state *st, pfe_peer *peer)
{
	int error;
	uint8_t *p = build(peer, IF_MSG_GE_SPEED_MODE, SPEED_MODE_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	uint64_t speed = if_pfe_ifd_speed(d);
	// The 64-bit speed travels as two big-endian words, high word first: 10000000000 is
	// 0x2540BE400, sent as 0x00000002 and then 0x540BE400.
	be32_put(p, uint32_t(speed >> 32));
	be32_put(p + 4, uint32_t(speed));
	be32_put(p + 8, d->ifd_index);
	p[12] = o->go_bytes[GE_OPT_204];
	p[13] = o->go_bytes[GE_OPT_109];
	p[14] = o->go_bytes[GE_OPT_103];
	p[15] = st->gs_mode;
	return peer_send(peer, p);
}

} // namespace

bool
ge_queued_port(uint16_t t)
{
	return in(t, {77, 81, 82, 83, 84, 88, 89, 90, 99});
}

int
if_msg_ge_set_byte(ifd *d, uint32_t code, uint8_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_GE_SET_BYTE, code, value, false, peer);
}

int
if_msg_ge_set_boolean(ifd *d, uint32_t code, uint8_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_GE_SET_BOOLEAN, code, value, false, peer);
}

int
if_msg_ge_set_u32(ifd *d, uint32_t code, uint32_t value, pfe_peer *peer)
{
	return set_msg(d, IF_MSG_GE_SET_U32, code, value, true, peer);
}

int
if_msg_ge_set_vswitch_options(ifd *d, const uint8_t *options, pfe_peer *peer)
{
	// Ties the loop below to the block that TLV 201 stores: walking all entries reads exactly
	// GE_SWITCH_LEN bytes of options.
	static_assert(GE_SWITCH_ENTRIES * GE_SWITCH_ENTRY_LEN == GE_SWITCH_LEN);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ge_set_vswitch_options: %s, #%d", d->ifd_name,
		    int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IF_MSG_GE_SWITCH_OPTIONS, IF_MSG_GE_SWITCH_OPTIONS_LEN,
	    device_key(d, peer), peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	const uint32_t index = d->ifd_index;
	// The index goes out least significant byte first, unlike the big-endian index in set_msg:
	// 0x01020304 becomes 04 03 02 01.
	for (int i = 0; i < 4; i++)
		p[i] = uint8_t(index >> (8 * i));
	for (uint32_t e = 0; e < GE_SWITCH_ENTRIES; e++) {
		// This local pointer hides the port-type test of the same name inside the loop.
		const uint8_t *in = options + e * GE_SWITCH_ENTRY_LEN;
		uint8_t *out = p + 4 + e * GE_SWITCH_ENTRY_LEN;
		// The first four bytes of an entry are copied unchanged. The eight after them are a number
		// in host order, read with memcpy because they may not be aligned, and written big-endian
		// with the high half first.
		memcpy(out, in, 4);
		uint64_t v;
		memcpy(&v, in + 4, sizeof(v));
		be32_put(out + 4, uint32_t(v >> 32));
		be32_put(out + 8, uint32_t(v));
	}
	return peer_send(peer, p);
}

// Appends one TLV and returns the place for the next. The length field counts the 4-byte header
// but not the padding, while the returned pointer skips both: a 1-byte value has length 5, gets
// three zero bytes and advances p by 8. The buffer must have room for the padded size, and len may
// be at most 65531 or the 16-bit total wraps.
uint8_t *
if_pfe_ge_put_tlv(uint8_t *p, uint16_t type, const void *value, uint16_t len)
{
	uint16_t total = uint16_t(4 + len);
	memcpy(p, &type, 2);
	memcpy(p + 2, &total, 2);
	if (len != 0)
		memcpy(p + 4, value, len);
	uint32_t padded = (total + 3u) & ~3u;
	memset(p + total, 0, padded - total);
	return p + padded;
}

void
if_pfe_ge_set_enable(ifd *d, uint8_t *enable, uint8_t v)
{
	const uint8_t old = *enable;
	*enable = v;
	// Only a move between zero and non-zero counts as a change. Going from 1 to 2 stores the 2 but
	// leaves the link flags alone and notifies nobody.
	if ((old == 0) == (v == 0))
		return;
	if (d->ifd_media[0] == IFM_ETHER) {
		if (v != 0)
			d->ifd_linkflags |= IFD_LF_FLAP;
		else
			d->ifd_linkflags &= uint16_t(~IFD_LF_FLAP);
	}
	ifd_change(d, 2);
}

// Applies one configuration TLV to the stored options and port state. Unknown types, and TLV 33
// with a wrong length, are logged and answered with 0, so they do not count as failures; blocks
// 106, 112, 201 and 203 that are too short return EINVAL before anything is copied. The caller
// must make sure that it_len bytes are really there.
int
if_pfe_ge_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	ge_options *o = ge_options_of(d);
	ge_state *st = ge_state_of(d);
	if (o == nullptr || st == nullptr)
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	// it_len includes the header. A length below the header size becomes 0 instead of wrapping to
	// a huge unsigned value.
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	const bool replica = vlx_cap_p->is_state_replica;
	switch (tlv->it_type) {
	case 4:
		return 0;	// the generic option block: the engine layer's
	case 8: case 9: case 10: case 118:
		if (o->go_sonet != nullptr && st->gs_sonet != nullptr)
			return if_pfe_sonet_ifdconfig_tlv(d, o->go_sonet, &st->gs_sonet->ss_info, tlv);
		kern_log(LOG_ERR, "%s %s\n", "if_pfe_ge_ifdconfig_tlv",
		    "SONET config valid only in WAN mode");
		return 0;
	case 32: {
		int result = 0;
		// A tail shorter than a full pair is ignored, so 10 bytes give two pairs. A failing pair
		// does not stop the ones after it, and the first error is the one returned.
		for (uint32_t i = 0; i + 4 <= len; i += 4) {
			uint16_t code, value;
			memcpy(&code, v + i, 2);
			memcpy(&value, v + i + 2, 2);
			if (int e = option_pair(d, o, code, value); e != 0 && result == 0)
				result = e;
		}
		return result;
	}
	case 33:
		if (len != GE_OPTIONS_TLV_LEN) {
			kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu\n",
			    d->ifd_name, int(tlv->it_type), int(len), size_t(GE_OPTIONS_TLV_LEN));
			return 0;
		}
		options_block(d, o, v);
		return 0;
	// The role test refuses a type when both sides agree: type 37 on a replica, or type 109 on a
	// device that is not one.
	case 37:
	case 109:
		// Source and Ethernet-address filter lists are taken on one role
		// each: the source list where filter indexes are chosen, the
		// master's list with its indexes on a replica.
		if ((tlv->it_type == 37) == replica) {
			kern_log(LOG_WARNING, "%s: Unexpected TLV type %u\n", d->ifd_name,
			    unsigned(tlv->it_type));
			return EINVAL;
		}
		return tlv->it_type == 37 ? if_pfe_ge_sa_proc(d, v, len) : if_pfe_ge_ea_proc(d, v, len);
	case 71:
		if (len >= 1)
			st->gs_bundle_no = v[0];
		return 0;
	case 106:
		if (len < sizeof(o->go_tpid))
			return EINVAL;
		tpid_table(d, o, v);
		return 0;
	case 112:
		if (len < GE_LACP_LEN)
			return EINVAL;
		if (d->ifd_bundle == nullptr)
			memcpy(o->go_lacp, v, GE_LACP_LEN);
		// A member's block is its LACP port state: with lacp_in_userspace
		// the daemon's whole state when the u16 at 6 marks it, else the
		// three values at 0, 2 and 4. That state lives with the 802.3ad
		// machines, which this kernel does not build; the member's block
		// is accepted and not kept.
		return 0;
	// Only a replica takes this index from the TLV; elsewhere the TLV is accepted and changes
	// nothing.
	case 181:
		if (replica && len >= 2)
			memcpy(&st->gs_stp_index, v, 2);
		return 0;
	case 201:
		if (len < GE_SWITCH_LEN)
			return EINVAL;
		memcpy(o->go_switch, v, GE_SWITCH_LEN);
		return 0;
	case 203:
		if (len < sizeof(o->go_opt203))
			return EINVAL;
		memcpy(o->go_opt203, v, sizeof(o->go_opt203));
		return 0;
	default:
		kern_log(LOG_WARNING, "%s: Unknown TLV type %u\n", d->ifd_name, unsigned(tlv->it_type));
		return 0;
	}
}

int
if_pfe_ge_ifdupdate(ifd *d, pfe_peer *peer, int mode)
{
	kassert(peer && d);
	const uint16_t t = d->ifd_type;
	// Ports of these types send nothing to a peer of another type, and that is not an error. The
	// TPID block further down relies on this check having been made.
	if (in(t, {77, 88, 89}) && peer->pfe_type != 18)
		return 0;
	ge_options *o = ge_options_of(d);
	ge_state *st = ge_state_of(d);
	if (o == nullptr || st == nullptr)
		return EINVAL;
	// The flag covers only this block. Speed and mode, filters, VLANs and the pass-through entries
	// below go out whether or not it is set.
	if (d->ifd_ifflags & IFD_OPTIONS_SENT) {
		if (int e = send_booleans(d, o, peer))
			return e;
		if (o->go_sonet != nullptr) {
			if (int e = if_pfe_xge_wan_update(d, o, peer))
				return e;
		}
		if (int e = if_msg_ge_set_byte(d, 201, o->go_bytes[GE_OPT_INGRESS], peer))
			return e;
		if (d->ifd_pictype == 667) {
			// Both 16-bit options share one word under code 301, with option 302 in the upper
			// half: 1 and 2 give 0x00010002.
			uint32_t v = uint32_t(o->go_opt302) << 16 | o->go_opt303;
			if (int e = if_msg_ge_set_u32(d, 301, v, peer))
				return e;
		}
		if (primap_port(t)) {
			if (int e = if_msg_ge_set_byte(d, 202, o->go_bytes[GE_OPT_PRIMAP1], peer))
				return e;
			if (int e = if_msg_ge_set_byte(d, 203, o->go_bytes[GE_OPT_PRIMAP2], peer))
				return e;
		}
		if (int e = if_pfe_ifd_update_cos(d, peer))
			return e;
	}
	if (int e = send_speed_mode(d, o, st, peer))
		return e;
	if (int e = ge_filter_update(d, peer, mode))
		return e;
	if (int e = ge_vlan_update(d, peer, mode))
		return e;
	// The table is sent straight to this peer on each update, so a peer that has just joined gets
	// it without a new TLV 106.
	if (in(t, {77, 88, 89})) {
		uint8_t body[GE_ESW_BODY_LEN];
		if (int e = if_msg_ge_tpid_body(d, body))
			return e;
		if (int e = if_msg_esw_ioctl_send(peer, d, GE_ESW_CMD_TPID, body))
			return e;
	}
	// Pending physical-option pass-throughs and switch ioctls, in every mode.
	if (d->ifd_ifstate != nullptr) {
		if (int e = peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate,
			IF_PFE_SUBS_PASS_THRU, d, if_msg_send_ge_pass_thru))
			return e;
	}
	if (ge_tagged_vlan_port(t))
		return if_msg_esw_ioctl_update(d, peer);
	return 0;
}

// Codes 17 and 18 go to every PIC type, while 7 and 9 to 12 need type 676. if_pfe_xge_wan_update
// therefore sends seven parameters to a 676 and two to any other type.
bool
if_pfe_xge_pic_support_opcode(const ifd *d, uint32_t code)
{
	if (code == 17 || code == 18)
		return true;
	return (code == 7 || (code >= 9 && code <= 12)) && d->ifd_pictype == 676;
}

int
if_pfe_xge_wan_update(ifd *d, const ge_options *o, pfe_peer *peer)
{
	// Parameters are sent in this order, with 11 ahead of 10. The trace message and the triggers
	// follow only if all of them succeeded.
	static constexpr uint32_t xge_wan_update_opcode[] = {7, 9, 11, 10, 12, 17, 18};
	const sonet_options *so = o->go_sonet;
	if (so == nullptr)
		return 0;
	for (uint32_t code : xge_wan_update_opcode)
		if (if_pfe_xge_pic_support_opcode(d, code)) {
			if (int e = if_pfe_sonet_update_parm(d, so, code, peer))
				return e;
		}
	if (int e = if_msg_sonet_set_tx_j1msg(d, so->so_tx_trace, peer))
		return e;
	return if_msg_sonet_set_trigger(d, so->so_triggers, peer);
}

// Called in two steps: with a null buf it returns the size needed, and with a buffer of at least
// that size it writes the TLVs and returns 1. A device without its state reports size 0 in the
// first step and EINVAL in the second.
int
if_pfe_ge_devinfo(ifd *d, void *buf)
{
	ge_options *o = ge_options_of(d);
	ge_state *st = ge_state_of(d);
	if_pfe_context *c = if_pfe_ctx(d);
	if (o == nullptr || st == nullptr || c == nullptr)
		return buf == nullptr ? 0 : EINVAL;
	// The filter block: the Ethernet-address filters with their indexes
	// where a replica takes them, else the source-address filters.
	const bool ea = peer_re_process();
	const uint32_t filters = ea ? ea_cntlen(d) : sa_cntlen(d);
	const bool wan = o->go_sonet != nullptr && st->gs_sonet != nullptr;
	// The terms follow the order of the TLVs written below, each with its header and padding, so a
	// new or resized TLV must be changed in both places. The filter term adds a 4-byte header and
	// rounds up to 4, so 6 bytes of filters take 12; without filters there is no block at all.
	const int LEN = 44 + 56 + (wan ? 4 + int(sizeof(sonet_options)) + 4 + int(sizeof(sonet_info))
	    : 0) + int(filters == 0 ? 0 : (filters + 7) & ~3u) + 8 + 76 + 196 + 64;
	if (buf == nullptr)
		return LEN;
	auto *p = static_cast<uint8_t *>(buf);
	uint8_t *start = p;
	p = if_pfe_ge_put_tlv(p, 4, &c->pc_opts, sizeof(c->pc_opts));
	// Copies the start of the option record as it lies in memory. Its leading fields must keep the
	// layout that options_block reads, with the TPID table at 16 and the two 16-bit options at 48
	// and 50.
	p = if_pfe_ge_put_tlv(p, 33, o, GE_OPTIONS_TLV_LEN);
	if (wan) {
		p = if_pfe_ge_put_tlv(p, 10, o->go_sonet, sizeof(sonet_options));
		p = if_pfe_ge_put_tlv(p, 11, &st->gs_sonet->ss_info, sizeof(sonet_info));
	}
	uint32_t total = 0;
	if (ea)
		iftlv_ea_putblk(d, &p, &total);
	else
		iftlv_sa_putblk(d, &p, &total);
	p = if_pfe_ge_put_tlv(p, 71, &st->gs_bundle_no, 1);
	uint8_t lacp[GE_LACP_LEN];
	// Works on a copy, so the fixed 1 and 0 put at offsets 8 and 10 appear in the report but not
	// in the stored block.
	memcpy(lacp, o->go_lacp, sizeof(lacp));
	const uint16_t one = 1, zero = 0;
	memcpy(lacp + 8, &one, 2);
	memcpy(lacp + 10, &zero, 2);
	p = if_pfe_ge_put_tlv(p, 112, lacp, GE_LACP_LEN);
	p = if_pfe_ge_put_tlv(p, 201, o->go_switch, GE_SWITCH_LEN);
	p = if_pfe_ge_put_tlv(p, 203, o->go_opt203, sizeof(o->go_opt203));
	// Catches a size that no longer matches what was written, but only after the writing, so it
	// does not protect a buffer that was too small.
	kassert(p - start == LEN);
	return 1;
}

} // namespace kernel
