// STP index records and their epoch and block bookkeeping (see if_stp.h).

#include "net/if_stp.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DEFINE(M_STP, "stp", "STP index records");

extern int vlx_product_type;

const stp_report_hooks *stp_reports;
void (*stp_families_release)(const stp_forw_state *r, bool reassign);
int stp_kernel_debug;
stp_forw_state default_stp_forw_state;
uint64_t stp_ifs_pfe_client;
int vessd_rts_ifcl_client_num = -1;
patroot stp_root = {nullptr, stp_klen, 0, 0};

namespace {

stp_forw_state *stp_table[STP_MAX_INDEX + 1];
// An index stays taken after its record went, until the record's
// ifstate record is released (stp_remove_idx), so that no client mistakes
// a new record for the old one.
uint8_t stp_index_held[(STP_MAX_INDEX + 1) / 8];

bool
held(uint16_t i)
{
	return stp_index_held[i / 8] & (1u << (i % 8));
}

void
hold(uint16_t i, bool on)
{
	if (on)
		stp_index_held[i / 8] |= uint8_t(1u << (i % 8));
	else
		stp_index_held[i / 8] &= uint8_t(~(1u << (i % 8)));
}

bool
replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

void
report(stp_forw_state *r, int op)
{
	if (r != &default_stp_forw_state && stp_reports != nullptr && stp_reports->report != nullptr)
		stp_reports->report(r, op);
}

void
daemon_change(stp_forw_state *r, int reason)
{
	if (stp_reports != nullptr && stp_reports->daemon_change != nullptr)
		stp_reports->daemon_change(r, reason);
}

uint64_t
interested_clients()
{
	return stp_reports != nullptr && stp_reports->interested_clients != nullptr
	    ? stp_reports->interested_clients() : 0;
}

uint8_t
next_epoch(uint8_t e)
{
	return uint8_t((e + 1) % STP_EPOCHS);
}

uint8_t
epoch_distance(uint8_t from, uint8_t to)
{
	return uint8_t((to + STP_EPOCHS - from) % STP_EPOCHS);
}

uint64_t &
row(stp_forw_state *r, uint8_t e)
{
	return r->epoch_table[e % STP_EPOCH_ROWS];
}

stp_forw_state *
of_node(patnode *n)
{
	return reinterpret_cast<stp_forw_state *>(n);
}

void
key_of(const char *name, uint8_t instance, uint8_t key[stp_klen])
{
	memset(key, 0, stp_klen);
	strncpy(reinterpret_cast<char *>(key), name, STP_NAME_LEN);
	key[STP_NAME_LEN] = instance;
}

void
free_record(stp_forw_state *r)
{
	if (r->epoch_table != nullptr)
		free(r->epoch_table, M_STP);
	free(r, M_STP);
}

// Every engine client pending for every epoch from the latest clear one
// through the current one (a replica takes the master's epochs so).
void
mark_outstanding(stp_forw_state *r, uint64_t clients)
{
	for (uint8_t e = r->latest_clear_epoch;; e = next_epoch(e)) {
		row(r, e) |= clients;
		if (e == r->epoch)
			break;
	}
}

void
latest_clear_changed(stp_forw_state *r)
{
	if (!r->learning_disabled) {
		daemon_change(r, 2);
		return;
	}
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s\n", "stp_handle_latest_epoch_clear_change");
	r->learning_disabled = 0;
	r->epoch = next_epoch(r->epoch);
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "All clients cleared epoch for STP index %u\n", unsigned(r->index));
	report(r, 2);
}

void
clear_epoch_pending(stp_forw_state *r, uint8_t from, uint8_t to, int client)
{
	const uint64_t bit = 1ull << client;
	uint8_t latest = r->latest_clear_epoch;
	for (uint8_t e = from; e != to; e = next_epoch(e)) {
		uint64_t &w = row(r, e);
		if (w & bit) {
			w &= ~bit;
			if (w == 0)
				latest = e;
		} else if (stp_kernel_debug) {
			kern_log(LOG_DEBUG, "%s: Index not set for peer %d\n", "stp_clear_epoch_pending",
			    client);
		}
	}
	if (!replica() && latest != r->latest_clear_epoch) {
		r->latest_clear_epoch = latest;
		latest_clear_changed(r);
	}
}

// The master's record of an engine message, or null (logged).
stp_forw_state *
master_record(const char *fn, uint16_t index)
{
	if (replica()) {
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "%s: Must be called only for master RE\n", fn);
		return nullptr;
	}
	if (index == 0)
		return nullptr;
	stp_forw_state *r = stp_by_index(index);
	if (r == nullptr && stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: stp_forw_state not found for index %u\n", fn, unsigned(index));
	return r;
}

void
block_ack(stp_forw_state *r, int client)
{
	const uint64_t bit = 1ull << client;
	const bool was = (r->block_pending & bit) != 0;
	r->block_pending &= ~bit;
	if (was && r->block_pending == 0) {
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "%s: Waking up all daemon ifstate clients\n",
			    "stp_handle_block_complete_msg");
		daemon_change(r, 1);
	}
}

bool
valid_client(int client)
{
	return client >= 0 && client < STP_CLIENTS;
}

} // namespace

const char *
stp_state_to_str(uint8_t s)
{
	switch (s) {
	case STP_DISCARDING: return "Discarding";
	case STP_LEARNING: return "Learning";
	case STP_FORWARDING: return "Forwarding";
	case STP_NO_CHANGE: return "no-change";
	default: return "Invalid";
	}
}

const char *
stp_action_to_str(uint8_t a)
{
	switch (a) {
	case STP_ACT_NONE: return "None";
	case STP_ACT_FLUSH: return "Flush";
	case STP_ACT_ROOT_TO_ALT: return "Root to Alt";
	case STP_ACT_EPOCH_STATUS: return "Get Epoch status";
	default: return "Invalid";
	}
}

bool
stp_product_has_lc()
{
	return vlx_product_type == 21 || vlx_product_type == 33 || vlx_product_type == 34;
}

stp_forw_state *
stp_by_index(uint16_t index)
{
	return index <= STP_MAX_INDEX ? stp_table[index] : nullptr;
}

stp_forw_state *
stp_get_idx(const char *name, uint8_t instance)
{
	uint8_t key[stp_klen];
	key_of(name, instance, key);
	return of_node(patricia_get(&stp_root, stp_klen, key));
}

stp_forw_state *
stp_get_next_idx(const char *name, uint8_t instance, bool or_equal)
{
	uint8_t key[stp_klen];
	key_of(name, instance, key);
	return of_node(patricia_getnext(&stp_root, stp_klen, key, or_equal));
}

void
stp_init_idx()
{
	if (stp_get_idx("GLOBAL", STP_GLOBAL_INSTANCE) != nullptr)
		return;
	stp_forw_state *r = nullptr;
	const stp_initial g = {STP_FORWARDING, STP_ACT_NONE, 0, 0, 0};
	(void)stp_alloc_idx("GLOBAL", STP_GLOBAL_INSTANCE, false, g, 0, &r);
}

namespace {
void stp_init_idx_at_boot(void *) { stp_init_idx(); }
} // namespace
// After the ifstate types are registered, so the global record is published.
SYSINIT(stp_init_idx, SI_SUB_PROTO_IF, SI_ORDER_FIRST, stp_init_idx_at_boot, nullptr);

int
stp_alloc_idx(const char *name, uint8_t instance, bool is_ifl, const stp_initial &in,
    uint16_t index, stp_forw_state **out)
{
	*out = nullptr;
	if (!stp_product_has_lc()) {
		*out = &default_stp_forw_state;
		return 0;
	}
	if (name == nullptr || strnlen(name, STP_NAME_LEN + 1) > STP_NAME_LEN ||
	    in.epoch >= STP_EPOCHS || in.latest_clear_epoch >= STP_EPOCHS ||
	    epoch_distance(in.latest_clear_epoch, in.epoch) >= STP_EPOCH_ROWS)
		return EINVAL;
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: IFL: %s\nif-name %s instance %u\nSTP index %u STP state %s\n"
		    "STP action %s epoch %u latest clear epoch %u HW learning %s\n", "stp_alloc_idx",
		    is_ifl ? "Yes" : "No", name, unsigned(instance), unsigned(index),
		    stp_state_to_str(in.state), stp_action_to_str(in.action), unsigned(in.epoch),
		    unsigned(in.latest_clear_epoch), in.learning_disabled ? "Disabled" : "Enabled");
	if (stp_get_idx(name, instance) != nullptr)
		return EINVAL;
	uint16_t i = 0;
	if (replica()) {
		// The master chose the index.
		if (index == 0 || index > STP_MAX_INDEX || held(index))
			return EEXIST;
		i = index;
	} else {
		for (uint16_t k = 1; k <= STP_MAX_INDEX && i == 0; k++)
			if (!held(k))
				i = k;
		if (i == 0)
			return ENOMEM;
	}
	auto *r = static_cast<stp_forw_state *>(malloc(sizeof(stp_forw_state), M_STP, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	r->epoch_table = static_cast<uint64_t *>(malloc(num_epoch_bitstr_bytes, M_STP,
	    M_NOWAIT | M_ZERO));
	if (r->epoch_table == nullptr) {
		free_record(r);
		return ENOMEM;
	}
	strncpy(r->name, name, STP_NAME_LEN);
	r->instance = instance;
	r->is_ifl = is_ifl ? 1 : 0;
	r->index = i;
	r->state = in.state;
	r->action = in.action;
	r->epoch = in.epoch;
	r->latest_clear_epoch = in.latest_clear_epoch;
	r->learning_disabled = in.learning_disabled;
	if (replica())
		mark_outstanding(r, stp_ifs_pfe_client);
	patricia_node_init_length(&r->node, stp_klen);
	if (!patricia_add(&stp_root, &r->node)) {
		free_record(r);
		return EINVAL;
	}
	stp_table[i] = r;
	hold(i, true);
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "STP index %d\n", int(i));
	report(r, 1);
	*out = r;
	return 0;
}

int
stp_change_idx(const stp_change_req &rq)
{
	if (!stp_product_has_lc())
		return 0;
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: STP index %u\n", "stp_change_idx", unsigned(rq.index));
	stp_forw_state *r = stp_by_index(rq.index);
	if (r == nullptr)
		return ENOENT;
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "if-name %s instance %u\n", r->name, unsigned(r->instance));
	if (replica()) {
		r->state = rq.state;
		r->action = rq.action;
		if ((rq.epoch != r->epoch || rq.latest_clear_epoch != r->latest_clear_epoch) &&
		    rq.epoch < STP_EPOCHS && rq.latest_clear_epoch < STP_EPOCHS &&
		    epoch_distance(rq.latest_clear_epoch, rq.epoch) < STP_EPOCH_ROWS) {
			r->epoch = rq.epoch;
			r->latest_clear_epoch = rq.latest_clear_epoch;
			stp_handle_epoch_change(r);
		}
		r->learning_disabled = rq.learning_disabled;
		report(r, 2);
		return 0;
	}
	if (rq.state == r->state) {
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "No State change. Current state is %s\n",
			    stp_state_to_str(r->state));
		return 0;
	}
	switch (rq.action) {
	case STP_ACT_SYNC:
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "Sync operation\n");
		break;
	case STP_ACT_EPOCH_CLEAR:
		if (valid_client(rq.client))
			stp_handle_epoch_clear(rq.client, rq.index, rq.clear_from, rq.epoch);
		return 0;
	case STP_ACT_NONE:
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "No action. Old state %s New state %s\n",
			    stp_state_to_str(r->state), stp_state_to_str(rq.state));
		break;
	default:
		if (r->learning_disabled) {
			if (stp_kernel_debug)
				kern_log(LOG_DEBUG, "Hw learning disabled already. Old state %s New state %s\n",
				    stp_state_to_str(r->state), stp_state_to_str(rq.state));
			break;
		}
		if (row(r, next_epoch(r->epoch)) == 0) {
			if (stp_kernel_debug)
				kern_log(LOG_DEBUG, "No peer is using epoch n-1 behind currentepoch. Old state "
				    "%s New state %s\nOld action %s New action %s, Old epoch %d\n",
				    stp_state_to_str(r->state), stp_state_to_str(rq.state),
				    stp_action_to_str(r->action), stp_action_to_str(rq.action), int(r->epoch));
			r->action = rq.action;
			uint64_t clients = interested_clients();
			if (valid_client(vessd_rts_ifcl_client_num))
				clients &= ~(1ull << vessd_rts_ifcl_client_num);
			row(r, r->epoch) |= clients;
			r->epoch = next_epoch(r->epoch);
		} else {
			if (stp_kernel_debug)
				kern_log(LOG_DEBUG, "No epoch left. Old state %s New state %s\n",
				    stp_state_to_str(r->state), stp_state_to_str(rq.state));
			r->learning_disabled = 1;
		}
		break;
	}
	if (rq.state != STP_NO_CHANGE) {
		if (r->state == STP_FORWARDING)
			stp_handle_state_change(r, false);
		else if (rq.state == STP_FORWARDING)
			stp_handle_state_change(r, true);
		if (rq.state == STP_DISCARDING && r->state != STP_DISCARDING) {
			r->block_pending = stp_ifs_pfe_client & ~(1ull << 63);
			r->block_seq = rq.block_seq;
			r->requester = rq.pid;
		}
		r->state = rq.state;
	}
	report(r, 2);
	return 0;
}

int
stp_delete_idx(uint16_t index)
{
	stp_forw_state *r = stp_by_index(index);
	if (r == nullptr)
		return ENOENT;
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "Removed STP index for if %s instance %u\n", r->name,
		    unsigned(r->instance));
	report(r, 3);
	stp_table[index] = nullptr;
	if (stp_families_release != nullptr)
		stp_families_release(r, r->instance != 255);
	// Without an ifstate layer no client can hold the index.
	if (stp_reports == nullptr)
		hold(index, false);
	(void)patricia_delete(&stp_root, &r->node);
	free_record(r);
	return 0;
}

void
stp_remove_idx(uint16_t index)
{
	if (index <= STP_MAX_INDEX && stp_table[index] == nullptr)
		hold(index, false);
}

void
stp_destroy(bool all)
{
	for (uint16_t i = 0; i <= STP_MAX_INDEX; i++)
		if (stp_table[i] != nullptr && (all || stp_table[i]->instance != STP_GLOBAL_INSTANCE))
			(void)stp_delete_idx(i);
}

void
stp_handle_epoch_change(stp_forw_state *r)
{
	memset(r->epoch_table, 0, num_epoch_bitstr_bytes);
	mark_outstanding(r, stp_ifs_pfe_client);
}

void
stp_handle_epoch_clear(int client, uint16_t index, uint8_t from, uint8_t to)
{
	const char *fn = "stp_handle_epoch_clear";
	stp_forw_state *r = master_record(fn, index);
	if (r == nullptr || !valid_client(client) || from >= STP_EPOCHS || to >= STP_EPOCHS)
		return;
	// The epochs still pending run from the latest clear through the
	// current one. A range outside them, or running the wrong way, would
	// make the clearing loop wrap round every epoch and move the latest
	// clear ahead of the current epoch.
	const uint8_t start = from == to ? r->latest_clear_epoch : from;
	if (!stp_epoch_clear_in_window(r->latest_clear_epoch, r->epoch, start, to)) {
		if (stp_kernel_debug)
			kern_log(LOG_DEBUG, "%s: from epoch %d not valid for index %u, current epoch %d "
			    "peer %d\n", fn, int(from), unsigned(index), int(r->epoch), client);
		return;
	}
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: STP Index: %d, from_epoch %d to_epoch %d peer %d\n", fn,
		    int(index), int(from), int(to), client);
	clear_epoch_pending(r, start, to, client);
}

bool
stp_epoch_clear_in_window(uint8_t latest_clear, uint8_t epoch, uint8_t from, uint8_t to)
{
	if (latest_clear >= STP_EPOCHS || epoch >= STP_EPOCHS || from >= STP_EPOCHS ||
	    to >= STP_EPOCHS)
		return false;
	const uint8_t pending = epoch_distance(latest_clear, epoch);
	return pending < STP_EPOCH_ROWS && epoch_distance(latest_clear, from) <= pending &&
	    epoch_distance(from, to) <= epoch_distance(from, epoch) + 1;
}

void
stp_handle_latest_clear_epoch_msg(int client, uint16_t index, uint8_t epoch)
{
	stp_forw_state *r = master_record("stp_handle_latest_clear_epoch_msg", index);
	if (r == nullptr || !valid_client(client) || epoch >= STP_EPOCHS ||
	    epoch_distance(r->latest_clear_epoch, epoch) > epoch_distance(r->latest_clear_epoch,
	    r->epoch))
		return;	// an epoch the record has not reached
	clear_epoch_pending(r, r->latest_clear_epoch, epoch, client);
}

void
stp_handle_block_complete_msg(int client, uint16_t index, uint8_t seq)
{
	stp_forw_state *r = master_record("stp_handle_block_complete_msg", index);
	if (r == nullptr || !valid_client(client) || seq != r->block_seq)
		return;
	if (stp_kernel_debug)
		kern_log(LOG_DEBUG, "%s: ACK for seq %d from PFE %d for Index %d\n",
		    "stp_handle_block_complete_msg", int(seq), client, int(index));
	block_ack(r, client);
}

void
stp_client_open(int client)
{
	if (!valid_client(client) || client == STP_CLIENTS - 1)
		return;
	stp_ifs_pfe_client |= 1ull << client;
	if (replica())
		for (stp_forw_state *r : stp_table)
			if (r != nullptr)
				mark_outstanding(r, 1ull << client);
}

void
stp_client_gone(int client, bool is_pfe)
{
	if (!valid_client(client))
		return;
	if (is_pfe)
		stp_ifs_pfe_client &= ~(1ull << client);
	for (stp_forw_state *r : stp_table) {
		if (r == nullptr)
			continue;
		clear_epoch_pending(r, r->latest_clear_epoch, r->epoch, client);
		if (is_pfe)
			block_ack(r, client);
	}
}

void
stp_handle_state_change(stp_forw_state *, bool)
{
}

int
stp_toggle_state(uint16_t index)
{
	if (replica() || !stp_product_has_lc())
		return EINVAL;
	stp_forw_state *r = stp_by_index(index);
	if (r == nullptr)
		return ENOENT;
	if (r->state == STP_DISCARDING) {
		r->state = STP_FORWARDING;
		stp_handle_state_change(r, true);
	} else if (r->state == STP_FORWARDING) {
		r->state = STP_DISCARDING;
		stp_handle_state_change(r, false);
	}
	report(r, 2);
	return 0;
}

int
stp_traffic_stats_update(stp_forw_state *r, int op, const uint64_t c[4])
{
	switch (op) {
	case 1:
		for (int i = 0; i < 4; i++)
			r->running_counters[i] += c[i];
		return 0;
	case 0:
		memcpy(r->last_counters, r->running_counters, sizeof(r->last_counters));
		memset(r->running_counters, 0, sizeof(r->running_counters));
		return 0;
	case 2:
		memcpy(r->reported_counters, r->last_counters, sizeof(r->reported_counters));
		return 0;
	default:
		return EINVAL;
	}
}

int
get_stp_traffic_stats(const stp_forw_state *r, uint8_t **cursor, uint32_t *length,
    uint32_t room)
{
	constexpr uint16_t TLV_LEN = 36;
	if (r == nullptr)
		return 0;
	if (room < 2 * TLV_LEN)
		return ENOSPC;
	const uint16_t types[2] = {200, 199};
	const uint64_t *values[2] = {r->reported_counters, r->last_counters};
	for (int i = 0; i < 2; i++) {
		uint8_t *p = *cursor;
		memcpy(p, &types[i], 2);
		memcpy(p + 2, &TLV_LEN, 2);
		memcpy(p + 4, values[i], 32);
		*cursor += TLV_LEN;
		*length += TLV_LEN;
	}
	return 0;
}

} // namespace kernel
