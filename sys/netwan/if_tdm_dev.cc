// The time-division interface devices' core: add, configuration,
// deletion, the update's tail, registration and device information.

#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_msg.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"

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
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

struct tdm_device {
	if_pfe_context ctx;	// pc_media holds the medium's block
	const tdm_dev_port *port;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

// The device methods that mark a device of the core: its own and the
// modules' that wrap it.
using ifdconfig_fn = int (*)(ifd *, int, const void *);
ifdconfig_fn kind_configs[4];

bool
core_method(ifdconfig_fn f)
{
	if (f == tdm_dev_ifdconfig)
		return true;
	for (ifdconfig_fn k : kind_configs)
		if (k != nullptr && k == f)
			return true;
	return false;
}

void
note_method(ifdconfig_fn f)
{
	if (f == nullptr || core_method(f))
		return;
	for (ifdconfig_fn &k : kind_configs)
		if (k == nullptr) {
			k = f;
			return;
		}
	kassert(!"too many device kinds");
}

tdm_device *
dev_of(const ifd *d)
{
	return d != nullptr && core_method(d->ifd_m.ifdconfig) ?
	    reinterpret_cast<tdm_device *>(if_pfe_ctx(d)) : nullptr;
}

void
dev_free(ifd *d)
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

} // namespace

int
tdm_dev_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, tdm_dev_delete);
}

int
tdm_dev_delete(ifd *d)
{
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

int
tdm_dev_pointchange(ifd *d, const if_pointchange *rq, uint16_t type)
{
	if (d->ifd_type != type) {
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

namespace {

const tdm_dev_port *
find_port(const tdm_dev_kind &k, uint16_t type)
{
	for (size_t i = 0; i < k.nports; i++)
		if (k.ports[i].type == type)
			return &k.ports[i];
	return nullptr;
}

int
dlci_map(const tdm_dev_kind &k, ifd *d)
{
	if (k.dlci_map != nullptr)
		return k.dlci_map(d);
	for (size_t i = 0; i < k.ndlci; i++)
		if (k.dlci_ports[i] == d->ifd_type)
			return if_pfe_alloc_ifc(d, IFC_ALLOC_MAP, if_msg_dlci_ioctl);
	return 0;
}

} // namespace

const tdm_dev_port *
tdm_dev_port_of(const ifd *d)
{
	const tdm_device *t = dev_of(d);
	return t != nullptr ? t->port : nullptr;
}

uint8_t *
tdm_dev_parms(ifd *d)
{
	if_ctlr_media_rec *rec = dev_of(d) != nullptr ? if_pfe_get_media(d) : nullptr;
	if (rec == nullptr)
		return nullptr;
	if (rec->media_ds1 != nullptr)
		return rec->media_ds1->md_parms.dp_bytes;
	if (rec->media_ds3 != nullptr)
		return rec->media_ds3->md_parms.dp_bytes;
	return nullptr;
}

void
tdm_dev_address(if_pfe_context *c, const ifd *d, uint32_t chan, uint8_t mode)
{
	uint8_t *a = c->pc_addr;
	memset(a, 0, sizeof(c->pc_addr));
	const uint16_t bit = d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0;
	a[0] = uint8_t(bit >> 8);
	a[1] = uint8_t(bit);
	a[2] = uint8_t(chan);
	a[4] = mode;
}

int
tdm_dev_add(const tdm_dev_kind &k, int namelen, const char *name, const void *rq, ifd **out)
{
	int loclen = 0;
	while (loclen < namelen && name[loclen] != ':')
		loclen++;
	if_pfe_ifd_config_req r;
	uint32_t fpc = 0, pic = 0, port = 0;
	if (int e = if_pfe_media_add_request(namelen, name, loclen, rq, k.module, 0xffff, &r, &fpc,
	        &pic, &port))
		return e;
	const uint16_t type = r.media->pm_porttype;
	const tdm_dev_port *p = find_port(k, type);
	if (p == nullptr) {
		kern_log(LOG_CRIT, "%s: Add attempted with bad port type %d\n", k.module, int(type));
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, type, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, k.driver, sizeof(tdm_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	note_method(k.ifdconfig);
	d->ifd_m.ifdconfig = k.ifdconfig != nullptr ? k.ifdconfig : tdm_dev_ifdconfig;
	auto *dev = reinterpret_cast<tdm_device *>(if_pfe_ctx(d));
	dev->port = p;
	if_pfe_context *c = &dev->ctx;
	c->pc_stat_tlv_len = pfe_type_in(type, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66,
	    74, 85, 91, 92, 93, 94, 95}) ? 17388 : 10172;
	c->pc_stat_tlv = malloc(c->pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	int error = c->pc_stat_tlv == nullptr ? ENOMEM : 0;
	if (error == 0)
		error = if_pfe_ctlr_mop(&c->pc_media, k.block_type, CTLR_MOP_ALLOC);
	if (error == 0 && k.blocks != nullptr)
		error = k.blocks(d, c);
	if (error == 0)
		error = dlci_map(k, d);
	const uint16_t parent = static_cast<const ifdev_msg *>(rq)->ifdm_ctlr_index;
	if (error == 0)
		error = if_pfe_ctlr_channel_setup(d, parent);
	if (error != 0) {
		dev_free(d);
		return error;
	}
	const uint32_t chan = parent != 0 ? uint32_t(if_pfe_ifd_ifc_channel(d)) : k.channel(d, port);
	if (parent == 0)
		k.address(d, c, chan);
	if_pfe_media m = *r.media;
	if (m.pm_class == 0)
		m.pm_class = 6;
	if (m.pm_mtu == 0)
		m.pm_mtu = k.mtu;
	r.media = &m;
	d->ifd_media_rec = dev->media;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.stat = if_pfe_ctlr_stat;
	d->ifd_m.devinfo = k.devinfo;
	d->ifd_m.ifdpointchange = k.ifdpointchange;
	d->ifd_m.pfe_iflconfig = if_pfe_generic_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.ifdupdate = k.ifdupdate;
	if (k.variant != nullptr)
		k.variant(d, c, parent != 0);
	const bool replica = vlx_cap_p->is_state_replica;
	d->ifd_ifflags = replica ? r.flags & if_pfe_ifd_flag_mask() : 0x13;
	if (int e = ifd_attach(d)) {
		dev_free(d);
		return e;
	}
	if (uint64_t s = k.speed(*p))
		if_pfe_ifd_set_speed(d, s);
	if (!replica)
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		dev_free(d);
		return e;
	}
	kern_log(LOG_DEBUG, "%s: Added nic %d, pic %d port %d, chan %d, type %d(%s)\n", k.module,
	    int(fpc), int(pic), int(port), int(chan), int(type), p->name);
	*out = d;
	return 0;
}

int
tdm_dev_update_tail(ifd *d, pfe_peer *peer, int op)
{
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT)
		if (int e = if_pfe_ifd_update_cos(d, peer))
			return e;
	if (int e = if_msg_dlci_map_ifdupdate(d, peer, op == 1))
		return e;
	if (d->ifd_ifstate == nullptr)
		return 0;
	// The modules' own one-shot commands, the E3 ones among them.
	return peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate, IF_PFE_SUBS_PASS_THRU, d,
	    if_msg_send_dsx_pass_thru);
}

uint32_t
tdm_record_devinfo_len(uint32_t len)
{
	return 4 + uint32_t(sizeof(if_pfe_context::pc_opts)) + ((4 + len + 3) & ~3u);
}

int
tdm_record_devinfo(ifd *d, void *buf, uint16_t type, const void *rec, uint32_t len)
{
	const uint32_t head = tdm_record_devinfo_len(len);
	if (buf == nullptr)
		return int(head);
	const if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	if (c == nullptr || rec == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), head};
	w.put(4, &c->pc_opts, sizeof(c->pc_opts));
	w.put(type, rec, len);
	kassert(!w.full && w.len == head);
	return 0;
}

int
tdm_dev_devinfo(ifd *d, void *buf, uint16_t type, const void *rec, uint32_t len)
{
	const uint32_t head = tdm_record_devinfo_len(len);
	const uint32_t rep = uint32_t(if_pfe_cntlr_rep_info(d, nullptr, 0));
	if (buf == nullptr)
		return int(head + rep);
	if (int e = tdm_record_devinfo(d, buf, type, rec, len))
		return e;
	if (rep != 0) {
		if_info area = {static_cast<uint8_t *>(buf), uint16_t(head), IFINFO_TLVS};
		(void)if_pfe_cntlr_rep_info(d, &area, head);
	}
	return 1;
}

} // namespace kernel
