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

// The context of a device of these modules: the PFE context, the media
// record the generic configuration reads, and (services only) the state.
struct if_pfe_svc_device {
	if_pfe_context sd_ctx;
	uint8_t sd_media[IF_PFE_MEDIA_REC_LEN];
	services_state sd_state;
	services_state *sd_services;	// &sd_state on services devices, else null
	// Services, monitoring and PIC-peer devices: their multiservice options.
	ms_options sd_ms_rec;
	ms_options *sd_ms;		// &sd_ms_rec on those, else null
};

if_pfe_svc_device *if_pfe_svc_of(const ifd *d);

extern const if_pfe_driver if_pfe_services_driver, if_pfe_monitor_driver,
    if_pfe_picpeer_driver, if_pfe_pppoe_driver, if_pfe_st_driver;
extern ifd_creator ifd_add_if_pfe_services, ifd_add_if_pfe_rsp, ifd_add_if_pfe_ggsni,
    ifd_add_if_pfe_collector, ifd_add_if_pfe_aggregator, ifd_add_if_pfe_dfc,
    ifd_add_if_pfe_tesca, ifd_add_if_pfe_monitor, ifd_add_if_pfe_picpeer, ifd_add_if_pfe_pppoe,
    ifd_add_if_pfe_st;

// Creation handlers (existing device, op, name length, name, request,
// device out): 0 with the device, or 22 for a bad slot or port type, 35
// (services) or 12 (the others) without memory.
[[nodiscard]] int if_pfe_services_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_monitor_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_picpeer_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_pppoe_ifd_add(ifd *, int, int, const char *, const void *, ifd **);
[[nodiscard]] int if_pfe_st_ifd_add(ifd *, int, int, const char *, const void *, ifd **);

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
// generic delete, 4 nothing, others 45.
[[nodiscard]] int if_pfe_services_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_monitor_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_picpeer_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_pppoe_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_st_iflconfig(ifl *l, int op, const void *rq);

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
