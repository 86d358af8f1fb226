// The T1/E1 module: "t1-", "e1-" and "j1-" devices, plain ports and the
// channels of channelised T3, OC-3, STM-1, E1 and T1 ports, made by the
// time-division device core with a DS1 block each. This module gives
// their port types, speeds, channel indexes and address records, its
// own option names and update order, and the STM-1 point change.

#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"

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

enum : uint8_t { T1 = 0, E1 = 1 };

constexpr tdm_dev_port ports[] = {
	{17, "CT3", T1}, {32, "CT3", T1}, {19, "T1", T1}, {43, "T1", T1}, {74, "T1", T1},
	{91, "T1", T1}, {94, "T1", T1}, {18, "E1", E1}, {45, "E1", E1}, {48, "E1", E1},
	{92, "E1", E1}, {95, "E1", E1}, {34, "E1", E1}, {26, "COC3", T1}, {25, "CSTM1", E1},
};
constexpr uint16_t dlci_ports[] = {17, 25, 32, 34, 43, 45};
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

int
if_pfe_ds1_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	uint8_t *parms = tdm_dev_parms(d);
	if (parms == nullptr)
		return EINVAL;
	if (tlv->it_type == 58)
		return if_ds1_ts_tlv(d, parms, tlv, set_ts);
	return tdm_opts_config_tlv(if_ds1_module, d, parms, tlv);
}

const if_pfe_driver if_pfe_ds1_driver = {if_pfe_ds1_ifdconfig_tlv, if_pfe_ctlr_ifdstat_ipc,
    if_pfe_ctlr_iflstat_ipc};

int
if_pfe_ds1_devinfo(ifd *d, void *buf)
{
	return tdm_dev_devinfo(d, buf, 52, tdm_dev_parms(d), sizeof(ds1_parms));
}

int
if_pfe_ds1_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	const uint8_t *parms = tdm_dev_parms(d);
	if (parms == nullptr)
		return ENOENT;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) {
		if (int e = if_ds1_channel_opts(if_ds1_module, d, parms, e1_order(d->ifd_type), peer))
			return e;
		if (int e = if_ds1_send_ts(d, parms, "if_msg_ds1_update_ts", peer))
			return e;
	}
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
	const int ch = if_pfe_ifd_channel_number(d);
	const uint32_t c = ch > 0 ? uint32_t(ch) : 0;
	return d->ifd_type == 17 ? c + 28 * (port % 2) : c;
}

void
address(ifd *d, if_pfe_context *c, uint32_t chan)
{
	uint8_t mode = 0;
	if (pfe_type_in(d->ifd_type, {17, 25, 26, 32, 34}))
		mode = 2;
	else if (!pfe_type_in(d->ifd_type, {94, 95}))
		mode = (vlx_product_type >= 16 && vlx_product_type <= 18) ||
		    (vlx_product_type >= 22 && vlx_product_type <= 32) ? 0 : 1;
	tdm_dev_address(c, d, chan, mode);
}

const tdm_dev_kind ds1_kind = {"if_pfe_ds1", ports, sizeof(ports) / sizeof(ports[0]), 43, 1504,
	speed, channel_index, address, dlci_ports, sizeof(dlci_ports) / sizeof(dlci_ports[0]),
	&if_pfe_ds1_driver, if_pfe_ds1_devinfo, if_pfe_ds1_ifdupdate, if_pfe_ds1_ifdpointchange, nullptr};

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
if_pfe_ds1_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	return tdm_dev_add(ds1_kind, namelen, name, rq, out);
}

int
if_pfe_ds1_attach()
{
	return if_pfe_media_register(ds1_creators, ds1_prefixes, 3, if_pfe_ds1_ifd_add,
	    if_pfe_ds1_msg_block);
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
