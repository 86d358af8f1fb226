// The tunnel module's operations behind the interface core's names.

#include "netpfe/if/if_pfe_tun.h"

#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

const if_pfe_tun_ops *if_pfe_tun;

bool
if_is_tunnel_ifl(const ifl *l)
{
	return l != nullptr && if_pfe_tun != nullptr && if_pfe_tun->is_tunnel != nullptr &&
	    if_pfe_tun->is_tunnel(l);
}

int
if_tunnel_encap_update(pfe_peer *peer, int op, void *record, void *object)
{
	if (if_pfe_tun == nullptr || if_pfe_tun->encap_update == nullptr)
		return 0;
	return if_pfe_tun->encap_update(peer, op, record, object);
}

uint32_t
if_tunnel_set_gsp_cookie(ifl *l, uint8_t *cookie)
{
	memset(cookie, 0, IF_TUNNEL_GSP_COOKIE_LEN);
	if (!if_is_tunnel_ifl(l) || if_pfe_tun->gsp_cookie == nullptr)
		return 0;
	uint32_t n = if_pfe_tun->gsp_cookie(l, cookie);
	return n > IF_TUNNEL_GSP_COOKIE_LEN ? IF_TUNNEL_GSP_COOKIE_LEN : n;
}

bool
if_pfe_tun_needs_rewrite(const ifl *l, uint16_t *tunnel_index)
{
	*tunnel_index = 0;
	return if_is_tunnel_ifl(l) && if_pfe_tun->needs_rewrite != nullptr &&
	    if_pfe_tun->needs_rewrite(l, tunnel_index);
}

int
if_pfe_tun_ifl_get_addr(ifl *l, uint8_t *addr, uint8_t *len)
{
	*len = 0;
	if (!if_is_tunnel_ifl(l) || if_pfe_tun->ifl_addr == nullptr)
		return ENOENT;
	int e = if_pfe_tun->ifl_addr(l, addr, len);
	if (e == 0 && *len > IF_TUNNEL_ADDR_MAX)
		*len = IF_TUNNEL_ADDR_MAX;
	return e;
}

} // namespace kernel
