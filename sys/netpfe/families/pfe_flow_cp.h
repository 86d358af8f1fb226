#pragma once
// The flow collector's relay to its cards: the configuration records'
// messages (IPC type 25, and 19/19 for the input-interface-to-collector
// maps).

#include "ifjournal/ifs_cp_records.h"
#include "netpfe/families/pfe_query.h"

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
// From the PICs: events, answers to the statistics questions (14, 16),
// the end of the file statistics.
enum : uint16_t { CP_IPC_DST_UNAVAIL = 9, CP_IPC_FILE_FAIL = 10, CP_IPC_OVLOAD = 11,
	CP_IPC_MEM_OVLOAD = 12, CP_IPC_QUERY_STATS = 14, CP_IPC_REPLY_STATS = 15,
	CP_IPC_QUERY_FILE_STATS = 16, CP_IPC_REPLY_FILE_STATS = 17, CP_IPC_FILE_STATS_DONE = 18 };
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

const char *cp_ipc_get_subtype_string(uint16_t subtype);

// The statistics questions (by sequence, a slot lives 100 ticks).
struct pfe_query_table;
struct socket;
// Makes cp_queries and cp_query_alloc, cp_query_lookup, cp_query_free,
// cp_pfe_tsleep and cp_pfe_wakeup.
PFE_QUERY_FAMILY(cp)
// The question of a routing-socket request of type 66 (a slot, the
// answer to the socket, with wait a sleep of at most 100 ticks) or 67
// (sent, answered by reports): 0, EINVAL for another type, ENOENT when
// no PIC was asked, the slot's or the wait's error.
[[nodiscard]] int cp_query_proc(uint8_t rts_type, ifd *d, socket *so, const uint8_t *req,
    uint32_t len, bool wait);
// The questions for a get (4) request: 0, EINVAL for another operation,
// ENOENT without a device or a PIC for it, ENOMEM, or the send's error.
[[nodiscard]] int send_pfe_cp_stats_query_msg(const uint8_t *req, ifd *d, uint16_t slot,
    uint16_t seq, uint64_t *sent);
[[nodiscard]] int send_pfe_cp_file_stats_query_msg(const uint8_t *req, ifd *d, uint16_t a,
    uint16_t b);
// Installs the PICs' side of the flow statistics (start-up).
void pfe_flow_stats_install(void *);

// The device of name (cut at its first '.'), and for a collector ("cp")
// its unit 0: 0, or 2 when either is missing.
[[nodiscard]] int cp_check_ifd_ifl(const char *name, ifd **d, ifl **l);

} // namespace kernel
