#pragma once
// Security associations to the forwarding engines: the SA itself as an
// IF-management "IFD ioctl" message (subtype 10), in its normal form or
// the pass-through form.

#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ipc_msg_hdr;
struct iff;
struct ifl;
struct ipsec_sadb_entry;
struct pfe_peer;
struct rts_sadb_ifstate;

inline constexpr uint32_t IF_PFE_ES_SA_LEN = 104;

// One SA message for op 1 (add, from the live SA) or 3 (delete, from the
// record's snapshot): 0 when sent or when nothing needs sending (no IPsec
// computation module, no family, an SA without a cookie, a peer that does
// not take the message); ENOMEM or the send's error otherwise.
[[nodiscard]] int if_pfe_es_sa_update(pfe_peer *peer, int op, rts_sadb_ifstate *rec);
[[nodiscard]] int if_pfe_es_pass_through_sa_update(pfe_peer *peer, int op,
    rts_sadb_ifstate *rec);

// The device creator of the "es-" prefix (ifd_create_fn).
[[nodiscard]] int if_pfe_es_ifd_add(ifd *d, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// The SA's cookie on its device: op 1 allocates one for a tunnel-mode SA
// (on a replicated backup the master's), op 3 releases it; 6 for an SA
// bound to no family, 22 when the family's device has no cookie space or
// none is left. Nothing for any other SA or op.
[[nodiscard]] int if_pfe_es_sadb_config(ipsec_sadb_entry *sa, int op);

// A device's cookie bitmap (bit n: cookie n taken), null for a device
// that is not an encryption-services one.
inline constexpr uint32_t IF_PFE_ES_COOKIE_BYTES = 256;
inline constexpr uint16_t IF_PFE_ES_COOKIE_NONE = 2048;
uint8_t *if_pfe_es_cookie_bitmap(ifd *d);
// Takes a cookie of the direction's parity into *cookie: on a replicated
// backup the one *cookie asks for; else the partner of the family's
// unpaired cookie of the other direction, or the lowest free pair's. 22
// (and IF_PFE_ES_COOKIE_NONE) when that cookie cannot be had.
[[nodiscard]] int if_pfe_es_cookie_alloc(uint8_t *bitmap, iff *f, int is_encrypt,
    uint16_t *cookie);
// -1 for a cookie that is not taken.
int if_pfe_es_cookie_remove(uint8_t *bitmap, uint16_t cookie);
// The family's hooks: closes the card's channel of a cookie of the unit;
// gives an SA's cookie back to its device.
void if_pfe_es_remove_channel(ifl *l, uint16_t cookie, int is_encrypt);
void if_pfe_es_remove_cookie(ipsec_sadb_entry *sa);
// The unit an IPsec tunnel's far end leaves through (op 1 add, 2 change,
// 3 delete), set for the tunnel and for its outbound SA, whose channel is
// then wanted while that unit exists (a resolved far end; cleared by the
// delete) and republished; the tunnel layer's handler for link type 18.
struct if_tunnel_cookie;
struct rnh;
void if_pfe_es_tunnel_set_encap_ifl(if_tunnel_cookie *c, int op, rnh *nh);
// The SA of the unit's cookie and direction wants no channel any more:
// the record says so and is republished.
void if_pfe_es_release_channel(ifl *l, uint16_t cookie, int is_encrypt);
// The unit an outbound SA of the unit's IPv4 family encrypts toward (its
// tunnel's encapsulation unit), or null.
ifl *if_pfe_es_encap_unit(ifl *l);
// Channel removals the device asked of its card.
uint32_t if_pfe_es_channels_removed(const ifd *d);
// Sends a PKCS payload (host order, its device index filled in here) to
// the card of the named encryption-services device: 22 without payload or
// name, for an unknown device or subtype; 0 when the device is not in the
// hardware; else the send's result.
[[nodiscard]] int if_pfe_es_pkcs_op(uint8_t *payload, const char *devname, uint32_t subtype);
// A card's PKCS answer (subtypes 99-104): refused (22, logged) when it
// does not hold its fields or is longer than any answer, else handed to
// the relay in host order.
int if_pfe_es_pkcs_answer(ifd *d, const ipc_msg_hdr *msg);
// The card's counters of a device: the current pair and the pair taken
// at the last clear.
struct if_pfe_es_counters {
	uint32_t re_cnt;
	uint32_t auth_fail_cnt;
};
static_assert(sizeof(if_pfe_es_counters) == 8);
struct if_pfe_es_stats {
	if_pfe_es_counters cur, saved;
	uint32_t stat_time;	// when the engines' counters were last taken
};
// The device's, or null for a device that is not an encryption-services
// one.
if_pfe_es_stats *if_pfe_es_stats_of(ifd *d);

// Card messages: "Get ES ifd info" (105) and "Get ES SA info" (106).
inline constexpr uint16_t IF_MSG_ES_GET_INFO = 105, IF_MSG_ES_GET_SA_INFO = 106;
inline constexpr uint32_t IF_MSG_ES_GET_INFO_LEN = 12, IF_MSG_ES_GET_INFO_REPLY_LEN = 16,
    IF_MSG_ES_GET_SA_INFO_LEN = 16, IF_MSG_ES_GET_SA_INFO_REPLY_LEN = 28;

struct if_stats_desc;
struct pfestat_req;
// Statistics: kinds 0 and 2 the unit's (given one) or the device's, 3
// the traffic counters, others -1.
int if_pfe_es_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// The device's: a round (the queue, ES info, device and chassis
// questions) when stale, then (get) TLVs 6, 89, 7, 90, 31, 110 and 111
// and the slot mask's TLV 5, or (clear) the counters taken as baseline.
// -1 without context or when the two blocks disagree on their queues.
int if_pfe_es_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// A unit's: the SA info question (and the counters' round), then the
// generic unit statistics, or (clear) the SA counters of its families.
int if_pfe_es_iflstat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// The questions: 22 without device; 0 when the card is not there or (SA
// info) the unit has no IPv4 family; 12 without memory.
[[nodiscard]] int if_pfe_es_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_es_get_sa_info(ifd *d, ifl *l, pfestat_req *req);
// The card's answers (driver hooks): 105 keyed by the device, 106 by the
// unit. 22 for an answer too short for its fields or of no request's
// object; 0 for one of no request (counted and dropped); -1 (device
// hook) for a subtype it does not know.
int if_pfe_es_ifdstat_ipc(ifd *d, void *message, int index);
int if_pfe_es_iflstat_ipc(ifd *d, ifl *l, void *message, int index);
// Device information: TLV 4 with the context's 40-byte block (its length
// with a null buffer; 22 without context).
inline constexpr uint32_t IF_PFE_ES_DEVINFO_LEN = 44;
int if_pfe_es_devinfo(ifd *d, void *buf);
// The engine-level methods: unit configuration as the generic one; the
// device update has nothing to send.
[[nodiscard]] int if_pfe_es_iflconfig(ifl *l, int op, const void *rq);
int if_pfe_es_ifdupdate(ifd *d, pfe_peer *peer, int op);

// Module events: load attaches, unload is refused with 22, others 45.
struct module;
int if_pfe_es_modevent(module *, int event, void *);
// Installs the module: its hooks, the IPv4 binding and the creator.
void if_pfe_es_attach(void *);

} // namespace kernel
