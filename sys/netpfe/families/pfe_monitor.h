#pragma once
// Passive monitoring: the instances configured by monitor messages (type
// 43) in a tree by their key, each resolved to the device, unit, FPC and
// PIC it monitors and relayed to the engines or PICs that host it (IPC
// type 19); and the state queries of monitoring-state messages (type 44),
// whose answers the engines send back to the asking socket, or, unasked,
// to the monitoring-state listeners.

#include "ifjournal/ifs_monitor_records.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

constexpr uint16_t IPC_MSG_TYPE_MONITOR = 19;
enum : uint16_t {
	IPC_MON_ADD = 1,
	IPC_MON_CHANGE = 2,
	IPC_MON_DELETE = 3,
	IPC_MON_QUERY = 4,
	IPC_MON_REPLY = 5,
	IPC_MON_CLEAR = 6,
	IPC_MON_REPORT = 8,
	IPC_MON_RE_STATE = 9,	// the routing-socket message, to the backup
	IPC_MON_IIF_COLLECTOR_MAP = 19,
};
constexpr uint32_t IPC_MON_CFG_LEN = 280, IPC_MON_QUERY_LEN = 16;
constexpr uint32_t MON_QUERY_SLOTS = PFE_QUERY_SLOTS;
constexpr uint16_t MON_QUERY_CLEAR_SLOT = 32;
constexpr int MON_QUERY_TICKS = 100;

const char *monitor_ipc_get_subtype_string(uint16_t subtype);
bool mon_is_config_message(uint16_t subtype);

void pfe_monitor_init();
// Forgets every instance and query (host tests).
void pfe_monitor_flush();

// The monitor request the message names: 0 or the error (17, 2, 12, 45),
// the instance in *out for gets.
int pfe_monitor_request(const mon_msg_view *msg, mon_node **out);
// A state query (op 4) or clear (op 6) of a device: 0 or the error; with
// wait, a query sleeps for its answer (at most 100 ticks, then 60).
int pfe_monitor_state_request(const uint8_t *msg, uint32_t len, socket *so, bool wait);
// A unit came (1), changed (2) or went (3): its instances are resolved
// again and propagated; ENOENT for a unit without a device. The second
// logs the failure.
int send_monitor(ifl *l, int op);
void pfe_monitor_send_ifl_config(int op, ifl *l);
// The interface layer's changes on monitoring, services and PIC-peer
// devices (their services kind): a unit's add and delete resolve the
// instances on it; a device whose flags or state changed (change flag
// 0x2) and that stays has the instances on all its units published
// again. Both are interface watchers, registered by pfe_monitor_init.
constexpr uint32_t MON_IFD_CHANGE_FLAGS = 0x2;
void pfe_monitor_ifl_watcher(void *arg, int op, ifl *l, uint32_t flags);
void pfe_monitor_ifd_watcher(void *arg, int op, ifd *d, uint32_t mask);

// The 280-byte configuration message to one peer, or the delete from a
// deleted record's identity: 0 (also when the peer does not host it),
// ENOMEM or the send's error.
int send_pfe_monitor_cfg_msg(pfe_peer *peer, uint16_t subtype, const mon_node *node);
int send_pfe_monitor_delete(pfe_peer *peer, rts_ifstate *record);

// The instances in key order (host tests and the debugger).
mon_node *pfe_monitor_first();
mon_node *pfe_monitor_next(mon_node *node);

// The query slot table (by sequence; a slot older than its wait is
// reclaimed), exposed for host tests.
PFE_QUERY_FAMILY(mon)

} // namespace kernel
