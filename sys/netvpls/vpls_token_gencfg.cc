// General-range tokens the daemons hold through generic-configuration
// blobs of major type 13: {u32 token, u32 type}. The kernel chooses the
// token (a replica takes its master's), writes it into the stored blob,
// and frees it with the blob.

#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

#include "idl/gencfg_idl.h"
#include "netrtsock/rtsock_gencfg.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

struct vpls_token_blob {
	uint32_t token;
	uint32_t type;
};
static_assert(sizeof(vpls_token_blob) == 8);

// The blob's words, or false when it is too short to hold them.
bool
read_blob(const uint8_t *blob, uint32_t len, vpls_token_blob *out)
{
	if (blob == nullptr || len < sizeof *out)
		return false;
	memcpy(out, blob, sizeof *out);
	return true;
}

// Whether token was handed out for this blob: a request can only name,
// and so free, its own.
bool
owns(const gencfg_t *g, uint32_t token)
{
	return token != 0 && itable32_lookup(vpls_tokens, token) == g;
}

const rts_gencfg_procs vpls_token_gencfg_procs = {
	.get = gencfg_get,
	.getnext = gencfg_getnext,
	.add = vpls_token_gencfg_add,
	.change = vpls_token_gencfg_change,
	.del = vpls_token_gencfg_delete,
	.format = nullptr,
};

} // namespace

int
vpls_token_gencfg_add(gencfg_t *g, const gencfg_msg *msg)
{
	vpls_token_blob b;
	if (!read_blob(g->gencfg_blob, g->gencfg_blob_len, &b)) {
		kern_log(LOG_ERR, "VPLS token Gencfg: RTM_ADD without blob pointer: sender(%d) \n",
		    int(msg->hdr.rtm_origin));
		return EINVAL;
	}
	if (!vpls_replica()) {
		b.token = 0;	// a fresh one is taken
	} else if (b.token == 0) {
		kern_log(LOG_ERR, "VPLS token Gencfg: RTM_ADD on replicated,  without token, "
		    "sender(%d) type=%d\n", int(msg->hdr.rtm_origin), int(b.type));
		return EINVAL;
	}
	uint32_t token = 0;
	if (int error = vpls_token_alloc(&token, g, b.token, VPLS_TOKEN_GENERAL))
		return error;
	memcpy(g->gencfg_blob, &token, sizeof token);
	if (int error = gencfg_add(g, msg)) {
		vpls_token_free(token);
		return error;
	}
	return 0;
}

int
vpls_token_gencfg_change(gencfg_t *g, const gencfg_msg *msg)
{
	// The stored blob now holds the request's bytes: its token must be the
	// one this blob was given.
	vpls_token_blob b;
	if (!read_blob(g->gencfg_blob, g->gencfg_blob_len, &b) || !owns(g, b.token))
		return EPERM;
	return gencfg_change(g, msg);
}

int
vpls_token_gencfg_delete(gencfg_t *g)
{
	vpls_token_blob b;
	if (g->gencfg_blob == nullptr) {
		kern_log(LOG_ERR, "VPLS token Gencfg: RTM_DELETE without blob pointer: keylen(%d) ",
		    int(g->gencfg_key_len));
		return EINVAL;
	}
	// A delete that brought no bytes keeps the stored ones (checked at add
	// and change to hold both words); bytes naming another token are
	// refused, so the blob's own token is always the one freed.
	const uint32_t len = g->gencfg_blob_len != 0 ? g->gencfg_blob_len : uint32_t(sizeof b);
	if (!read_blob(g->gencfg_blob, len, &b) || !owns(g, b.token))
		return EPERM;
	int error = gencfg_delete(g);
	vpls_token_free(b.token);
	return error;
}

void
vpls_token_gencfg_init()
{
	if (rts_gencfg_set_majortype_handler(VPLS_TOKEN_GENCFG_MAJOR, &vpls_token_gencfg_procs))
		panic("vpls_token_gencfg_init: major type %u refused", VPLS_TOKEN_GENCFG_MAJOR);
}

} // namespace kernel
