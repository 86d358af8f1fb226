// The generic point-change handlers: flags one at a time (lowest first),
// then the other items, then the TLVs; the first refusal ends the request
// and nothing is reported, otherwise the object's change is reported.

#include "net/if_pointchange.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Walks items, flags and TLVs of rq through the three handlers.
template <typename Flag, typename Field, typename Tlv>
int
pointchange_walk(const ifd *d, const ifl *l, const if_pointchange *rq, Flag flag, Field field,
    Tlv tlv)
{
	// No request counts as an empty one: the walk succeeds, and the caller still reports a change,
	// with an empty mask where it keeps one.
	if (rq == nullptr)
		return 0;
	// Items come before TLVs, so a refused flag or field means no TLV is looked at. With items 0x3
	// and flags 0x5, flag() gets 0x1; if it refuses, neither flag 0x4 nor item 0x2 is tried.
	// Nothing undoes what an earlier handler did.
	if (int error = pointchange_walk_items(rq, flag, field); error != 0)
		return error;
	// A zero length gives a null cursor whatever info holds, and a null info with a length ends
	// the loop at once, so either way of saying "no TLVs" works.
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	// Null ends the loop both when the area is used up and when a length is impossible; both give
	// 0 here, and only the log tells them apart.
	while (const iftlv_hdr *t = iftlv_getnext(d, l, &cursor, &remaining))
		if (int error = tlv(t); error != 0)
			return error;
	return 0;
}

// Gives log lines a printable name even for a unit that is null or has no device. The result
// points into the device record, so it is for immediate use.
const char *
ifl_devname(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

} // namespace

const iftlv_hdr *
iftlv_getnext(const ifd *d, const ifl *l, const uint8_t **cursor, uint32_t *remaining)
{
	// A tail shorter than a header ends the walk quietly, without a log line.
	if (*cursor == nullptr || *remaining < sizeof(iftlv_hdr))
		return nullptr;
	iftlv_hdr t;
	memcpy(&t, *cursor, sizeof t);
	// Names serve the log lines alone. A device walk passes no unit and logs unit 0; unit and
	// family walks pass no device, so the name comes from the unit's.
	const char *name = d != nullptr ? d->ifd_name : ifl_devname(l);
	uint32_t unit = l != nullptr ? l->ifl_unit : 0;
	// The length covers the header, so anything below 4 is impossible. A length of 0 would also
	// give a step of 0 and keep the cursor on the same TLV for ever.
	if (t.len < sizeof(iftlv_hdr)) {
		kern_log(LOG_ERR, "%s: short length TLV (%s.%u: TLV length %d, ifinfo length %d\n",
		    "iftlv_getnext", name, unit, int(t.len), int(*remaining));
		return nullptr;
	}
	if (t.len > *remaining) {
		kern_log(LOG_ERR, "%s: giant length TLV (%s.%u: TLV length %d, ifinfo length %d\n",
		    "iftlv_getnext", name, unit, int(t.len), int(*remaining));
		return nullptr;
	}
	auto *cur = reinterpret_cast<const iftlv_hdr *>(*cursor);
	// TLVs start on 4-byte steps, but the length check above uses the unpadded length, so the last
	// one may omit its padding. Length 5 with 12 bytes left steps 8 and leaves 4; length 5 with 6
	// left is accepted, and its step of 8 ends the walk instead of wrapping remaining below zero.
	uint32_t step = (uint32_t(t.len) + 3u) & ~3u;
	if (step >= *remaining) {
		*remaining = 0;
		*cursor = nullptr;
	} else {
		*remaining -= step;
		*cursor += step;
	}
	return cur;
}

int
ifd_ifd_pointchange_flag(ifd *d, uint32_t flag)
{
	kern_log(LOG_ERR, "pointchange for flag %08x not supported on IFD %s\n", flag, d->ifd_name);
	return EOPNOTSUPP;
}

int
ifd_ifd_pointchange_field(ifd *d, uint32_t field)
{
	kern_log(LOG_ERR, "pointchange for field %08x not supported on IFD %s\n", field,
	    d->ifd_name);
	return EOPNOTSUPP;
}

int
ifd_ifd_pointchange_tlv(ifd *d, const iftlv_hdr *tlv)
{
	kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFD %s\n",
	    unsigned(tlv->type), d->ifd_name);
	return EOPNOTSUPP;
}

int
ifd_ifl_pointchange_flag(ifl *l, uint32_t flag)
{
	kern_log(LOG_ERR, "pointchange for flag %08x not supported on IFL %s.%d\n", flag,
	    ifl_devname(l), int(l->ifl_unit));
	return EOPNOTSUPP;
}

int
ifd_ifl_pointchange_field(ifl *l, uint32_t field)
{
	kern_log(LOG_ERR, "pointchange for field %08x not supported on IFL %s.%d\n", field,
	    ifl_devname(l), int(l->ifl_unit));
	return EOPNOTSUPP;
}

int
ifd_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *tlv)
{
	// Object indexes of a replicated engine ride along with any change.
	if (tlv->type == IFTLV_OBJ_INDEX)
		return 0;
	kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFL %s.%d\n",
	    unsigned(tlv->type), ifl_devname(l), int(l->ifl_unit));
	return EOPNOTSUPP;
}

// Takes the flag in 64 bits, unlike the device and unit handlers, because a family's flag word is
// that wide. A family without a unit is logged with an empty name and unit 0.
int
ifd_iff_pointchange_flag(iff *f, uint64_t flag)
{
	kern_log(LOG_ERR, "pointchange for flag %016llx not supported on IFF %s.%d\n",
	    (unsigned long long)flag, ifl_devname(f->iff_ifl),
	    f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0);
	return EOPNOTSUPP;
}

// Takes the whole request because the walk passes on the item bit alone, while the new filter
// block lies in rq->filters.
int
ifd_iff_pointchange_field(iff *f, uint32_t field, const if_pointchange *rq)
{
	if (field == IFF_PC_FIELD_FILTERS) {
		(void)iff_copy_filter(f, rq->filters);
		return 0;
	}
	kern_log(LOG_ERR, "pointchange for field %08x not supported on IFF %s.%d\n", field,
	    ifl_devname(f->iff_ifl), f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0);
	return EOPNOTSUPP;
}

int
ifd_iff_pointchange_tlv(iff *f, const iftlv_hdr *tlv)
{
	kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFF %s.%d\n",
	    unsigned(tlv->type), ifl_devname(f->iff_ifl),
	    f->iff_ifl != nullptr ? int(f->iff_ifl->ifl_unit) : 0);
	return EOPNOTSUPP;
}

int
if_generic_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Gathers change bits for the report. The flag handler refuses every flag, so a walk that
	// succeeds has left this at 0.
	uint32_t mask = 0;
	int error = pointchange_walk(d, nullptr, rq,
	    [&](uint64_t fl) { mask |= 0x2; return ifd_ifd_pointchange_flag(d, uint32_t(fl)); },
	    [&](uint32_t item) { return ifd_ifd_pointchange_field(d, item); },
	    [&](const iftlv_hdr *t) { return ifd_ifd_pointchange_tlv(d, t); });
	if (error == 0)
		ifd_change(d, mask);
	return error;
}

int
if_generic_iflpointchange(ifd *, ifl *l, const if_pointchange *rq)
{
	uint32_t mask = 0;
	// The device argument is unused and null is passed for it; log lines find the name through the
	// unit. A request holding nothing but an IFTLV_OBJ_INDEX TLV succeeds and is reported with
	// mask 0.
	int error = pointchange_walk(nullptr, l, rq,
	    [&](uint64_t fl) { mask |= 0x1; return ifd_ifl_pointchange_flag(l, uint32_t(fl)); },
	    [&](uint32_t item) { return ifd_ifl_pointchange_field(l, item); },
	    [&](const iftlv_hdr *t) { return ifd_ifl_pointchange_tlv(l, t); });
	if (error == 0)
		ifl_change(l, mask);
	return error;
}

int
if_generic_iffpointchange(ifl *l, iff *f, const if_pointchange *rq)
{
	int error = pointchange_walk(nullptr, l, rq,
	    [&](uint64_t fl) { return ifd_iff_pointchange_flag(f, fl); },
	    [&](uint32_t item) { return ifd_iff_pointchange_field(f, item, rq); },
	    [&](const iftlv_hdr *t) { return ifd_iff_pointchange_tlv(f, t); });
	if (error == 0)
		iff_change(f);
	return error;
}

int
if_change_validate_user(const char *caller)
{
	// Without a report layer that can name the sender, the id is 1, which is logged like any other
	// id except 4 and 14. The result is 0 in every case, so a caller can't use it to refuse a
	// request.
	uint8_t id = if_reports != nullptr && if_reports->sender_rtsid != nullptr ?
	    if_reports->sender_rtsid() : 1;
	if (id != 4 && id != 14)
		kern_log(LOG_INFO, "%s: RTM_ID <%d> should only do pointchanges\n", caller, int(id));
	return 0;
}

void
ifl_change(ifl *l, uint32_t mask)
{
	(void)mask;
	// The time is set before the report, so a listener that reads the unit finds the new change
	// time.
	getmicrouptime(&l->ifl_chtime);
	if (if_reports != nullptr && if_reports->ifl != nullptr)
		if_reports->ifl(2, l);
}

void
ifl_kern_change(ifl *l, uint32_t mask)
{
	getmicrouptime(&l->ifl_chtime);
	// An empty mask suppresses just the report; the change time above has moved regardless.
	if (mask != 0 && if_reports != nullptr && if_reports->ifl != nullptr)
		if_reports->ifl(2, l);
}

} // namespace kernel
