// IF-management message builders: one function per subtype, each turning
// a router object into its fixed big-endian payload for one peer.
//
// Fields the interface model does not keep (ports, channels, queues,
// controller words, the media selectors) go out as zero, as every unset
// field does.

#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using namespace ifm;

bool
ether_type(const ifd *d)
{
	return d->ifd_media[0] == IFM_ETHER || d->ifd_media[0] == 9;
}

// The media record: speed (u64) at 0, MTU (u32) at 8.
uint64_t
media_speed(const ifd *d)
{
	uint64_t v = 0;
	if (d->ifd_media_rec != nullptr)
		memcpy(&v, d->ifd_media_rec, sizeof(v));
	return v;
}

uint32_t
media_mtu(const ifd *d)
{
	uint32_t v = 0;
	if (d->ifd_media_rec != nullptr)
		memcpy(&v, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, sizeof(v));
	return v;
}

int
send_index_only(ifd *d, pfe_peer *peer, uint16_t subtype)
{
	int error;
	uint8_t *p = build(peer, subtype, 4, device_key(d, peer), peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	return peer_send(peer, p);
}

// Address add and delete share the payload.
int
send_addr(pfe_peer *peer, uint16_t subtype, uint16_t key, uint32_t iflindex, int af,
    const uint8_t *local, uint16_t local_len, const uint8_t *dest, uint16_t dest_len,
    uint16_t flags)
{
	uint32_t lbytes = (uint32_t(local_len) + 7) / 8, dbytes = (uint32_t(dest_len) + 7) / 8;
	if (peer == nullptr || lbytes > IFM_PREFIX_MAX || dbytes > IFM_PREFIX_MAX)
		return 0;
	int error;
	uint8_t *p = build(peer, subtype, IFM_IFL_ADDR_LEN, key, peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, iflindex);
	be16_put(p + 4, flags);
	be16_put(p + 6, local_len);
	be16_put(p + 8, dest_len);
	p[10] = uint8_t(if_pfe_family(af));
	if (local != nullptr)
		memcpy(p + 11, local, lbytes);
	if (dest != nullptr)
		memcpy(p + 31, dest, dbytes);
	return peer_send(peer, p);
}

constexpr uint8_t IFM_AF_VPLS = 50;

// The VPLS layer gives its words in host order; the token it writes in
// place, so it is turned to network order where it lies.
void
put_vpls_words(uint8_t *p, const iff *f)
{
	uint32_t max = 0;
	uint16_t flush = 0, stp = 0;
	if_pfe_vpls->iff_msg_attr_add(f, &max, &flush, &stp);
	be32_put(p + 16, max);
	be16_put(p + 28, flush);
	be16_put(p + 76, stp);
	if_pfe_vpls->msg_token_add(p, f);
	uint32_t token;
	memcpy(&token, p + 72, sizeof token);
	be32_put(p + 72, token);
}

int
send_family(iff *f, pfe_peer *peer, uint16_t subtype)
{
	ifl *l = f->iff_ifl;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return 0;
	if (int e = if_pfe_msg_ifd_present(l->ifl_ifd))
		return e;
	int error;
	uint8_t *p = build(peer, subtype, IFM_IFL_FAMILY_LEN, device_key(l->ifl_ifd, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be64_put(p, f->iff_flags);
	be32_put(p + 12, l->ifl_index);
	be32_put(p + 20, f->iff_gen);
	be16_put(p + 24, if_pfe_family(f->iff_af));
	if (f->iff_af == IFM_AF_VPLS && if_pfe_vpls != nullptr)
		put_vpls_words(p, f);
	return peer_send(peer, p);
}

} // namespace

uint16_t
get_peer_index_by_pic_type(const ifd *d)
{
	if (d->ifd_type == 77 || d->ifd_type == 88 || d->ifd_type == 89)
		return uint16_t(d->ifd_fpc * 4 + d->ifd_picslot);
	return d->ifd_fpc;
}

uint8_t
get_peer_class_mask(const ifd *d, const pfe_peer *peer)
{
	if (peer != nullptr)
		return peer_class_bit(peer);
	return (d->ifd_type == 77 || d->ifd_type == 88 || d->ifd_type == 89) ? 4 : 1;
}

int
if_pfe_msg_ifd_present(const ifd *d)
{
	if (d == nullptr)
		return ENOENT;
	// Devices without a PFE context (software devices, the Ethernet ports
	// of the board itself) have no hardware-presence word to consult.
	if (if_pfe_ctx(d) == nullptr || if_pfe_if_hw_present(d))
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe: msg dropped - %s isn't present\n", d->ifd_name);
	return ENODEV;
}

uint16_t
if_pfe_family(int af)
{
	switch (af) {
	case 2: return 2;
	case 7: return 10;
	case 28: return 6;
	case 37: return 5;
	case 40: return 14;
	case 47: return 23;
	case 50: return 27;
	case 51: return 36;
	case 54: return 39;
	default: return 1;
	}
}

int
if_msg_ifd_add(ifd *d, pfe_peer *peer, uint32_t add_flags)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFD_ADD, IFM_IFD_ADD_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_gen);
	p[4] = d->ifd_fpc;
	p[6] = d->ifd_picslot;
	be16_put(p + 10, d->ifd_port);
	be32_put(p + 16, d->ifd_index);
	be32_put(p + 20, d->ifd_controller != nullptr ? d->ifd_controller->ifd_index : 0);
	be32_put(p + 24, add_flags);
	be16_put(p + 28, d->ifd_nqueues);
	be16_put(p + 48, d->ifd_type);
	size_t n = strnlen(d->ifd_name, IFNAMSIZ_IFD);
	be16_put(p + 50, uint16_t(n));
	memcpy(p + 52, d->ifd_name, n);
	return peer_send(peer, p);
}

int
if_msg_ifd_remove_peer_slot(pfe_peer *peer, uint32_t devindex, uint16_t key)
{
	int error;
	uint8_t *p = build(peer, IFM_IFD_REMOVE, 4, key, 1, &error);
	if (p == nullptr)
		return error;
	be32_put(p, devindex);
	error = peer_send(peer, p);
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

int
if_msg_ifd_config(ifd *d, uint32_t flags, pfe_peer *peer)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFD_CONFIG, IFM_IFD_CONFIG_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, flags);
	be64_put(p + 8, media_speed(d));
	auto *a = static_cast<const uint8_t *>(d->ifd_lladdr);
	if (a != nullptr) {
		if (ether_type(d)) {
			auto *dl = static_cast<const sockaddr_dl *>(d->ifd_lladdr);
			uint8_t n = dl->sdl_alen < ETHER_ADDR_LEN ? dl->sdl_alen : ETHER_ADDR_LEN;
			p[16] = n;
			memcpy(p + 18, dl->sdl_data, n);
		} else {
			uint8_t n = a[0] > 2 ? uint8_t(a[0] - 2) : 0;
			if (n > 64)
				n = 64;
			p[16] = a[0];
			memcpy(p + 18, a + 2, n);
		}
		p[17] = a[1];
		p[87] = a[0];
	}
	p[82] = d->ifd_physsel;
	p[83] = d->ifd_clocksel;
	p[84] = d->ifd_linksel;
	p[85] = uint8_t(d->ifd_encaps);
	p[86] = d->ifd_media[2];
	be16_put(p + 88, d->ifd_linkflags);
	p[90] = d->ifd_media[0];
	be32_put(p + 92, media_mtu(d));
	be16_put(p + 120, d->ifd_uphold);
	be16_put(p + 122, d->ifd_downhold);
	return peer_send(peer, p);
}

int
if_msg_ifd_fconfig(ifd *d, uint32_t flags, pfe_peer *peer)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFD_FCONFIG, 8, device_key(d, peer), peer_class_bit(peer),
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, flags);
	return peer_send(peer, p);
}

int
if_msg_ifd_mconfig(ifd *d, pfe_peer *peer)
{
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFD_MCONFIG, IFM_IFD_MCONFIG_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, d->ifd_index);
	be32_put(p + 4, media_mtu(d));
	p[8] = d->ifd_physsel;
	p[9] = d->ifd_clocksel;
	p[10] = d->ifd_linksel;
	p[11] = uint8_t(d->ifd_encaps);
	p[12] = d->ifd_media[2];
	be16_put(p + 14, d->ifd_linkflags);
	be16_put(p + 16, d->ifd_uphold);
	be16_put(p + 18, d->ifd_downhold);
	if (ether_type(d) && d->ifd_lladdr != nullptr)
		p[13] = static_cast<const sockaddr_dl *>(d->ifd_lladdr)->sdl_alen;
	be64_put(p + 24, media_speed(d));
	p[32] = d->ifd_media[0];
	return peer_send(peer, p);
}

int
if_msg_ifd_mup_resync(ifd *d, pfe_peer *peer)
{
	return send_index_only(d, peer, IFM_IFD_MUP);
}

int
if_msg_ifd_mdown_resync(ifd *d, pfe_peer *peer)
{
	return send_index_only(d, peer, IFM_IFD_MDOWN);
}

int
if_msg_ifl_add(ifl *l, pfe_peer *peer)
{
	ifd *d = l->ifl_ifd;
	if (int e = if_pfe_msg_ifd_present(d))
		return e;
	int error;
	uint8_t *p = build(peer, IFM_IFL_ADD, IFM_IFL_ADD_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_gen);
	be32_put(p + 4, d->ifd_index);
	be32_put(p + 8, l->ifl_index);
	be32_put(p + 12, l->ifl_unit);
	be32_put(p + 16, l->ifl_devword);
	be32_put(p + 24, d->ifd_type == 80 ? 0 : 0xffff);
	be16_put(p + 28, uint16_t(l->ifl_flags));
	return peer_send(peer, p);
}

int
if_msg_ifl_remove(uint32_t iflindex, uint16_t fpc, uint16_t pic, pfe_peer *peer)
{
	if (peer == nullptr)
		return 0;
	int error;
	uint8_t *p = build(peer, IFM_IFL_REMOVE, 4, slot_key(fpc, pic, peer), peer_class_bit(peer),
	    &error);
	if (p == nullptr)
		return error;
	be32_put(p, iflindex);
	error = peer_send(peer, p);
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

int
if_msg_ifl_config_flags(ifl *l, uint32_t flags, pfe_peer *peer)
{
	ifd *d = l->ifl_ifd;
	if (int e = if_pfe_msg_ifd_present(d))
		return e;
	int error;
	uint8_t *p = build(peer, IFM_IFL_CONFIG_FLAGS, 12, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, flags);
	return peer_send(peer, p);
}

int
if_msg_ifl_config_encap(ifl *l, uint32_t mtu, uint16_t flags, uint8_t type, uint8_t encaps,
    pfe_peer *peer)
{
	ifd *d = l->ifl_ifd;
	if (int e = if_pfe_msg_ifd_present(d))
		return e;
	int error;
	uint8_t *p = build(peer, IFM_IFL_CONFIG_ENCAP, 12, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, mtu);
	be16_put(p + 8, flags);
	p[10] = type;
	p[11] = encaps;
	return peer_send(peer, p);
}

int
if_msg_ifl_family_add(iff *f, pfe_peer *peer)
{
	return send_family(f, peer, IFM_IFL_FAMILY_ADD);
}

int
if_msg_ifl_family_change(iff *f, pfe_peer *peer)
{
	return send_family(f, peer, IFM_IFL_FAMILY_CHANGE);
}

int
if_msg_ifl_family_delete(uint32_t iflindex, uint16_t fpc, uint16_t pic, pfe_peer *peer, int af,
    uint16_t family_word)
{
	kern_log(LOG_DEBUG, "if_msg_ifl_family_delete(%u) family %d\n", iflindex, af);
	int error;
	uint8_t *p = build(peer, IFM_IFL_FAMILY_DELETE, IFM_IFL_FAMILY_LEN,
	    slot_key(fpc, pic, peer), peer != nullptr ? peer_class_bit(peer) : 0, &error);
	if (p == nullptr)
		return error;
	be32_put(p + 12, iflindex);
	be16_put(p + 24, if_pfe_family(af));
	be16_put(p + 38, family_word);
	return peer_send(peer, p);
}

int
if_msg_ifl_addr_add(ifl *l, int af, const uint8_t *local, uint16_t local_len,
    const uint8_t *dest, uint16_t dest_len, uint16_t flags, pfe_peer *peer)
{
	ifd *d = l->ifl_ifd;
	if (int e = if_pfe_msg_ifd_present(d))
		return e;
	return send_addr(peer, IFM_IFL_ADDR_ADD, device_key(d, peer), l->ifl_index, af, local,
	    local_len, dest, dest_len, flags);
}

int
if_msg_ifl_addr_delete(uint32_t iflindex, uint16_t fpc, uint16_t pic, int af,
    const uint8_t *local, uint16_t local_len, const uint8_t *dest, uint16_t dest_len,
    uint16_t flags, pfe_peer *peer)
{
	kern_log(LOG_DEBUG,
	    "if_msg_ifl_addr_delete(%u) local_prefix %p dest_prefix %p dest_plen %d flags 0x%x\n",
	    iflindex, static_cast<const void *>(local), static_cast<const void *>(dest),
	    int(dest_len), unsigned(flags));
	return send_addr(peer, IFM_IFL_ADDR_DELETE, slot_key(fpc, pic, peer), iflindex, af, local,
	    local_len, dest, dest_len, flags);
}

} // namespace kernel
