// The five services-card media modules as modules: their records, name
// prefixes, module events, the engine-level unit hooks and updates, the
// PPPoE idle time-out message, and the services devices' alarms, health
// and data-unit state.

#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/if/if_pfe_pppoe.h"

#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/rnh/rnh.h"
#include "netinet/services/in_services.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

int
nothing_ifd(ifd *, void *, int)
{
	return 0;
}

int
nothing_ifl(ifd *, ifl *, void *, int)
{
	return 0;
}

// Alarms of the services cards carry media kind 10.
constexpr uint8_t ALARM_SERVICES_KIND = 10;

} // namespace

const if_pfe_driver if_pfe_services_driver = {if_pfe_multiservice_ifdconfig_tlv,
    if_pfe_services_ifdstat_ipc, if_pfe_services_iflstat_ipc};
const if_pfe_driver if_pfe_monitor_driver = {if_pfe_multiservice_ifdconfig_tlv,
    if_pfe_monitor_ifdstat_ipc, if_pfe_monitor_iflstat_ipc};
const if_pfe_driver if_pfe_picpeer_driver = {if_pfe_multiservice_ifdconfig_tlv,
    if_pfe_picpeer_ifdstat_ipc, if_pfe_picpeer_iflstat_ipc};
int
if_pfe_pppoe_ifdconfig_tlv(ifd *d, const if_tlv *)
{
	kern_log(LOG_WARNING, "if_pfe_pppoe: No TLV to config for PPPoE ifd (%s)\n",
	    d != nullptr ? d->ifd_name : "");
	return EINVAL;
}

int
if_pfe_st_ifdconfig_tlv(ifd *d, const if_tlv *)
{
	kern_log(LOG_WARNING, "if_pfe_st: No TLV to config for Secure Tunnel ifd (%s)\n",
	    d != nullptr ? d->ifd_name : "");
	return EINVAL;
}

const if_pfe_driver if_pfe_pppoe_driver = {if_pfe_pppoe_ifdconfig_tlv, nothing_ifd, nothing_ifl};
const if_pfe_driver if_pfe_st_driver = {if_pfe_st_ifdconfig_tlv, nothing_ifd, nothing_ifl};

const if_pfe_msg_entry if_pfe_pppoe_msg_block[] = {
    {IF_MSG_PPPOE_SET_UINT32, IF_PFE_KEY_IFL, "PPPoE set uint32"},
    {0, 0, nullptr},
};

int
if_msg_ifl_pppoe_set_uint32(ifl *l, uint32_t attribute, uint32_t value, pfe_peer *peer)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return EINVAL;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifl_pppoe_set_uint32_cmd_t: %d %u = %d\n",
		    int(l->ifl_index), unsigned(attribute), int(value));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_PPPOE_SET_UINT32, IF_MSG_PPPOE_SET_UINT32_LEN,
	    ifm::device_key(d, peer), ifm::peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, attribute);
	be32_put(p + 8, value);
	return peer_send(peer, p);
}

bool (*pfe_pppoe_idle_sync)(ifl *l, uint32_t *idle_timeout);

int
if_pfe_pppoe_iflupdate(ifl *l, int, pfe_peer *peer)
{
	if (peer == nullptr || l == nullptr)
		__assert_fail_kernel("peer != NULL && ifl != NULL", __FILE__, __LINE__);
	uint32_t idle_timeout = 0;
	if (pfe_pppoe_idle_sync == nullptr || !pfe_pppoe_idle_sync(l, &idle_timeout))
		return 0;
	return if_msg_ifl_pppoe_set_uint32(l, PPPOE_ATTR_IDLE_TIMEOUT, idle_timeout, peer);
}

int
if_pfe_services_iflstat_ipc(ifd *d, ifl *l, void *m, int n)
{
	return nothing_ifl(d, l, m, n);
}

int
if_pfe_monitor_ifdstat_ipc(ifd *d, void *m, int n)
{
	return nothing_ifd(d, m, n);
}

int
if_pfe_monitor_iflstat_ipc(ifd *d, ifl *l, void *m, int n)
{
	return nothing_ifl(d, l, m, n);
}

int
if_pfe_picpeer_ifdstat_ipc(ifd *d, void *m, int n)
{
	return nothing_ifd(d, m, n);
}

int
if_pfe_picpeer_iflstat_ipc(ifd *d, ifl *l, void *m, int n)
{
	return nothing_ifl(d, l, m, n);
}

ifd_creator ifd_add_if_pfe_services, ifd_add_if_pfe_rsp, ifd_add_if_pfe_ggsni,
    ifd_add_if_pfe_collector, ifd_add_if_pfe_aggregator, ifd_add_if_pfe_dfc,
    ifd_add_if_pfe_tesca, ifd_add_if_pfe_monitor, ifd_add_if_pfe_picpeer, ifd_add_if_pfe_pppoe,
    ifd_add_if_pfe_st;

namespace {

using creator_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);

struct prefix_rec {
	ifd_creator *rec;
	const char *prefix;
};

// Registered in this order; a prefix refused undoes the module's others.
int
register_all(const prefix_rec *recs, size_t n, creator_fn create)
{
	for (size_t i = 0; i < n; i++) {
		if (int e = ifd_creator_register(recs[i].rec, recs[i].prefix, create)) {
			for (size_t j = 0; j < i; j++)
				ifd_creator_unregister(recs[j].rec);
			return e;
		}
	}
	return 0;
}

const prefix_rec services_prefixes[] = {
	{&ifd_add_if_pfe_services, "sp-"},
	{&ifd_add_if_pfe_rsp, "rsp"},
	{&ifd_add_if_pfe_ggsni, "gi"},
	{&ifd_add_if_pfe_collector, "cp"},
	{&ifd_add_if_pfe_aggregator, "ap"},
	{&ifd_add_if_pfe_dfc, "dfc"},
	{&ifd_add_if_pfe_tesca, "ms-"},
};
const prefix_rec monitor_prefixes[] = {{&ifd_add_if_pfe_monitor, "mo-"}};
const prefix_rec picpeer_prefixes[] = {{&ifd_add_if_pfe_picpeer, "pc-"}};
const prefix_rec pppoe_prefixes[] = {{&ifd_add_if_pfe_pppoe, "pp"}};
const prefix_rec st_prefixes[] = {{&ifd_add_if_pfe_st, "st"}};

} // namespace

int
if_pfe_services_attach()
{
	if (int e = register_all(services_prefixes, 7, if_pfe_services_ifd_add))
		return e;
	if_pfe_services_init_once();
	if_pfe_services_health_hook = if_pfe_services_health_status;
	if_pfe_data_ifl_hook = ifd_data_ifl_updown;
	return 0;
}

int
if_pfe_monitor_attach()
{
	return register_all(monitor_prefixes, 1, if_pfe_monitor_ifd_add);
}

int
if_pfe_picpeer_attach()
{
	return register_all(picpeer_prefixes, 1, if_pfe_picpeer_ifd_add);
}

int
if_pfe_pppoe_attach()
{
	static bool block_registered;
	if (int e = register_all(pppoe_prefixes, 1, if_pfe_pppoe_ifd_add))
		return e;
	if (!block_registered) {
		if_pfe_msg_register(if_pfe_pppoe_msg_block);
		block_registered = true;
	}
	return 0;
}

int
if_pfe_st_attach()
{
	return register_all(st_prefixes, 1, if_pfe_st_ifd_add);
}

int
if_pfe_services_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_services", event, if_pfe_services_attach);
}

int
if_pfe_monitor_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_monitor", event, if_pfe_monitor_attach);
}

int
if_pfe_picpeer_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_picpeer", event, if_pfe_picpeer_attach);
}

int
if_pfe_pppoe_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_pppoe", event, if_pfe_pppoe_attach);
}

int
if_pfe_st_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_st", event, if_pfe_st_attach);
}

namespace {

// On add, the unit becomes the device's control unit: for services only
// the control unit itself, for monitoring and PIC peer every unit.
int
take_control_unit(ifl *l, int op, bool any_unit)
{
	if (op != 1 || l == nullptr || (!any_unit && l->ifl_unit != SERVICES_CONTROL_UNIT))
		return 0;
	ms_options *o = if_pfe_multiservice_options(l->ifl_ifd);
	if (o == nullptr)
		return EINVAL;
	o->mo_control = l->ifl_index;
	return 0;
}

// The control-unit bundle message on a unit's add to one engine.
int
control_unit_update(ifl *l, int op, pfe_peer *peer, bool any_unit)
{
	if (peer == nullptr || l == nullptr)
		__assert_fail_kernel("peer != NULL && ifl != NULL", __FILE__, __LINE__);
	if (op != 1 || (!any_unit && l->ifl_unit != SERVICES_CONTROL_UNIT))
		return 0;
	ms_options *o = if_pfe_multiservice_options(l->ifl_ifd);
	if (o == nullptr)
		return EINVAL;
	return if_pfe_multiservice_sendmsg_bundle(l->ifl_ifd, o, 2, peer);
}

// An IPv4 family's shared next hop, for a replica to take its index.
int
family_nh_info(int op, iff *f, void *buf)
{
	constexpr uint8_t AF_INET_FAMILY = 2;
	if (op == 3 || f == nullptr || f->iff_af != AF_INET_FAMILY)
		return 0;
	const svc_tail *t = svc_tail_of(f);
	return iff_info_nh_index(buf, t != nullptr ? t->svc_unnum_nh : nullptr);
}

} // namespace

int
if_pfe_services_iflconfig(ifl *l, int op, const void *rq)
{
	if (int e = take_control_unit(l, op, false))
		return e;
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_monitor_iflconfig(ifl *l, int op, const void *rq)
{
	if (int e = take_control_unit(l, op, true))
		return e;
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_picpeer_iflconfig(ifl *l, int op, const void *rq)
{
	if (int e = take_control_unit(l, op, true))
		return e;
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_pppoe_iflconfig(ifl *l, int op, const void *rq)
{
	if (op != 3 || l == nullptr)
		return if_pfe_generic_iflconfig(l, op, rq);
	// A server session's ATM carrier forgets it first.
	const if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	const bool atm_product = vlx_product_type == 7 || vlx_product_type == 8 ||
	    vlx_product_type == 10 || vlx_product_type == 12;
	if (s != nullptr && atm_product && s->ps_mode == PPPOE_MODE_SERVER) {
		ifl *under = ifl_by_index(s->ps_uifl_index);
		if (under == nullptr)
			kern_log(LOG_ERR, "%s: uifl indx %u not found whiledeleting pppoe ifl(%s.%d)\n",
			    "if_pfe_pppoe_iflconfig", unsigned(s->ps_uifl_index), l->ifl_ifd->ifd_name,
			    int(l->ifl_unit));
		else if (under->ifl_linkkind == PPPOE_UNDER_ATM && pfe_pppoe_wan != nullptr &&
		    pfe_pppoe_wan->atm_server != nullptr)
			pfe_pppoe_wan->atm_server(under, nullptr);
	}
	if_pfe_pppoe_sess_free(l);
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_st_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_generic_iflconfig(l, op, rq);
}

int
if_pfe_multiservice_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, if_pfe_ifdconfig_delete);
}

int
if_pfe_pppoe_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, if_pfe_ifdconfig_delete);
}

int
if_pfe_st_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, if_pfe_ifdconfig_delete);
}

int
if_pfe_services_iflupdate(ifl *l, int op, pfe_peer *peer)
{
	return control_unit_update(l, op, peer, false);
}

int
if_pfe_monitor_ifl_update(ifl *l, int op, pfe_peer *peer)
{
	return control_unit_update(l, op, peer, true);
}

int
if_pfe_picpeer_ifl_update(ifl *l, int op, pfe_peer *peer)
{
	return control_unit_update(l, op, peer, true);
}

int
if_pfe_st_iflupdate(ifl *, int, pfe_peer *)
{
	return 0;
}

int
if_pfe_monitor_iffinfo(int op, iff *f, void *buf, int)
{
	return family_nh_info(op, f, buf);
}

int
if_pfe_picpeer_iffinfo(int op, iff *f, void *buf, int)
{
	return family_nh_info(op, f, buf);
}

void
if_pfe_st_options_proc(ifl *l, const void *)
{
	if (l != nullptr)
		ifl_change(l, 16);
}

int
if_pfe_st_linfo(int op, ifl *l, uint8_t *buf, uint32_t room)
{
	constexpr uint16_t ST_PORTTYPE = 97;
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type != ST_PORTTYPE)
		return EOPNOTSUPP;
	const int n = if_pfe_linfo(op, l, buf, room);
	if (buf != nullptr && op != 3) {
		const uint8_t options[68] = {};
		if_pfe_st_options_proc(l, options);
	}
	return n;
}

int
if_pfe_st_ifl_linfo(ifl *l, void *buf, int)
{
	return if_pfe_st_linfo(2, l, static_cast<uint8_t *>(buf), buf != nullptr ? 24 : 0);
}

int
if_pfe_st_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq)
{
	if (d == nullptr || l == nullptr || rq == nullptr)
		return EINVAL;
	constexpr uint32_t ST_FLAG = 0x8;
	uint32_t change = 0;
	int error = pointchange_walk_items(rq,
	    [&](uint64_t flag) {
		    change |= 0x01;
		    if (flag != ST_FLAG)
			    return ifd_ifl_pointchange_flag(l, uint32_t(flag));
		    if (rq->values & ST_FLAG)
			    l->ifl_flags |= ST_FLAG;
		    else
			    l->ifl_flags &= ~ST_FLAG;
		    return 0;
	    },
	    [&](uint32_t field) { return ifd_ifl_pointchange_field(l, field); });
	if (error != 0)
		return error;
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (cursor != nullptr) {
		const iftlv_hdr *t = iftlv_getnext(d, l, &cursor, &remaining);
		if (t == nullptr)
			break;
		if (int e = ifd_ifl_pointchange_tlv(l, t))
			return e;
	}
	ifl_change(l, change);
	return 0;
}

int
if_pfe_services_linfo(int op, ifl *l, uint8_t *buf, uint32_t room)
{
	constexpr uint32_t TLV_LEN = 8;
	const int base = if_pfe_linfo(op, l, nullptr, 0);
	if (op == 3)
		return buf == nullptr ? base : if_pfe_linfo(op, l, buf, room);
	if (buf == nullptr)
		return base + int(TLV_LEN);
	if (room < uint32_t(base) + TLV_LEN)
		return 0;
	const int n = if_pfe_linfo(op, l, buf, room - TLV_LEN);
	if (n < 0 || (n == 0 && base != 0))
		return n;
	const if_pfe_ifl_ext *x = if_pfe_ext(l);
	const if_tlv h = {IF_PFE_SVC_OPT_TLV, uint16_t(TLV_LEN)};
	const uint32_t opt = x != nullptr ? x->pe_services_opt : 0;
	memcpy(buf + n, &h, sizeof h);
	memcpy(buf + n + sizeof h, &opt, sizeof opt);
	return n + int(TLV_LEN);
}

int
if_pfe_services_ifl_linfo(ifl *l, void *buf, int)
{
	return if_pfe_services_linfo(2, l, static_cast<uint8_t *>(buf), buf != nullptr ? 32 : 0);
}

void
if_pfe_services_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, bool assert,
    const char *name)
{
	const uint32_t old = *word;
	bits &= 0x7f;
	const uint32_t now = assert ? (old | bits) : (old & ~bits);
	const char *what = assert ? "Assert" : "Clear";
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", name, what, d->ifd_name,
		    int(d->ifd_index), bits, old, now);
	kern_log(LOG_DEBUG, "SERVICES %s: Alarm %s %s #%d:%x (%x => %x)\n", name, what,
	    d->ifd_name, int(d->ifd_index), bits, old, now);
	*word = now;
	if (now != old)
		ifdalarm_change(d, 6, now, old ^ now);
}

int
if_pfe_services_ifdstat_ipc(ifd *d, void *message, int)
{
	auto *msg = static_cast<const ipc_msg_hdr *>(message);
	if (d == nullptr || msg == nullptr ||
	    (msg->subtype != IF_MSG_IFD_ALARM_ASSERT && msg->subtype != IF_MSG_IFD_ALARM_CLEAR))
		return 0;
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	if (s == nullptr || s->sd_services == nullptr)
		return 0;
	// The card's message is outside input: a short one is refused.
	if (msg->length < IF_PFE_ALARM_ENTRY_LEN) {
		kern_log(LOG_ERR, "%s: short alarm message (%u bytes) for %s\n",
		    "if_pfe_services_ifdstat_ipc", unsigned(msg->length), d->ifd_name);
		return EINVAL;
	}
	const uint32_t bits =
	    if_pfe_alarm_word(reinterpret_cast<const uint8_t *>(msg + 1), ALARM_SERVICES_KIND);
	if (bits != 0)
		if_pfe_services_adjust_alarms(d, &s->sd_services->ss_alarms, bits,
		    msg->subtype == IF_MSG_IFD_ALARM_ASSERT, "if_pfe_services");
	return 0;
}

void
if_pfe_services_health_status(ifd *d, const uint32_t *payload)
{
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	if (s == nullptr || s->sd_services == nullptr || payload == nullptr)
		return;
	if (d->ifd_type != 53 && d->ifd_type != 72)
		return;
	s->sd_services->ss_health = payload[1];
}

void
ifd_data_ifl_updown(int state, ifl *l)
{
	if (l == nullptr || l->ifl_unit == SERVICES_CONTROL_UNIT)
		return;
	if (state)
		l->ifl_flags &= ~1u;
	else
		l->ifl_flags |= 1u;
	ifl_change(l, 1);
}

namespace {
moduledata_t if_pfe_services_mod = {"if_pfe_services", if_pfe_services_modevent, nullptr};
moduledata_t if_pfe_monitor_mod = {"if_pfe_monitor", if_pfe_monitor_modevent, nullptr};
moduledata_t if_pfe_picpeer_mod = {"if_pfe_picpeer", if_pfe_picpeer_modevent, nullptr};
moduledata_t if_pfe_pppoe_mod = {"if_pfe_pppoe", if_pfe_pppoe_modevent, nullptr};
moduledata_t if_pfe_st_mod = {"if_pfe_st", if_pfe_st_modevent, nullptr};
} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_services, ::kernel::if_pfe_services_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_services, 1);
DECLARE_MODULE(if_pfe_monitor, ::kernel::if_pfe_monitor_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_monitor, 1);
DECLARE_MODULE(if_pfe_picpeer, ::kernel::if_pfe_picpeer_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_picpeer, 1);
DECLARE_MODULE(if_pfe_pppoe, ::kernel::if_pfe_pppoe_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_pppoe, 1);
DECLARE_MODULE(if_pfe_st, ::kernel::if_pfe_st_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_st, 1);
