#pragma once
// VPLS tokens: small integers by which the engines name a family, a
// line-card flooding instance or a flood set of a table. Two index tables
// share one space: the objects, and the references routes hold, so a
// token still referenced is never handed out again.

#include "sys/types.h"

namespace kernel {

struct iff;
struct itable32;
struct rt;

constexpr uint32_t VPLS_TOKEN_RSVD = 49;	// 1..48: line-card instances
constexpr uint32_t VPLS_TOKEN_PRIV = 0xffff;
constexpr uint32_t VPLS_TOKEN_MAX = 0x1ffff;
constexpr uint32_t VPLS_TOKEN_GENERAL_MIN = VPLS_TOKEN_RSVD + VPLS_TOKEN_PRIV;	// 65584
constexpr uint32_t VPLS_TOKEN_GENERAL_LAST = 131070;
constexpr uint16_t VPLS_TOKEN_PLEN = 18;
constexpr uint32_t VPLS_TOKEN_GENERAL = 0x2;	// vpls_token_alloc flag

enum : uint8_t { VPLS_TOKEN_KIND_UCAST = 0, VPLS_TOKEN_KIND_FLOOD = 1 };
constexpr uint16_t VPLS_RTF_TOKEN = 0x2000;	// route flag of token and flood routes

extern itable32 *vpls_tokens;
extern itable32 *vpls_token_refs;

void vpls_token_init();

// The daemons' general-range tokens, as generic-configuration blobs.
struct gencfg_t;
struct gencfg_msg;
constexpr uint16_t VPLS_TOKEN_GENCFG_MAJOR = 13;
void vpls_token_gencfg_init();
[[nodiscard]] int vpls_token_gencfg_add(gencfg_t *g, const gencfg_msg *msg);
[[nodiscard]] int vpls_token_gencfg_change(gencfg_t *g, const gencfg_msg *msg);
[[nodiscard]] int vpls_token_gencfg_delete(gencfg_t *g);

// The 3-byte key of a token route, and the token read back from one.
void vpls_token_key(uint8_t key[3], uint32_t token, uint8_t kind);
uint32_t vpls_token_from_key(const uint8_t *key);

[[nodiscard]] int vpls_token_alloc(uint32_t *token, void *object, uint32_t given,
    uint32_t flags);
[[nodiscard]] int vpls_token_insert(uint32_t *token, void *object);
void vpls_token_invalidate(uint32_t token);
void vpls_token_free(uint32_t token);
[[nodiscard]] int vpls_token_ref(uint32_t token);
[[nodiscard]] int vpls_token_unref(uint32_t token);

uint32_t vpls_get_ucast_token(const iff *f);
// The family's unicast token into the token word (the 19th 32-bit word)
// of its family-add engine message; the caller's message holds that word.
constexpr size_t VPLS_IPC_TOKEN_OFFSET = 18 * 4;
void vpls_msg_token_add(void *ipc, const iff *f);

// The token and interface references a VPLS route add (new only), change
// (both) or delete (old only) takes or drops.
void vpls_do_rt_based_refs(const rt *new_route, const rt *old_route);
extern int vpls_user_learning_on;

} // namespace kernel

namespace kernel {

struct rnh;
struct vrtb;

// The family's token unicast route (kind 0, route type 7) over the next
// hop; quietly nothing outside token mode or without a token.
[[nodiscard]] int vpls_token_ucast_rt_add(iff *f, rnh *nh, uint16_t flags);
// op 1 or 2 adds the token unicast route, 3 deletes the family's token
// routes.
[[nodiscard]] int vpls_if_aux_token_ucast_rt_op(iff *f, int op);
// op 3 deletes both token routes, op 2 moves the unicast one to nh.
void vpls_fix_token_rts_on_iff(vrtb *t, iff *f, rnh *nh, int op, uint16_t flags);

constexpr uint8_t VPLS_RT_TOKEN = 7;
constexpr uint16_t VPLS_RTF_TOKEN_ROUTE = 0x2020;

} // namespace kernel
