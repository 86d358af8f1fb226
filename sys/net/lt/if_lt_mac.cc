// MAC addresses of Ethernet lt units: the device MAC plus an offset. A
// point-to-point pair takes offsets 0 and 1 (the lower unit number 0);
// a unit whose peer sits in a CCC or VPLS instance takes the lowest free
// offset of that instance's pool, so that every unit reaching one
// instance has a MAC of its own.

#include "net/lt/if_lt.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint8_t AF_CCC_FAM = 40, AF_VPLS_FAM = 50;
constexpr uint32_t POOL_HALF = 32;

lt_mac_pool *
pool_find(lt_ifd *d, uint16_t index)
{
	const uint8_t key[2] = {uint8_t(index >> 8), uint8_t(index)};
	patnode *n = patricia_get(&d->lt_pools, 2, key);
	return reinterpret_cast<lt_mac_pool *>(n);
}

lt_mac_pool *
pool_get(lt_ifd *d, uint16_t index)
{
	if (lt_mac_pool *p = pool_find(d, index))
		return p;
	auto *p = static_cast<lt_mac_pool *>(malloc(sizeof(lt_mac_pool), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return nullptr;
	p->key[0] = uint8_t(index >> 8);
	p->key[1] = uint8_t(index);
	patricia_node_init_length(&p->node, 2);
	if (!patricia_add(&d->lt_pools, &p->node)) {
		free(p, M_DEVBUF);
		return nullptr;
	}
	return p;
}

// The lowest free bit of a word, most significant bit first; -1 when full.
int
lowest_free(uint32_t w)
{
	for (int i = 0; i < 32; i++)
		if ((w & (0x80000000u >> i)) == 0)
			return i;
	return -1;
}

uint32_t &
pool_word(lt_mac_pool *p, uint16_t off)
{
	return p->bits[off / POOL_HALF];
}

uint32_t
pool_bit(uint16_t off)
{
	return 0x80000000u >> (off % POOL_HALF);
}

} // namespace

bool
lt_replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

bool
lt_instance_index(lt_ifl *u, uint16_t *index)
{
	const uint8_t e = lt_base(u)->ifl_encaps;
	const int af = lt_encaps_is_vpls(e) ? AF_VPLS_FAM : lt_encaps_is_ccc_ether(e) ? AF_CCC_FAM : 0;
	if (af == 0)
		return false;
	iff *f = iff_find(lt_base(u), af);
	if (f == nullptr)
		return false;
	*index = f->iff_rtbindex;
	return true;
}

bool
lt_ifl_has_mac(const lt_ifl *u)
{
	return u->lt_mac.sdl.sdl_len != 0;
}

const uint8_t *
lt_ifl_mac(const lt_ifl *u)
{
	return u->lt_mac.sdl.sdl_data;
}

int
lt_ifl_alloc_mac_addr(lt_ifl *u, lt_ifl *peer)
{
	if (lt_ifl_has_mac(u))
		panic("%s", "lt_ifl_alloc_mac_addr() : MAC addr already allocated");
	lt_ifd *d = lt_dev_of(lt_base(u)->ifl_ifd);
	const uint8_t pe = lt_base(peer)->ifl_encaps;
	uint16_t off;
	lt_mac_pool *pool = nullptr;
	if (lt_encaps_is_p2p_ether(pe)) {
		off = lt_base(u)->ifl_unit >= lt_base(peer)->ifl_unit ? 1 : 0;
	} else if (lt_encaps_is_instance(pe)) {
		uint16_t index;
		if (!lt_instance_index(peer, &index))
			return ENOENT;
		pool = pool_get(d, index);
		if (pool == nullptr)
			return ENOMEM;
		if (lt_replica()) {
			off = u->lt_master_mac_offset;
		} else {
			int b = lowest_free(pool->bits[0]);
			if (b >= 0)
				off = uint16_t(b);
			else if (d->lt_nmacs > POOL_HALF && (b = lowest_free(pool->bits[1])) >= 0)
				off = uint16_t(POOL_HALF + uint32_t(b));
			else
				off = LT_NO_MAC_OFFSET;
		}
		if (off == LT_NO_MAC_OFFSET || off >= d->lt_nmacs || off >= LT_MAX_MACS) {
			// A pool made for this request and left empty goes again.
			if (pool->bits[0] == 0 && pool->bits[1] == 0) {
				(void)patricia_delete(&d->lt_pools, &pool->node);
				free(pool, M_DEVBUF);
			}
			u->lt_mac_offset = LT_NO_MAC_OFFSET;
			return ENOSPC;
		}
	} else {
		return EPROTONOSUPPORT;
	}
	if (pool != nullptr)
		pool_word(pool, off) |= pool_bit(off);
	u->lt_mac = {};
	u->lt_mac.sdl = d->lt_lladdr;
	// The offset is added to the address as one big-endian number.
	uint8_t *mac = u->lt_mac.sdl.sdl_data;
	uint32_t carry = off;
	for (int i = 5; i >= 0 && carry != 0; i--) {
		carry += mac[i];
		mac[i] = uint8_t(carry);
		carry >>= 8;
	}
	u->lt_mac_offset = off;
	return 0;
}

void
lt_ifl_free_mac_addr(lt_ifl *u, lt_ifl *peer)
{
	const uint8_t pe = lt_base(peer)->ifl_encaps;
	if (lt_encaps_is_instance(pe)) {
		if (u->lt_mac_offset == LT_NO_MAC_OFFSET)
			return;
		uint16_t index;
		if (!lt_instance_index(peer, &index))
			panic("%s", "lt_ifl_free_mac_addr : no iff found");
		lt_ifd *d = lt_dev_of(lt_base(u)->ifl_ifd);
		lt_mac_pool *pool = pool_find(d, index);
		if (pool == nullptr)
			panic("%s", "lt_ifl_free_mac_addr : no MAC allocation instance");
		const uint16_t off = u->lt_mac_offset;
		if (off >= LT_MAX_MACS)
			panic("%s", "lt_ifl_free_mac_addr : offset out of bound");
		pool_word(pool, off) &= ~pool_bit(off);
		if (pool->bits[0] == 0 && pool->bits[1] == 0) {
			(void)patricia_delete(&d->lt_pools, &pool->node);
			free(pool, M_DEVBUF);
		}
	}
	memset(&u->lt_mac, 0, sizeof u->lt_mac);
	u->lt_mac_offset = LT_NO_MAC_OFFSET;
}

const uint8_t *
lt_vpls_get_peer_mac_addr(lt_ifl *u)
{
	ifl *l = lt_base(u);
	if (!lt_encaps_is_vpls(l->ifl_encaps))
		return nullptr;
	ifl *p = ifl_find(l->ifl_ifd, u->lt_peer_unit);
	if (p == nullptr || p == l || !lt_ifl_has_mac(lt_of(p)))
		return nullptr;
	return lt_ifl_mac(lt_of(p));
}

} // namespace kernel
