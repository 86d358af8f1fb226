// The T1/E1 module: "t1-", "e1-" and "j1-" devices, plain ports and the
// channels of channelised T3, OC-3, STM-1, E1 and T1 ports. A device's
// DS1 options, state and statistics live in the DS1 block of its media
// record, as a controller's do: the engines' messages, the statistics
// TLVs and a controller-media port's device information go through the
// one media-level code; this module adds the device, its channel index,
// address record and speed, and its own update order.

#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"

#include "idl/ifdev_idl.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_dlci.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint32_t DS1_MTU = 1504;
constexpr uint64_t T1_SPEED = 1536000, E1_SPEED = 2048000;
constexpr uint32_t DEVINFO_LEN = 80;

struct ds1_port {
	uint16_t type;
	const char *name;
	bool e1;
};
constexpr ds1_port ports[] = {
	{17, "CT3", false}, {32, "CT3", false}, {19, "T1", false}, {43, "T1", false},
	{74, "T1", false}, {91, "T1", false}, {94, "T1", false}, {18, "E1", true},
	{45, "E1", true}, {48, "E1", true}, {92, "E1", true}, {95, "E1", true},
	{34, "E1", true}, {26, "COC3", false}, {25, "CSTM1", true},
};

const ds1_port *
port_of(uint16_t t)
{
	for (const ds1_port &p : ports)
		if (p.type == t)
			return &p;
	return nullptr;
}

// The E1 option order of the update (the STM-1 and OC-3 channels too).
bool
e1_order(uint16_t t)
{
	return pfe_type_in(t, {18, 25, 26, 34, 95});
}

constexpr uint16_t speed_fixed[] = {17, 18, 19, 25, 32, 34, 43, 45, 94, 95};

struct ds1_device {
	if_pfe_context ctx;	// pc_media holds the DS1 block
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

int if_pfe_ds1_ifdconfig(ifd *d, int op, const void *rq);

media_ds1_block *
block_of(ifd *d)
{
	if (d == nullptr || d->ifd_m.ifdconfig != if_pfe_ds1_ifdconfig)
		return nullptr;
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	return rec != nullptr ? rec->media_ds1 : nullptr;
}

void
ds1_free(ifd *d)
{
	// A channel reserved in its root and never published goes back.
	if_pfe_ctlr_chan_release_unpublished(d);
	if (if_pfe_context *c = if_pfe_ctx(d)) {
		if_pfe_ctlr_media_free(&c->pc_media);
		(void)if_pfe_free_ifc(d);
	}
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

int
set_ts(ifd *d, uint32_t control, uint32_t mask)
{
	return if_ds1_apply_ts(d, control, mask, speed_fixed,
	    sizeof(speed_fixed) / sizeof(speed_fixed[0]), "if_msg_ds1_set_ts");
}

int
if_pfe_ds1_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	media_ds1_block *b = block_of(d);
	if (b == nullptr)
		return EINVAL;
	if (tlv->it_type == 58)
		return if_ds1_ts_tlv(d, b->md_parms.dp_bytes, tlv, set_ts);
	bool handled = false;
	const int e = tdm_opts_config(if_ds1_module, d, b->md_parms.dp_bytes, tlv, &handled);
	if (!handled)
		kern_log(LOG_WARNING, "if_pfe_ds1: Unknown TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
	return e;
}

const if_pfe_driver if_pfe_ds1_driver = {if_pfe_ds1_ifdconfig_tlv, if_pfe_ctlr_ifdstat_ipc,
    if_pfe_ctlr_iflstat_ipc};

int
if_pfe_ds1_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		return if_pfe_ifdconfig_change(d, nullptr, &r);
	}
	case 3: {
		if (d->ifd_units.root != nullptr)
			return EBUSY;
		if_pfe_context *c = if_pfe_ctx(d);
		if_ctlr_media_rec *media = c->pc_media;
		c->pc_media = nullptr;
		const int error = if_pfe_ifdconfig_delete(d);
		if (error != 0) {
			c->pc_media = media;
			return error;
		}
		if_pfe_ctlr_media_free(&media);
		free(d, M_DEVBUF);
		return 0;
	}
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_ds1_iflconfig(ifl *l, int op, const void *rq)
{
	switch (op) {
	case 1:
	case 2: {
		if_pfe_ifl_config_req r;
		if (int e = if_pfe_ifl_config_req_decode(rq, &r))
			return e;
		return if_pfe_iflconfig_change(l->ifl_ifd, l, &r);
	}
	case 3:
		return if_pfe_iflconfig_delete(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_ds1_devinfo(ifd *d, void *buf)
{
	media_ds1_block *b = block_of(d);
	if_pfe_context *c = if_pfe_ctx(d);
	const uint32_t rep = uint32_t(if_pfe_cntlr_rep_info(d, nullptr, 0));
	if (buf == nullptr)
		return int(DEVINFO_LEN + rep);
	if (b == nullptr || c == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), DEVINFO_LEN};
	w.put(4, &c->pc_opts, sizeof(c->pc_opts));
	w.put(52, &b->md_parms, sizeof(b->md_parms));
	kassert(!w.full && w.len == DEVINFO_LEN);
	if (rep != 0) {
		if_info area = {static_cast<uint8_t *>(buf), uint16_t(DEVINFO_LEN), IFINFO_TLVS};
		(void)if_pfe_cntlr_rep_info(d, &area, DEVINFO_LEN);
	}
	return 1;
}

int
if_pfe_ds1_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	media_ds1_block *b = block_of(d);
	if (b == nullptr)
		return ENOENT;
	const uint8_t *parms = b->md_parms.dp_bytes;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) {
		if (int e = if_ds1_channel_opts(if_ds1_module, d, parms, e1_order(d->ifd_type), peer))
			return e;
		if (int e = if_ds1_send_ts(d, parms, "if_msg_ds1_update_ts", peer))
			return e;
		if (int e = if_pfe_ifd_update_cos(d, peer))
			return e;
	}
	if (int e = if_msg_dlci_map_ifdupdate(d, peer, op == 1))
		return e;
	if (d->ifd_ifstate == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate, IF_PFE_SUBS_PASS_THRU, d,
	    if_msg_send_mdsx_pass_thru);
}

int
if_pfe_ds1_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Only an STM-1's first E1 speaks for the STM-1's APS.
	if (d->ifd_type != 25) {
		kern_log(LOG_ERR, "Pointchange not valid for %s porttype %d\n", d->ifd_name,
		    int(d->ifd_type));
		return EINVAL;
	}
	if (int ch = if_pfe_ifd_channel_number(d); ch > 0) {
		kern_log(LOG_ERR, "Pointchange not valid for %s porttype %d channel %d\n",
		    d->ifd_name, int(d->ifd_type), ch);
		return EINVAL;
	}
	return if_pfe_ifdpointchange(d, rq);
}

// The channel of a device named "...:N" (0 without), and its index by
// port type.
uint32_t
channel_index(const ifd *d, uint32_t port)
{
	const int ch = if_pfe_ifd_channel_number(d);
	const uint32_t c = ch > 0 ? uint32_t(ch) : 0;
	return d->ifd_type == 17 ? c + 28 * (port % 2) : c;
}

// The device address record: the FPC as a bit, the channel index, the
// channel mode.
void
address_record(ifd *d, if_pfe_context *c, uint32_t chan)
{
	uint8_t *a = c->pc_addr;
	memset(a, 0, sizeof(c->pc_addr));
	const uint16_t bit = d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0;
	a[0] = uint8_t(bit >> 8);
	a[1] = uint8_t(bit);
	a[2] = uint8_t(chan);
	if (pfe_type_in(d->ifd_type, {17, 25, 26, 32, 34}))
		a[4] = 2;
	else if (!pfe_type_in(d->ifd_type, {94, 95}))
		a[4] = (vlx_product_type >= 16 && vlx_product_type <= 18) ||
		    (vlx_product_type >= 22 && vlx_product_type <= 32) ? 0 : 1;
}

// Port types that carry DLCI channels: their channel record.
int
dlci_map(ifd *d)
{
	if (!pfe_type_in(d->ifd_type, {17, 25, 32, 34, 43, 45}))
		return 0;
	return if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl);
}

} // namespace

int
if_pfe_ds1_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr)
		return EINVAL;
	uint32_t fpc = 0, pic = 0, port = 0;
	int loclen = 0;
	while (loclen < namelen && name[loclen] != ':')
		loclen++;
	if (!if_pfe_name_location(loclen, name, &fpc, &pic, &port) || port > 0xffff)
		return EINVAL;
	if (!if_pfe_add_location_ok("if_pfe_ds1", fpc, pic))
		return EINVAL;
	const uint16_t type = r.media->pm_porttype;
	const ds1_port *kind = port_of(type);
	if (kind == nullptr) {
		kern_log(LOG_CRIT, "if_pfe_ds1: Add attempted with bad port type %d\n", int(type));
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_ds1_driver, sizeof(ds1_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	d->ifd_m.ifdconfig = if_pfe_ds1_ifdconfig;
	auto *dev = reinterpret_cast<ds1_device *>(if_pfe_ctx(d));
	if_pfe_context *c = &dev->ctx;
	c->pc_stat_tlv_len = pfe_type_in(type, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66,
	    74, 85, 91, 92, 93, 94, 95}) ? 17388 : 10172;
	c->pc_stat_tlv = malloc(c->pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	int error = c->pc_stat_tlv == nullptr ? ENOMEM : 0;
	// Every T1/E1 device keeps its options and state in a DS1 block.
	if (error == 0)
		error = if_pfe_ctlr_mop(&c->pc_media, kind->e1 ? 45 : 43, CTLR_MOP_ALLOC);
	if (error == 0)
		error = dlci_map(d);
	const uint16_t parent = static_cast<const ifdev_msg *>(rq)->ifdm_ctlr_index;
	if (error == 0 && parent != 0) {
		error = if_pfe_ifh_setup(d, c->pc_addr, parent);
		c->pc_misc = if_pfe_ctlr_misc_handler;
	}
	if (error != 0) {
		ds1_free(d);
		return error;
	}
	const uint32_t chan = parent != 0 ? uint32_t(if_pfe_ifd_ifc_channel(d)) :
					    channel_index(d, port);
	if (parent == 0)
		address_record(d, c, chan);
	if_pfe_media m = *r.media;
	if (m.pm_class == 0)
		m.pm_class = 6;
	if (m.pm_mtu == 0)
		m.pm_mtu = DS1_MTU;
	r.media = &m;
	d->ifd_media_rec = dev->media;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.stat = if_pfe_ctlr_stat;
	d->ifd_m.devinfo = if_pfe_ds1_devinfo;
	d->ifd_m.ifdpointchange = if_pfe_ds1_ifdpointchange;
	d->ifd_m.pfe_iflconfig = if_pfe_ds1_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.ifdupdate = if_pfe_ds1_ifdupdate;
	const bool replica = vlx_cap_p->is_state_replica;
	d->ifd_ifflags = replica ? r.flags & if_pfe_ifd_flag_mask() : 0x13;
	if (int e = ifd_attach(d)) {
		ds1_free(d);
		return e;
	}
	if_pfe_ifd_set_speed(d, kind->e1 ? E1_SPEED : T1_SPEED);
	if (!replica)
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		ds1_free(d);
		return e;
	}
	kern_log(LOG_DEBUG, "if_pfe_ds1: Added nic %d, pic %d port %d, chan %d, type %d(%s)\n",
	    int(fpc), int(pic), int(port), int(chan), int(type), kind->name);
	*out = d;
	return 0;
}

namespace {

ifd_creator ds1_creators[3];
const char *const ds1_prefixes[3] = {"t1-", "e1-", "j1-"};

const if_pfe_msg_entry if_pfe_ds1_msg_block[] = {
	{IF_MSG_DS1_SET_UINT8, 1, "DS1 set uint8"},
	{IF_MSG_DS1_SET_BOOLEAN, 1, "DS1 set boolean"},
	{83, 1, "DS1 set timeslot"},
	{IF_MSG_DS1_GET_INFO, 1, "DS1 get info"},
	{0, 0, nullptr},
};

} // namespace

int
if_pfe_ds1_attach()
{
	if (ds1_creators[0].ifc_create != nullptr)
		return 0;
	for (size_t i = 0; i < 3; i++) {
		strlcpy(ds1_creators[i].ifc_name, ds1_prefixes[i], sizeof ds1_creators[i].ifc_name);
		ds1_creators[i].ifc_create = if_pfe_ds1_ifd_add;
		if (int e = ifd_add_register(&ds1_creators[i])) {
			ds1_creators[i].ifc_create = nullptr;
			return e;
		}
	}
	if_pfe_msg_register(if_pfe_ds1_msg_block);
	return 0;
}

namespace {

int
if_pfe_ds1_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ds1", event, if_pfe_ds1_attach);
}

moduledata_t if_pfe_ds1_mod = {"if_pfe_ds1", if_pfe_ds1_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_ds1, ::kernel::if_pfe_ds1_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ds1, 1);
