/*
 * Declares the records and calls that tie a client session, its interface index and its services
 * together. A client heads a chain of services through kc_services and ks_next, and each service
 * has ks_client for the way back. Clients can be fetched or deleted by identifier halves or by
 * interface index; a service is added under an interface index. The add calls return a status that
 * must be used and hand the record over through out.
 */
#pragma once
// The kernel session database: subscriber logical interfaces by their
// 64-bit client session identifier, with the service sessions below them.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct itable64;
struct itable32;
struct ksdb_service;

MALLOC_DECLARE(M_KSDB_CLIENT);
MALLOC_DECLARE(M_KSDB_SERVICE);

struct ksdb_client {
	uint32_t kc_id_low;
	uint32_t kc_id_high;
	uint32_t kc_iflidx;
	ksdb_service *kc_services;
};
// Four 4-byte fields give 16 only where pointers take 4 bytes; a 64-bit build stops here.
static_assert(sizeof(ksdb_client) == 16);

struct ksdb_service {
	uint32_t ks_id_low;
	uint32_t ks_id_high;
	ksdb_client *ks_client;
	ksdb_service *ks_next;
	uint8_t ks_spare[24];
};
static_assert(sizeof(ksdb_service) == 40);

extern itable64 *ksdb_client_session_table;
extern itable64 *ksdb_service_session_table;
extern itable32 *ksdb_ifl2sid_table;
extern int ksdb_is_populated;

void ksdb_init();
[[nodiscard]] int ksdb_client_session_add(uint32_t lo, uint32_t hi, uint32_t iflidx,
    ksdb_client **out);
ksdb_client *ksdb_client_session_get(uint32_t lo, uint32_t hi);
ksdb_client *ksdb_client_session_get_by_ifl_idx(uint32_t iflidx);
[[nodiscard]] int ksdb_service_session_add(uint32_t lo, uint32_t hi, uint32_t iflidx,
    ksdb_service **out);
ksdb_service *ksdb_service_session_get(uint32_t lo, uint32_t hi);
int ksdb_service_delete(uint32_t lo, uint32_t hi);
int ksdb_service_delete_node(ksdb_service *s);
int ksdb_client_session_delete(uint32_t lo, uint32_t hi);
int ksdb_client_session_delete_by_ifl_idx(uint32_t iflidx);
int ksdb_client_session_delete_node(ksdb_client *c);

} // namespace kernel
