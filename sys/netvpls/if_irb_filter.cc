// An IRB unit's destination filter as its information record carries it
// (TLV 169): written for the routing socket, and taken over from the
// master's record on a replicated engine.

#include "netvpls/if_irb_var.h"

#include "net/if_gen.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

#define MACF "%02x:%02x:%02x:%02x:%02x:%02x"
#define MACA(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

uint32_t
round4(uint32_t n)
{
	return (n + 3) & ~3u;
}

bool
listed_entry(const i802_entry *e)
{
	return !(e->flags & IRB_FILTER_SKIP_FLAGS);
}

uint16_t
get16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

// The TLV of the type in an information block's TLVs, with its whole
// length; null when it is absent or the TLVs before it are malformed.
const uint8_t *
find_tlv(const uint8_t *p, uint32_t len, uint16_t type, uint32_t *tlv_len)
{
	uint32_t off = 0;
	while (len - off >= IRB_TLV_HDRLEN) {
		uint16_t t = get16(p + off), l = get16(p + off + 2);
		if (l < IRB_TLV_HDRLEN || l > len - off)
			return nullptr;
		if (t == type) {
			*tlv_len = l;
			return p + off;
		}
		uint32_t step = round4(l);
		if (step > len - off)
			return nullptr;
		off += step;
	}
	return nullptr;
}

bool
mac_listed(const uint8_t *records, uint16_t count, const uint8_t *mac)
{
	for (uint16_t i = 0; i < count; i++)
		if (memcmp(records + IRB_FILTER_REC_LEN * i + 4, mac, ETHER_ADDR_LEN) == 0)
			return true;
	return false;
}

} // namespace

uint32_t
irb_ea_filters_cntlen(const ifl *l)
{
	const irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return 0;
	uint32_t n = 0;
	for (const i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next)
		n += listed_entry(e);
	return IRB_FILTER_TLV_HEAD + IRB_FILTER_REC_LEN * n;
}

void
iftlv_irb_filters_putblk(const ifl *l, uint8_t **cursor, uint32_t *total)
{
	const irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return;
	uint32_t len = irb_ea_filters_cntlen(l);
	uint8_t *p = *cursor;
	memset(p, 0, round4(len));
	uint16_t type = IRB_TLV_FILTERS, len16 = uint16_t(len);
	uint16_t count = uint16_t((len - IRB_FILTER_TLV_HEAD) / IRB_FILTER_REC_LEN);
	memcpy(p, &type, 2);
	memcpy(p + 2, &len16, 2);
	memcpy(p + 6, &count, 2);
	uint8_t *x = p + IRB_FILTER_TLV_HEAD;
	for (const i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next) {
		if (!listed_entry(e))
			continue;
		x[0] = e->len;
		memcpy(x + 4, e->addr, ETHER_ADDR_LEN);
		x += IRB_FILTER_REC_LEN;
	}
	*cursor = p + round4(len);
	*total += round4(len);
}

int
if_pfe_irb_filter_mod(ifl *l, int op, const uint8_t *mac, int plen)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr || mac == nullptr)
		return EINVAL;
	int len = plen == 0 ? 48 : plen;
	int uncovered = 0, error;
	i802_entry *entry = nullptr;
	int16_t hwindex = -1;
	uint32_t cookie = 0;
	void *pending = nullptr;	// a removed entry's change still in flight
	switch (op) {
	case 1:
		// One reference a prefix: adding it again changes nothing.
		if (len <= 48 && i802_filter_find(&u->iu_filter, len, mac) != nullptr)
			return EEXIST;
		error = i802_filter_add(&u->iu_filter, len, mac, 0, M_WAITOK, &uncovered, &entry);
		if (error != 0 && error != EEXIST) {
			if (irb_kernel_debug)
				kern_log(LOG_ERR, "%s: filter_add failed for " MACF " (error %d)\n",
				    u->iu_name, MACA(mac), error);
			return error;
		}
		break;
	case 3:
		if (i802_entry *old = i802_filter_find(&u->iu_filter, len, mac))
			pending = old->pending;
		error = i802_filter_remove(&u->iu_filter, len, mac, 0, &uncovered, &hwindex, &cookie);
		if (error == ENOENT)
			error = 0;
		break;
	default:
		return EINVAL;
	}
	if (error != 0 || !uncovered)
		return error;
	ifd *d = l->ifl_ifd;
	if (d->ifd_m.mfilter == nullptr)
		return 0;
	ether_mfilter_req rq = {};
	rq.op = uint32_t(op);
	rq.index = hwindex;
	rq.plen = uint8_t(len);
	rq.addr = mac;
	rq.cookie = cookie;
	rq.l = l;
	rq.entry = entry;
	rq.pending = pending;
	error = d->ifd_m.mfilter(d, &rq, op);
	if (error != 0 && op == 1)
		(void)i802_filter_remove(&u->iu_filter, len, mac, 0, &uncovered, &hwindex, &cookie);
	return error;
}

int
irb_ifl_copy_dest_filters_from_info(ifl *l, const if_info *info)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr || info == nullptr || info->state != IFINFO_TLVS ||
	    (info->data == nullptr && info->len != 0))
		return EINVAL;
	uint32_t tlv_len = 0;
	const uint8_t *tlv = find_tlv(info->data, info->len, IRB_TLV_FILTERS, &tlv_len);
	const uint8_t *records = nullptr;
	uint16_t count = 0;
	if (tlv != nullptr) {
		if (tlv_len < IRB_FILTER_TLV_HEAD)
			return EINVAL;
		count = get16(tlv + 6);
		// The records must lie within the TLV: a count past it refuses
		// the whole list rather than dropping the unit's filters.
		if (uint32_t(count) * IRB_FILTER_REC_LEN > tlv_len - IRB_FILTER_TLV_HEAD)
			return EINVAL;
		records = tlv + IRB_FILTER_TLV_HEAD;
	}
	for (uint16_t i = 0; i < count; i++) {
		const uint8_t *r = records + IRB_FILTER_REC_LEN * i;
		int error = if_pfe_irb_filter_mod(l, 1, r + 4, r[0]);
		if (error != 0 && error != EEXIST)
			kern_log(LOG_WARNING, "%s: filter add failed for " MACF ", error %d\n", u->iu_name,
			    MACA(r + 4), error);
	}
	// What the master no longer lists goes; a removal changes the list,
	// so the walk starts again after each.
	bool again = true;
	while (again) {
		again = false;
		for (i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next) {
			if (!listed_entry(e) || mac_listed(records, count, e->addr))
				continue;
			e->flags |= IRB_FILTER_REPLACED;
			if (e->refs > 1)
				continue;
			// Taken before the removal, which may free the entry.
			uint8_t mac[ETHER_ADDR_LEN];
			memcpy(mac, e->addr, sizeof(mac));
			const int len = e->len;
			if (if_pfe_irb_filter_mod(l, 3, mac, len == 0 ? 48 : len) == 0 &&
			    i802_filter_find(&u->iu_filter, len, mac) == nullptr) {
				again = true;
				break;
			}
		}
	}
	return 0;
}

} // namespace kernel
