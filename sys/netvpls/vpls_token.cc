// The token index space, and the references that VPLS routes hold on
// tokens and on logical-interface indexes.

#include "netvpls/vpls_token.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

itable32 *vpls_tokens;
itable32 *vpls_token_refs;
int vpls_user_learning_on;

namespace {

itable32 *
token_table()
{
	itable32 *t = itable32_create(VPLS_TOKEN_RSVD, VPLS_TOKEN_PRIV);
	if (t == nullptr)
		return nullptr;
	itable32_set_maxindex(t, VPLS_TOKEN_MAX);
	itable32_set_packed(t, 1);
	return t;
}

uint32_t
key_word(const uint8_t *key)
{
	return uint32_t(key[0]) << 24 | uint32_t(key[1]) << 16 | uint32_t(key[2]) << 8 |
	    key[3];
}

// One reference more (add) or fewer on a logical-interface index.
void
ifl_index_ref(uint32_t index, bool add)
{
	if (index == 0 || index == 0xffffffff || iftable_refs == nullptr)
		return;
	if (add)
		(void)itable32_reference_dep(iftable_refs, index);
	else
		(void)itable32_dereference_dep(iftable_refs, index);
}

// The token of a token or flood route (a unicast-kind token route counts
// nothing); only one of the two routes is given.
void
vpls_rt_prefix_tok_ref(const rt *added, const rt *removed)
{
	if (added != nullptr && removed != nullptr)
		return;
	const rt *r = added != nullptr ? added : removed;
	if (r->rt_plen == VPLS_TOKEN_PLEN && !(r->rt_key[2] & 0x40))
		return;
	uint32_t token = vpls_token_from_key(r->rt_key);
	if (token == 0)
		return;
	if (added != nullptr)
		(void)vpls_token_ref(token);
	else
		(void)vpls_token_unref(token);
}

bool
in_general_range(uint32_t token)
{
	return token >= VPLS_TOKEN_GENERAL_MIN && token <= VPLS_TOKEN_GENERAL_LAST;
}

} // namespace

void
vpls_token_init()
{
	vpls_tokens = token_table();
	if (vpls_tokens == nullptr)
		panic("Could not create tokens");
	vpls_token_refs = token_table();
	if (vpls_token_refs == nullptr)
		panic("Could not create tokens");
	vpls_token_gencfg_init();
}

void
vpls_token_key(uint8_t key[3], uint32_t token, uint8_t kind)
{
	uint32_t v = (token << 7 | uint32_t(kind & 1) << 6) & 0xffffff;
	key[0] = uint8_t(v >> 16);
	key[1] = uint8_t(v >> 8);
	key[2] = uint8_t(v);
}

uint32_t
vpls_token_from_key(const uint8_t *key)
{
	return (uint32_t(key[0]) << 16 | uint32_t(key[1]) << 8 | key[2]) >> 7;
}

int
vpls_token_alloc(uint32_t *token, void *object, uint32_t given, uint32_t flags)
{
	if (given != 0) {
		*token = given;
		return itable32_insert(vpls_tokens, object, given);
	}
	return itable32_alloc_with_dep(vpls_tokens, vpls_token_refs, object, token,
	    (flags & VPLS_TOKEN_GENERAL) ? ITABLE_RANGE_GENERAL : ITABLE_RANGE_PRIVATE);
}

int
vpls_token_insert(uint32_t *token, void *object)
{
	return itable32_insert(vpls_tokens, object, *token);
}

void
vpls_token_invalidate(uint32_t token)
{
	if (token != 0)
		(void)itable32_invalidate(vpls_tokens, token);
}

void
vpls_token_free(uint32_t token)
{
	if (token != 0)
		itable32_remove(vpls_tokens, token);
}

int
vpls_token_ref(uint32_t token)
{
	return itable32_reference_dep(vpls_token_refs, token);
}

int
vpls_token_unref(uint32_t token)
{
	return itable32_dereference_dep(vpls_token_refs, token);
}

uint32_t
vpls_get_ucast_token(const iff *f)
{
	if (f == nullptr || !(f->iff_flags & VPLS_IFF_TOKEN) || f->iff_ifl == nullptr)
		return 0;
	const vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index);
	return aux != nullptr ? aux->viff_token : 0;
}

void
vpls_do_rt_based_refs(const rt *new_route, const rt *old_route)
{
	if (new_route == nullptr && old_route == nullptr)
		return;
	bool token_flag = (new_route != nullptr && (new_route->rt_flags & VPLS_RTF_TOKEN)) ||
	    (old_route != nullptr && (old_route->rt_flags & VPLS_RTF_TOKEN));
	if (token_flag) {
		uint32_t token = vpls_token_from_key((new_route ? new_route : old_route)->rt_key);
		if (in_general_range(token)) {
			vpls_rt_prefix_tok_ref(new_route, old_route);
			return;
		}
	}
	const rt *either = new_route != nullptr ? new_route : old_route;
	if ((new_route && new_route->rt_plen == 32) || (old_route && old_route->rt_plen == 32)) {
		if (new_route != nullptr && old_route != nullptr)
			return;
		ifl_index_ref(key_word(either->rt_key), new_route != nullptr);
		return;
	}
	if (!vpls_user_learning_on)
		return;
	if (new_route != nullptr && old_route != nullptr) {
		if (new_route->rt_ifindex == old_route->rt_ifindex)
			return;
		// The address moved: the new interface gains, the old one loses.
		if (new_route->rt_plen == 64)
			ifl_index_ref(new_route->rt_ifindex, true);
		if (old_route->rt_plen == 64)
			ifl_index_ref(old_route->rt_ifindex, false);
		return;
	}
	if (either->rt_plen == 64)
		ifl_index_ref(either->rt_ifindex, new_route != nullptr);
}

void
vpls_msg_token_add(void *ipc, const iff *f)
{
	const uint32_t token = vpls_get_ucast_token(f);
	memcpy(static_cast<uint8_t *>(ipc) + VPLS_IPC_TOKEN_OFFSET, &token, sizeof token);
}

} // namespace kernel
