// IF-management builders beyond the plain device and unit: alarm and CoS
// configuration of devices, link-level addresses and alias channels of
// units, multipoint and channel entries, encryption-service channels.

#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/syslog.h"

namespace kernel {

using namespace ifm;

namespace {

int
ifl_present(const ifl *l)
{
	return if_pfe_msg_ifd_present(l != nullptr ? l->ifl_ifd : nullptr);
}

} // namespace

int
if_pfe_ifd_fconfig_all(ifd *d, uint32_t flags)
{
	int first = 0;
	for (pfe_peer *p : pfe_listeners) {
		// A peer whose walk has not yet reached the device's add takes its
		// flags with the add; sent now, they would name a device it does
		// not hold.
		if (p == nullptr || !if_pfe_state_active(p) || !pfe_peer_told_of_ifd(p, d))
			continue;
		int e = if_msg_ifd_fconfig(d, flags, p);
		if (e != 0 && first == 0)
			first = e;
	}
	return first;
}

int
if_msg_ifd_aconfig(ifd *d, const uint8_t *addr, pfe_peer *peer)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (addr != nullptr && addr[0] >= 64)
		return EINVAL;
	int error;
	uint8_t *p = build(peer, IFM_IFD_ACONFIG, IFM_IFD_ACONFIG_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	if (addr != nullptr) {
		p[4] = addr[0];
		p[5] = addr[1];
		memcpy(p + 6, addr + 2, addr[0] > 2 ? addr[0] - 2u : 0u);
	}
	return peer_send(peer, p);
}

int
if_msg_ifd_bconfig(ifd *d, const uint32_t words[6], pfe_peer *peer)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFD_BCONFIG, 28, d->ifd_fpc, 1, &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	for (int i = 0; i < 6; i++)
		be32_put(p + 4 + 4 * i, words[i]);
	return peer_send(peer, p);
}

int
if_pfe_ifd_update_cos(ifd *d, pfe_peer *peer)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return 0;
	switch (d->ifd_type) {
	case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 14: case 15: case 16:
	case 18: case 19: case 25: case 32: case 34: case 69: case 70:
		return if_msg_ifd_bconfig(d, c->pc_opts.po_bucket, peer);
	default:
		return 0;
	}
}

int
if_msg_ifl_maddr_add(ifl *l, uint8_t family, uint8_t len, uint16_t value, const uint8_t *addr,
    pfe_peer *peer)
{
	if (int e = ifl_present(l))
		return e;
	int error;
	uint8_t *p = build(peer, IFM_IFL_MADDR_ADD, IFM_IFL_MADDR_LEN, device_key(l->ifl_ifd, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	uint8_t n = len > 64 ? 64 : len;
	be32_put(p, l->ifl_index);
	p[4] = n;
	p[5] = family;
	be16_put(p + 6, value);
	if (if_pfe_qpic_fr(l))
		be32_put(p + 8, if_pfe_getrewrite(l, 0));
	if (addr != nullptr)
		memcpy(p + 12, addr, n);
	return peer_send(peer, p);
}

int
if_msg_ifl_alias_update(uint32_t old_index, uint32_t new_index, uint16_t fpc, uint16_t pic,
    uint16_t subtype, pfe_peer *peer)
{
	kern_log(LOG_DEBUG, "if_msg_ifl_alias_cmd_t(%d->%d)\n", int(old_index), int(new_index));
	if (subtype != IFM_IFL_ALIAS_ADD && subtype != IFM_IFL_ALIAS_DELETE)
		return EINVAL;
	int error;
	uint8_t *p = build(peer, subtype, 8, slot_key(fpc, pic, peer), peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, old_index);
	be32_put(p + 4, new_index);
	return peer_send(peer, p);
}

namespace {

int
multipoint(uint16_t subtype, uint16_t fpc, uint32_t iflindex, uint32_t vpci, pfe_peer *peer)
{
	int error;
	uint8_t *p = build(peer, subtype, 8, fpc, 1, &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, vpci);
	be32_put(p + 4, iflindex);
	error = peer_send(peer, p);
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

} // namespace

int
if_msg_ifl_multipoint_add(uint16_t fpc, uint32_t iflindex, uint32_t vpci, pfe_peer *peer)
{
	return multipoint(IFM_IFL_MULTIPOINT_ADD, fpc, iflindex, vpci, peer);
}

int
if_msg_ifl_multipoint_delete(uint16_t fpc, uint32_t iflindex, uint32_t vpci, pfe_peer *peer)
{
	return multipoint(IFM_IFL_MULTIPOINT_DELETE, fpc, iflindex, vpci, peer);
}

int
if_msg_ifl_channel_add(ifl *l, uint32_t channel, ifl *target, pfe_peer *peer)
{
	return if_msg_ifl_channel_add_index(l, channel, target != nullptr ? target->ifl_index : 0,
	    peer);
}

int
if_msg_ifl_channel_add_index(ifl *l, uint32_t channel, uint32_t second, pfe_peer *peer)
{
	if (int e = ifl_present(l))
		return e;
	int error;
	uint8_t *p = build(peer, IFM_IFL_CHANNEL_ADD, 24, device_key(l->ifl_ifd, peer),
	    peer_class_bit(peer), &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, channel);
	be32_put(p + 4, l->ifl_index);
	be32_put(p + 8, second);
	be16_put(p + 12, uint16_t(l->ifl_unit));
	// A PPPoE target's session address is kept by the PPPoE layer, which
	// this kernel does not have: bytes 16-21 stay zero.
	return peer_send(peer, p);
}

int
if_msg_ifl_channel_delete(uint32_t iflindex, uint32_t channel, uint32_t target,
    pfe_peer *peer, uint16_t key, uint16_t devindex)
{
	uint8_t mask = 1;
	if (ifd *d = ifd_by_index(devindex); d != nullptr && peer != nullptr &&
	    peer->pfe_type == 18) {
		key = device_key(d, peer);
		mask = peer_class_bit(peer);
	}
	int error;
	uint8_t *p = build(peer, IFM_IFL_CHANNEL_DELETE, 24, key, mask, &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, channel);
	be32_put(p + 4, iflindex);
	be32_put(p + 8, target);
	be16_put(p + 14, devindex);
	return peer_send(peer, p);
}

int
if_msg_es_ifl_channel_add(ifl *l, uint16_t channel, ifl *encap, pfe_peer *peer)
{
	if (int e = ifl_present(l))
		return e;
	if (if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "if_msg_es_ifl_channel_add(%u) channel 0x%x encap_ifl %d\n",
		    l->ifl_index, unsigned(channel), encap != nullptr ? int(encap->ifl_index) : -1);
	int error;
	uint8_t *p = build(peer, IFM_ES_CHANNEL_ADD, 12, l->ifl_ifd->ifd_fpc, 1, &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, encap != nullptr ? encap->ifl_index : 0);
	be16_put(p + 8, channel);
	be16_put(p + 10, encap != nullptr ? 1 : 0);
	return peer_send(peer, p);
}

int
if_msg_es_ifl_channel_delete(uint32_t iflindex, uint16_t channel, pfe_peer *peer, uint16_t key)
{
	kern_log(LOG_DEBUG, "CRYPTO: %s: del channel 0x%x to ifl %d\n",
	    "if_msg_es_ifl_channel_delete", unsigned(channel), int(iflindex));
	int error;
	uint8_t *p = build(peer, IFM_ES_CHANNEL_DELETE, 12, key, 1, &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, iflindex);
	be16_put(p + 8, channel);
	return peer_send(peer, p);
}

int
if_ggsn_dot_local_ifl(ifl *l, pfe_peer *peer)
{
	int error;
	uint8_t *p = build(peer, IFM_IFL_FILTER_DOT_LOCAL, 8, 255, 0, &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	p[4] = 1;
	return peer_send(peer, p);
}

} // namespace kernel
