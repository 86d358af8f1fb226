// Cell-rate checks, cell header words and the key map (atm_rate.h).

#include "netwan/atm/atm_rate.h"

#include "netwan/atm/atm_bt.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Checks a circuit's shaping parameters against limits picked by port type and card family, packs
// cell header words and keeps a reference-counted key map. atm_check_rates asks atm_corra_family
// which limits apply, and check_range logs a rate that falls outside them. The map functions work
// on a tree reached through the caller's root pointer: the first insert of a key allocates its
// node, repeats count up, and the delete that drops the last reference frees it.
constexpr uint32_t RATE_MIN = 33000;
constexpr uint32_t OC12_CORRA = 542526792, OC12_BRISA = 271263396, OC3 = 135631698;
constexpr uint32_t BURST_CORRA = 4000, BURST_BRISA = 255;

bool
check_range(const char *dev, const char *what, uint32_t v, uint32_t hi, const char *port)
{
	if (v >= RATE_MIN && v <= hi)
		return true;
	kern_log(LOG_ERR, "(%s) Invalid %s rate(%d):valid range (%d - %d) for ATM %s\n", dev, what,
	    int(v), int(RATE_MIN), int(hi), port);
	return false;
}

} // namespace

bool
atm_corra_family(uint16_t pictype)
{
	static constexpr uint16_t types[] = {549, 661, 555, 608, 553, 554, 551, 1550, 1551, 552,
	    1555, 1567, 1568};
	for (uint16_t t : types)
		if (t == pictype)
			return true;
	return false;
}

int
atm_check_rates(const ifd *d, const aifd *a, const uint8_t *params)
{
	const uint8_t cls = params[VINFO_CLASS];
	if (cls > 3)
		return EINVAL;
	const bool corra = atm_corra_family(d->ifd_pictype);
	const uint32_t peak = vinfo_u32(params, VINFO_PEAK);
	const uint32_t sustain = vinfo_u32(params, VINFO_SUSTAIN);
	const uint16_t pt = a->aifd_porttype;
	uint32_t hi = 0;
	const char *port = nullptr;
	if (pt == 12) {
		hi = corra ? OC12_CORRA : OC12_BRISA;
		// Class-of-service circuits get half the range: 542526792 becomes 271263396 on one family,
		// 271263396 becomes 135631698 on the other.
		if (vinfo_u16(params, VINFO_FLAGS) & VI_COS)
			hi /= 2;
		port = "OC12";
	} else if (pt == 11 || pt == 21 || pt == 22) {
		hi = OC3;
		port = "OC3/E3/T3";
	}
	// Other port types leave port null and skip the rate check, but their burst is still checked
	// below.
	if (port != nullptr && (!check_range(d->ifd_name, "peak", peak, hi, port) ||
	    !check_range(d->ifd_name, "sustain", sustain, hi, port)))
		return EINVAL;
	if (cls == 1)
		return 0;
	const uint32_t burst = vinfo_u32(params, VINFO_BURST);
	const uint32_t bhi = corra ? BURST_CORRA : BURST_BRISA;
	if (burst < 1 || burst > bhi) {
		kern_log(LOG_ERR, "(%s) Invalid burst size (%d): valid range is (%d - %d) for %s PICs\n",
		    d->ifd_name, int(burst), 1, int(bhi), corra ? "Corra" : "Brisa");
		return EINVAL;
	}
	return 0;
}

uint32_t
atm_get_hdr(const ifd *, uint32_t vpi, uint32_t vci, uint32_t pti, uint32_t clp, bool vp_mode)
{
	if (vp_mode)
		return vpi & 0xffff;
	// VPI 1, VCI 32, PTI 0 and CLP 1 give 0x100000 | 0x200 | 0 | 1 = 0x100201.
	return vpi << 20 | (vci & 0xffff) << 4 | (pti & 0xff) << 1 | (clp & 0xff);
}

int
atm_map_insert(atm_map_node **root, uint32_t key, uint32_t value)
{
	if (atm_map_node *have = atmbt::find(*root, key)) {
		if (have->value != value)
			return EADDRINUSE;
		if (have->refcnt >= 255)
			return ERANGE;
		// The old count is returned: a second insert of the same pair yields 1 and leaves refcnt
		// at 2.
		return have->refcnt++;
	}
	auto *n = static_cast<atm_map_node *>(malloc(sizeof(atm_map_node), M_DEVBUF,
	    M_WAITOK | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->bt_key = key;
	n->value = value;
	n->refcnt = 1;
	(void)atmbt::insert(root, n);
	return 0;
}

void
atm_map_delete(atm_map_node **root, uint32_t key)
{
	atm_map_node *n = atmbt::find(*root, key);
	// The decrement sits in the condition, so an unknown key is ignored and only the last
	// reference goes on to unlink and free.
	if (n == nullptr || --n->refcnt > 0)
		return;
	(void)atmbt::remove(root, key);
	free(n, M_DEVBUF);
}

uint32_t
atm_map_find(atm_map_node *root, uint32_t key)
{
	const atm_map_node *n = atmbt::find(root, key);
	// A stored value of 0 reads the same as a missing key.
	return n != nullptr ? n->value : 0;
}

} // namespace kernel
