// The tunnel units as the engines learn them: each unit's encapsulation
// channel (its encapsulation index and the unit its far end leaves
// through) added, moved and withdrawn per peer, and the service cookie
// of its rewrites.

#include "netpfe/if/if_pfe_tun.h"

#include "ifjournal/ifs_if_records.h"
#include "net/tunnel/if_tunnel.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The mode byte of a card's add that changes the GSP cookie.
constexpr uint8_t GSP_PIC_MODE = 3;

bool
is_tunnel(const ifl *l)
{
	return if_tunnel_ifl_is_tunnel(l);
}

int
delete_channel(rts_ifl_ifstate *rec, uint32_t bit, int p, uint32_t index, uint32_t channel,
    uint16_t fpc, pfe_peer *peer)
{
	rec->tun_peers &= ~bit;
	return if_msg_ifl_channel_delete(index, channel, rec->tun_sent[p], peer, fpc, 0);
}

int
add_channel(rts_ifl_ifstate *rec, uint32_t bit, int p, ifl *l, uint32_t channel,
    if_tunnel_cookie *c, pfe_peer *peer)
{
	if (!c->tc_encap_wanted) {
		rec->tun_peers &= ~bit;
		return 0;
	}
	int e = if_msg_ifl_channel_add(l, channel, c->tc_encap, peer);
	rec->tun_sent[p] = c->tc_encap != nullptr ? c->tc_encap->ifl_index : 0;
	rec->tun_peers |= bit;
	return e;
}

} // namespace

int
if_pfe_tunnel_encap_update(pfe_peer *peer, int op, void *record, void *object)
{
	auto *rec = static_cast<rts_ifl_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 0;
	// The record keeps channel state for peers 0 to 31 only.
	const uint32_t p = peer_index(peer);
	if (p >= 32)
		return 0;
	const uint32_t bit = 1u << p;
	if (op == IFS_OP_DEL) {
		const rts_ifl_del_ident *id = rec->del;
		if (id == nullptr || !id->tunnel_mark)
			return 0;
		const uint32_t channel = id->tunnel.encap_cookie & 0x1FFF;
		if (channel == 0 || !(rec->tun_peers & bit))
			return 0;
		return delete_channel(rec, bit, int(p), id->index, channel, id->tunnel.fpc, peer);
	}
	auto *l = static_cast<ifl *>(object);
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr)
		return 0;
	const uint32_t channel = c->tc_encap_cookie & 0x1FFF;
	if (channel == 0)
		return 0;
	const uint32_t now = c->tc_encap != nullptr ? c->tc_encap->ifl_index : 0;
	if (op == IFS_OP_ADD)
		return add_channel(rec, bit, int(p), l, channel, c, peer);
	if ((rec->tun_peers & bit) && rec->tun_sent[p] == now)
		return 0;
	if (rec->tun_peers & bit)
		if (int e = delete_channel(rec, bit, int(p), l->ifl_index, channel,
		    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_fpc : 0, peer))
			return e;
	return add_channel(rec, bit, int(p), l, channel, c, peer);
}

uint32_t
if_pfe_tunnel_gsp_cookie(ifl *l, uint8_t *out)
{
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr)
		return 0;
	// A card whose add named mode 3 is told apart in the second byte.
	const ifd *d = l->ifl_ifd;
	const pic *p = d != nullptr ? static_cast<const pic *>(d->ifd_pic) : nullptr;
	out[0] = 0x43;
	out[1] = p != nullptr && p->pic_mode == GSP_PIC_MODE ? 0xA2 : 0xE2;
	be16_put(out + 2, uint16_t(l->ifl_unit));
	out[4] = 0x00;
	out[5] = 0x40;
	be16_put(out + 6, c->tc_encap_cookie);
	return 8;
}

int
if_pfe_tunnel_ifl_addr(ifl *l, uint8_t *addr, uint8_t *len)
{
	*len = 0;
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	const tunnel_encap *e = c != nullptr ? tun_encap_of(l) : nullptr;
	if (e == nullptr)
		return ENOENT;
	// The template as the unit sends it, not as configured: its source
	// and protocol may have been left to the kernel.
	be16_put(addr, c->tc_decap_cookie);
	be16_put(addr + 2, c->tc_encap_cookie);
	uint8_t *p = addr + 4;
	memcpy(p, e->ip, sizeof e->ip);
	p += sizeof e->ip;
	memcpy(p, e->gre, e->gre_len);
	p += e->gre_len;
	memcpy(p, &e->src_table, 2);
	memcpy(p + 2, &e->tunnel_table, 2);
	p += 4;
	*len = uint8_t(p - addr);
	return 0;
}

const if_pfe_tun_ops if_pfe_tunnel_ops = {is_tunnel, if_pfe_tunnel_encap_update,
    if_pfe_tunnel_gsp_cookie, if_pfe_tunnel_ifl_addr, nullptr};

namespace {

void
if_pfe_tunnel_init(void *)
{
	if (if_pfe_tun == nullptr)
		if_pfe_tun = &if_pfe_tunnel_ops;
	// The tunnel families' rewrites take the service cookie from here.
	if_tunnel_svc_cookie = if_tunnel_set_gsp_cookie;
}

} // namespace

SYSINIT(if_pfe_tunnel_init, SI_SUB_PSEUDO, SI_ORDER_ANY, if_pfe_tunnel_init, nullptr);

} // namespace kernel
