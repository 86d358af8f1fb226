#pragma once
// The media modules of the services cards and of two software interface
// kinds: services (sp-, rsp, gi, cp, ap, dfc, ms-), monitoring (mo-),
// PIC peer (pc-), PPPoE (pp) and secure tunnel (st). Each registers its
// name prefixes, makes the device with its forwarding-engine context and
// answers the engine-level unit hooks; services devices also keep the
// card's alarm bits, health word and data-units-down state.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_ms.h"
#include "sys/types.h"

namespace kernel {

struct module;
using module_t = module *;

// The statistics reply buffer of every device of these modules.
inline constexpr uint32_t IF_PFE_SVC_STAT_BUF = 10172;
// Services unit options TLV appended to the unit information.
inline constexpr uint16_t IF_PFE_SVC_OPT_TLV = 180;

// What a services device adds to its context.
struct services_state {
	uint32_t ss_alarms;	// low 7 bits used
	uint32_t ss_health;	// last health status of the card (1: up)
};
static_assert(sizeof(services_state) == 8);

// Which of the five modules made a device.
enum svc_member : uint8_t { SVC_SERVICES, SVC_MONITOR, SVC_PICPEER, SVC_PPPOE, SVC_ST, SVC_OVMK };

// The context of a device of these modules: the PFE context, the media
// record the generic configuration reads, and (services only) the state.
struct if_pfe_svc_device {
	if_pfe_context sd_ctx;
	svc_member sd_member;
	uint32_t sd_stat_time;	// when the engines' counters were last taken
	uint8_t sd_media[IF_PFE_MEDIA_REC_LEN];
	services_state sd_state;
	services_state *sd_services;	// &sd_state on services devices, else null
	// Services, monitoring and PIC-peer devices: their multiservice options.
	ms_options sd_ms_rec;
	ms_options *sd_ms;		// &sd_ms_rec on those, else null
};

if_pfe_svc_device *if_pfe_svc_of(const ifd *d);

extern const if_pfe_driver if_pfe_services_driver, if_pfe_monitor_driver,
    if_pfe_picpeer_driver, if_pfe_pppoe_driver, if_pfe_st_driver, if_pfe_ovmk_driver;
extern ifd_creator ifd_add_if_pfe_services, ifd_add_if_pfe_rsp, ifd_add_if_pfe_ggsni,
    ifd_add_if_pfe_collector, ifd_add_if_pfe_aggregator, ifd_add_if_pfe_dfc,
    ifd_add_if_pfe_tesca, ifd_add_if_pfe_monitor, ifd_add_if_pfe_picpeer, ifd_add_if_pfe_pppoe,
    ifd_add_if_pfe_st, ifd_add_if_pfe_ovmk;

// Creation handlers (existing device, op, name length, name, request,
// device out): 0 with the device, or 22 for a bad slot or port type, 35
// (services) or 12 (the others) without memory.
[[nodiscard]] int if_pfe_services_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_monitor_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_picpeer_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_pppoe_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_st_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_ovmk_ifd_add(ifd *, int, int, const char *, const void *, ifd **);

// Module events: 0 load (attach), 1 unload refused with 22, others 45.
int if_pfe_services_modevent(module_t, int event, void *);
int if_pfe_monitor_modevent(module_t, int event, void *);
int if_pfe_picpeer_modevent(module_t, int event, void *);
int if_pfe_pppoe_modevent(module_t, int event, void *);
int if_pfe_st_modevent(module_t, int event, void *);
[[nodiscard]] int if_pfe_services_attach();
[[nodiscard]] int if_pfe_monitor_attach();
[[nodiscard]] int if_pfe_picpeer_attach();
[[nodiscard]] int if_pfe_pppoe_attach();
[[nodiscard]] int if_pfe_st_attach();

// Engine-level unit configuration: 1 and 2 the generic change, 3 the
// generic delete, 4 nothing, others 45. On add the services module takes
// the control unit's index, monitoring and PIC peer every unit's, as the
// device's control unit (22 without its options record).
[[nodiscard]] int if_pfe_services_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_monitor_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_picpeer_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_pppoe_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_st_iflconfig(ifl *l, int op, const void *rq);

// Device configuration methods: 1 add 22, 2 the generic change, 3 the
// generic delete, 4 nothing, others 45.
[[nodiscard]] int if_pfe_multiservice_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_pppoe_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_st_ifdconfig(ifd *d, int op, const void *rq);

// Device information: TLV 4 (the context's 40-byte block), 93 and 138
// (the options record in two parts), 142 (the health word), each when
// its source is there; the length with a null buffer. 45 for a buffer
// format other than 1 (0 and 255 are taken as 1), 22 for a device with
// none of the sources.
inline constexpr uint32_t MS_DEVINFO_CTX_LEN = 44, MS_DEVINFO_OPT_LEN = 416,
    MS_DEVINFO_HEALTH_LEN = 8;
int if_pfe_multiservice_devinfo(ifd *d, void *buf);
// The software devices have none.
int if_pfe_pppoe_devinfo(ifd *d, void *buf);
int if_pfe_st_devinfo(ifd *d, void *buf);

// Statistics methods: services, monitoring and PIC peer take kinds 0, 2
// (the unit's or the device's counters) and 3 (the traffic counters);
// PPPoE and secure tunnel kinds 0 to 3; others -1.
int if_pfe_services_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_monitor_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_picpeer_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_pppoe_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_st_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// Device statistics: a round of the member's questions when the
// counters are stale, then (get) the counter, encapsulation and queue
// TLVs, the device-information TLV 5 and (services) the alarm and health
// TLVs 115 and 142, or (clear) the counters zeroed. -1 without context
// or buffer, or when the two counter blocks disagree on their queues.
int if_pfe_services_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_monitor_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_picpeer_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_pppoe_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_st_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);

// Per-engine unit updates: the services control unit's add, and every
// monitoring or PIC-peer unit's add, send the control-unit bundle message
// (22 without options record); otherwise 0.
int if_pfe_services_iflupdate(ifl *l, int op, pfe_peer *peer);
int if_pfe_monitor_ifl_update(ifl *l, int op, pfe_peer *peer);
int if_pfe_picpeer_ifl_update(ifl *l, int op, pfe_peer *peer);
int if_pfe_st_iflupdate(ifl *l, int op, pfe_peer *peer);
// An IPv4 family's shared next hop as info item (5, 2, index); 0 items
// for a delete or another family.
int if_pfe_monitor_iffinfo(int op, iff *f, void *buf, int);
int if_pfe_picpeer_iffinfo(int op, iff *f, void *buf, int);
// Secure-tunnel units: their information is the generic one (45 for a
// unit of another device), and giving it (unless op 3) marks the unit
// changed (16) through the options step; the point change takes unit
// flag 0x8 itself and leaves the rest to the defaults.
void if_pfe_st_options_proc(ifl *l, const void *options);
int if_pfe_st_linfo(int op, ifl *l, uint8_t *buf, uint32_t room);
int if_pfe_st_ifl_linfo(ifl *l, void *buf, int);
int if_pfe_st_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);


// The software devices take no device TLVs (logged, 22).
int if_pfe_pppoe_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_st_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// PPPoE sessions' idle time-out to the engines: "PPPoE set uint32"
// (subtype 155, keyed by the unit; attribute 0 the idle time-out).
inline constexpr uint16_t IF_MSG_PPPOE_SET_UINT32 = 155;
inline constexpr uint32_t IF_MSG_PPPOE_SET_UINT32_LEN = 12, PPPOE_ATTR_IDLE_TIMEOUT = 0;
extern const if_pfe_msg_entry if_pfe_pppoe_msg_block[];
// Nothing when the device is not there or the peer does not take it; 12
// without memory; else the send's result.
[[nodiscard]] int if_msg_ifl_pppoe_set_uint32(ifl *l, uint32_t attribute, uint32_t value,
    pfe_peer *peer);
// A session unit's engine update: the unit joins or leaves the idle
// check by its time-out and state, and the time-out goes to the peer.
int if_pfe_pppoe_iflupdate(ifl *l, int op, pfe_peer *peer);
// Set by the PPPoE layer: puts a session unit on or off its idle check
// and gives its time-out; false for a unit without a session.
extern bool (*pfe_pppoe_idle_sync)(ifl *l, uint32_t *idle_timeout);

// Driver hooks of the monitoring and PIC-peer devices, and the services
// unit hook: these devices take nothing from them (0).
int if_pfe_monitor_ifdstat_ipc(ifd *d, void *message, int len);
int if_pfe_monitor_iflstat_ipc(ifd *d, ifl *l, void *message, int len);
int if_pfe_picpeer_ifdstat_ipc(ifd *d, void *message, int len);
int if_pfe_picpeer_iflstat_ipc(ifd *d, ifl *l, void *message, int len);
int if_pfe_services_iflstat_ipc(ifd *d, ifl *l, void *message, int len);

// Unit configuration (device, unit, op 1 add, 2 change, 3 delete,
// request, unit out): the unit made, changed or gone. 22 for a change or
// delete without unit, 12 without memory, 56 for a delete of a unit
// that still has families, 45 for a PIC-peer unit other than 16383 and
// 16384; services units enter the services tables (a new input channel
// each), and on a master wait with their device's data units.
[[nodiscard]] int services_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int monitor_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int picpeer_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int st_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The units of the services-module driver's ovmk devices, as monitoring
// units but without their extension (encapsulation 47, link 67).
[[nodiscard]] int ovmk_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);

// The ovmk media module ("wx-", port type 103): the devices of the ovmk
// services PIC. Its driver hooks take anything (0); device configuration
// and the engine-level unit configuration are the generic ones; the
// statistics are the multiservice members'; an IPv4 family's next hop is
// its information item (5, 2, index).
int if_pfe_ovmk_modevent(module_t, int event, void *);
[[nodiscard]] int if_pfe_ovmk_attach();
int if_pfe_ovmk_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_ovmk_ifdstat_ipc(ifd *d, void *message, int len);
int if_pfe_ovmk_iflstat_ipc(ifd *d, ifl *l, void *message, int len);
[[nodiscard]] int if_pfe_ovmk_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_ovmk_iflconfig(ifl *l, int op, const void *rq);
int if_pfe_ovmk_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_ovmk_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
int if_pfe_ovmk_iffinfo(int op, iff *f, void *buf, int);

// The generic unit information, then (unless op 3) TLV 180 with the
// unit's services options word; the length.
int if_pfe_services_linfo(int op, ifl *l, uint8_t *buf, uint32_t room);
// The same as the unit's information method (room for both TLVs).
int if_pfe_services_ifl_linfo(ifl *l, void *buf, int priv);

// Alarm bits (low 7) added on assert, removed on clear; a change is
// reported as alarm class 6.
void if_pfe_services_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, bool assert,
    const char *name);
// The driver hook of device messages: alarm assert (16) and clear (17).
int if_pfe_services_ifdstat_ipc(ifd *d, void *message, int len);
// The card's health status (payload words in host order).
void if_pfe_services_health_status(ifd *d, const uint32_t *payload);
// Data units up (1) or down (0) as the card reports them.
void ifd_data_ifl_updown(int state, ifl *l);

} // namespace kernel
