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
// Module events: load attaches, unload is refused with 22, others 45.
struct module;
int if_pfe_es_modevent(module *, int event, void *);
// Installs the module: its hooks, the IPv4 binding and the creator.
void if_pfe_es_attach(void *);

} // namespace kernel
