#pragma once
// The flow aggregator's relay to the services cards: the configuration
// records' messages (IPC type 28, subtypes 1 to 5 by kind).

#include "ifjournal/ifs_aggr_records.h"
#include "netpfe/families/pfe_query.h"

namespace kernel {

struct pfe_peer;

constexpr uint16_t IPC_TYPE_AGGR = 28;
enum : uint16_t { AGGR_IPC_HIST = 1, AGGR_IPC_INST = 2, AGGR_IPC_FLT = 3, AGGR_IPC_FLFT = 4,
	AGGR_IPC_CFG = 5, AGGR_IPC_STATS_QUERY = 6, AGGR_IPC_STATS_REPLY = 7 };

// The update slot of type 40 in the PIC peers' vector: 1 dealt with (sent
// or not wanted), 0 offered again.
int aggr_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
// One kind's message: 0, 45 for another operation, 12 not built, or the
// send's error.
int aggr_kind_pfe_update(pfe_peer *peer, int op, uint32_t kind, rts_ifstate *record);

const char *aggr_ipc_get_subtype_string(uint16_t subtype);

// The aggregator devices a question without a device asks, newest first,
// each listed once.
struct ifd;
void pfe_agp_ifd_add(const ifd *d);
void pfe_agp_ifd_remove(const ifd *d);
extern uint32_t agp_num_entries;
// The list follows the monitoring, services and aggregator devices: a
// change of their flags or state (change flag 0x02) lists the device, or
// unlists it when its deletion is pending. The watcher is registered
// with the interface watchers at start-up (the list starts empty).
void pfe_aggr_ifd_watcher(void *arg, int op, ifd *d, uint32_t change_flags);
void pfe_aggr_init();

// The instance-statistics questions (by sequence, a slot lives 400
// ticks).
struct pfe_query_table;
struct socket;
// Makes aggr_queries and aggr_query_alloc, aggr_query_lookup, aggr_query_free,
// aggr_pfe_tsleep and aggr_pfe_wakeup.
PFE_QUERY_FAMILY(aggr)
// The question of a type-78 request (len bytes) to the PIC of the device,
// or without one to the PIC of every listed aggregator device; with wait
// a sleep until every PIC asked answered (at most 400 ticks). 0, ENOENT
// when no PIC was asked, the slot's, the send's or the wait's error.
[[nodiscard]] int aggr_inst_stats_query_proc(ifd *d, struct socket *so, const uint8_t *req,
    uint32_t len, bool wait);
// One PIC's question for a get (4) request, the PICs asked added to
// *sent: 0, EINVAL for another operation, ENOENT without a device or a
// PIC for it, ENOMEM, or the send's error.
[[nodiscard]] int send_pfe_aggr_stats_query_msg(const uint8_t *req, ifd *d, uint16_t id,
    uint16_t cookie, uint64_t *sent);

} // namespace kernel
