#pragma once
// The flow collector's relay to its cards: the configuration records'
// messages (IPC type 25, and 19/19 for the input-interface-to-collector
// maps).

#include "ifjournal/ifs_cp_records.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

constexpr uint16_t IPC_TYPE_COLLECTOR = 25;
// Subtypes: configuration add, change and delete, file formats,
// file-format map add and delete, commit marker.
enum : uint16_t { CP_IPC_CONFIG_ADD = 1, CP_IPC_CONFIG_CHANGE = 2, CP_IPC_CONFIG_DELETE = 3,
	CP_IPC_FSPEC_UPDATE = 4, CP_IPC_IIF_FSPEC_ADD = 5, CP_IPC_IIF_FSPEC_DELETE = 6,
	CP_IPC_COMMIT_MARKER = 27 };
constexpr uint32_t CP_IPC_PARAMS_LEN = 1888, CP_IPC_PARAMS_ENTRY_LEN = 772;
constexpr uint32_t CP_IPC_IIF_FSPEC_LEN = 320, CP_IPC_IIF_CP_MAP_FIXLEN = 72;
static_assert(344 + 2 * CP_IPC_PARAMS_ENTRY_LEN == CP_IPC_PARAMS_LEN);
static_assert(4 + 3 * CP_TEXT_LEN == CP_IPC_PARAMS_ENTRY_LEN);

// The update slot of type 33 in the PIC peers' vector: 1 dealt with (sent
// or not wanted), 0 offered again. The routines by kind return 0, or the
// error of the build or send.
int cp_cfg_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
int cp_params_pfe_update(pfe_peer *peer, int op, rts_ifstate *record);
int cp_params_cmtmkr_pfe_update(pfe_peer *peer, int op, rts_ifstate *record);
int cp_fspec_pfe_update(pfe_peer *peer, int op, rts_ifstate *record);
int cp_iif_fspec_map_pfe_update(pfe_peer *peer, int op, rts_ifstate *record);
int cp_iif_cp_map_pfe_update(pfe_peer *peer, int op, rts_ifstate *record);

// The device of name (cut at its first '.'), and for a collector ("cp")
// its unit 0: 0, or 2 when either is missing.
[[nodiscard]] int cp_check_ifd_ifl(const char *name, ifd **d, ifl **l);

} // namespace kernel
