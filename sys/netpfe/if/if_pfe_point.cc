// Point changes of engine-backed objects, family down of devices and
// their channels, and the APS family-disable flag. The media handlers a
// point change can reach (cross-connect status, VPLS, APS) are the media
// layers' own, reached through the hooks they set; without one a TLV is
// refused.

#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "net/ether/if_ether.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*if_pfe_aps_ifdpointchange_tlv)(ifd *d, const iftlv_hdr *tlv, uint32_t *change);

namespace {

constexpr uint16_t ENCAP_CONTROLLER = 38;

template <typename Tlv>
int
walk_tlvs(const ifd *d, const ifl *l, const if_pointchange *rq, Tlv tlv)
{
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (cursor != nullptr) {
		uint32_t room = remaining;
		const iftlv_hdr *t = iftlv_getnext(d, l, &cursor, &remaining);
		if (t == nullptr)
			break;
		if (int error = tlv(t, room); error != 0)
			return error;
	}
	return 0;
}

// The name up to ':' (its length), or -1 without one.
int
base_len(const char *name)
{
	const char *c = strchr(name, ':');
	return c != nullptr ? int(c - name) : -1;
}

ifd *
zero_sibling(const ifd *d)
{
	int n = base_len(d->ifd_name);
	if (n < 0 || n + 3 > IFNAMSIZ_IFD)
		return nullptr;
	char name[IFNAMSIZ_IFD];
	memcpy(name, d->ifd_name, size_t(n));
	name[n] = ':';
	name[n + 1] = '0';
	name[n + 2] = 0;
	return ifd_find(name, n + 2);
}

// This device is the one whose flag speaks for its channels: it is its
// ":0" sibling, or its name is not of the sibling's length.
bool
speaks_for_channels(const ifd *d)
{
	int n = base_len(d->ifd_name);
	if (n < 0)
		return true;
	size_t len = strlen(d->ifd_name);
	if (len != size_t(n) + 2)
		return true;
	return d->ifd_name[n + 1] == '0';
}

// Each following device in name order of the same base name.
template <typename Fn>
void
for_siblings(ifd *d, Fn fn)
{
	int n = base_len(d->ifd_name);
	if (n < 0)
		return;
	for (ifd *s = ifd_findnext(d); s != nullptr && strncmp(s->ifd_name, d->ifd_name,
	    size_t(n)) == 0; s = ifd_findnext(s))
		fn(s);
}

void
set_aps_flag(ifd *d, bool disable)
{
	if (disable)
		d->ifd_ifflags |= IFD_PFE_APS_DISABLE;
	else
		d->ifd_ifflags &= ~IFD_PFE_APS_DISABLE;
	ifd_change(d, 0x02);
}

void
aps_walker(void *arg, ifd *d)
{
	set_aps_flag(d, *static_cast<const bool *>(arg));
}

} // namespace

int
if_pfe_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	return if_pfe_ifdpointchange_media(d, rq, nullptr);
}

int
if_pfe_ifdpointchange_media(ifd *d, const if_pointchange *rq, if_pfe_ifd_tlv_fn media)
{
	if (d == nullptr || rq == nullptr)
		return EINVAL;
	uint32_t change = 0;
	int error = pointchange_walk_items(rq,
	    [&](uint64_t flag) {
		    change |= 0x02;
		    return ifd_ifd_pointchange_flag(d, uint32_t(flag));
	    },
	    [&](uint32_t field) { return ifd_ifd_pointchange_field(d, field); });
	if (error != 0)
		return error;
	error = walk_tlvs(d, nullptr, rq, [&](const iftlv_hdr *t, uint32_t) {
		if (media != nullptr) {
			uint32_t c = 0;
			if (int e = media(d, t, &c); e >= 0) {
				change |= c;
				return e;
			}
		}
		if (t->type == IFTLV_APS && if_pfe_aps_ifdpointchange_tlv != nullptr) {
			uint32_t c = 0;
			int e = if_pfe_aps_ifdpointchange_tlv(d, t, &c);
			if (c & 0x01)
				d->ifd_ifflags |= IFD_PFE_CONFIG_CHANGED;
			change |= c;
			return e;
		}
		kern_log(LOG_ERR, "pointchange for TLV type %08x not supportedon IFD %s\n",
		    unsigned(t->type), d->ifd_name);
		return int(EOPNOTSUPP);
	});
	if (error != 0)
		return error;
	ifd_change(d, change);
	return 0;
}

int
if_pfe_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq)
{
	if (d == nullptr || l == nullptr || rq == nullptr)
		return EINVAL;
	uint32_t change = 0;
	int error = pointchange_walk_items(rq,
	    [&](uint64_t flag) {
		    change |= 0x01;
		    return ifd_ifl_pointchange_flag(l, uint32_t(flag));
	    },
	    [&](uint32_t field) { return ifd_ifl_pointchange_field(l, field); });
	if (error != 0)
		return error;
	error = walk_tlvs(d, l, rq, [&](const iftlv_hdr *t, uint32_t room) {
		if (t->type == IFLTLV_CCC_TCC)
			return if_pfe_ifl_ccc_tcc_info_tlv(d, l, t, room);
		return ifd_ifl_pointchange_tlv(l, t);
	});
	if (error != 0)
		return error;
	ifl_change(l, change);
	return 0;
}

int
if_pfe_iffpointchange(ifl *l, iff *f, const if_pointchange *rq)
{
	if (l == nullptr || f == nullptr || rq == nullptr)
		return EINVAL;
	int error = pointchange_walk_items(rq, [&](uint64_t flag) { return ifd_iff_pointchange_flag(f, flag); },
	    [&](uint32_t field) { return ifd_iff_pointchange_field(f, field, rq); });
	if (error != 0)
		return error;
	error = walk_tlvs(l->ifl_ifd, l, rq, [&](const iftlv_hdr *t, uint32_t) {
		if (if_pfe_vpls != nullptr && if_pfe_vpls->is_iff_tlv(t->type)) {
			bool changed = false;
			return if_pfe_vpls->iff_pointchange_tlv(f, t, &changed);
		}
		return ifd_iff_pointchange_tlv(f, t);
	});
	if (error != 0)
		return error;
	iff_change(f);
	return 0;
}

int
if_pfe_ifl_ccc_tcc_info_tlv(ifd *d, ifl *l, const iftlv_hdr *t, uint32_t room)
{
	const char *fn = "if_pfe_ifl_ccc_tcc_info_tlv";
	if (t->type != IFLTLV_CCC_TCC) {
		kern_log(LOG_WARNING, "%s: IFL %s.%u: Invalid TLV type - Actual %d, Expected %d\n", fn,
		    d->ifd_name, l->ifl_unit, int(t->type), int(IFLTLV_CCC_TCC));
		return EINVAL;
	}
	if (t->len <= 4 || t->len > room) {
		kern_log(LOG_WARNING,
		    "%s: IFL %s.%u: Short length TLV - Actual %d, Minimum expected %zu\n", fn,
		    d->ifd_name, l->ifl_unit, int(t->len), size_t(4));
		return EINVAL;
	}
	const uint8_t *v = reinterpret_cast<const uint8_t *>(t) + 4;
	for (uint32_t i = 0; i + 4 <= uint32_t(t->len) - 4; i += 4) {
		uint16_t op, status;
		memcpy(&op, v + i, 2);
		if (op != 1)
			continue;
		memcpy(&status, v + i + 2, 2);
		if (if_pfe_ifl_ccc_status_apply(d, l, status) == 0)
			return 0;
		kern_log(LOG_WARNING, "%s: IFL %s.%u: Unexpected TLV - ifd_link %d\n", fn,
		    d->ifd_name, l->ifl_unit, int(d->ifd_encaps));
		return EOPNOTSUPP;
	}
	return 0;
}

void
if_pfe_ifd_change_callback(ifd *d, uint32_t change, uint32_t flags)
{
	// PPP kinds (4, 17) hand the change to their unit's PPP handling,
	// which this kernel does not have.
	if (d->ifd_encaps == 4 || d->ifd_encaps == 17)
		return;
	kern_log(LOG_DEBUG, "%s: Ignoring change for %s, ifd_link %d, flags %x\n",
	    "if_pfe_ifd_change_callback", d->ifd_name, int(d->ifd_encaps), flags);
	(void)change;
}

void (*if_pfe_mfr_link_iffdown)(ifd *d, uint32_t flags, uint32_t oflags);

void
if_pfe_handle_ifd_iffdown(ifd *d, int up)
{
	if (d->ifd_encaps != ENCAP_CONTROLLER)
		if_pfe_ifd_change_callback(d, 2, up ? 0 : 2);
	const uint32_t old = d->ifd_ifflags;
	if (up)
		d->ifd_ifflags &= ~IFD_PFE_IFF_DOWN;
	else
		d->ifd_ifflags |= IFD_PFE_IFF_DOWN;
	// Controllers and ATM devices keep their own family state.
	if (d->ifd_encaps == ENCAP_CONTROLLER || d->ifd_media[1] == 9)
		return;
	(void)if_pfe_ifd_fconfig_all(d, d->ifd_ifflags & IFD_PFE_IFF_DOWN);
	// An MFR member's link in its bundle follows its families.
	if (d->ifd_encaps == 39 && if_pfe_mfr_link_iffdown != nullptr)
		if_pfe_mfr_link_iffdown(d, d->ifd_ifflags & IFD_PFE_IFF_DOWN, old & IFD_PFE_IFF_DOWN);
}

bool
if_pfe_ifd_is_channel(const ifd *d)
{
	if (d->ifd_type == 14 || d->ifd_type == 25 || d->ifd_type == 26)
		return true;
	return d->ifd_controller == nullptr && strchr(d->ifd_name, ':') != nullptr;
}

void
if_pfe_ifd_iffdown(ifd *d, int up)
{
	if (d == nullptr)
		return;
	if (d->ifd_encaps == ENCAP_CONTROLLER) {
		// The devices below a controller go with it.
		(void)if_pfe_ctlr_ifd_iffdown(d, up);
		return;
	}
	if_pfe_handle_ifd_iffdown(d, up);
	if (!if_pfe_ifd_is_channel(d))
		return;
	for_siblings(d, [&](ifd *s) {
		if_pfe_handle_ifd_iffdown(s, up);
		ifd_change(s, 2);
	});
}

int
if_pfe_ifd_channel_number(const ifd *d)
{
	if (d == nullptr)
		return -1;
	const char *c = strchr(d->ifd_name, ':');
	if (c == nullptr)
		return -1;
	uint32_t v = 0;
	for (c++; *c >= '0' && *c <= '9'; c++)
		v = v * 10 + uint32_t(*c - '0');
	return int(int8_t(uint8_t(v)));
}

bool
if_pfe_check_iff_aps_disable(const ifd *d)
{
	if (d == nullptr)
		return false;
	if (d->ifd_controller != nullptr) {
		while (d->ifd_controller != nullptr && d->ifd_level != 0)
			d = d->ifd_controller;
		return (d->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0;
	}
	if (if_pfe_ifd_is_channel(d) && !speaks_for_channels(d)) {
		const ifd *z = zero_sibling(d);
		return z != nullptr && (z->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0;
	}
	return (d->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0;
}

void
if_pfe_set_iff_aps_disable(const int *value, ifd *d)
{
	if (d == nullptr || value == nullptr || vlx_cap_p->is_state_replica)
		return;
	bool disable = *value == 0;
	if (d->ifd_encaps == ENCAP_CONTROLLER) {
		set_aps_flag(d, disable);
		ifd_ifh_walk(d, aps_walker, &disable);
		return;
	}
	set_aps_flag(d, disable);
	if (if_pfe_ifd_is_channel(d) && speaks_for_channels(d))
		for_siblings(d, [&](ifd *s) { set_aps_flag(s, disable); });
}

int
if_pfe_linfo(int, ifl *l, uint8_t *buf, uint32_t room)
{
	// The option words are all this layer holds of a unit: redundancy,
	// PPP, IPsec, multilink and LLC2 state are the media's.
	const if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr)
		return 0;
	constexpr uint16_t len = 4 + sizeof(if_pfe_ifl_opts);
	constexpr uint32_t padded = (len + 3u) & ~3u;
	if (buf == nullptr)
		return int(padded);
	if (room < padded)
		return 0;
	memset(buf, 0, padded);
	uint16_t type = IFLTLV_FULL;
	memcpy(buf, &type, 2);
	memcpy(buf + 2, &len, 2);
	memcpy(buf + 4, &x->pe_opts, sizeof(x->pe_opts));
	return int(padded);
}

int
if_pfe_ifl_linfo(ifl *l, void *buf, int)
{
	return if_pfe_linfo(2, l, static_cast<uint8_t *>(buf), buf != nullptr ? 24 : 0);
}

constinit const ether_point_hooks if_pfe_ether_point = {if_pfe_iflpointchange,
    if_pfe_iffpointchange};

namespace {

void
if_pfe_ether_point_init(void *)
{
	ether_pfe_point = &if_pfe_ether_point;
}

} // namespace

SYSINIT(if_pfe_ether_point, SI_SUB_PROTO_IF, SI_ORDER_ANY, if_pfe_ether_point_init, nullptr);

} // namespace kernel
