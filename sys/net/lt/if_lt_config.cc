// The checks of what a unit's configuration gives an lt unit: its peer
// unit (from the info block's TLVs) and its encapsulation data, a Q.922
// address for frame-relay units, a VLAN record for Ethernet ones. The
// bytes come from the routing socket: every length is checked against
// the bytes held before anything is read.

#include "net/lt/if_lt.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IFTLV_TYPE_LT_PEER = 114;
constexpr uint16_t LT_PEER_TLV_LEN = 8;
constexpr uint16_t VLAN_TAG_MAX = 4094;

uint16_t
be16(const uint8_t *p)
{
	return uint16_t(p[0] << 8 | p[1]);
}

} // namespace

int
lt_ifl_ifinfo_process(const if_info *info, uint32_t *peer_unit)
{
	if (info == nullptr || info->data == nullptr || info->state != IFINFO_TLVS)
		return EINVAL;
	const uint8_t *p = info->data;
	const uint32_t len = info->len;
	for (uint32_t off = 0; len - off >= 4;) {
		uint16_t type, tlen;
		memcpy(&type, p + off, 2);
		memcpy(&tlen, p + off + 2, 2);
		if (tlen < 4 || tlen > len - off)
			return EINVAL;
		if (type == IFTLV_TYPE_LT_PEER) {
			if (tlen != LT_PEER_TLV_LEN)
				return EINVAL;
			memcpy(peer_unit, p + off + 4, 4);
			return 0;
		}
		const uint32_t step = (uint32_t(tlen) + 3u) & ~3u;
		if (step > len - off)
			break;
		off += step;
	}
	return EINVAL;
}

int
lt_q922_addr_len(const uint8_t addr[4])
{
	// The extension bit ends the address; C/R, FECN, BECN and DE are
	// masked off first, so only bit 0 of each byte is looked at.
	if (addr[1] & 0x1)
		return 2;
	if (addr[2] & 0x1)
		return 3;
	return 4;
}

int
lt_ifl_fr_dlci_config(const uint8_t *block, uint32_t held, bool adding, const uint8_t *cur,
    uint8_t *keep, uint32_t *change)
{
	if (block == nullptr || held == 0) {
		if (adding)
			return EDESTADDRREQ;
		// A change without a block keeps what the unit has.
		memcpy(keep, cur, LT_ENCAPS_DATA_MAX);
		return 0;
	}
	if (held < sizeof(lt_fr_encaps) || block[0] != sizeof(lt_fr_encaps))
		return EINVAL;
	lt_fr_encaps e;
	memcpy(&e, block, sizeof e);
	const int n = lt_q922_addr_len(e.addr);
	// DLCI 0 is the link's signalling channel, never a unit's.
	if (n == 2 && (e.addr[0] >> 2) == 0 && (e.addr[1] >> 4) == 0)
		return EADDRINUSE;
	if (e.addr_len != n)
		return ERANGE;
	// Bytes past the address carry nothing: kept as zero so that two
	// equal addresses compare equal.
	for (int i = n; i < 4; i++)
		e.addr[i] = 0;
	memset(keep, 0, LT_ENCAPS_DATA_MAX);
	memcpy(keep, &e, sizeof e);
	if (memcmp(keep, cur, LT_ENCAPS_DATA_MAX) != 0)
		*change |= 0x2;
	return 0;
}

int
lt_ifl_ether_vlan_id_config(uint8_t encaps, const uint8_t *block, uint32_t held, bool families,
    const uint8_t *cur, uint8_t *keep, uint32_t *change)
{
	if (!lt_encaps_is_ether(encaps))
		return EINVAL;
	if (block == nullptr || held == 0) {
		if (!lt_encaps_untagged(encaps))
			return EDESTADDRREQ;
		memset(keep, 0, LT_ENCAPS_DATA_MAX);
		return 0;
	}
	if (held < sizeof(lt_vlan_encaps) || block[0] != sizeof(lt_vlan_encaps))
		return EINVAL;
	lt_vlan_encaps v;
	memcpy(&v, block, sizeof v);
	const uint16_t sel = be16(v.selector);
	if (be16(v.first_tag) > VLAN_TAG_MAX || sel > 1)
		return EINVAL;
	v.pad = 0;
	lt_vlan_encaps old{};
	if (cur[0] == sizeof(lt_vlan_encaps))
		memcpy(&old, cur, sizeof old);
	const bool tags_differ = cur[0] != 0 &&
	    (memcmp(old.first_tag, v.first_tag, 2) != 0 ||
		memcmp(old.second_tag, v.second_tag, 2) != 0 ||
		memcmp(old.selector, v.selector, 2) != 0);
	// A unit's families are bound to its tags: they go first.
	if (tags_differ && families)
		return EINVAL;
	memset(keep, 0, LT_ENCAPS_DATA_MAX);
	memcpy(keep, &v, sizeof v);
	if (memcmp(keep, cur, LT_ENCAPS_DATA_MAX) != 0)
		*change |= 0x2;
	return 0;
}

int
lt_ifl_link_encaps_update(uint8_t encaps, const uint8_t *block, uint32_t held, bool adding,
    bool families, const uint8_t *cur, uint8_t *keep, uint32_t *change)
{
	if (lt_encaps_is_fr(encaps))
		return lt_ifl_fr_dlci_config(block, held, adding, cur, keep, change);
	return lt_ifl_ether_vlan_id_config(encaps, block, held, families, cur, keep, change);
}

} // namespace kernel
