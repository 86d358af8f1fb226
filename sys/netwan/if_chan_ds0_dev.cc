// The NxDS0 module: "ds-" devices, bundles of time slots of a T1 of a
// channelised T3 (with that T1's and T3's options: one bundle a T1
// speaks for the T1, one a T3 for the T3), of a channelised E1, and the
// DS0 channels of queuing PICs, made by the time-division device core
// with a DS0 block (and the DS1 and DS3 blocks of the bundles' lines).

#include "netwan/if_chan_ds0.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_tdm_counters.h"
#include "netwan/if_media_module.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_chan_ds3.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_type_set.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Port types as found in ifd_type. The first two are the bundles, which have line blocks of their
// own; the other two are channels without them.
constexpr uint16_t PORT_CT3_NXDS0 = 33, PORT_CE1_NXDS0 = 35, PORT_QDS0 = 44, PORT_CARD_DS0 = 93;

constexpr tdm_dev_port ports[] = {
	{PORT_CT3_NXDS0, "CT3-NxDS0", 0}, {PORT_CE1_NXDS0, "CE1-NxDS0", 0},
	{PORT_QDS0, "QDS0", 0}, {PORT_CARD_DS0, "Dunvey-T1E1-DS0", 0},
};
constexpr uint16_t dlci_ports[] = {33, 35, 44, 93};

using enum tdm_opt_kind;

// The module's DS0 record: 112 is a one-shot command here.
constexpr tdm_opt ds0_opts[] = {
	{201, 0, byte}, {101, 1, boolean}, {102, 2, boolean}, {103, 3, boolean},
	{104, 4, boolean}, {106, 5, boolean}, {105, 6, boolean}, {108, 8, boolean},
	{202, 9, byte}, {203, 10, byte}, {204, 11, byte}, {110, 16, boolean},
	{111, 17, boolean}, {107, 0, ignored}, {109, 0, pass_bool}, {112, 0, pass_bool},
};
} // namespace

// What the shared option code needs to handle DS0 records: the option table, the list type 73 and
// whole record type 74, the record's size and the message subtypes. The option calls below that
// handle DS0 records pass it.
const tdm_medium if_ds0_module = {"DS0", "E1", "if_pfe_ds0", "if_pfe_ds0", "if_pfe_ds0",
	"if_pfe_nxds0_ifdupdate_ds0_parm", "if_msg_ds0", ds0_opts,
	uint8_t(sizeof(ds0_opts) / sizeof(ds0_opts[0])), 73, 74, sizeof(ds0_parms), 105, 93,
	IF_MSG_DS0_SET_BOOLEAN, 0, true};

namespace {

const tdm_medium &ds0 = if_ds0_module;

// Options go out in the order of these tables. The update passes their lengths as plain numbers,
// so adding or removing an entry means changing the calls too.
constexpr uint16_t nxds0_t3_tlv_types[10] = {110, 111, 204, 205, 203, 107, 108, 116, 117, 115};
// The first three entries must stay in front: an E1 bundle starts at the fourth and sends 12.
constexpr uint16_t nxds0_ds1_tlv_types[15] = {205, 204, 203, 103, 201, 202, 108, 104, 105, 106,
	111, 112, 207, 208, 206};
// An E1 bundle skips the leading 201 and sends the remaining 10.
constexpr uint16_t nxds0_ds0_tlv_types[11] = {201, 108, 103, 104, 105, 106, 110, 111, 202, 203,
	204};
// Sent last, after the line and DS0 options, for each port type the update accepts.
constexpr uint16_t closing[2] = {102, 101};

bool
bundle(uint16_t t)
{
	return t == PORT_CT3_NXDS0 || t == PORT_CE1_NXDS0;
}

if_ctlr_media_rec *
rec_of(ifd *d)
{
	// Null for a device whose port type is not one of this module's; callers turn that into an
	// error or into "no DS0 block".
	return tdm_dev_port_of(d) != nullptr ? if_pfe_get_media(d) : nullptr;
}

int
ts_apply(ifd *d, uint32_t control, uint32_t mask)
{
	// A bundle's speed is its slots'.
	static const uint16_t none[] = {0};
	// The count of 0 makes the list of speeds empty; the array has one element because C++ has no
	// zero-length arrays.
	return if_ds1_apply_ts(d, control, mask, none, 0, "if_msg_ds1_set_ts");
}

int
if_pfe_nxds0_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	if_ctlr_media_rec *rec = rec_of(d);
	// The DS0 block is required whatever the TLV's type, even for one that would touch the line
	// blocks alone.
	if (rec == nullptr || rec->media_ds0 == nullptr)
		return EINVAL;
	switch (tlv->it_type) {
	case 73:
	case 74:
		return if_pfe_ds0_ifdconfig_tlv(d, &rec->media_ds0->md_parms, tlv);
	// Types 26 and 51 carry the T3's and the T1's or E1's options and 58 the time slots. Each
	// needs its line block; without it the case falls out to the warning below.
	case 26:
		if (rec->media_ds3 != nullptr)
			return if_pfe_t3coc12_ifdconfig_tlv(d, &rec->media_ds3->md_parms, tlv);
		break;
	case 51:
		if (rec->media_ds1 != nullptr)
			return if_pfe_ds1ct3_ifdconfig_tlv(d, &rec->media_ds1->md_parms, tlv);
		break;
	case 58:
		if (rec->media_ds1 != nullptr)
			return if_ds1_ts_tlv(d, rec->media_ds1->md_parms.dp_bytes, tlv, ts_apply);
		break;
	default:
		break;
	}
	// Also DS1 and DS3 options of a DS0 channel without those lines.
	kern_log(LOG_WARNING, "if_pfe_nxds0: Unknown TLV type %u (%s)\n", unsigned(tlv->it_type),
	    d->ifd_name);
	// The TLV is accepted without being applied, so it does not fail the request that carries it.
	return 0;
}

} // namespace

int
if_pfe_ds0_ifdconfig_tlv(ifd *d, ds0_parms *p, const if_tlv *tlv)
{
	return tdm_opts_config_tlv(ds0, d, p->dp_bytes, tlv);
}

uint8_t *
ds0_option_field(ds0_parms *p, uint32_t code)
{
	// The table's second column is the byte's offset: code 104 gives dp_bytes + 4. Offsets do not
	// follow the codes' order, as 106 is at 5 and 105 at 6.
	return tdm_opt_field(ds0, p->dp_bytes, code);
}

int
if_pfe_nxds0_ifdupdate_ds0_parm(ifd *d, const ds0_parms *p, uint32_t code, pfe_peer *peer)
{
	return tdm_opt_send(ds0, d, p->dp_bytes, code, peer);
}

int
if_pfe_nxds0_ifdstat_ipc(ifd *d, void *reply, int index)
{
	if_ctlr_media_rec *rec = rec_of(d);
	if (rec == nullptr || rec->media_ds0 == nullptr || reply == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	switch (msg->subtype) {
	case IF_MSG_IFD_ALARM_ASSERT:
	case IF_MSG_IFD_ALARM_CLEAR: {
		const uint8_t *p = if_pfe_alarm_entry(msg);
		if (p == nullptr)
			return 0;
		const int assert = if_pfe_alarm_asserts(msg);
		// One alarm entry can hold words for both lines, so T1/E1 and T3 are looked at
		// independently. A zero word changes nothing, and assert selects whether the bits are
		// raised or cleared.
		if (rec->media_ds1 != nullptr)
			if (const uint32_t bits = if_pfe_alarm_word(p, ALARM_KIND_DS1))
				if_pfe_ds1_adjust_alarms(d, &rec->media_ds1->md_rec.dr_state.ds_alarms,
				    bits, assert, "if_pfe_nxds0");
		if (d->ifd_type == PORT_CT3_NXDS0 && rec->media_ds3 != nullptr)
			if (const uint32_t bits = if_pfe_alarm_word(p, 4))
				if_pfe_ds3_adjust_alarms(d, &rec->media_ds3->md_state, bits, assert,
				    "if_pfe_nxds0");
		return 0;
	}
	case IF_MSG_DS3_GET_INFO:
		return if_pfe_t3common_ifdstat_ipc(d, rec, msg, index);
	case IF_MSG_DS1_GET_INFO:
		// A channel without a T1/E1 block drops the reply and reports success.
		return rec->media_ds1 != nullptr ?
		    if_pfe_ds1common_ifdstat_ipc(d, &rec->media_ds1->md_rec, nullptr, msg, index) : 0;
	case IF_MSG_DS0_GET_INFO:
		// Bundles also hand over md_chan, the block from which if_pfe_ds0_stats_correction later
		// takes the device's counters; other port types pass null.
		return if_pfe_ds0_ifdstat_ipc(d, rec->media_ds0,
		    bundle(d->ifd_type) ? &rec->media_ds0->md_chan : nullptr, msg, index);
	default:
		return 0;
	}
}

int
if_pfe_nxds0_iflstat_ipc(ifd *, ifl *, void *, int)
{
	// Units have nothing to keep from the engines' messages, so each one is accepted unread.
	return 0;
}

// Filled by position: configuration TLVs, device messages, unit messages. A channel below a parent
// controller gets another driver in variant().
const if_pfe_driver if_pfe_nxds0_driver = {if_pfe_nxds0_ifdconfig_tlv, if_pfe_nxds0_ifdstat_ipc,
    if_pfe_nxds0_iflstat_ipc};

namespace {

// A bundle's channel block: its counters, and the two of each sum.
constexpr tdm_chan_counters ds0_chan = {
	{{8}, {32, 72}, {0}, {24, 64}, {20}, {60, 100}, {16}, {56, 96}}, {48, 88}};

} // namespace

int
if_pfe_ds0_stats_correction(ifd *d)
{
	if_ctlr_media_rec *rec = d != nullptr && bundle(d->ifd_type) ? rec_of(d) : nullptr;
	if_pfe_context *c = if_pfe_ctx(d);
	if (rec == nullptr || rec->media_ds0 == nullptr || c == nullptr)
		return EINVAL;
	// ds0_chan holds byte offsets into dc_bytes. A single offset names one counter; a pair such as
	// {32, 72} names two that are added together.
	tdm_chan_counters_put(d, c, rec->media_ds0->md_chan.dc_bytes, ds0_chan);
	return 0;
}

int
if_pfe_ct3nds0_misc_handler(ifd *d, int flag)
{
	// Zero is the one flag served. The correction itself refuses devices that are not bundles, so
	// the handler need not test the port type.
	return flag != 0 ? EINVAL : if_pfe_ds0_stats_correction(d);
}

int
if_pfe_ce1nds0_misc_handler(ifd *d, int flag)
{
	return flag != 0 ? EINVAL : if_pfe_ds0_stats_correction(d);
}

int
if_pfe_nxds0_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	if_ctlr_media_rec *rec = rec_of(d);
	// A missing record or DS0 block is passed on as false rather than refused here, leaving the
	// answer to the device core.
	return tdm_dev_ifdstat(d, op, kind, desc, rec != nullptr && rec->media_ds0 != nullptr);
}

int
if_pfe_nxds0_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	// Port type 93 is left out on purpose of the kinds that depend on this flag; the header lists
	// 33, 35 and 44 for kind 3.
	const bool base = d != nullptr && pfe_type_in(d->ifd_type, {33, 35, 44});
	return tdm_dev_stat(d, op, l, kind, desc, {false, base}, if_pfe_nxds0_ifdstat);
}

int
if_pfe_nxds0_ifdconfig(ifd *d, int op, const void *rq)
{
	// The delete frees the bundle's line blocks with the device's record.
	return tdm_dev_ifdconfig(d, op, rq);
}

int
if_pfe_nxds0_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_nxds0_add_delete_config_stats(if_ctlr_media_rec **rec, int op)
{
	if (rec == nullptr)
		return EINVAL;
	switch (op) {
	case CTLR_MOP_ALLOC:
		// Both blocks or neither: if the second allocation fails the first is freed, so a caller
		// seeing an error has nothing to undo.
		if (int e = if_pfe_ctlr_mop(rec, 43, CTLR_MOP_ALLOC))
			return e;
		if (int e = if_pfe_ctlr_mop(rec, 41, CTLR_MOP_ALLOC)) {
			(void)if_pfe_ctlr_mop(rec, 43, CTLR_MOP_FREE);
			return e;
		}
		return 0;
	case CTLR_MOP_FREE:
		(void)if_pfe_ctlr_mop(rec, 41, CTLR_MOP_FREE);
		(void)if_pfe_ctlr_mop(rec, 43, CTLR_MOP_FREE);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

int
if_pfe_nxds0_devinfo(ifd *d, void *buf)
{
	if_ctlr_media_rec *rec = rec_of(d);
	const bool t3 = d->ifd_type == PORT_CT3_NXDS0;
	// The T3 form is 32 bytes longer, which is the room for the extra type 27 entry. These lengths
	// are fixed numbers and must be changed together with the entries written below.
	const uint32_t len = t3 ? 136 : 104;
	// A null buffer asks for the length and is answered before the blocks are checked, so it works
	// for a device without them. With a buffer the result is 1, not a length.
	if (buf == nullptr)
		return int(len);
	if_pfe_context *c = if_pfe_ctx(d);
	if (rec == nullptr || rec->media_ds0 == nullptr || c == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	w.put(4, &c->pc_opts, sizeof(c->pc_opts));
	w.put(74, &rec->media_ds0->md_parms, sizeof(ds0_parms));
	// A DS0 channel has no line of its own: zeros stand for it.
	static const ds1_parms no_ds1{};
	static const ds3_parms no_ds3{};
	w.put(52, rec->media_ds1 != nullptr ? &rec->media_ds1->md_parms : &no_ds1,
	    sizeof(ds1_parms));
	if (t3)
		w.put(27, rec->media_ds3 != nullptr ? &rec->media_ds3->md_parms : &no_ds3,
		    sizeof(ds3_parms));
	return 1;
}

int
if_pfe_nxds0_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	if_ctlr_media_rec *rec = rec_of(d);
	if (rec == nullptr || rec->media_ds0 == nullptr)
		return ENOENT;
	const uint16_t t = d->ifd_type;
	// The port table also has type 93, but this update does not serve it and refuses it before
	// sending anything.
	if (t != PORT_CT3_NXDS0 && t != PORT_CE1_NXDS0 && t != PORT_QDS0) {
		kern_log(LOG_CRIT, "if_pfe_nxds0: Update attempted with bad port type %d\n", int(t));
		return EINVAL;
	}
	// Without this flag the stored options are skipped and just the common tail runs.
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) {
		const uint8_t *p0 = rec->media_ds0->md_parms.dp_bytes;
		// The bundle whose channel speaks for its line.
		const int ch = if_pfe_ifd_channel_number(d);
		// A negative channel becomes 0, which matches none of the tests below, so such a bundle
		// sends DS0 options but no line options.
		const uint32_t c = uint8_t(ch > 0 ? ch : 0);
		int e = 0;
		if (t == PORT_CT3_NXDS0) {
			// Channels are numbered nine to a T1. Channel 1 sends the T3's and the first T1's
			// options; channel 10 gives 10 % 9 = 1 and sends its T1's; channel 11 sends neither.
			// This keeps a line's options from being repeated by each of its bundles. The line
			// blocks are used without a null test, relying on blocks() having made them.
			if (c == 1)
				e = tdm_opts_send(if_ds3_module, d, rec->media_ds3->md_parms.dp_bytes,
				    nxds0_t3_tlv_types, 10, peer);
			if (e == 0 && c % 9 == 1)
				e = tdm_opts_send(if_ds1_module, d, rec->media_ds1->md_parms.dp_bytes,
				    nxds0_ds1_tlv_types, 15, peer);
			if (e == 0)
				e = tdm_opts_send(ds0, d, p0, nxds0_ds0_tlv_types, 11, peer);
		} else if (t == PORT_CE1_NXDS0) {
			// The same scheme with 25 channels to an E1: 1, 26 and 51 send the line's options.
			if (c % 25 == 1)
				e = tdm_opts_send(if_ds1_module, d, rec->media_ds1->md_parms.dp_bytes,
				    nxds0_ds1_tlv_types + 3, 12, peer);
			if (e == 0)
				e = tdm_opts_send(ds0, d, p0, nxds0_ds0_tlv_types + 1, 10, peer);
		} else {
			e = tdm_opts_send(ds0, d, p0, nxds0_ds0_tlv_types, 11, peer);
		}
		// Reached with e still 0 when every earlier option was sent; a failure before this also
		// keeps the tail from running.
		if (e == 0)
			e = tdm_opts_send(ds0, d, p0, closing, 2, peer);
		if (e != 0)
			return e;
	}
	return tdm_dev_update_tail(d, peer, op);
}

uint64_t
speed(const tdm_dev_port &)
{
	return 0;	// the request's speed stands
}

uint32_t
channel_index(const ifd *d, uint32_t)
{
	const int ch = if_pfe_ifd_channel_number(d);
	// The same clamp and cut to eight bits as in if_pfe_nxds0_ifdupdate, so the index and the
	// choice of the bundle that speaks for a line agree.
	return uint8_t(ch > 0 ? ch : 0);
}

void
address(ifd *d, if_pfe_context *c, uint32_t chan)
{
	tdm_dev_address(c, d, chan, d->ifd_type == PORT_CARD_DS0 ? 0 : 2);
}

// A bundle keeps its T1's (or E1's) and its T3's options too.
int
blocks(ifd *d, if_pfe_context *c)
{
	// Op 1 allocates. Other port types succeed with no line blocks, which is why the TLV, alarm
	// and devinfo code tests media_ds1 and media_ds3 for null.
	return bundle(d->ifd_type) ? if_pfe_nxds0_add_delete_config_stats(&c->pc_media, 1) : 0;
}

void
variant(ifd *d, if_pfe_context *c, bool below_parent)
{
	d->ifd_m.pfe_iflconfig = if_pfe_nxds0_iflconfig;
	// The early return matters: such a channel keeps the device core's statistics method and gets
	// no misc handler, as its driver, devinfo and update belong to the media code.
	if (below_parent) {
		// A channel below a controller is one of its media devices.
		c->pc_driver = &if_pfe_qds0_driver;
		d->ifd_m.devinfo = if_pfe_media_devinfo;
		d->ifd_m.ifdupdate = if_pfe_media_ifdupdate;
		return;
	}
	d->ifd_m.stat = if_pfe_nxds0_stat;
	// The handler follows the port type; a QDS0 channel has no channel block counters to correct
	// and gets none.
	if (d->ifd_type == PORT_CT3_NXDS0)
		c->pc_misc = if_pfe_ct3nds0_misc_handler;
	else if (d->ifd_type == PORT_CE1_NXDS0)
		c->pc_misc = if_pfe_ce1nds0_misc_handler;
}

// Filled by position, so the order must match tdm_dev_kind. It ties the tables and hooks above
// together for the device core, and tdm_dev_creator takes it as a template argument.
const tdm_dev_kind ds0_kind = {"if_pfe_nxds0", ports, sizeof(ports) / sizeof(ports[0]), 44, 1504,
	speed, channel_index, address, dlci_ports, sizeof(dlci_ports) / sizeof(dlci_ports[0]),
	&if_pfe_nxds0_driver, if_pfe_nxds0_devinfo, if_pfe_nxds0_ifdupdate, nullptr, blocks,
	if_pfe_nxds0_ifdconfig, variant, nullptr};

ifd_creator ds0_creators[1];
// Runs parallel to ds0_creators; the count of 1 given at registration covers both arrays.
const char *const ds0_prefixes[1] = {"ds-"};

// The zero entry ends the table, since registration passes no length. The 93 here is a message
// subtype, not the port type of the same value.
const if_pfe_msg_entry if_pfe_ds0_msg_block[] = {
	{93, 1, "DS0 set uint8"},
	{IF_MSG_DS0_SET_BOOLEAN, 1, "DS0 set boolean"},
	{IF_MSG_DS0_GET_INFO, 1, "DS0 get info"},
	{0, 0, nullptr},
};

} // namespace

// Gives the creator a name other files can use, though the array itself is local; it is the same
// object that registration receives.
ifd_creator &ifd_add_if_pfe_ds0 = ds0_creators[0];

constexpr ifd_create_fn if_pfe_nxds0_ifd_add = tdm_dev_creator<ds0_kind>;

int
if_pfe_nxds0_attach()
{
	return if_pfe_media_register(ds0_creators, ds0_prefixes, 1, if_pfe_nxds0_ifd_add,
	    if_pfe_ds0_msg_block);
}

MEDIA_MODULE(if_pfe_ds0, if_pfe_nxds0_attach);

} // namespace kernel

MODULE_VERSION(if_pfe_ds0, 1);
