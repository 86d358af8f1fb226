// The EIA-530 media module: "se-" devices of port type 52, their
// configuration, statistics, device information and full updates, and
// the module's registration.

#include "netwan/if_serial.h"
#include "netwan/if_tdm_dev.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint16_t PIC_FAST_SERIAL = 624;
constexpr uint32_t SERIAL_MTU = 1504;
constexpr uint64_t SERIAL_SPEED = 8000000, FAST_SERIAL_SPEED = 16384000;
constexpr uint16_t TLV_ADDR = 5;

// The device's module state follows its PFE context.
struct eia530_device {
	if_pfe_context ctx;
	eia530_options opts;
	eia530_state state;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	uint32_t stat_time;	// uptime tenths of the last round
};

int if_pfe_eia530_ifdconfig(ifd *d, int op, const void *rq);

eia530_device *
serial_of(ifd *d)
{
	return d != nullptr && d->ifd_m.ifdconfig == if_pfe_eia530_ifdconfig ?
	    reinterpret_cast<eia530_device *>(if_pfe_ctx(d)) : nullptr;
}

void
serial_free(ifd *d)
{
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

int
if_pfe_eia530_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	eia530_device *s = serial_of(d);
	if (s == nullptr)
		return EINVAL;
	if (tlv->it_type != EIA530_TLV_OPTIONS && tlv->it_type != EIA530_TLV_RECORD) {
		kern_log(LOG_WARNING, "if_pfe_eia530: Unknown TLV type %u (%s)\n",
		    unsigned(tlv->it_type), d->ifd_name);
		return 0;
	}
	return if_pfe_eia530common_ifdconfig_tlv(d, &s->opts, tlv);
}

int
if_pfe_eia530_ifdstat_ipc(ifd *d, void *reply, int index)
{
	eia530_device *s = serial_of(d);
	if (s == nullptr)
		return EINVAL;
	return if_pfe_eia530common_ifdstat_ipc(d, &s->state, static_cast<ipc_msg_hdr *>(reply),
	    index);
}

int
if_pfe_eia530_iflstat_ipc(ifd *, ifl *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_eia530_driver = {if_pfe_eia530_ifdconfig_tlv,
    if_pfe_eia530_ifdstat_ipc, if_pfe_eia530_iflstat_ipc};

int
if_pfe_eia530_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, tdm_dev_delete);
}

// Units as every engine-backed serial or time-division device's.
int
if_pfe_eia530_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

// The statistics TLVs: counter blocks, encapsulation statistics and
// queues, then the location and the serial state.
bool
stat_tlvs(ifd *d, eia530_device *s, tlv_writer &w, uint32_t *stats)
{
	if (!put_device_counters(w, d, &s->ctx))
		return false;
	*stats = w.len;
	uint8_t loc[6] = {};
	be16_put(loc, d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0);
	loc[5] = (vlx_product_type >= 16 && vlx_product_type <= 18) ||
	    (vlx_product_type >= 22 && vlx_product_type <= 32) ? 0 : 1;
	w.put(TLV_ADDR, loc, sizeof(loc));
	w.put(EIA530_TLV_STATE, &s->state, sizeof(s->state));
	return true;
}

int
if_pfe_eia530_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	eia530_device *s = serial_of(d);
	if (s == nullptr || s->ctx.pc_stat_tlv == nullptr)
		return -1;
	if (op != RTM_CLEAR) {
		if (int e = ifd_pfestat_refresh_device(d, &s->stat_time,
		        "if_pfe_eia530_ifdstat: timed out\n", if_msg_eia530_get_info))
			return e;
	}
	return stat_tlvs_op(d, "if_pfe_eia530_ifdstat", &s->ctx, op, desc,
	    [d, s] {
		    if_pfe_copy_counters(d, &s->ctx.pc_cur, &s->ctx.pc_saved);
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, s](tlv_writer &w, uint32_t *stats) { return stat_tlvs(d, s, w, stats); });
}

int
if_pfe_eia530_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	return if_pfe_media_stat(d, op, l, kind, desc, if_pfe_eia530_ifdstat);
}

int
if_pfe_eia530_devinfo(ifd *d, void *buf)
{
	eia530_device *s = serial_of(d);
	if (buf == nullptr)
		return int(EIA530_DEVINFO_LEN);
	if (s == nullptr)
		return EINVAL;
	const int e = if_pfe_eia530_devinfo_tlvs(d, &s->opts, static_cast<uint8_t *>(buf),
	    EIA530_DEVINFO_LEN);
	return e == 0 ? 1 : e;
}

int
if_pfe_eia530_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr)
		return 0;
	eia530_device *s = serial_of(d);
	return if_pfe_eia530_update(d, s != nullptr ? &s->opts : nullptr, peer);
}

} // namespace

int
if_pfe_eia530_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if_pfe_ifd_config_req r;
	uint32_t fpc = 0, pic = 0, port = 0;
	if (int e = if_pfe_media_add_request(namelen, name, namelen, rq, "if_pfe_eia530", 255, &r,
	        &fpc, &pic, &port))
		return e;
	if (r.media->pm_porttype != EIA530_PORT_TYPE) {
		kern_log(LOG_CRIT, "if_pfe_eia530: Add attempted with bad port type %d\n",
		    int(r.media->pm_porttype));
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, EIA530_PORT_TYPE,
	    r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_eia530_driver, sizeof(eia530_device))) {
		free(d, M_DEVBUF);
		return e;
	}
	d->ifd_m.ifdconfig = if_pfe_eia530_ifdconfig;
	eia530_device *s = serial_of(d);
	if_pfe_context *c = &s->ctx;
	c->pc_stat_tlv_len = EIA530_STAT_BUFFER_LEN;
	c->pc_stat_tlv = malloc(c->pc_stat_tlv_len, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->pc_stat_tlv == nullptr) {
		serial_free(d);
		return ENOMEM;
	}
	// The media record with its defaults: a zero MTU is the serial one;
	// the record's speed is the device's, that of its PIC.
	if_pfe_media m = *r.media;
	if (m.pm_mtu == 0)
		m.pm_mtu = SERIAL_MTU;
	if (m.pm_class == 0)
		m.pm_class = 6;
	const bool fast = d->ifd_pictype == PIC_FAST_SERIAL;
	m.pm_speed = fast ? FAST_SERIAL_SPEED : SERIAL_SPEED;
	r.media = &m;
	d->ifd_media_rec = s->media;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.stat = if_pfe_eia530_stat;
	d->ifd_m.devinfo = if_pfe_eia530_devinfo;
	d->ifd_m.pfe_iflconfig = if_pfe_eia530_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.ifdupdate = if_pfe_eia530_ifdupdate;
	const bool replica = vlx_cap_p->is_state_replica || vlx_cap_p->is_multichassis;
	d->ifd_ifflags = replica ? r.flags & if_pfe_ifd_flag_mask() : 0x13;
	if (int e = ifd_attach(d)) {
		serial_free(d);
		return e;
	}
	if_pfe_ifd_set_speed(d, fast ? FAST_SERIAL_SPEED : SERIAL_SPEED);
	if (!replica)
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		if_pfe_context_free(d);
		free(d, M_DEVBUF);
		return e;
	}
	kern_log(LOG_DEBUG, "if_pfe_eia530: Added nic %d, pic %d port %d, chan %d, type %d(%s)\n",
	    int(fpc), int(pic), int(port), 0, int(EIA530_PORT_TYPE), "EIA530");
	*out = d;
	return 0;
}

namespace {

ifd_creator ifd_add_if_pfe_eia530;

const if_pfe_msg_entry if_pfe_eia530_msg_block[] = {
	{IF_MSG_EIA530_SET_UINT16, 1, "EIA530 set uint16"},
	{IF_MSG_EIA530_SET_UINT8, 1, "EIA530 set uint8"},
	{IF_MSG_EIA530_SET_BOOLEAN, 1, "EIA530 set boolean"},
	{IF_MSG_EIA530_GET_INFO, 1, "EIA530 get info"},
	{0, 0, nullptr},
};

} // namespace

int
if_pfe_eia530_attach()
{
	static const char *const prefix = "se-";
	return if_pfe_media_register(&ifd_add_if_pfe_eia530, &prefix, 1, if_pfe_eia530_ifd_add,
	    if_pfe_eia530_msg_block);
}

namespace {

int
if_pfe_eia530_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_eia530", event, if_pfe_eia530_attach);
}

moduledata_t if_pfe_eia530_mod = {"if_pfe_eia530", if_pfe_eia530_modevent, nullptr};

} // namespace

} // namespace kernel

// Media modules register after the interface tables are made.
DECLARE_MODULE(if_pfe_eia530, ::kernel::if_pfe_eia530_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_eia530, 1);
