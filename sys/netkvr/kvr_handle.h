#pragma once
// The handle table: handle -> replicated-socket record, with stale-handle
// detection after reuse and a delayed-free state that lets late messages
// for a socket just gone be dropped quietly.

#include "netkvr/kvr_sock.h"
#include "sys/itable.h"

namespace kernel {

// A released handle waiting out the delay interval (M_KVR).
struct kvr_handle_dfree {
	kvr_handle_entry entry;		// state KVR_ENTRY_DFREE
	kvr_handle_dfree *next;
	int32_t released;		// seconds since boot
};
static_assert(sizeof(kvr_handle_dfree) == 20);

struct kvr_handle_info {
	itable16 *table;		// null while replication is down
	uint8_t teardown_pending;
	uint32_t generation;
	kvr_handle_dfree *dfree_head, *dfree_tail;
	int32_t last_tick;
	int32_t last_check;
	int32_t check_intvl;		// net.kvr.iha.dfree_check_intvl, 1..60
	int32_t delay_intvl;		// net.kvr.iha.dfree_delay_intvl, 5..120
};
extern kvr_handle_info kvr_handles;
extern int kvr_handle_dfree_disable;	// net.kvr.iha.dfree_disable

[[nodiscard]] int kvr_sys_handle_init();
int kvr_sys_handle_uninit();
// 0, or 45 without a table (or one going away), 12 when full.
[[nodiscard]] int kvr_sys_handle_alloc(kvsock *k, kvr_handle *out);
// 0 and the live record; 22 unknown handle, 45 no table, 2 empty slot,
// 9 stale, 82 delayed free (drop the message quietly).
[[nodiscard]] int kvr_sys_handle_lookup(const kvr_handle *h, kvsock **out);
[[nodiscard]] int kvr_sys_handle_free(const kvr_handle *h);
void kvr_sys_handle_remove(const kvr_handle *h);
void kvr_sys_handle_periodic();

// The sysctl setters, for the handlers and the tests: 0 or 22.
[[nodiscard]] int kvr_handle_set_check_intvl(int v);
[[nodiscard]] int kvr_handle_set_delay_intvl(int v);
void kvr_handle_set_dfree_disable(int v);

} // namespace kernel
