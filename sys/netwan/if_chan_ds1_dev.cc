// The T1/E1 module: "t1-", "e1-" and "j1-" devices, plain ports and the
// channels of channelised T3, OC-3, STM-1, E1 and T1 ports, made by the
// time-division device core with a DS1 block each. This module gives
// their port types, speeds, channel indexes and address records, its
// own option names and update order, and the STM-1 point change.

#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_media_module.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_pfe_sonet.h"

#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_dlci.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/libkern.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/pfe_type_set.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// The kind held as the third field of each ports entry. It decides the line rate in speed(), while
// the option order comes from e1_order() and does not follow it: type 26 is a T1 by rate yet takes
// the E1 order.
enum : uint8_t { T1 = 0, E1 = 1 };

constexpr tdm_dev_port ports[] = {
	{17, "CT3", T1}, {32, "CT3", T1}, {19, "T1", T1}, {43, "T1", T1}, {74, "T1", T1},
	{91, "T1", T1}, {94, "T1", T1}, {18, "E1", E1}, {45, "E1", E1}, {48, "E1", E1},
	{92, "E1", E1}, {95, "E1", E1}, {34, "E1", E1}, {26, "COC3", T1}, {25, "CSTM1", E1},
};
constexpr uint16_t dlci_ports[] = {17, 25, 32, 34, 43, 45};
// Port types whose speed if_ds1_apply_ts leaves alone when a map is applied. The others in ports
// (26, 48, 74, 91, 92) get 64 kbit/s a slot, so ten slots on a type 48 port make 640 kbit/s.
constexpr uint16_t speed_fixed[] = {17, 18, 19, 25, 32, 34, 43, 45, 94, 95};

// The E1 option order of the update (the STM-1 and OC-3 channels too).
bool
e1_order(uint16_t t)
{
	return pfe_type_in(t, {18, 25, 26, 34, 95});
}

int
set_ts(ifd *d, uint32_t control, uint32_t mask)
{
	return if_ds1_apply_ts(d, control, mask, speed_fixed,
	    sizeof(speed_fixed) / sizeof(speed_fixed[0]), "if_msg_ds1_set_ts");
}

media_ds1_block *
ds1_block(const ifd *d)
{
	// The port type is tested first, so a device whose type has no port entry yields null here
	// even if it has a media record. Callers turn null into their own error.
	if_ctlr_media_rec *rec = tdm_dev_port_of(d) != nullptr ? if_pfe_get_media(d) : nullptr;
	return rec != nullptr ? rec->media_ds1 : nullptr;
}

int
unknown_type(const char *module, const ifd *d, const if_tlv *tlv)
{
	kern_log(LOG_WARNING, "%s: Unknown TLV type %u (%s)\n", module, unsigned(tlv->it_type),
	    d->ifd_name);
	// Success on purpose: a TLV that nobody here knows must not fail the rest of a configuration.
	return 0;
}

// The T1/E1 TLVs every variant takes; another type is logged under the
// variant's module and accepted.
int
ds1_tlv(const char *module, ifd *d, ds1_parms *p, const if_tlv *tlv)
{
	switch (tlv->it_type) {
	case 51:
	case 52:
		return if_pfe_ds1ct3_ifdconfig_tlv(d, p, tlv);
	case 58:
		return if_pfe_ds1_ts_ifdconfig_tlv(d, p, tlv);
	default:
		return unknown_type(module, d, tlv);
	}
}

// The E1 order for the E1 lines and the OC-3/STM-1 channels.
constexpr uint16_t e1_tlv_types[15] = {103, 201, 202, 108, 104, 105, 106, 113, 111, 112, 207,
	208, 206, 102, 101};
// What the first channel of a channelised T3 sends of its line.
constexpr uint16_t t1_ct3_tlv_types[11] = {110, 111, 204, 205, 203, 107, 108, 118, 116, 117,
	115};

// The channel whose device speaks for its T3 line.
bool
speaks_for_t3(const ifd *d)
{
	// A device without a positive channel number counts as channel 0. Type 17 has 28 channels to a
	// T3, so channels 0 and 28 speak for a line and 29 does not; for type 32 the low byte must be
	// zero, as in 0 and 256.
	const int ch = if_pfe_ifd_channel_number(d);
	const uint32_t c = ch > 0 ? uint32_t(ch) : 0;
	return (d->ifd_type == 17 && c % 28 == 0) || (d->ifd_type == 32 && (c & 0xff) == 0);
}

int
sonet_line_update(ifd *d, const media_sonet_block *b, pfe_peer *peer)
{
	// The line's options go out in a fixed sequence that ends at the first error, so an engine may
	// have taken the earlier ones when this returns non-zero.
	if (int e = if_pfe_sonet_ifdupdate(d, &b->ms_opts, 0, peer))
		return e;
	for (uint32_t code : {3u, 4u})
		if (int e = if_pfe_sonet_update_parm(d, &b->ms_opts, code, peer))
			return e;
	// The stored trace is a fixed-size field that may fill all its bytes, so it is copied into a
	// buffer one byte longer and terminated there before it is passed on as a string.
	char msg[sizeof(b->ms_opts.so_tx_trace) + 1];
	memcpy(msg, b->ms_opts.so_tx_trace, sizeof(b->ms_opts.so_tx_trace));
	msg[sizeof(msg) - 1] = 0;
	if (int e = if_msg_sonet_set_tx_j1msg(d, msg, peer))
		return e;
	return if_pfe_sonet_update_parm(d, &b->ms_opts, 33, peer);
}

} // namespace

ds1_variant
if_pfe_ds1_variant(uint16_t t)
{
	// This choice selects the driver, the extra line block and the statistics step of a device. A
	// new channelised type needs a case here, or it is treated as plain and gets no channel block.
	switch (t) {
	case 17: case 32: return ds1_variant::ct3;
	case 25: case 26: return ds1_variant::coc3;
	case 34: return ds1_variant::ce1;
	default: return ds1_variant::plain;
	}
}

uint8_t *
ds1_option_field(ds1_parms *p, uint32_t code)
{
	return tdm_opt_field(if_ds1_module, p->dp_bytes, code);
}

int
if_pfe_ds1ct3_ifdconfig_tlv(ifd *d, ds1_parms *p, const if_tlv *tlv)
{
	return tdm_opts_config_tlv(if_ds1_module, d, p->dp_bytes, tlv);
}

int
if_pfe_ds1_ts_ifdconfig_tlv(ifd *d, ds1_parms *p, const if_tlv *tlv)
{
	if (tlv->it_type != 58)
		return unknown_type("if_pfe_ds1_ts", d, tlv);
	// set_ts is handed over as the apply step, which brings in this module's speed_fixed list and
	// log name.
	return if_ds1_ts_tlv(d, p->dp_bytes, tlv, set_ts);
}

int
if_pfe_ds1_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds1_block *b = ds1_block(d);
	if (b == nullptr)
		return EINVAL;
	return ds1_tlv("if_pfe_ds1", d, &b->md_parms, tlv);
}

int
if_pfe_ct3_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds1_block *b = ds1_block(d);
	// The media record is dereferenced only when b is set, since a DS1 block proves that the
	// record exists. Without either block t3 ends up null and one test covers both cases.
	media_ds3_block *t3 = b != nullptr ? if_pfe_get_media(d)->media_ds3 : nullptr;
	if (t3 == nullptr)
		return EINVAL;
	if (tlv->it_type == 26 || tlv->it_type == 27)
		return tdm_opts_config_tlv(if_ds3_module, d, t3->md_parms.dp_bytes, tlv);
	return ds1_tlv("if_pfe_ct3", d, &b->md_parms, tlv);
}

int
if_pfe_coc3_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds1_block *b = ds1_block(d);
	media_sonet_block *line = b != nullptr ? if_pfe_get_media(d)->media_sonet : nullptr;
	if (line == nullptr)
		return EINVAL;
	// These types configure the SONET line that the channel rides on and go to the line's block;
	// what is left belongs to the channel's own T1/E1 record.
	switch (tlv->it_type) {
	case 8: case 9: case 10: case 177:
		return if_pfe_sonet_ifdconfig_tlv(d, &line->ms_opts, &line->ms_info, tlv);
	default:
		break;
	}
	return ds1_tlv("if_pfe_coc3", d, &b->md_parms, tlv);
}

// Each table pairs a parser with the reply handlers that expect the same blocks, so the three
// entries must stay together. An E1 channel (34) uses this plain table too.
const if_pfe_driver if_pfe_ds1_driver = {if_pfe_ds1_ifdconfig_tlv, if_pfe_ds1_ifdstat_ipc,
    if_pfe_ds1_iflstat_ipc};
const if_pfe_driver if_pfe_ct3_driver = {if_pfe_ct3_ifdconfig_tlv, if_pfe_ct3_ifdstat_ipc,
    if_pfe_ct3_iflstat_ipc};
const if_pfe_driver if_pfe_coc3_driver = {if_pfe_coc3_ifdconfig_tlv, if_pfe_coc3_ifdstat_ipc,
    if_pfe_coc3_iflstat_ipc};

int
if_pfe_ds1_devinfo(ifd *d, void *buf)
{
	media_ds1_block *b = ds1_block(d);
	return tdm_dev_devinfo(d, buf, 52, b != nullptr ? &b->md_parms : nullptr,
	    sizeof(ds1_parms));
}

namespace {

// Total bytes of the TLVs each variant writes. They must change with any record put by
// line_devinfo or its callbacks, or the assertion at its end fails.
enum : uint32_t { CT3_INFO_LEN = 112, COC3_INFO_LEN = 324 };

// TLV 4 and the DS1 record, then the line's part.
template <class Line>
int
line_devinfo(ifd *d, void *buf, uint32_t len, Line line)
{
	// The length is answered before the records are looked up, so a caller can size its buffer
	// even for a device that would then get EINVAL. The buffer passed later must hold that many
	// bytes.
	if (buf == nullptr)
		return int(len);
	if_pfe_context *c = if_pfe_ctx(d);
	media_ds1_block *b = ds1_block(d);
	if (c == nullptr || b == nullptr)
		return EINVAL;
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	tlv_writer w{static_cast<uint8_t *>(buf), len};
	w.put(4, &c->pc_opts, sizeof(c->pc_opts));
	w.put(52, &b->md_parms, sizeof(b->md_parms));
	// By now TLV 4 and the DS1 record are already in the buffer; on EINVAL the caller must
	// disregard what was written.
	if (!line(w, rec))
		return EINVAL;
	kassert(!w.full && w.len == len);
	return 1;
}

} // namespace

int
if_pfe_ct3_devinfo(ifd *d, void *buf)
{
	return line_devinfo(d, buf, CT3_INFO_LEN, [](tlv_writer &w, if_ctlr_media_rec *rec) {
		if (rec->media_ds3 == nullptr)
			return false;
		w.put(27, &rec->media_ds3->md_parms, sizeof(ds3_parms));
		return true;
	});
}

int
if_pfe_coc3_devinfo(ifd *d, void *buf)
{
	return line_devinfo(d, buf, COC3_INFO_LEN, [](tlv_writer &w, if_ctlr_media_rec *rec) {
		const media_sonet_block *s = rec->media_sonet;
		if (s == nullptr)
			return false;
		w.put(10, &s->ms_opts, sizeof(s->ms_opts));
		// Zeroed because the result of the fetch is ignored: the TLV is written either way, which
		// keeps the total length constant.
		aps_info aps{};
		(void)if_pfe_sonet_aps_info_get(&s->ms_info, &aps);
		w.put(177, &aps, sizeof(aps));
		return true;
	});
}

int
if_pfe_update_ds1_tlvs(ifd *d, const ds1_parms *p, pfe_peer *peer)
{
	kassert(peer != nullptr && d != nullptr);
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	if (e1_order(d->ifd_type)) {
		// Only the first channel of a type 25 port sends the SONET options, so they do not go out
		// once per channel. A number of zero or below counts as the first.
		if (d->ifd_type == 25 && if_pfe_ifd_channel_number(d) <= 0 && rec != nullptr &&
		    rec->media_sonet != nullptr)
			if (int e = sonet_line_update(d, rec->media_sonet, peer))
				return e;
		if (int e = tdm_opts_send(if_ds1_module, d, p->dp_bytes, e1_tlv_types, 15, peer))
			return e;
	} else {
		if (speaks_for_t3(d) && rec != nullptr && rec->media_ds3 != nullptr)
			for (uint16_t code : t1_ct3_tlv_types)
				// The line's options do not hold up its channel's.
				(void)tdm_opt_send(if_ds3_module, d, rec->media_ds3->md_parms.dp_bytes,
				    code, peer);
		if (int e = if_ds1_channel_opts(if_ds1_module, d, p->dp_bytes, false, peer))
			return e;
	}
	// Both orders end here: the time-slot map goes out only after the channel's options were sent
	// without error.
	return if_ds1_send_ts(d, p->dp_bytes, "if_msg_ds1_update_ts", peer);
}

namespace {

int
if_pfe_ds1_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	media_ds1_block *b = ds1_block(d);
	if (b == nullptr)
		return ENOENT;
	// Stored options are replayed only for a device that carries this flag; otherwise the update
	// goes straight to the common tail.
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT)
		if (int e = if_pfe_update_ds1_tlvs(d, &b->md_parms, peer))
			return e;
	return tdm_dev_update_tail(d, peer, op);
}

int
if_pfe_ds1_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Only the first channel of an STM-1 speaks for its APS.
	return tdm_dev_pointchange(d, rq, 25);
}

uint64_t
speed(const tdm_dev_port &p)
{
	return p.kind == E1 ? 2048000 : 1536000;
}

// The channel of a device named "...:N" (0 without): a channelised
// T3's second port numbers its channels on from 28.
uint32_t
channel_index(const ifd *d, uint32_t port)
{
	// Type 17 channel 5 gives 5 on an even port and 5 + 28 = 33 on an odd one, so the two ports of
	// a pair never share an index below 56. Other types use the channel number as it is.
	const int ch = if_pfe_ifd_channel_number(d);
	const uint32_t c = ch > 0 ? uint32_t(ch) : 0;
	return d->ifd_type == 17 ? c + 28 * (port % 2) : c;
}

void
address(ifd *d, if_pfe_context *c, uint32_t chan)
{
	// Channelised types take mode 2 on every product and types 94 and 95 keep 0. The remaining
	// ports depend on the product: type 19 gets 0 on product 17 but 1 on product 20.
	uint8_t mode = 0;
	if (pfe_type_in(d->ifd_type, {17, 25, 26, 32, 34}))
		mode = 2;
	else if (!pfe_type_in(d->ifd_type, {94, 95}))
		mode = (vlx_product_type >= 16 && vlx_product_type <= 18) ||
		    (vlx_product_type >= 22 && vlx_product_type <= 32) ? 0 : 1;
	tdm_dev_address(c, d, chan, mode);
}

// A channel of a T3 or OC-3/STM-1 line carries the line's block too.
int
line_blocks(ifd *d, if_pfe_context *c)
{
	// The variant's parser, reply handler and device information return EINVAL without this block,
	// so its allocation error has to reach the caller.
	switch (if_pfe_ds1_variant(d->ifd_type)) {
	case ds1_variant::ct3: return if_pfe_ctlr_mop(&c->pc_media, 41, CTLR_MOP_ALLOC);
	case ds1_variant::coc3:
		return if_pfe_ctlr_mop(&c->pc_media, d->ifd_type == 25 ? 40 : 39, CTLR_MOP_ALLOC);
	default: return 0;
	}
}

void
variant(ifd *d, if_pfe_context *c, bool below_parent)
{
	// Driver, information and statistics methods are switched together because each set relies on
	// the same line block. An E1 channel falls into the default branch and differs from a plain
	// port only in its statistics step below.
	const ds1_variant v = if_pfe_ds1_variant(d->ifd_type);
	switch (v) {
	case ds1_variant::ct3:
		c->pc_driver = &if_pfe_ct3_driver;
		d->ifd_m.devinfo = if_pfe_ct3_devinfo;
		d->ifd_m.stat = if_pfe_ct3_stat;
		break;
	case ds1_variant::coc3:
		c->pc_driver = &if_pfe_coc3_driver;
		d->ifd_m.devinfo = if_pfe_coc3_devinfo;
		d->ifd_m.stat = if_pfe_coc3_stat;
		break;
	default:
		c->pc_driver = &if_pfe_ds1_driver;
		d->ifd_m.devinfo = if_pfe_ds1_devinfo;
		d->ifd_m.stat = if_pfe_ds1_stat;
		break;
	}
	d->ifd_m.pfe_iflconfig = if_pfe_ds1_iflconfig;
	// A channel below a controller already runs its controller's step.
	if (below_parent)
		return;
	switch (v) {
	case ds1_variant::ct3: c->pc_misc = if_pfe_ct3ds1_misc_handler; break;
	case ds1_variant::coc3: c->pc_misc = if_pfe_coc3ds1_misc_handler; break;
	case ds1_variant::ce1: c->pc_misc = if_pfe_ce1e1_misc_handler; break;
	case ds1_variant::plain: break;
	}
}

int
dlci_map(ifd *d)
{
	// The flag is dropped, as this hook reports only the allocation's error.
	bool needed;
	return if_pfe_ds1_dlci_map_needed(d, &needed);
}

// Initialised by position, so the entries must keep the member order of tdm_dev_kind. The object
// is also a template argument of the creator below, which needs it to have static storage.
const tdm_dev_kind ds1_kind = {"if_pfe_ds1", ports, sizeof(ports) / sizeof(ports[0]), 43, 1504,
	speed, channel_index, address, dlci_ports, sizeof(dlci_ports) / sizeof(dlci_ports[0]),
	&if_pfe_ds1_driver, if_pfe_ds1_devinfo, if_pfe_ds1_ifdupdate, if_pfe_ds1_ifdpointchange,
	line_blocks, if_pfe_ds1_ifdconfig, variant, dlci_map};

// Creators and prefixes are matched by index, and the exported references below bind to the same
// indexes; reorder all three together.
ifd_creator ds1_creators[3];
const char *const ds1_prefixes[3] = {"t1-", "e1-", "j1-"};

// The zero entry ends the table, which is registered without a count.
const if_pfe_msg_entry if_pfe_ds1_msg_block[] = {
	{IF_MSG_DS1_SET_UINT8, 1, "DS1 set uint8"},
	{IF_MSG_DS1_SET_BOOLEAN, 1, "DS1 set boolean"},
	{83, 1, "DS1 set timeslot"},
	{IF_MSG_DS1_GET_INFO, 1, "DS1 get info"},
	{0, 0, nullptr},
};

} // namespace

ifd_creator &ifd_add_if_pfe_t1 = ds1_creators[0], &ifd_add_if_pfe_e1 = ds1_creators[1],
	    &ifd_add_if_pfe_j1 = ds1_creators[2];

int
if_pfe_ds1_ifdconfig(ifd *d, int op, const void *rq)
{
	return tdm_dev_ifdconfig(d, op, rq);
}

int
if_pfe_ds1_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_ds1_dlci_map_needed(ifd *d, bool *needed)
{
	*needed = false;
	// The answer is set before the allocation is tried, so *needed stays true when that fails;
	// callers must check the return value as well.
	for (uint16_t t : dlci_ports)
		if (t == d->ifd_type)
			*needed = true;
	return *needed ? if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl) : 0;
}

// The header's extern declaration gives this constant external linkage; constexpr alone would keep
// it local to this file.
constexpr ifd_create_fn if_pfe_ds1_ifd_add = tdm_dev_creator<ds1_kind>;

int
if_pfe_ds1_attach()
{
	return if_pfe_media_register(ds1_creators, ds1_prefixes, 3, if_pfe_ds1_ifd_add,
	    if_pfe_ds1_msg_block);
}

MEDIA_MODULE(if_pfe_ds1, if_pfe_ds1_attach);

} // namespace kernel

MODULE_VERSION(if_pfe_ds1, 1);
