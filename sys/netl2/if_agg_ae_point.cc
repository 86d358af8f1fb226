// Point changes of aggregated Ethernet bundle devices (if_agg_ae_point.h).

#include "netl2/if_agg_ae_point.h"

#include "net/ether/if_ether.h"
#include "net/if_pointchange.h"
#include "netl2/if_agg_ae_dev.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Applies configuration changes to bundle devices and their units. A device change runs TLV by TLV
// through one callback, which stores the STP byte and hands it to the member devices. A unit
// change gathers its two bundle TLVs in a working copy of the stored items and swaps that copy in
// at the end, so a failure midway leaves the unit's block as it was. The block hangs off the
// unit's forwarding extension, so a unit without one is refused such items.
constexpr uint16_t TLV_OPTIONS = 32;
constexpr uint16_t OPT_STP_ENABLE = 110;
constexpr uint32_t CHG_OPTIONS = 0x1000;

} // namespace

int
if_pfe_ae_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change)
{
	ae_device *a = ae_device_of(d);
	if (a == nullptr || t == nullptr || change == nullptr)
		return EINVAL;
	if (t->type != TLV_OPTIONS) {
		kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFD %s\n",
		    unsigned(t->type), d->ifd_name);
		return EOPNOTSUPP;
	}
	const auto *v = reinterpret_cast<const uint8_t *>(t + 1);
	// The TLV's length counts its own header, so a length of 12 with a 4-byte header leaves 8
	// bytes, two option pairs. A length no greater than the header gives no pairs and the call
	// succeeds without a change.
	const uint32_t len = t->len > sizeof(*t) ? t->len - uint32_t(sizeof(*t)) : 0;
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t code, value;
		memcpy(&code, v + i, 2);
		memcpy(&value, v + i + 2, 2);
		if (code != OPT_STP_ENABLE) {
			kern_log(LOG_ERR, "pointchange for TLV type %08x opcode %08x not supported on IFD %s\n",
			    unsigned(t->type), unsigned(code), d->ifd_name);
			continue;
		}
		// An unchanged value is neither reported nor sent to the members again. The comparison
		// takes the low byte of the 16-bit value.
		if (a->ad_options[AE_OPT_STP] == uint8_t(value))
			continue;
		a->ad_options[AE_OPT_STP] = uint8_t(value);
		*change |= CHG_OPTIONS;
		propagate_stp_enable_to_children(d, uint8_t(value));
	}
	return 0;
}

int
if_pfe_ae_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Every TLV is the bundle's own: none is left to the generic handling.
	return if_pfe_ifdpointchange_media(d, rq, if_pfe_ae_ifdpointchange_tlv);
}

namespace {

constexpr uint32_t ITEM_HDR = sizeof(iftlv_hdr);
// The stored length is 16 bits wide. Since items are padded to 4 bytes, the largest block that
// fits is 65,532 bytes.
constexpr uint32_t BLOCK_MAX = 0xffff;

uint32_t
pad4(uint32_t n)
{
	return (n + 3u) & ~3u;
}

// The offset of the stored item of that type, or -1. The walk stops at an
// item whose length cannot be.
int
find_item(const uint8_t *b, uint32_t len, uint16_t type)
{
	for (uint32_t off = 0; len - off >= ITEM_HDR;) {
		iftlv_hdr h;
		memcpy(&h, b + off, sizeof h);
		// A length below the header size, zero included, would keep the walk from moving forward;
		// one beyond the block would read past its end.
		if (h.len < ITEM_HDR || h.len > len - off)
			return -1;
		if (h.type == type)
			return int(off);
		off += pad4(h.len);
		// Padding can carry the offset past the end: an item of 7 bytes in a block of 7 steps to
		// 8. Without this test the unsigned len - off would wrap.
		if (off > len)
			return -1;
	}
	return -1;
}

// A working copy of the items, grown as TLVs are appended; the unit's
// block is replaced only once every TLV was taken.
struct item_block {
	uint8_t *data;
	uint32_t len, room;
};

int
put_item(item_block *w, const iftlv_hdr *t)
{
	if (int off = find_item(w->data, w->len, t->type); off >= 0) {
		iftlv_hdr h;
		memcpy(&h, w->data + off, sizeof h);
		// An item is overwritten in place, so the items behind it must not move. Lengths 6 and 7
		// are therefore told apart although both occupy 8 bytes.
		if (h.len != t->len)
			return EINVAL;
		memcpy(w->data + off, t, t->len);
		return 0;
	}
	const uint32_t step = pad4(t->len);
	if (w->len + step > BLOCK_MAX)
		return EINVAL;
	if (w->len + step > w->room) {
		auto *n = static_cast<uint8_t *>(malloc(w->len + step, M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		if (w->len != 0)
			memcpy(n, w->data, w->len);
		// The old buffer goes only after its items were copied; when the allocation fails, the
		// caller still owns an intact copy to free.
		free(w->data, M_IFLOGICAL);
		w->data = n;
		w->room = w->len + step;
	}
	memset(w->data + w->len, 0, step);
	memcpy(w->data + w->len, t, t->len);
	w->len += step;
	return 0;
}

} // namespace

const agg_info_block *
ae_ifl_info_block(const ifl *l)
{
	const if_pfe_ifl_ext *x = if_pfe_ext(l);
	const agg_info_block *b = x != nullptr ? x->pe_agginfo : nullptr;
	return b != nullptr && b->aib_present ? b : nullptr;
}

void
ae_ifl_info_free(ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr || x->pe_agginfo == nullptr)
		return;
	free(x->pe_agginfo->aib_data, M_IFLOGICAL);
	free(x->pe_agginfo, M_IFLOGICAL);
	// Clearing the pointer makes a second call harmless and lets ae_ifl_info_block answer null.
	x->pe_agginfo = nullptr;
}

int
if_pfe_ae_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq)
{
	if (d == nullptr || l == nullptr || rq == nullptr)
		return EINVAL;
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	const agg_info_block *old = x != nullptr ? x->pe_agginfo : nullptr;
	item_block w = {nullptr, 0, 0};
	bool copied = false, handled = false;
	int error = 0;
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (error == 0) {
		const iftlv_hdr *t = iftlv_getnext(d, l, &cursor, &remaining);
		if (t == nullptr)
			break;
		iftlv_hdr h;
		memcpy(&h, t, sizeof h);
		if (h.type != AE_IFLTLV_RETH && h.type != AE_IFLTLV_RETH_GROUP)
			continue;
		handled = true;
		if (x == nullptr) {
			error = EINVAL;	// a unit the engine layer never took
			break;
		}
		// The stored items are copied at the first matching TLV, so a plain Ethernet request costs
		// no allocation.
		if (!copied && old != nullptr && old->aib_len != 0) {
			w.data = static_cast<uint8_t *>(malloc(old->aib_len, M_IFLOGICAL, M_NOWAIT));
			if (w.data == nullptr) {
				error = ENOMEM;
				break;
			}
			memcpy(w.data, old->aib_data, old->aib_len);
			w.len = w.room = old->aib_len;
		}
		copied = true;
		error = put_item(&w, t);
	}
	// Nothing was allocated in this case, and the original request is passed on unread TLVs and
	// all.
	if (!handled)
		return ether_iflpointchange(d, l, rq);
	if (error == 0 && x->pe_agginfo == nullptr) {
		x->pe_agginfo = static_cast<agg_info_block *>(
		    malloc(sizeof(agg_info_block), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (x->pe_agginfo == nullptr)
			error = ENOMEM;
	}
	if (error != 0) {
		free(w.data, M_IFLOGICAL);
		return error;
	}
	// Nothing can fail from here on: the old items are freed and the unit takes ownership of the
	// working copy.
	agg_info_block *b = x->pe_agginfo;
	free(b->aib_data, M_IFLOGICAL);
	b->aib_data = w.data;
	b->aib_len = uint16_t(w.len);
	b->aib_present = 1;
	ifl_change(l, 0x10);
	return 0;
}

} // namespace kernel
