// The 802 destination filter of an Ethernet device: the station address,
// the broadcast address and every address prefix the device must accept,
// reference-counted, with the claims of their owners. Each add and remove
// says whether the change is visible, that is whether no shorter prefix
// already covers the address, so the caller knows when to reprogram the
// hardware filter. The entries are kept longest prefix first, so the first
// entry that covers a destination is its longest match.

#include "net/ether/if_ether.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DEFINE(M_IFMADDR, "ifmaddr", "802 filter entries");

namespace {

constexpr int I802_ENOROOT = 49;	// the filter was never initialised
constexpr int I802_MAXLEN = 48;
constexpr uint16_t IFD_PORT_IRB = 80;	// its filters live in its units

// Masks of the partial first byte (bit 0 of the address is 0x01, then
// 0x80 down to 0x04, then 0x02) and of a partial later byte.
constexpr uint8_t i802f_masks_first_byte[8] = {0x00, 0x01, 0x81, 0xC1, 0xE1, 0xF1, 0xF9, 0xFD};
constexpr uint8_t i802f_masks[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
constexpr uint8_t i802n_bits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

void
i802_mask(const uint8_t *addr, int len, uint8_t *out)
{
	memset(out, 0, ETHER_ADDR_LEN);
	if (len < 8) {
		out[0] = uint8_t(addr[0] & i802f_masks_first_byte[len]);
		return;
	}
	int whole = len / 8;
	memcpy(out, addr, size_t(whole));
	// A prefix of whole bytes reads no byte past them.
	if (whole < ETHER_ADDR_LEN && len % 8 != 0)
		out[whole] = uint8_t(addr[whole] & i802f_masks[len % 8]);
}

bool
i802_covers(const i802_entry *e, const uint8_t *addr)
{
	uint8_t m[ETHER_ADDR_LEN];
	i802_mask(addr, e->len, m);
	return memcmp(m, e->addr, ETHER_ADDR_LEN) == 0;
}

bool
i802_is_group(const i802_entry *e)
{
	return e->len > 0 && (e->addr[0] & 0x01);
}

void
i802_count(i802_filter *f, const i802_entry *e, int delta)
{
	bool group = i802_is_group(e);
	if (e->len == I802_MAXLEN)
		(group ? f->full_group : f->full_ucast) += uint16_t(delta);
	else
		(group ? f->part_group : f->part_ucast) += uint16_t(delta);
	if (e->flags & I802FF_DEVICE)
		f->station += uint16_t(delta);
	// The summary flags follow the entries that remain.
	f->flags &= I802F_SOFTWARE;
	for (const i802_entry *o = f->root; o != nullptr; o = o->next) {
		if (o->len == 0)
			f->flags |= I802F_MATCH_ALL;
		else if (o->len == 1 && (o->addr[0] & 0x01))
			f->flags |= I802F_ALL_GROUP;
		else if (o->len < I802_MAXLEN && !(o->addr[0] & 0x01))
			f->flags |= I802F_PART_UCAST;
	}
}

i802_entry *
i802_find(const i802_filter *f, int len, const uint8_t *masked)
{
	for (i802_entry *e = f->root; e != nullptr; e = e->next)
		if (e->len == len && memcmp(e->addr, masked, ETHER_ADDR_LEN) == 0)
			return e;
	return nullptr;
}

// No shorter prefix covers the entry.
bool
i802_uncovered(const i802_filter *f, const i802_entry *e)
{
	for (const i802_entry *o = f->root; o != nullptr; o = o->next)
		if (o != e && o->len < e->len && i802_covers(o, e->addr))
			return false;
	return true;
}

void
i802_link(i802_filter *f, i802_entry *e)
{
	i802_entry **pp = &f->root;
	while (*pp != nullptr && (*pp)->len >= e->len)
		pp = &(*pp)->next;
	e->next = *pp;
	*pp = e;
	i802_count(f, e, 1);
}

void
i802_unlink(i802_filter *f, i802_entry *e)
{
	for (i802_entry **pp = &f->root; *pp != nullptr; pp = &(*pp)->next) {
		if (*pp == e) {
			*pp = e->next;
			break;
		}
	}
	e->next = nullptr;
	i802_count(f, e, -1);
}

i802_entry *
i802_new(int len, const uint8_t *masked, uint8_t flags, int wait)
{
	auto *e = static_cast<i802_entry *>(malloc(sizeof(i802_entry), M_IFMADDR, wait | M_ZERO));
	if (e == nullptr)
		return nullptr;
	e->len = uint8_t(len);
	memcpy(e->addr, masked, ETHER_ADDR_LEN);
	e->flags = flags;
	e->hwindex = -1;
	return e;
}

} // namespace

bool
i802_addr_bit(const uint8_t *addr, int b)
{
	uint8_t mask = b < 8 ? i802n_bits[(b + 7) % 8] : i802n_bits[b % 8];
	return addr[b / 8] & mask;
}

int
i802_filter_init(i802_filter *f, const uint8_t *station, int wait)
{
	memset(f, 0, sizeof(*f));
	if (ether_is_group(station))
		return EINVAL;
	static const uint8_t bcast[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	i802_entry *s = i802_new(I802_MAXLEN, station, I802FF_DEVICE, wait);
	i802_entry *b = i802_new(I802_MAXLEN, bcast, I802FF_BCAST, wait);
	if (s == nullptr || b == nullptr) {
		if (s != nullptr)
			free(s, M_IFMADDR);
		if (b != nullptr)
			free(b, M_IFMADDR);
		return ENOMEM;
	}
	i802_link(f, s);
	i802_link(f, b);
	return 0;
}

int
i802_filter_add(i802_filter *f, int len, const uint8_t *addr, uint8_t claim_flags, int wait,
    int *uncovered, i802_entry **new_entry)
{
	if (new_entry != nullptr)
		*new_entry = nullptr;
	if (uncovered != nullptr)
		*uncovered = 0;
	if (f->root == nullptr)
		return I802_ENOROOT;
	if (len < 0 || len > I802_MAXLEN || (claim_flags & ~I802FF_CLAIMS) != 0)
		return EINVAL;
	if ((claim_flags & I802FF_DEVICE) && (len == 0 || ether_is_group(addr)))
		return EINVAL;
	uint8_t masked[ETHER_ADDR_LEN];
	i802_mask(addr, len, masked);
	i802_entry *e = i802_find(f, len, masked);
	if (e != nullptr) {
		if (claim_flags & e->flags)
			return EEXIST;
		if (claim_flags == 0)
			e->refs++;
		else {
			if (claim_flags & I802FF_DEVICE)
				f->station++;
			e->flags |= claim_flags;
		}
	} else {
		uint8_t flags = claim_flags;
		if (len > 0 && (masked[0] & 0x01))
			flags |= I802FF_MCAST;
		e = i802_new(len, masked, flags, wait);
		if (e == nullptr)
			return ENOMEM;
		e->refs = claim_flags == 0 ? 1 : 0;
		i802_link(f, e);
		if (new_entry != nullptr)
			*new_entry = e;
	}
	if (uncovered != nullptr)
		*uncovered = i802_uncovered(f, e) ? 1 : 0;
	return 0;
}

int
i802_filter_remove(i802_filter *f, int len, const uint8_t *addr, uint8_t claim_flags,
    int *uncovered, int16_t *hardware_index, uint32_t *cookie)
{
	if (uncovered != nullptr)
		*uncovered = 0;
	// Requests reach here from outside (MAC filter messages): a filter
	// without root, the broadcast entry and the last station address are
	// refused and the list stays as it was.
	if (f->root == nullptr)
		return EINVAL;
	if (len < 0 || len > I802_MAXLEN)
		return ENOENT;
	const bool forced = (claim_flags & I802FF_CLAIMS) == I802FF_CLAIMS;
	if (!forced && (claim_flags & I802FF_DEVICE) && f->station <= 1)
		return EINVAL;
	uint8_t masked[ETHER_ADDR_LEN];
	i802_mask(addr, len, masked);
	i802_entry *e = i802_find(f, len, masked);
	if (e == nullptr)
		return ENOENT;
	if (e->flags & I802FF_BCAST)
		return EINVAL;
	if (forced) {
		// Skips the reference and claim_flags accounting, but never takes the
		// last station address.
		if ((e->flags & I802FF_DEVICE) && f->station <= 1)
			return EINVAL;
		if (e->flags & I802FF_DEVICE)
			f->station--;
		e->refs = 0;
		e->flags &= uint8_t(~I802FF_CLAIMS);
	} else if (claim_flags != 0) {
		if ((e->flags & claim_flags) != claim_flags)
			return ENOENT;
		e->flags &= uint8_t(~claim_flags);
		if (claim_flags & I802FF_DEVICE)
			f->station--;
	} else {
		if (e->refs == 0)
			return ENOENT;
		e->refs--;
	}
	if (e->refs != 0 || (e->flags & (I802FF_CLAIMS | I802FF_BCAST)) != 0)
		return 0;
	if (uncovered != nullptr)
		*uncovered = i802_uncovered(f, e) ? 1 : 0;
	if (hardware_index != nullptr)
		*hardware_index = e->hwindex;
	if (cookie != nullptr)
		*cookie = e->cookie;
	i802_unlink(f, e);
	free(e, M_IFMADDR);
	return 0;
}

void
i802_filter_free(i802_filter *f)
{
	i802_entry *e = f->root;
	while (e != nullptr) {
		i802_entry *next = e->next;
		free(e, M_IFMADDR);
		e = next;
	}
	memset(f, 0, sizeof(*f));
}

i802_entry *
i802_filter_find(i802_filter *f, int len, const uint8_t *addr)
{
	if (f->root == nullptr || len < 0 || len > I802_MAXLEN)
		return nullptr;
	uint8_t masked[ETHER_ADDR_LEN];
	i802_mask(addr, len, masked);
	return i802_find(f, len, masked);
}

i802_filter *
ifd_i802_filter_list(ifd *d, ifl *l)
{
	if (d == nullptr || d->ifd_ether == nullptr)
		return nullptr;
	// An IRB unit's addresses are its own: the module keeps its list.
	if (d->ifd_type == IFD_PORT_IRB)
		return l != nullptr && irb_unit_ops != nullptr && irb_unit_ops->filter != nullptr
		    ? irb_unit_ops->filter(l) : nullptr;
	return &d->ifd_ether->ed_filter;
}

namespace {

int
da_filter(ifd *d, int plen, const uint8_t *mac, ifl *l, bool on, const char *who)
{
	i802_filter *f = ifd_i802_filter_list(d, l);
	if (f == nullptr)
		return 0;
	if (on) {
		int uncovered = 0;
		i802_entry *e = nullptr;
		if (int error = i802_filter_add(f, plen, mac, 0, M_NOWAIT, &uncovered, &e))
			return error;
		if ((e == nullptr && !uncovered) || d->ifd_m.mfilter == nullptr)
			return 0;
		ether_mfilter_req rq = {ETHER_MFILTER_ADD, -1, uint8_t(plen), mac, 0, l, uncovered,
		    e != nullptr ? e : i802_filter_find(f, plen, mac), nullptr};
		int error = d->ifd_m.mfilter(d, &rq, int(rq.op));
		if (error != 0) {
			if (who != nullptr)
				kern_log(LOG_ERR, "%s %d: Failed to add 802.3ah multicast filter on %s\n",
				    who, 2547, d->ifd_name);
			int u;
			int16_t hw;
			uint32_t ck;
			(void)i802_filter_remove(f, plen, mac, 0, &u, &hw, &ck);
		}
		return error;
	}
	// The entry's change in flight, read before the removal frees it.
	const i802_entry *e = i802_filter_find(f, plen, mac);
	void *pending = e != nullptr ? e->pending : nullptr;
	int uncovered = 0;
	int16_t hw = -1;
	uint32_t cookie = 0;
	if (int error = i802_filter_remove(f, plen, mac, 0, &uncovered, &hw, &cookie))
		return error;
	if ((!uncovered && hw < 0) || d->ifd_m.mfilter == nullptr ||
	    i802_filter_find(f, plen, mac) != nullptr)
		return 0;
	ether_mfilter_req rq = {ETHER_MFILTER_DELETE, hw, uint8_t(plen), mac, cookie, l, 0, nullptr,
	    pending};
	return d->ifd_m.mfilter(d, &rq, int(rq.op));
}

} // namespace

int
ether_da_prefix_filter(ifd *d, int plen, const uint8_t *mac, ifl *l, bool on)
{
	return da_filter(d, plen, mac, l, on, nullptr);
}

int
ether_add_da_mac_filter(ifd *d, const uint8_t *mac, ifl *l, bool on)
{
	return da_filter(d, I802_MAXLEN, mac, l, on, "ether_add_da_mac_filter");
}

const i802_entry *
i802_filter_lookup(const i802_filter *f, const uint8_t *addr)
{
	for (const i802_entry *e = f->root; e != nullptr; e = e->next)
		if (i802_covers(e, addr))
			return e;
	return nullptr;
}

} // namespace kernel
