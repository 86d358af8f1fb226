// The tokens of a VPLS instance on the switching platforms: four tokens
// from the general range and the two 24-bit flood cookies the engines
// match. The platform layer calls this when an instance's aux is made.

#include "netvpls/vpls_brevik.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// The flood-kind key of a token: (token << 7) | 0x40, 24 bits.
uint32_t
flood_cookie(uint32_t token)
{
	return ((token << 7) | 0x40) & 0xffffff;
}

} // namespace

int
vpls_brevik_token_alloc(void *instance, ifl *l)
{
	vrtb *t = static_cast<vrtb *>(instance);
	if (t == nullptr)
		return EINVAL;
	// A table made without a unit names its tokens by itself.
	void *object = l != nullptr ? static_cast<void *>(l) : instance;
	uint32_t a = 0, b = 0, c = 0, d = 0;
	if (int error = vpls_token_alloc(&a, object, 0, VPLS_TOKEN_GENERAL))
		return error;
	if (int error = vpls_token_alloc(&b, object, 0, VPLS_TOKEN_GENERAL)) {
		vpls_token_free(a);
		return error;
	}
	if (int error = vpls_token_alloc(&c, object, 0, VPLS_TOKEN_GENERAL)) {
		vpls_token_free(a);
		vpls_token_free(b);
		return error;
	}
	if (vrtb_flag_word(&t->vrtb_rtb) & VRTB_TF_RE_FLOOD) {
		if (int error = vpls_token_alloc(&d, object, 0, VPLS_TOKEN_GENERAL)) {
			vpls_token_free(a);
			vpls_token_free(b);
			vpls_token_free(c);
			return error;
		}
	} else {
		d = b;	// the routing engine floods with the whole instance
	}
	t->vrtb_token_ce_flood = a;
	t->vrtb_token_flood_all = b;
	t->vrtb_token_lc_flood = c;
	t->vrtb_token_re_flood = d;
	t->vrtb_flood_key.key[0] = flood_cookie(b);
	t->vrtb_flood_key.len[0] = 24;
	t->vrtb_flood_key.key[1] = flood_cookie(a);
	t->vrtb_flood_key.len[1] = 24;
	t->vrtb_flags |= VRTB_TOKENS;
	return 0;
}

int
vpls_brevik_bmcast_cookie(void *instance, ifl *l, int cookie_id, uint8_t *dst, uint32_t *len_out)
{
	const vrtb *t = static_cast<const vrtb *>(instance);
	if (t == nullptr)
		return EINVAL;
	const uint32_t token = cookie_id == 1 ? t->vrtb_token_re_flood :
	    cookie_id == 2 ? t->vrtb_token_ce_flood : 0;
	// Without a unit the instance's own unit on the local device names it.
	const ifl *unit = l != nullptr ? l : ifl_find(&ifd_local, t->vrtb_rtb.rtb_index);
	return vpls_get_brevik_bmcast_cookie(unit != nullptr ? unit->ifl_index : 0, cookie_id, token,
	    dst, len_out);
}

} // namespace kernel
