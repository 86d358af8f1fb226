#pragma once
// STP index records: for every port (device or unit) and spanning-tree
// instance the layer-2 daemon names, the port's forwarding state, its last
// action and the MAC-learning epochs the engines must clear. The kernel
// runs no spanning tree; it keeps these records, publishes them to the
// ifstate clients, and collects the engines' acknowledgements (blocked
// ports, cleared epochs) to wake the daemon.
//
// Publishing belongs to the ifstate layer, which installs stp_reports:
// told of every record made (op 1), changed (op 2) or deleted (op 3), and
// of a change only the daemon's clients need (the reason given). Without
// it the records are kept and nothing is published.
//
// Indexes exist only on products with line cards; elsewhere every record
// asked for is the shared default one, never published.
//
// Everything runs under the network stack's lock.

#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rts_ifstate;

enum : uint8_t { STP_DISCARDING = 0, STP_LEARNING = 1, STP_FORWARDING = 2, STP_NO_CHANGE = 255 };
enum : uint8_t {
	STP_ACT_NONE = 0, STP_ACT_FLUSH = 1, STP_ACT_ROOT_TO_ALT = 2, STP_ACT_EPOCH_STATUS = 3,
	STP_ACT_SYNC = 4, STP_ACT_EPOCH_CLEAR = 5,
};
constexpr uint8_t STP_GLOBAL_INSTANCE = 255;
constexpr uint16_t STP_MAX_INDEX = 4095;
constexpr int STP_NAME_LEN = 16;
constexpr int STP_EPOCHS = 64;
constexpr int STP_EPOCH_ROWS = 32;	// at most 31 epochs outstanding
constexpr int STP_CLIENTS = 64;

// The sizes of the epoch bookkeeping: one bit a client in a row, one row
// an outstanding epoch.
constexpr int num_clients = STP_CLIENTS;
constexpr int num_client_bytes = num_clients / 8;
constexpr int num_epoch_bitstr_bytes = num_clients * STP_EPOCH_ROWS / 8;
// The tree key: the 16 name bytes and the instance.
constexpr uint16_t stp_klen = STP_NAME_LEN + 1;

struct stp_forw_state {
	patnode node;			// in stp_root, keyed by the name and instance
	char name[STP_NAME_LEN];	// NUL-padded; with the instance, the key
	uint8_t instance;
	uint8_t is_ifl;
	uint16_t index;
	uint8_t state;
	uint8_t action;
	uint8_t epoch;
	uint8_t latest_clear_epoch;
	uint8_t learning_disabled;
	uint8_t block_seq;
	// num_epoch_bitstr_bytes (M_STP), num_client_bytes a row: row e mod
	// 32 has bit c while client c has not cleared epoch e.
	uint64_t *epoch_table;
	uint64_t block_pending;	// engine clients owing the block acknowledgement
	uint32_t requester;	// the process that last blocked the port
	uint64_t last_counters[4];
	uint64_t running_counters[4];
	uint64_t reported_counters[4];
	rts_ifstate *ifs;	// the record's ifstate record, while published
};
// The key compares as 17 bytes right after the tree node: the name, then
// the instance.
static_assert(offsetof(stp_forw_state, name) == sizeof(patnode));
static_assert(offsetof(stp_forw_state, instance) == sizeof(patnode) + STP_NAME_LEN);
static_assert(num_client_bytes == sizeof(uint64_t));

extern patroot stp_root;

struct stp_initial {
	uint8_t state, action, epoch, latest_clear_epoch, learning_disabled;
};

struct stp_change_req {
	uint16_t index;
	uint8_t state;		// STP_NO_CHANGE: none
	uint8_t action;
	uint8_t epoch;
	uint8_t latest_clear_epoch;
	uint8_t clear_from;	// epoch clear: the first epoch
	uint8_t learning_disabled;
	uint8_t block_seq;
	int client;		// epoch clear: the caller's ifstate client, -1 none
	uint32_t pid;		// the calling process
};

struct stp_report_hooks {
	void (*report)(stp_forw_state *r, int op);
	// A change for the daemon's clients only (its listeners and its
	// ifstate sockets; the engines know it already): 1 a block completed,
	// 2 an epoch cleared.
	void (*daemon_change)(stp_forw_state *r, int reason);
	// The clients of the routing-socket, engine and PIC types interested
	// in STP records.
	uint64_t (*interested_clients)();
};
extern const stp_report_hooks *stp_reports;

// Set by the layer that binds families to STP records: a record about to
// go hands them on (reassign: to the record the first family's device
// names) or lets them go.
extern void (*stp_families_release)(const stp_forw_state *r, bool reassign);

extern int stp_kernel_debug;
extern stp_forw_state default_stp_forw_state;
extern uint64_t stp_ifs_pfe_client;	// engine clients taking part
extern int vessd_rts_ifcl_client_num;	// the daemon's client, -1 none

const char *stp_state_to_str(uint8_t state);
const char *stp_action_to_str(uint8_t action);
// Products with line cards keep STP indexes.
bool stp_product_has_lc();

void stp_init_idx();
// 0; 12; 22 when the name and instance are known; 17 on a replica whose
// given index is in use. On a product without line cards *out is the
// default record.
[[nodiscard]] int stp_alloc_idx(const char *name, uint8_t instance, bool is_ifl,
    const stp_initial &initial, uint16_t index, stp_forw_state **out);
// 0, or 2 for an unknown index.
[[nodiscard]] int stp_change_idx(const stp_change_req &rq);
[[nodiscard]] int stp_delete_idx(uint16_t index);
// The deleted record's ifstate record was released: its index is free.
void stp_remove_idx(uint16_t index);
void stp_destroy(bool all);
stp_forw_state *stp_by_index(uint16_t index);
stp_forw_state *stp_get_idx(const char *name, uint8_t instance);
// The record of the smallest key (the name, then the instance) above the
// given one, or equal to it with or_equal; null when there is none.
stp_forw_state *stp_get_next_idx(const char *name, uint8_t instance, bool or_equal);

// The epochs were set from outside (a replica takes the master's): the
// table is rebuilt with every engine client of stp_ifs_pfe_client owing
// every epoch from the latest clear one through the current one.
void stp_handle_epoch_change(stp_forw_state *r);
void stp_handle_epoch_clear(int client, uint16_t index, uint8_t from, uint8_t to);
// Whether a clear of the epochs from `from` up to, not including, `to`
// stays inside a record's pending window: from between the latest clear
// and the current epoch, to after it up to the current epoch plus one.
bool stp_epoch_clear_in_window(uint8_t latest_clear, uint8_t epoch, uint8_t from, uint8_t to);
void stp_handle_latest_clear_epoch_msg(int client, uint16_t index, uint8_t epoch);
void stp_handle_block_complete_msg(int client, uint16_t index, uint8_t seq);
// An engine client interested in STP records joined: it takes part in
// blocks, and on a replica owes every outstanding epoch.
void stp_client_open(int client);
// An engine client (is_pfe) or a routing-socket client left: what it owed
// counts as answered.
void stp_client_gone(int client, bool is_pfe);

// The debug switch of the master: a record between Discarding and
// Forwarding (Learning stays), reported; 0, 2 without the record, 22 on
// a replica or a product without indexes.
[[nodiscard]] int stp_toggle_state(uint16_t index);
// The port went to (up) or left Forwarding: the families bound to it hear
// of it (none are bound in this kernel: VPLS and IRB families are not
// built).
void stp_handle_state_change(stp_forw_state *r, bool up);

// The base MAC address the daemon derives its bridge identifiers from, as
// text and in binary (zero until a valid one is set).
struct stp_system_vars_t {
	char base_mac_text[19];
	uint8_t base_mac[6];
};
extern stp_system_vars_t stp_system_vars;
// "xx:xx:xx:xx:xx:xx" (one or two hex digits a part) into six bytes;
// false when the text is not such an address.
bool ether_aton(const char *text, uint8_t out[6]);

// Traffic counters: op 1 adds, 0 closes the interval, 2 keeps a reported
// copy. 0, or 22 for another op.
[[nodiscard]] int stp_traffic_stats_update(stp_forw_state *r, int op, const uint64_t c[4]);
// Appends the device's TLVs 200 (reported) and 199 (last), 36 bytes each,
// host order, at *cursor; the cursor and *length grow by 36 per TLV. A
// device without a record (r null) gets nothing; ENOSPC, with nothing
// written, when the two do not fit in room.
[[nodiscard]] int get_stp_traffic_stats(const stp_forw_state *r, uint8_t **cursor,
    uint32_t *length, uint32_t room);

} // namespace kernel
