// The T3/E3 module: "t3-" and "e3-" devices, plain T3 and E3 ports,
// their queuing-PIC forms and the DS3 channels of a channelised OC-12,
// made by the time-division device core with a DS3 block each (an E3
// keeps its smaller record in the block's option bytes). This module
// gives their port types, speeds, channel indexes, option names and
// update orders.

#include "netwan/if_chan_ds3.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_set.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using enum tdm_opt_kind;

// The E3 record (23 bytes) and its messages.
constexpr uint32_t E3_PARMS_LEN = 23;
static_assert(E3_PARMS_LEN <= sizeof(ds3_parms));
constexpr tdm_opt e3_opts[] = {
	{60, 0, byte}, {51, 1, byte}, {21, 2, boolean}, {11, 3, boolean}, {12, 4, boolean},
	{13, 5, boolean}, {14, 6, boolean}, {15, 7, boolean}, {16, 8, boolean}, {52, 9, byte},
	{27, 10, boolean}, {18, 11, boolean}, {17, 12, boolean}, {57, 13, byte}, {53, 14, byte},
	{54, 15, byte}, {55, 16, byte}, {58, 17, byte}, {56, 18, byte}, {59, 19, byte},
	{25, 20, boolean}, {26, 21, boolean}, {19, 0, ignored}, {20, 0, pass_bool},
	{22, 0, pass_bool}, {23, 0, pass_bool}, {24, 0, pass_bool},
};
constexpr uint16_t IF_MSG_E3_SET_UINT8 = 74, IF_MSG_E3_SET_BOOLEAN = 75;

// ATM over E3: options 58 and 59 (bytes 17 and 19) shape its circuits.
constexpr uint16_t PORT_ATM_E3 = 21;
constexpr uint8_t E3_SHAPING_BYTES[] = {17, 19};

void
e3_changed(ifd *d, const uint8_t *was, const uint8_t *now)
{
	if (d->ifd_type != PORT_ATM_E3 || if_e3_shaping_changed == nullptr)
		return;
	for (uint8_t at : E3_SHAPING_BYTES)
		if (was[at] != now[at]) {
			if_e3_shaping_changed(d);
			return;
		}
}

} // namespace

void (*if_e3_shaping_changed)(ifd *d);

const tdm_medium if_e3_module = {"E3", "E3", "if_pfe_e3", "if_pfe_e3", "if_pfe_e3",
	"if_pfe_e3_update_parm", "if_msg_e3", e3_opts,
	uint8_t(sizeof(e3_opts) / sizeof(e3_opts[0])), 47, 48, E3_PARMS_LEN, 17, IF_MSG_E3_SET_UINT8,
	IF_MSG_E3_SET_BOOLEAN, 0, false, e3_changed};

namespace {

enum : uint8_t { T3 = 0, E3 = 1, COC12 = 2 };

constexpr tdm_dev_port ports[] = {
	{8, "T3", T3}, {41, "T3", T3}, {9, "E3", E3}, {42, "E3", E3}, {14, "COC12", COC12},
};
constexpr uint16_t dlci_ports[] = {41, 42};
constexpr uint16_t PORT_QE3 = 42;

const tdm_medium &e3 = if_e3_module;
constexpr uint16_t e3_tlv_types[22] = {51, 21, 15, 16, 52, 54, 55, 53, 17, 18, 25, 26, 57, 58,
	56, 59, 60, 27, 13, 11, 14, 12};

bool
is_e3(const ifd *d)
{
	const tdm_dev_port *p = tdm_dev_port_of(d);
	return p != nullptr && p->kind == E3;
}

int
if_pfe_ds3_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	uint8_t *parms = tdm_dev_parms(d);
	if (parms == nullptr)
		return EINVAL;
	const tdm_medium &m = is_e3(d) ? e3 : if_ds3_module;
	// A queuing T3 takes the SONET path options too, silently.
	if (!is_e3(d) && d->ifd_type == 41 && (tlv->it_type == 8 || tlv->it_type == 9))
		return 0;
	return tdm_opts_config_tlv(m, d, parms, tlv);
}

const if_pfe_driver if_pfe_ds3_driver = {if_pfe_ds3_ifdconfig_tlv, if_pfe_ctlr_ifdstat_ipc,
    if_pfe_ctlr_iflstat_ipc};

int
if_pfe_ds3_devinfo(ifd *d, void *buf)
{
	if (is_e3(d))
		return tdm_dev_devinfo(d, buf, 48, tdm_dev_parms(d), E3_PARMS_LEN);
	return tdm_dev_devinfo(d, buf, 27, tdm_dev_parms(d), sizeof(ds3_parms));
}

int
if_pfe_ds3_ifdupdate(ifd *d, pfe_peer *peer, int op)
{
	kassert(peer != nullptr && d != nullptr);
	const uint8_t *parms = tdm_dev_parms(d);
	if (parms == nullptr)
		return 0;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) {
		const int e = is_e3(d) ? tdm_opts_send(e3, d, parms, e3_tlv_types, 22, peer) :
					 if_ds3_channel_opts(if_ds3_module, d, parms, peer);
		if (e != 0)
			return e;
	}
	return tdm_dev_update_tail(d, peer, op);
}

int
if_pfe_ds3_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Only the first channel of an OC-12 speaks for its APS.
	return tdm_dev_pointchange(d, rq, 14);
}

uint64_t
speed(const tdm_dev_port &p)
{
	return p.kind == E3 ? 34368000 : 44736000;
}

uint32_t
channel_index(const ifd *d, uint32_t port)
{
	if (d->ifd_type == PORT_QE3)
		return port;	// a queuing E3 port is its own channel
	const int ch = if_pfe_ifd_channel_number(d);
	return d->ifd_type == 14 && ch > 0 ? uint32_t(ch) % 3 : 0;
}

void
address(ifd *d, if_pfe_context *c, uint32_t chan)
{
	tdm_dev_address(c, d, chan, 1);
	if (d->ifd_type != PORT_QE3)
		return;
	// As the engines' header carries a channel.
	c->pc_addr[2] = uint8_t(chan >> 2);
	c->pc_addr[3] = uint8_t((chan % 4) << 6);
	c->pc_addr[4] = 4;
	c->pc_misc = if_pfe_ctlr_misc_handler;
}

const tdm_dev_kind ds3_kind = {"if_pfe_ds3", ports, sizeof(ports) / sizeof(ports[0]), 41, 4474,
	speed, channel_index, address, dlci_ports, sizeof(dlci_ports) / sizeof(dlci_ports[0]),
	&if_pfe_ds3_driver, if_pfe_ds3_devinfo, if_pfe_ds3_ifdupdate, if_pfe_ds3_ifdpointchange, nullptr};

ifd_creator ds3_creators[2];
const char *const ds3_prefixes[2] = {"t3-", "e3-"};

const if_pfe_msg_entry if_pfe_ds3_msg_block[] = {
	{49, 1, "DS3 set uint8"},
	{122, 1, "DS3 set uint16"},
	{IF_MSG_DS3_SET_BOOLEAN, 1, "DS3 set boolean"},
	{IF_MSG_DS3_GET_INFO, 1, "DS3 get info"},
	{52, 1, "DS3 bert config"},
	{IF_MSG_E3_SET_UINT8, 1, "E3 set uint8"},
	{IF_MSG_E3_SET_BOOLEAN, 1, "E3 set boolean"},
	{0, 0, nullptr},
};

} // namespace

int
if_pfe_ds3_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	return tdm_dev_add(ds3_kind, namelen, name, rq, out);
}

int
if_pfe_ds3_attach()
{
	return if_pfe_media_register(ds3_creators, ds3_prefixes, 2, if_pfe_ds3_ifd_add,
	    if_pfe_ds3_msg_block);
}

namespace {

int
if_pfe_ds3_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_ds3", event, if_pfe_ds3_attach);
}

moduledata_t if_pfe_ds3_mod = {"if_pfe_ds3", if_pfe_ds3_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_ds3, ::kernel::if_pfe_ds3_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_ds3, 1);
