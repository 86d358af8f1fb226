// The boards' internal Ethernet MAC maps and the naming of the devices
// that face the forwarding engines and the other routing engine.

#include "vlx/vlx_re_mac.h"
#include "vlx/vlx_prodinfo.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Indexed by MAC type, in the same order in which map_of picks the map.
const char *const vlx_re_mac_prefix[3] = {"fxp", "bcm", "em"};

namespace {

// The walks below have no length to go by and stop only at this entry, so each map must end with
// it.
constexpr re_slot_map END = {RE_SLOT_MAP_END, 0, 0, 0, 0, 0, {}};

// An entry built with used = 1 can't be handed out. The maps do this for location 0, which keeps
// the management port from being named as an internal link.
constexpr re_slot_map
e(uint32_t loc, uint8_t used, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t unit)
{
	return {loc, used, bus, dev, fn, unit, {}};
}

// Any type other than 0 or 1 selects em_map, so callers check the range first. Casting const away
// is valid because the board maps are defined as writable arrays; their enable and unit fields
// change at run time.
re_slot_map *
map_of(int type)
{
	if (this_re == nullptr)
		return nullptr;
	const re_slot_map *m = type == 0 ? this_re->fxp_map : type == 1 ? this_re->bcm_map : this_re->em_map;
	return const_cast<re_slot_map *>(m);
}

void
unsupported(int location, int type, int cplane, int dual)
{
	printf("Error: RE plugged in an unsupported chassis 0x%x, loc=%d, type=%d, cplane=%d dual=%d \n",
	    vlx_product_type, location, type, cplane, dual);
}

// These are the ranges outside which vlx_re_set_ifd_mac panics, so a request that passes here can
// be forwarded to it.
bool
plain_request(int location, int type, int cplane)
{
	return location >= 0 && location <= 6 && type >= 0 && type <= 2 && cplane >= 0 && cplane <= 1;
}

// Each value is one past its plain range (0-6, 0-2, 0-1), so this request can never also pass
// plain_request.
bool
is_whole_chassis(int location, int type, int cplane)
{
	return location == 7 && type == 3 && cplane == 2;
}

} // namespace

re_slot_map re_kasso_fxp_map[] = {e(0, 1, 0, 0x14, 0, 0), e(1, 0, 1, 0x0e, 0, 1), END};
re_slot_map re_lumet_fxp_map[] = {e(0, 1, 0, 0x13, 0, 0), e(1, 0, 0, 0x10, 0, 1), e(2, 0, 1, 0x0e, 0, 1), END};
re_slot_map re_varne_fxp_map[] = {e(0, 1, 0, 0x04, 0, 0), e(1, 0, 0, 0x03, 0, 1), e(2, 0, 1, 0x0e, 0, 1),
    e(4, 0, 1, 0x0e, 0, 1), END};
// Locations 3 and 5 are the same device, bus 1 slot 9, and both give "bcm0". Taking one does not
// mark the other as used.
re_slot_map re_varne_bcm_map[] = {e(3, 0, 1, 0x09, 0, 0), e(5, 0, 1, 0x09, 0, 0), END};
re_slot_map re_dossa_fxp_map[] = {e(0, 1, 1, 0x08, 0, 0), e(2, 0, 4, 0x0e, 0, 1), e(4, 0, 4, 0x0e, 0, 1), END};
re_slot_map re_dossa_bcm_map[] = {e(5, 0, 4, 0x09, 0, 0), e(3, 0, 4, 0x09, 0, 0), END};
re_slot_map re_fimbel_fxp_map[] = {e(0, 1, 0, 0x13, 0, 0), e(1, 0, 0, 0x10, 0, 1), END};
re_slot_map re_morvel_fxp_map[] = {e(0, 1, 1, 0x00, 0, 0), e(2, 0, 3, 0x0e, 0, 1), e(4, 0, 3, 0x0e, 0, 1), END};
re_slot_map re_morvel_bcm_map[] = {e(5, 0, 3, 0x09, 0, 0), e(3, 0, 3, 0x09, 0, 0), END};
re_slot_map re_pirret_fxp_map[] = {e(0, 1, 1, 0x00, 0, 0), END};

void
vlx_form_re_mac_name(const char *prefix, int unit, int cplane)
{
	char *dst;
	if (cplane == 0)
		dst = vlx_re_to_pfe_ifd_name;
	else if (cplane == 1)
		dst = vlx_re_to_ore_ifd_name;
	else
		panic("%s: Unsupported cplane %d\n", "vlx_form_re_mac_name", cplane);
	// Both name buffers are 60 bytes, so the one sizeof is right for either destination.
	snprintf(dst, sizeof(vlx_re_to_pfe_ifd_name), "%s%d", prefix, unit);
}

// Takes the first unused entry of the location and names the device by prefix and unit. On the
// Kasso map, location 1, type 0, cplane 0 finds unit 1 and stores "fxp1" as the
// to-forwarding-engine name. Asking again finds the entry used, prints two errors and leaves the
// name as it was.
void
vlx_re_set_ifd_mac(int location, int type, int cplane)
{
	if (location > 6 || location < 0 || type > 2 || type < 0 || cplane > 1 || cplane < 0)
		panic("%s: invoked with invalid arguments loc=%d, type=%d, cplane=%d\n",
		    "vlx_re_set_ifd_mac", location, type, cplane);
	re_slot_map *m = map_of(type);
	if (m == nullptr) {
		printf("Error: RE does not have MAC map for mac type %d (%s), %p\n", type,
		    vlx_re_mac_prefix[type], static_cast<const void *>(m));
	} else {
		for (re_slot_map *p = m; p->location != RE_SLOT_MAP_END; p++) {
			if (p->location == uint32_t(location) && p->enable == 0) {
				p->enable = 1;
				vlx_form_re_mac_name(vlx_re_mac_prefix[type], p->unit, cplane);
				return;
			}
		}
		printf("Error: Could not find entry for MAC loc %d in %s map \n", location,
		    vlx_re_mac_prefix[type]);
	}
	printf("Error: Could not set RE's IFD MAC for cplane %d \n", cplane);
}

// Must run before vlx_re_set_ifd_mac, which copies the unit into the name; a later increment
// changes no name already formed.
void
vlx_re_mac_lun_incr(int location, int type)
{
	if (location > 6 || location < 0 || type > 2 || type < 0)
		panic("%s: invoked with invalid arguments loc=%d, type=%d\n", "vlx_re_mac_lun_incr",
		    location, type);
	re_slot_map *m = map_of(type);
	if (m == nullptr) {
		printf("Error: RE does not have MAC map for mac type %d (%s)\n", type, vlx_re_mac_prefix[type]);
		return;
	}
	for (re_slot_map *p = m; p->location != RE_SLOT_MAP_END; p++)
		if (p->location == uint32_t(location))
			p->unit++;
}

void
re_kasso_set_etherinfo_single(int location, int type, int cplane, int dual)
{
	if (is_whole_chassis(location, type, cplane) && !dual)
		vlx_re_set_ifd_mac(1, 0, 0);
	else
		unsupported(location, type, cplane, dual);
}

void
re_lumet_set_etherinfo(int location, int type, int cplane, int dual)
{
	if (is_whole_chassis(location, type, cplane) && !dual) {
		vlx_re_set_ifd_mac(1, 0, 0);
	} else if (plain_request(location, type, cplane) && dual) {
		if (cplane == 0) {
			// Raising the unit first keeps the two names apart. On the Lumet map a request for
			// location 2, type 0 gives "fxp1" towards the forwarding engines and, with location 1
			// raised from 1 to 2, "fxp2" towards the other engine.
			vlx_re_mac_lun_incr(1, 0);
			vlx_re_set_ifd_mac(location, type, 0);
			vlx_re_set_ifd_mac(1, 0, 1);
		} else {
			printf("Error: RE only supports re_to_pfe MAC on CB, loc=%d type=%d, cplane=%d dual=%d\n",
			    location, type, cplane, dual);
		}
	} else {
		unsupported(location, type, cplane, dual);
	}
}

void
re_dossa_set_etherinfo(int location, int type, int cplane, int dual)
{
	if (is_whole_chassis(location, type, cplane)) {
		if (!dual) {
			vlx_re_set_ifd_mac(1, 2, 0);
			return;
		}
		unsupported(location, type, cplane, dual);
		// The error above is printed for these two product types as well, and the request is then
		// carried out all the same.
		if (vlx_re_type == 4 && (vlx_product_type == 21 || vlx_product_type == 34)) {
			printf("Allowing RE-Dossa to hook to Brevik Chassis\n");
			vlx_re_set_ifd_mac(1, 2, 0);
		}
	} else if (plain_request(location, type, cplane) && dual) {
		if (cplane == 0) {
			if (type == 2)
				vlx_re_mac_lun_incr(1, 2);
			vlx_re_set_ifd_mac(location, type, 0);
			vlx_re_set_ifd_mac(1, 2, 1);
		} else {
			if (type == 2)
				vlx_re_mac_lun_incr(location, 2);
			vlx_re_set_ifd_mac(1, 2, 0);
			vlx_re_set_ifd_mac(location, type, 1);
		}
	} else if (dual && location >= 0 && location <= 6 && type >= 0 && type <= 2) {
		printf("Error: Unknown cplane=%d, loc=%d type=%d, dual=%d\n", cplane, location, type, dual);
	} else {
		unsupported(location, type, cplane, dual);
	}
}

void
re_pirret_set_etherinfo(int location, int type, int cplane, int dual)
{
	if (is_whole_chassis(location, type, cplane) && dual) {
		vlx_re_set_ifd_mac(1, 2, 0);
		vlx_re_set_ifd_mac(1, 2, 1);
	} else {
		unsupported(location, type, cplane, dual);
	}
}

} // namespace kernel
