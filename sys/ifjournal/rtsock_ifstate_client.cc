// Start-up of the queue, type registration, clients with their interests,
// the permission and filter test, and per-record acknowledgements.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "sys/kerneldump.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

constinit rts_ifstate_client *rts_ifstate_clients = nullptr;
constinit uint64_t rts_clients_reserved = 0;
constinit rts_ifstate_registry_entry *rts_ifstate_registry = nullptr;
constinit const rts_ifstate_client_methods **rts_ifstate_client_types = nullptr;
constinit int ifstate_num_types = 0;
constinit int ifstate_max_client_types = 0;
constinit uint64_t ifstate_all_clients_mask = 0;
constinit int rts_ifs_client_ack_enabled = 1;
constinit const rts_ifstate_sockops *rts_ifstate_sock = nullptr;
void (*rts_ifstate_ack_notify_hook)(rts_ifstate *) = nullptr;
constinit const rts_ifstate_peerops *rts_ifstate_peers = nullptr;

static constexpr uint64_t ALL_IDS = (1ull << RTS_IFS_MAX_CLIENTS) - 1;

void
rts_ifstate_init(int types, int client_types)
{
	kassert(types > 0 && types <= 64 && client_types > 0 && client_types <= 32);
	ifstate_num_types = types;
	ifstate_max_client_types = client_types;
	ifstate_all_clients_mask = (1ull << client_types) - 1;
	rts_ifstate_head = nullptr;
	rts_ifstate_tail = &rts_ifstate_head;
	rts_ifstate_clients = nullptr;
	rts_clients_reserved = 0;
	rts_ifstate_walk_inprogress = 0;
	rts_ifs_stats = {};
	rts_ifsds_stats = {};
	rts_ifstate_client_types = static_cast<const rts_ifstate_client_methods **>(malloc(
	    sizeof(*rts_ifstate_client_types) * client_types, M_IFSTATE, M_NOWAIT | M_ZERO));
	if (rts_ifstate_client_types == nullptr)
		panic("%s No memory!\n", __func__);
	rts_ifstate_trace_init();
	rts_ifs_env_init();
	rts_ifstate_defer_install();
}

void
rts_ifs_env_init()
{
	size_t n = ifstate_num_types;
	rts_ifs_stats.per_type_owned = static_cast<uint32_t *>(
	    malloc(n * sizeof(uint32_t), M_IFSTATE, M_NOWAIT | M_ZERO));
	rts_ifs_stats.per_type_orphan = static_cast<uint32_t *>(
	    malloc(n * sizeof(uint32_t), M_IFSTATE, M_NOWAIT | M_ZERO));
	rts_ifstate_registry = static_cast<rts_ifstate_registry_entry *>(
	    malloc(n * sizeof(rts_ifstate_registry_entry), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (rts_ifs_stats.per_type_owned == nullptr || rts_ifs_stats.per_type_orphan == nullptr ||
	    rts_ifstate_registry == nullptr)
		panic("%s No memory!\n", "rts_ifs_env_init");
	if (dump_listener_register(rts_ifstate_dump_listener) != 0)
		printf("%s: no room for the dump listener\n", "rts_ifs_env_init");
}

bool
rts_ifstate_ready(socket *so)
{
	if (rts_ifstate_sock == nullptr || rts_ifstate_sock->client_of == nullptr)
		return false;
	rts_ifstate_client *c = rts_ifstate_sock->client_of(so);
	return c != nullptr && c->cursor != nullptr;
}

void
rts_ifstate_fini()
{
	kassert(rts_ifstate_clients == nullptr);
	rts_ifstate_trace_flush();
	free(rts_ifstate_client_types, M_IFSTATE);
	free(rts_ifs_stats.per_type_owned, M_IFSTATE);
	free(rts_ifs_stats.per_type_orphan, M_IFSTATE);
	free(rts_ifstate_registry, M_IFSTATE);
	rts_ifstate_client_types = nullptr;
	rts_ifstate_registry = nullptr;
	rts_ifs_stats = {};
	ifstate_num_types = 0;
}

int
rts_ifstate_register(int type, const rts_ifstate_methods *methods, int nflags)
{
	if (type < 0 || type >= ifstate_num_types || methods == nullptr || nflags < 0 ||
	    nflags > 32)
		return EINVAL;
	if (rts_ifstate_registry[type].methods != nullptr)
		return EBUSY;
	rts_ifstate_registry[type].methods = methods;
	rts_ifstate_registry[type].nflags = static_cast<uint8_t>(nflags);
	rts_ifstate_registry[type].interested = 0;
	return 0;
}

void
rts_ifstate_client_type_register(int type, const rts_ifstate_client_methods *methods)
{
	if (type < 0 || type >= ifstate_max_client_types ||
	    rts_ifstate_client_types[type] != nullptr)
		panic("%s : Invalid client type %d\n", __func__, type);
	rts_ifstate_client_types[type] = methods;
}

static uint64_t
valid_types(uint64_t interests)
{
	return ifstate_num_types >= 64 ? interests : interests & ((1ull << ifstate_num_types) - 1);
}

static void
registry_set(uint64_t interests, uint64_t bit, bool on)
{
	interests = valid_types(interests);
	for (int t = 0; t < ifstate_num_types; t++)
		if ((interests >> t) & 1) {
			if (on)
				rts_ifstate_registry[t].interested |= bit;
			else
				rts_ifstate_registry[t].interested &= ~bit;
		}
}

int
rts_ifstate_client_open(rts_ifstate_client **owner, uint32_t type, uint64_t interests,
    int del, int resync, int acknowledging, const char *name)
{
	if (type >= static_cast<uint32_t>(ifstate_max_client_types))
		panic("%s: Invalid client type %d\n", __func__, type);
	const rts_ifstate_client_methods *cm = rts_ifstate_client_types[type];
	if (cm == nullptr)
		panic("%s: Client type has not been registered yet!\n", __func__);
	uint64_t free_ids = ~rts_clients_reserved & ALL_IDS;
	if (free_ids == 0)
		return EAGAIN;
	uint32_t id = __builtin_ctzll(free_ids);
	rts_clients_reserved |= 1ull << id;
	auto *c = static_cast<rts_ifstate_client *>(
	    malloc(sizeof(rts_ifstate_client), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (c == nullptr) {
		rts_clients_reserved &= ~(1ull << id);
		return ENOMEM;
	}
	c->owner = owner;
	c->id = id;
	c->del = del ? 1 : 0;
	c->resync = resync ? 1 : 0;
	c->rts_ifcl_type = type;
	c->interest = valid_types(interests);
	if (name != nullptr)
		strncpy(c->name, name, sizeof(c->name));
	if (acknowledging && rts_ifs_client_ack_enabled)
		c->flags |= IFCL_FLAG_ACK;
	registry_set(c->interest, rts_ifs_bit(c), true);
	c->next = rts_ifstate_clients;
	c->prev = &rts_ifstate_clients;
	if (rts_ifstate_clients != nullptr)
		rts_ifstate_clients->prev = &c->next;
	rts_ifstate_clients = c;
	*owner = c;
	if (cm->open != nullptr)
		cm->open(owner, &c->interest);
	if (resync)
		rts_ifstate_retrospective(rts_ifstate_head, nullptr, c, 0);
	if (rts_ifs_dump_in_progress) {
		rts_ifsds_stats.opened++;
		kern_log(LOG_DEBUG, "IFS_OPEN:Opened client=%p,num=%d\n", c, c->id);
	}
	return 0;
}

void
rts_ifstate_client_close(rts_ifstate_client *client)
{
	if (rts_ifs_dump_in_progress) {
		rts_ifsds_stats.closed++;
		kern_log(LOG_DEBUG, "IFS_CLOSE:Closing client=%p,num=%d\n", client, client->id);
	}
	uint64_t bit = rts_ifs_bit(client);
	registry_set(client->interest, bit, false);
	if ((client->interest >> IFS_TYPE_COMMIT_PROPOSAL) & 1)
		rts_clear_all_commit_proposal_ops(client);
	const rts_ifstate_client_methods *cm = rts_ifstate_client_types[client->rts_ifcl_type];
	if (cm != nullptr && cm->close != nullptr)
		cm->close(client->owner);
	while (client->cursor != nullptr) {
		rts_ifstate_clear_client_ops(client->cursor, client);
		rts_ifstate_nudge_client(client, 1);
	}
	kassert(!client->rts_ifcl_walk_curr && !client->rts_ifcl_walk_next);
	// The id is given to the next client: nothing of this one may stay on
	// any record, wherever the record stands relative to the cursor.
	bool clear_filter = client->flags & IFCL_FLAG_CLEAR_FILTER;
	rts_ifstate_foreach(rts_ifstate_head, [&](rts_ifstate *r) {
		rts_ifstate_clear_client_ops(r, client);
		if (clear_filter)
			r->rts_ifs_filter_passed &= ~bit;
		if (uint64_t *m = rts_ifstate_ack_mask(r); m != nullptr && (*m & bit)) {
			*m &= ~bit;
			if (*m == 0)
				rts_ifstate_unref(r);
		}
	});
	*client->prev = client->next;
	if (client->next != nullptr)
		client->next->prev = client->prev;
	rts_clients_reserved &= ~bit;
	if (client->owner != nullptr)
		*client->owner = nullptr;
	free(client, M_IFSTATE);
}

void
rts_ifstate_set_interesting(rts_ifstate_client *client, uint64_t interests)
{
	interests = valid_types(interests);
	client->interest |= interests;
	registry_set(interests, rts_ifs_bit(client), true);
}

void
rts_ifstate_del_interesting(rts_ifstate_client *client, uint64_t interests)
{
	kassert(client->rts_ifcl_type == IFSTATE_CLIENT_USER_DAEMON);
	uint64_t gone = valid_types(interests) & client->interest;
	registry_set(gone, rts_ifs_bit(client), false);
	rts_ifstate_foreach(client->cursor, [&](rts_ifstate *r) {
		if ((gone >> r->ifs_ident.type) & 1)
			rts_ifstate_dispose(r, client);
	});
	client->interest &= ~gone;
}

void
rts_ifstate_client_suppress_del(rts_ifstate_client *client, int value)
{
	client->del = value ? 1 : 0;
}

void
rts_ifstate_client_update_flags(rts_ifstate_client *client, uint8_t enable, uint8_t disable)
{
	enable &= IFCL_FLAG_MASK;
	if (!rts_ifs_client_ack_enabled)
		enable &= ~(IFCL_FLAG_ACK | IFCL_FLAG_UNSEEN_DEL);
	client->flags = (client->flags | enable) & ~(disable & IFCL_FLAG_MASK);
}

uint64_t
rts_ifstate_interest_mask(int interest_type, uint64_t client_types)
{
	uint64_t m = 0;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
		if (((client_types >> c->rts_ifcl_type) & 1) &&
		    ((c->interest >> interest_type) & 1))
			m |= rts_ifs_bit(c);
	return m;
}

// The socket's filter programs on the record's filter object.
static int
rts_ifs_filter(rts_ifstate_client *client, rts_ifstate *record, void *cb)
{
	const rts_ifstate_methods *m = rts_ifstate_type_methods(record->ifs_ident.type);
	int index = RTS_IFS_NO_FILTER;
	void *object = m != nullptr && m->filter_object != nullptr ?
	    m->filter_object(record, &index) : nullptr;
	if (!rts_ifstate_sock->has_program(cb, index))
		return 1;
	if (object == nullptr)
		return 0;
	int r = rts_ifstate_sock->run(cb, index, object);
	if (r > 0)
		record->rts_ifs_filter_passed |= rts_ifs_bit(client);
	else if (r < 0)
		kern_log(LOG_ERR, "%s Malformed filter. ifstate type %d. Client id %d\n", __func__,
		    record->ifs_ident.type, client->id);
	return r;
}

int
rts_ifstate_op_ok(rts_ifstate_client *client, rts_ifstate *record, int operation)
{
	if (client->rts_ifcl_type != IFSTATE_CLIENT_USER_DAEMON || rts_ifstate_sock == nullptr)
		return 1;
	void *cb = rts_ifstate_sock->rtcb(client);
	if (cb == nullptr)
		return 1;
	if (!rts_ifstate_sock->may_read(cb, record))
		return 0;
	if ((record->rts_ifs_filter_passed & rts_ifs_bit(client)) ||
	    !rts_ifstate_sock->has_filters(cb))
		return 1;
	if (operation == IFS_OP_DEL)
		return 0;	// never passed the filters: its delete means nothing here
	return rts_ifs_filter(client, record, cb);
}

void
rts_ifstate_set_ack_expected(rts_ifstate *record, rts_ifstate_client *client, int log_missing)
{
	uint64_t *m = rts_ifstate_ack_mask(record);
	if (m == nullptr) {
		if (log_missing)
			kern_log(LOG_WARNING, "ifstate %p type %d does not have client mask handle\n",
			    record, record->ifs_ident.type);
		return;
	}
	if (*m == 0)
		rts_ifstate_ref(record);	// kept until every client acknowledged
	*m |= rts_ifs_bit(client);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_DEBUG, "%s: Set ifs %p, type %d, cl_mask 0x%llx, refc 0x%x, client %d\n",
		    __func__, record, record->ifs_ident.type, (unsigned long long)*m,
		    record->rts_ifs_refcnt, client->id);
}

static bool serving_update;

void
rts_ifstate_mark_serving_update(bool updating)
{
	serving_update = updating;
}

bool
rts_thread_serving_update()
{
	return serving_update;
}

static bool
backup_exists()
{
	return rts_ifstate_peers != nullptr && rts_ifstate_peers->backup_exists();
}

static bool
backup_client(uint32_t client_id)
{
	return rts_ifstate_peers != nullptr && rts_ifstate_peers->is_backup_client(client_id);
}

bool
only_slave_ack_is_pending(uint64_t mask)
{
	mask &= RTS_IFS_CLIENT_BITS;
	if (mask == 0)
		return false;
	for (uint32_t id = 0; id < RTS_IFS_MAX_CLIENTS; id++)
		if (((mask >> id) & 1) && !backup_client(id))
			return false;
	return true;
}

void
rts_ifstate_clear_client_ack_mask(rts_ifstate *record, rts_ifstate_client *client)
{
	uint64_t *m = rts_ifstate_ack_mask(record);
	uint64_t bit = rts_ifs_bit(client);
	if (m == nullptr || !rts_ifstate_interested(client, record) || !(*m & bit))
		return;
	*m &= ~bit;
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_DEBUG, "%s: Cl ifs %p, type %d, cl_m 0x%llx, refc %d\n", __func__,
		    record, record->ifs_ident.type, (unsigned long long)*m, record->rts_ifs_refcnt);
	if (*m != 0) {
		// The daemon does not wait for the backup engine's acknowledgement.
		if (backup_exists() && record->ifs_ident.ack_offset != 0 &&
		    only_slave_ack_is_pending(*m))
			rts_ifstate_ack_notify(record);
		return;
	}
	if (record->rts_ifs_refcnt == 1)
		rts_ifstate_ack_notify(record);
	rts_ifstate_unref(record);
}

void
rts_ifstate_try_release_resources(rts_ifstate *record, rts_ifstate_client *client)
{
	rts_ifstate_clear_client_ack_mask(record, client);
}

void
rts_ifstate_clear_client_ack(rts_ifstate_client *client, rts_ifstate *start)
{
	rts_ifstate_foreach(start != nullptr ? start : rts_ifstate_head,
	    [&](rts_ifstate *r) { rts_ifstate_clear_client_ack_mask(r, client); });
}

} // namespace kernel
