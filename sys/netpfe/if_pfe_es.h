#pragma once
// Security associations to the forwarding engines: the SA itself as an
// IF-management "IFD ioctl" message (subtype 10), in its normal form or
// the pass-through form.

#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct rts_sadb_ifstate;

inline constexpr uint16_t IFM_IFD_IOCTL = 10;
inline constexpr uint32_t IF_PFE_ES_SA_LEN = 104;

// One SA message for op 1 (add, from the live SA) or 3 (delete, from the
// record's snapshot): 0 when sent or when nothing needs sending (no IPsec
// computation module, no family, an SA without a cookie, a peer that does
// not take the message); ENOMEM or the send's error otherwise.
[[nodiscard]] int if_pfe_es_sa_update(pfe_peer *peer, int op, rts_sadb_ifstate *rec);
[[nodiscard]] int if_pfe_es_pass_through_sa_update(pfe_peer *peer, int op,
    rts_sadb_ifstate *rec);

} // namespace kernel
