#pragma once
// The peer types this system registers as modules: "PFPC" (type 11, the
// forwarding processes of PC-based platforms, one per FPC slot), "HRMD"
// (type 10, the user-space forwarding daemon), "RE" (type 7, the
// backup routing engine) and "LCC" (type 12, the routing engine of a
// line-card chassis, one per chassis, which the master chassis' engine
// relays statistics questions to). Each registration gives the registry the type's
// attributes and an init function that hands every peer of the type the
// type's shared descriptor. Unloading them is refused.

#include "ifjournal/ifs_kelvad_records.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/types.h"

namespace kernel {

struct module;
struct rts_ifstate;

enum : uint32_t { PEER_TYPE_RE = 7, PEER_TYPE_HRMD = 10, PEER_TYPE_PFPC = 11 };

// Capability bits of the statistics queries: a type whose peers answer
// them, and a type reached through the line-card chassis on a
// multichassis master.
inline constexpr uint32_t PEERTYPE_CAPAB_STATS = 0x02, PEERTYPE_CAPAB_VIA_LCC = 0x20;

extern peertype_attr pfpc_attrib, hrmd_attrib, slavere_attrib, lcc_attrib;
extern peertype_t *pfpc_peertype, *hrmd_peertype, *slavere_peertype, *lcc_peertype;

[[nodiscard]] int pfpc_module_init();
[[nodiscard]] int hrmd_module_init();
[[nodiscard]] int slavere_module_init();
[[nodiscard]] int lcc_module_init();
int pfpc_module_modevent(module *mod, int event, void *arg);
int hrmd_module_modevent(module *mod, int event, void *arg);
int slavere_module_modevent(module *mod, int event, void *arg);
int lcc_module_modevent(module *mod, int event, void *arg);

[[nodiscard]] int pfpc_peer_init(pfe_peer *peer);
[[nodiscard]] int hrmd_peer_init(pfe_peer *peer);
[[nodiscard]] int slavere_peer_init(pfe_peer *peer);
[[nodiscard]] int lcc_peer_init(pfe_peer *peer);
void pfpc_peer_init_internal(peertype_t *pt);
void hrmd_peer_init_internal(peertype_t *pt);
void slavere_peer_init_internal(peertype_t *pt);
void lcc_peer_init_internal(peertype_t *pt);

inline constexpr uint16_t IPC_TYPE_KELVAD_CFG = 22;
inline constexpr uint32_t KELVAD_CFG_HDR_LEN = 16;
inline constexpr uint16_t KELVAD_KIND_RAW = 19;

// The message length and subtype of one piece.
void kelvad_cfg_get_msglen_and_subtype(int op, uint16_t kind, uint32_t *msglen,
    uint16_t *subtype, uint32_t piece_len);
// Writes the piece's message payload (zero-filled by the builder).
void kelvad_cfg_fill_msg(int op, uint16_t kind, uint16_t value, uint8_t *msg,
    const uint8_t *data, uint32_t total_len, uint32_t piece_len, uint32_t offset,
    uint8_t more);
// Sends one blob to the daemon whole; 1 dealt with, 0 offered again.
int kelvad_cfg_hrmd_update(pfe_peer *peer, int op, const kelvad_cfg_node *node);
// The "HRMD" delivery hook: kelvad blobs go to the daemon, everything
// else answers 2 (the class's update slot serves it).
int hrmd_ifstate_msg_handler(pfe_peer *peer, rts_ifstate *record);

} // namespace kernel
