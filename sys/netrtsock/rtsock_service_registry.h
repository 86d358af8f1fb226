#pragma once
// Listener registries of the report bits whose messages other families
// build: alarms, circuits and paths,
// services-PIC security, L2TP, aggregation configuration,
// opaque replies, the PFE down map, STP and interface
// statistics (sampling, kernel synchronisation and firewall filters keep
// their own). Such a family builds its
// plain message once and hands it to its report function, which frees it
// after every registered reporter gave a copy to its listener list.

#include "netrtsock/rtsock_registry.h"

namespace kernel {

struct mbuf;

// Reporter of a prebuilt message: the list, the message (the caller's) and
// its address family (0: every socket).
using rts_msg_reporter_t = void (*)(void *list, const mbuf *msg, int family);

#define RTS_SERVICE_FAMILY(name)                                               \
	extern rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];      \
	extern uint32_t rts_##name##listeners;                                  \
	void rts_##name##report(mbuf *msg, int family)
RTS_SERVICE_FAMILY(ifdalm);
RTS_SERVICE_FAMILY(ifvc);
RTS_SERVICE_FAMILY(ifvp);
RTS_SERVICE_FAMILY(kelvad_ipsec);
RTS_SERVICE_FAMILY(l2tp_);
RTS_SERVICE_FAMILY(kelvad_cfg);
RTS_SERVICE_FAMILY(async_opaque_);
RTS_SERVICE_FAMILY(pfe_dwn_map_);
#undef RTS_SERVICE_FAMILY

// The message families that one listen kind binds together: each type has
// its own list of at most RTS_MAX_REPORTERS {reporter, listener list}
// pairs, and a listener list is registered with all of them at once.
struct rts_msg_family {
	rts_reporter_slot *reporters;
	uint32_t *listeners;
	rts_msg_reporter_t reporter;
};
// Each family: its pairs, their count, its reporter (a copy of the
// message to the list) and the three bound together.
// Collector configuration (listen kind 29): types 58 to 61.
extern rts_reporter_slot rts_cp_params_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_params_listeners;
void rts_cp_params_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_params_family;
extern rts_reporter_slot rts_cp_fspec_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_fspec_listeners;
void rts_cp_fspec_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_fspec_family;
extern rts_reporter_slot rts_iif_cp_map_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_iif_cp_map_listeners;
void rts_iif_cp_map_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_iif_cp_map_family;
extern rts_reporter_slot rts_iif_fspec_map_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_iif_fspec_map_listeners;
void rts_iif_fspec_map_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_iif_fspec_map_family;
// Collector events and statistics (listen kind 28): types 62 to 67.
extern rts_reporter_slot rts_cp_dst_unavail_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_dst_unavail_listeners;
void rts_cp_dst_unavail_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_dst_unavail_family;
extern rts_reporter_slot rts_cp_file_fail_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_file_fail_listeners;
void rts_cp_file_fail_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_file_fail_family;
extern rts_reporter_slot rts_cp_ovload_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_ovload_listeners;
void rts_cp_ovload_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_ovload_family;
extern rts_reporter_slot rts_cp_mem_ovload_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_mem_ovload_listeners;
void rts_cp_mem_ovload_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_mem_ovload_family;
extern rts_reporter_slot rts_cp_stats_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_stats_listeners;
void rts_cp_stats_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_stats_family;
extern rts_reporter_slot rts_cp_file_stats_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_cp_file_stats_listeners;
void rts_cp_file_stats_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_cp_file_stats_family;
// Aggregator configuration (listen kind 33): types 73 to 77.
extern rts_reporter_slot rts_aggr_hist_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_aggr_hist_listeners;
void rts_aggr_hist_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_aggr_hist_family;
extern rts_reporter_slot rts_aggr_inst_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_aggr_inst_listeners;
void rts_aggr_inst_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_aggr_inst_family;
extern rts_reporter_slot rts_aggr_flt_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_aggr_flt_listeners;
void rts_aggr_flt_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_aggr_flt_family;
extern rts_reporter_slot rts_aggr_flft_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_aggr_flft_listeners;
void rts_aggr_flft_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_aggr_flft_family;
extern rts_reporter_slot rts_aggr_cfg_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_aggr_cfg_listeners;
void rts_aggr_cfg_reporter(void *list, const mbuf *msg, int family);
extern const rts_msg_family rts_aggr_cfg_family;

// Adds (flag 0) or removes the list's pair in each family, in order: 1
// when every family took it; 0 at the first family that is full or does
// not hold the pair, the families after it untouched.
int rts_register_families(const rts_msg_family *const *families, uint32_t count, int flag,
    void *list);
// A message (taken) to every list of the family.
void rts_msg_family_report(const rts_msg_family &family, mbuf *msg);

// Installs the routing socket as the reporter of the PIC events
// (ifjournal/ifs_pic_event.h).
void rts_pic_event_init();

int rts_ifdalmregister(int flag, void *fn, void *arg);
int rts_ifvcregister(int flag, void *fn, void *arg);
int rts_ifvpregister(int flag, void *fn, void *arg);
int rts_kelvad_ipsecregister(int flag, void *fn, void *arg);
int rts_l2tp_register(int flag, void *fn, void *arg);
// These register the list with their families' own reporters; the
// reporter given is not used.
int rts_cp_pic_register(int flag, void *fn, void *list);
int rts_cp_config_register(int flag, void *fn, void *list);
int rts_aggr_config_register(int flag, void *fn, void *list);
int rts_kelvad_cfgregister(int flag, void *fn, void *arg);
int rts_async_opaque_register(int flag, void *fn, void *arg);
int rts_pfe_dwn_map_register(int flag, void *fn, void *arg);

// A family's message that could not be built: every registered list's
// sequence for the type moves on, so that its readers see the loss.
void rts_service_lost(const rts_reporter_slot *slots, uint32_t count, uint8_t type);

// The reporters of those bits (class of service has its own ten,
// netrtsock/rtsock_cos_report.h).
void rts_ifdalmreporter(void *list, const mbuf *msg, int family);
void rts_ifvcreporter(void *list, const mbuf *msg, int family);
void rts_ifvpreporter(void *list, const mbuf *msg, int family);
void rts_kelvad_ipsecreporter(void *list, const mbuf *msg, int family);
void rts_l2tp_reporter(void *list, const mbuf *msg, int family);
void rts_kelvad_cfgreporter(void *list, const mbuf *msg, int family);
void rts_async_opaque_reporter(void *list, const mbuf *msg, int family);
// Departing logical interfaces' statistics (listen kind 41): the
// reporters are called as callback(argument, op, message type, unit,
// extra word); the report gives the last callback's result, 0 with none.
struct ifl;
using rts_stats_reporter_t = int (*)(void *arg, int op, int type, ifl *l, uint32_t extra);
extern rts_reporter_slot rts_stats_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_stats_listeners;
int rts_stats_register(int flag, void *fn, void *arg);
int rts_stats_report(int op, int type, ifl *l, uint32_t extra);
// Sends the unit's counters as a type-16 message to the socket list.
int rts_iflsreporter(void *list, int op, int type, ifl *l, uint32_t extra);

// Reporters of route-level families registered here (the kvr events'
// are in netrtsock/rtsock_kvr.h).
void rts_ifrtbreporter(void *list, int op, uint8_t family, uint32_t iflidx, rtb *t);
void rts_nh_comp_reporter(void *list, int op, rnh *nh);

// A socket leaving report bit 37 stops being a PFE down-map listener.
struct rtcb;
void rts_pfe_dwn_map_delete_listener(rtcb *cb);

// Rows of the report-bit table for these families.
void rts_service_bit_registrations_init();

} // namespace kernel
