// The kernel session database.

#include "net/if_ksdb.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_KSDB_CLIENT, "ksdb_client", "client sessions");
MALLOC_DEFINE(M_KSDB_SERVICE, "ksdb_service", "service sessions");

itable64 *ksdb_client_session_table;
itable64 *ksdb_service_session_table;
itable32 *ksdb_ifl2sid_table;
int ksdb_is_populated;

void
ksdb_init()
{
	if (ksdb_client_session_table != nullptr)
		return;
	ksdb_client_session_table = itable64_create(0, 0, 0, 0);
	if (ksdb_client_session_table == nullptr)
		panic("Unable to create tree for storing client sessions\n");
	ksdb_service_session_table = itable64_create(0, 0, 0, 0);
	if (ksdb_service_session_table == nullptr)
		panic("Unable to create tree for storing service sessions\n");
	ksdb_ifl2sid_table = itable32_create(0, 0);
	if (ksdb_ifl2sid_table == nullptr)
		panic("Unable to create table for ifl to session id mapping\n");
}

int
ksdb_client_session_add(uint32_t lo, uint32_t hi, uint32_t iflidx, ksdb_client **out)
{
	if (itable32_lookup(ksdb_ifl2sid_table, iflidx) != nullptr)
		return EEXIST;
	auto *c = static_cast<ksdb_client *>(malloc(sizeof(ksdb_client), M_KSDB_CLIENT,
	    M_NOWAIT | M_ZERO));
	if (c == nullptr)
		return ENOMEM;
	c->kc_id_low = lo;
	c->kc_id_high = hi;
	c->kc_iflidx = iflidx;
	int error = itable64_insert(ksdb_client_session_table, c, {lo, hi});
	if (error != 0) {
		free(c, M_KSDB_CLIENT);
		return error;
	}
	error = itable32_insert(ksdb_ifl2sid_table, c, iflidx);
	if (error != 0) {
		itable64_remove(ksdb_client_session_table, {lo, hi});
		free(c, M_KSDB_CLIENT);
		return error;
	}
	ksdb_is_populated = 1;
	if (out)
		*out = c;
	return 0;
}

ksdb_client *
ksdb_client_session_get(uint32_t lo, uint32_t hi)
{
	return static_cast<ksdb_client *>(itable64_lookup(ksdb_client_session_table, {lo, hi}));
}

ksdb_client *
ksdb_client_session_get_by_ifl_idx(uint32_t iflidx)
{
	return static_cast<ksdb_client *>(itable32_lookup(ksdb_ifl2sid_table, iflidx));
}

int
ksdb_service_session_add(uint32_t lo, uint32_t hi, uint32_t iflidx, ksdb_service **out)
{
	ksdb_client *c = ksdb_is_populated ? ksdb_client_session_get_by_ifl_idx(iflidx) : nullptr;
	if (c == nullptr)
		return EINVAL;
	if (ksdb_service *s = ksdb_service_session_get(lo, hi)) {
		if (out)
			*out = s;
		return 0;
	}
	auto *s = static_cast<ksdb_service *>(malloc(sizeof(ksdb_service), M_KSDB_SERVICE,
	    M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	s->ks_id_low = lo;
	s->ks_id_high = hi;
	int error = itable64_insert(ksdb_service_session_table, s, {lo, hi});
	if (error != 0) {
		free(s, M_KSDB_SERVICE);
		return error;
	}
	s->ks_client = c;
	s->ks_next = c->kc_services;
	c->kc_services = s;
	if (out)
		*out = s;
	return 0;
}

ksdb_service *
ksdb_service_session_get(uint32_t lo, uint32_t hi)
{
	return static_cast<ksdb_service *>(itable64_lookup(ksdb_service_session_table, {lo, hi}));
}

int
ksdb_service_delete_node(ksdb_service *s)
{
	ksdb_service **p = &s->ks_client->kc_services;
	while (*p != nullptr && *p != s)
		p = &(*p)->ks_next;
	if (*p == nullptr)
		return ENOENT;
	*p = s->ks_next;
	itable64_remove(ksdb_service_session_table, {s->ks_id_low, s->ks_id_high});
	free(s, M_KSDB_SERVICE);
	return 0;
}

int
ksdb_service_delete(uint32_t lo, uint32_t hi)
{
	ksdb_service *s = ksdb_service_session_get(lo, hi);
	return s ? ksdb_service_delete_node(s) : ENOENT;
}

int
ksdb_client_session_delete_node(ksdb_client *c)
{
	while (ksdb_service *s = c->kc_services) {
		c->kc_services = s->ks_next;
		itable64_remove(ksdb_service_session_table, {s->ks_id_low, s->ks_id_high});
		free(s, M_KSDB_SERVICE);
	}
	itable64_remove(ksdb_client_session_table, {c->kc_id_low, c->kc_id_high});
	itable32_remove(ksdb_ifl2sid_table, c->kc_iflidx);
	free(c, M_KSDB_CLIENT);
	return 0;
}

int
ksdb_client_session_delete(uint32_t lo, uint32_t hi)
{
	ksdb_client *c = ksdb_client_session_get(lo, hi);
	return c ? ksdb_client_session_delete_node(c) : ENOENT;
}

int
ksdb_client_session_delete_by_ifl_idx(uint32_t iflidx)
{
	ksdb_client *c = ksdb_client_session_get_by_ifl_idx(iflidx);
	return c ? ksdb_client_session_delete_node(c) : ENOENT;
}

} // namespace kernel
