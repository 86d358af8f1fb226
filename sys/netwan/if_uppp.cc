// The PPP record of a unit and the PPP daemon's state TLVs (if_uppp.h).
// The TLVs come from a daemon through the routing socket: every length
// is checked against its minimum and against the bytes left.

#include "netwan/if_uppp.h"

#include "net/if_alias.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_uppp.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_opts.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Applies the PPP daemon's state TLVs to a unit's record and writes the remembered ones back out.
// uppp_change_tlvs walks the outer block and hands each PPP container to the unit's or the
// family's parser, which updates the record, keeps raw copies of state TLVs in an opaque store and
// reports changes through the caller's mask. New LCP and NCP states are then published to the
// unit's medium record. uppp_ifl_info and uppp_iff_info go the other way and build one container
// from the stored copies. Changes take effect as the walk meets them, so an error leaves the
// earlier ones in place.
MALLOC_DEFINE(M_PPP_OPAQUE, "ppp_opaque", "PPP daemon state TLVs");

// The IPv4 bindings read the negotiated marks straight from the flags.
static_assert(UPPP_IFL_ACFC == UPPP_ACFC && UPPP_IFL_PFC == UPPP_PFC);

namespace {

constexpr auto rd16 = uppp_rd16;

uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

constexpr auto wr16 = uppp_wr16;

void
wr32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

const char *
dev_name(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
}

uint32_t
unit_of(const ifl *l)
{
	return l != nullptr ? l->ifl_unit : 0;
}

// Null for UPPP_F_TCC, which has no byte of its own: its protocols share the four bytes above.
// Callers must turn that family into one of the others, or leave, before they use the pointer.
uint8_t *
slot_of(sppp *sp, int slot)
{
	switch (slot) {
	case UPPP_F_INET:
		return &sp->pp_ipcp;
	case UPPP_F_INET6:
		return &sp->pp_ipv6cp;
	case UPPP_F_ISO:
		return &sp->pp_osinlcp;
	case UPPP_F_MPLS:
		return &sp->pp_tagcp;
	default:
		return nullptr;
	}
}

// The TCC family's control protocol of a sub-TLV type 2..5.
constexpr uint16_t tcc_proto[6] = {0, 0, 0x8021, 0x8057, 0x8023, 0x8281};
constexpr int FAM_TCC = 47;

// A sub-TLV's length against its header and the bytes left: false, the
// refusal logged, when it fits neither.
bool
sub_tlv_fits(const ifl *l, uint32_t tl, uint32_t rest, const char *fn)
{
	// A length below 4 would not even cover the type and length fields, and a length of 0 would
	// keep the caller's walk at the same offset for ever.
	if (tl < 4) {
		kern_log(LOG_WARNING, "%s: short length IFTLV_TYPE_UPPP_T (%s.%u): TLV length %lu\n",
		    fn, dev_name(l), unit_of(l), (unsigned long)tl);
		return false;
	}
	if (tl > rest) {
		kern_log(LOG_WARNING,
		    "%s: giant length IFTLV_TYPE_UPPP_T (%s.%u): TLV length %lu, remaining %lu\n",
		    fn, dev_name(l), unit_of(l), (unsigned long)tl, (unsigned long)rest);
		return false;
	}
	return true;
}

// An information writer's start: information types 0 and 255 are TLVs
// (1), another is refused; the need bytes at buf zeroed when room holds
// them.
bool
info_room(uint8_t *ifi_type, uint8_t *buf, uint32_t room, uint32_t need, const char *fn)
{
	if (*ifi_type == 0 || *ifi_type == 255)
		*ifi_type = 1;
	if (*ifi_type != 1) {
		kern_log(LOG_ERR, "%s: unknown ifi type %d\n", fn, *ifi_type);
		return false;
	}
	if (room < need)
		return false;
	// The writers leave gaps that rely on this: a 13-byte TLV takes 16 bytes in the container, and
	// the three bytes of padding must not carry old buffer contents to the reader.
	memset(buf, 0, need);
	return true;
}

} // namespace

bool
is_ppp_ifl(const ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr || is_aggregate_ifl(l))
		return false;
	switch (l->ifl_encaps) {
	case UPPP_ENC_ATM_VCMUX:
	case UPPP_ENC_ATM_LLC:
	case UPPP_ENC_FR:
	case UPPP_ENC_SERIAL:
	case UPPP_ENC_TCC:
	case UPPP_ENC_ML_ATM_LLC:
	case UPPP_ENC_PPPOE:
		return true;
	default:
		return false;
	}
}

bool
uppp_iff_info_present(const ifl *l)
{
	return is_ppp_ifl(l) || (l != nullptr && l->ifl_encaps == UPPP_ENC_MLPPP);
}

// Unlike the two tests above, this one reads the unit without a null check, so l must point to a
// unit.
bool
is_mp_ppp_ifl(const ifl *l)
{
	switch (l->ifl_encaps) {
	case UPPP_ENC_ATM_VCMUX:
	case UPPP_ENC_ATM_LLC:
	case UPPP_ENC_ML_ATM_LLC:
	case UPPP_ENC_PPPOE:
	case UPPP_ENC_FR:
		return true;
	default:
		return ifl_is_dialer(l);
	}
}

void
sppp_zero(void *p, size_t n)
{
	// Through a volatile pointer so that the stores are not dropped as
	// dead before the free.
	auto *v = static_cast<volatile uint8_t *>(p);
	for (size_t i = 0; i < n; i++)
		v[i] = 0;
}

sppp *
sppp_alloc(uint32_t ifl_index, bool cisco)
{
	// The zeroing is needed beyond the defaults below: null store pointers and a null
	// pp_bundle_name are what the code here reads as nothing stored and no bundle named.
	auto *sp = static_cast<sppp *>(malloc(sizeof(sppp), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (sp == nullptr)
		return nullptr;
	sp->pp_ifl_index = ifl_index;
	sp->pp_mode = cisco ? SPPP_MODE_CISCO : 0;
	uppp_echo_restart(sp);
	sp->pp_interval = 10;
	sp->pp_upcount = 1;
	sp->pp_downcount = 3;
	sp->pp_lcp = UPPP_ST_INITIAL;
	sp->pp_linkidx = -1;	// in no bundle
	return sp;
}

void
sppp_free(sppp *sp)
{
	if (sp == nullptr)
		return;
	// Everything the record points to is released while its pointers are still intact; wiping the
	// record first would lose them.
	uppp_free_blocks(sp);
	uppp_ifl_cleanup(sp);
	for (auto *&o : sp->pp_fam_opaque)
		uppp_opaque_free(&o, UPPP_IFF_OPAQUE);
	sppp_zero(sp, sizeof(*sp));
	free(sp, M_IFLOGICAL);
}

void
uppp_ifl_cleanup(sppp *sp)
{
	uppp_opaque_free(&sp->pp_opaque, UPPP_IFL_OPAQUE);
}

int
uppp_opaque_set_tlv(uppp_opaque **store, const uint8_t *tlv, int n)
{
	// The bound of 5 is the size of the store's arrays. The length is taken from the TLV itself,
	// so the caller must already have checked it against the bytes it holds, as the parsers do
	// with sub_tlv_fits.
	if (store == nullptr || tlv == nullptr || n < 1 || n > 5)
		return EINVAL;
	const uint16_t type = rd16(tlv), len = rd16(tlv + 2);
	if (len < 4 || type == 0 || type > n)
		return EINVAL;
	if (*store == nullptr) {
		*store = static_cast<uppp_opaque *>(malloc(sizeof(uppp_opaque), M_PPP_OPAQUE,
		    M_NOWAIT | M_ZERO));
		if (*store == nullptr)
			return ENOMEM;
	}
	uppp_opaque *s = *store;
	// An entry's buffer only grows. After a 20-byte TLV, one of 16 bytes is copied over it in
	// place and its own header gives the new length. The new buffer is obtained before the old one
	// is freed, so running out of memory keeps the previous TLV whole.
	if (s->cap[type - 1] < len) {
		auto *p = static_cast<uint8_t *>(malloc(len, M_PPP_OPAQUE, M_NOWAIT));
		if (p == nullptr)
			return ENOMEM;
		if (s->tlv[type - 1] != nullptr)
			free(s->tlv[type - 1], M_PPP_OPAQUE);
		s->tlv[type - 1] = p;
		s->cap[type - 1] = len;
	}
	memcpy(s->tlv[type - 1], tlv, len);
	return 0;
}

int
uppp_opaque_clear_tlv(uppp_opaque *store, int index, int n)
{
	if (index < 1 || index > n)
		return EINVAL;
	if (store == nullptr || store->tlv[index - 1] == nullptr)
		return 0;
	uint8_t *t = store->tlv[index - 1];
	// The setter refuses lengths below 4, so the subtraction cannot wrap. A stored 12-byte TLV
	// gets its 8 value bytes zeroed and still reads back as 12 bytes long; uppp_ifl_info takes
	// such a TLV for empty and leaves it out.
	memset(t + 4, 0, rd16(t + 2) - 4u);
	return 0;
}

void
uppp_opaque_free(uppp_opaque **store, int n)
{
	if (store == nullptr || *store == nullptr)
		return;
	// n has to be at least the bound the store was filled with, since entries above it are not
	// freed before the store itself goes.
	for (int i = 0; i < n && i < 5; i++)
		if ((*store)->tlv[i] != nullptr)
			free((*store)->tlv[i], M_PPP_OPAQUE);
	free(*store, M_PPP_OPAQUE);
	*store = nullptr;
}

uint16_t
uppp_opaque_get(const uppp_opaque *store, int index, const uint8_t **out)
{
	*out = nullptr;
	if (store == nullptr || index < 1 || index > 5 || store->tlv[index - 1] == nullptr)
		return 0;
	*out = store->tlv[index - 1];
	// The bytes still belong to the store. A later set may overwrite or free them, so a caller
	// that needs them longer has to copy them.
	return rd16(*out + 2);
}

int
uppp_fam_slot(int family)
{
	switch (family) {
	case 2:
		return UPPP_F_INET;
	case 28:
		return UPPP_F_INET6;
	case 7:
		return UPPP_F_ISO;
	case 37:
		return UPPP_F_MPLS;
	case FAM_TCC:
		return UPPP_F_TCC;
	default:
		return -1;
	}
}

uint8_t
uppp_ncp_get_state(const sppp *sp, int family)
{
	const int s = uppp_fam_slot(family);
	// The TCC family has four states and this call names no protocol to choose one, so it reads as
	// 0, like a family without a control protocol.
	if (sp == nullptr || s < 0 || s == UPPP_F_TCC)
		return 0;
	return *slot_of(const_cast<sppp *>(sp), s);
}

void
uppp_ncp_set_state(sppp *sp, int family, uint8_t state, uint16_t proto)
{
	int s = uppp_fam_slot(family);
	// On the TCC family the protocol picks the byte: 0x8057 sets pp_ipv6cp, the same byte the
	// inet6 family uses. Another protocol gives -1, and then nothing is stored or published.
	if (s == UPPP_F_TCC)
		s = proto == 0x8021 ? UPPP_F_INET : proto == 0x8057 ? UPPP_F_INET6 :
		    proto == 0x8023 ? UPPP_F_ISO : proto == 0x8281 ? UPPP_F_MPLS : -1;
	if (sp != nullptr && s >= 0) {
		*slot_of(sp, s) = state;
		uppp_publish_state(sp);
	}
}

void
uppp_publish_state(const sppp *sp)
{
	// The record knows its unit by index only, so the lookup is repeated on each call and may find
	// nothing to publish to.
	wan_unit *u = wan_unit_of(ifl_by_index(sp->pp_ifl_index));
	if (u == nullptr)
		return;
	const struct {
		uint8_t state, bit;
	} cps[] = {{sp->pp_ipcp, WAN_PPP_IPCP_OPEN}, {sp->pp_tagcp, WAN_PPP_TAGCP_OPEN},
	    {sp->pp_osinlcp, WAN_PPP_OSINLCP_OPEN}, {sp->pp_ipv6cp, WAN_PPP_IPV6CP_OPEN}};
	// The byte is built from zero each time, so a protocol that left the open state loses its bit
	// without a separate clear. With pp_ipcp at 5 and the others at 1, only the IPCP bit is set.
	uint8_t open = 0;
	for (const auto &c : cps)
		open |= c.state == UPPP_ST_OPEN ? c.bit : 0;
	u->wu_ppp_cp = open;
	u->wu_ppp_mtu = sp->pp_lcp == UPPP_ST_OPEN ? sp->pp_mru : 0;
}

void
uppp_ifl_admindown_open(ifl *l)
{
	if (l->ifl_ifd == nullptr || !(l->ifl_ifd->ifd_ifflags & UPPP_IFL_ADMINDOWN))
		return;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
		if (f->iff_flags & UPPP_IFFF_HARDDOWN) {
			f->iff_flags &= ~UPPP_IFFF_HARDDOWN;
			iff_change(f);
		}
	}
}

int
uppp_ifl_handle_flags(ifl *l, sppp *sp, uint32_t mask, uint32_t flags)
{
	// mask says which flags the request addressed, not which ones moved. A repeated clear of hard
	// down therefore tries the bundle again for a unit that is not in one yet.
	if (mask & UPPP_IFL_HARDDOWN) {
		const bool set = (flags & UPPP_IFL_HARDDOWN) != 0;
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s.%d, HARDDOWN got %s\n", dev_name(l), int(unit_of(l)),
			    set ? "set" : "cleared");
		if (set) {
			if (sp->pp_lflags & PP_BUNDLED)
				(void)uppp_link_op(l, ML_OP_DELETE);
		} else {
			// A member joins its bundle and comes up in it; a unit that
			// names no bundle or a missing one has nothing to join.
			if (sp->pp_bundle_name != nullptr)
				ifl_change(l, 1);
			if (!(sp->pp_lflags & PP_BUNDLED)) {
				const int e = uppp_link_op(l, ML_OP_ADD);
				// Having no bundle to join is no failure, and the unit goes on to its families
				// below. Another error returns at once, before the link state is raised or a
				// family loses its hard down.
				if (e != 0 && e != ENXIO && e != ENOENT)
					return e;
			}
			// The flag is read afresh after the attempt to join, so a unit that is still outside a
			// bundle skips this step.
			if (sp->pp_lflags & PP_BUNDLED)
				(void)uppp_linkstate_op(l, 0);
			uppp_ifl_admindown_open(l);
		}
	}
	if (mask & (UPPP_IFL_ACFC | UPPP_IFL_PFC)) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s.%d, ACFC/PFC is set (0x%x)\n", dev_name(l),
			    int(unit_of(l)), unsigned(l->ifl_flags & (UPPP_IFL_ACFC | UPPP_IFL_PFC)));
		sppp_update_rnh(l);
	}
	// The looped mark is copied to the device only for the point-to-point encapsulations, which
	// keep their link state there. The old word is kept for comparison so that repeating the same
	// flag announces no device change.
	if ((mask & UPPP_IFL_LOOPED) && !is_mp_ppp_ifl(l) && l->ifl_ifd != nullptr) {
		ifd *d = l->ifl_ifd;
		const uint16_t was = d->ifd_devflags;
		d->ifd_devflags = (l->ifl_flags & UPPP_IFL_LOOPED) ? uint16_t(was | UPPP_IFD_LOOPED) :
		    uint16_t(was & ~UPPP_IFD_LOOPED);
		if (d->ifd_devflags != was)
			ifd_change(d, 2);
	}
	return 0;
}

int
uppp_ifl_change_tlvs(ifl *l, sppp *sp, const uint8_t *v, uint32_t len, uint32_t *mask)
{
	// The caller sees success with an untouched mask, although none of the TLVs was looked at.
	if (!ifl_redundancy_is_active(l)) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: Skipped the UPPP IFL change TLVs on %s.%u\n",
			    __func__, dev_name(l), unit_of(l));
		return 0;
	}
	int result = 0;
	for (uint32_t at = 0; at < len;) {
		const uint32_t rest = len - at;
		const uint8_t *t = v + at;
		// With fewer than 4 bytes left there is no length field to read, so the remainder stands
		// in for it. Three stray bytes give a length of 3, which sub_tlv_fits refuses, and the
		// request ends with EINVAL.
		const uint16_t tl = rest >= 4 ? rd16(t + 2) : uint16_t(rest);
		if (!sub_tlv_fits(l, tl, rest, __func__))
			return EINVAL;
		const uint16_t type = rd16(t);
		auto short_of = [&](const char *what, uint16_t min) {
			if (tl >= min)
				return false;
			kern_log(LOG_WARNING, "%s: short length %s (%s.%u): TLV length %lu\n", __func__,
			    what, dev_name(l), unit_of(l), (unsigned long)tl);
			return true;
		};
		switch (type) {
		case IFTLV_UPPP_IFL_LCP_STATE: {
			if (short_of("IFTLV_UPPP_LCP_STATE", 12))
				return EINVAL;
			const uint8_t st = t[4];
			const uint16_t mru = rd16(t + 6), mrru = rd16(t + 8);
			if (ppp_debug)
				kern_log(LOG_DEBUG, "IFTLV_UPP_IFL_LCP_STATE: t %u, l %u, state 0x%x, mru %d , mrru %d\n",
				    type, tl, st, mru, mrru);
			if (st == sp->pp_lcp)
				break;
			sp->pp_lcp = st;
			// The error is held back until the record and the published state have followed the
			// daemon; a failed copy costs only the stored TLV and its mask bit.
			const int e = uppp_opaque_set_tlv(&sp->pp_opaque, t, UPPP_IFL_OPAQUE);
			if (e == 0)
				*mask |= UPPP_CH_STORED;
			sp->pp_mrru = mrru;
			// Outside the open state the record keeps the MRU it had, while uppp_publish_state
			// shows the bindings 0.
			if (st == UPPP_ST_OPEN)
				sp->pp_mru = mru;
			uppp_publish_state(sp);
			if (e != 0) {
				result = e;
				return result;
			}
			break;
		}
		case IFTLV_UPPP_IFL_AUTH_STATE:
			if (short_of("IFTLV_UPPP_AUTH_STATE", 8))
				return EINVAL;
			memcpy(sp->pp_auth, t + 4, 2);
			if (int e = uppp_opaque_set_tlv(&sp->pp_opaque, t, UPPP_IFL_OPAQUE))
				return e;
			*mask |= UPPP_CH_STORED;
			break;
		case IFTLV_UPPP_FLAGS: {
			if (short_of("IFTLV_UPPP_FLAGS", 12))
				return EINVAL;
			// The daemon's mask is cut down to hard down, ACFC, PFC and looped. With unit flags
			// 0x2, a mask of 0x3 and a value of 0x1, m becomes 0x1 and the flags end as 0x3: the
			// down bit is left as it was.
			uint32_t m = rd32(t + 4) & UPPP_IFL_TLV_FLAGS;
			const uint32_t val = rd32(t + 8);
			if (ppp_debug)
				kern_log(LOG_DEBUG, "IFTLV_UPP_IFL_FLAGS: t %u, l %u, mask 0x%x, val 0x%x\n",
				    type, tl, unsigned(m), unsigned(val));
			if ((l->ifl_flags & m) != (val & m)) {
				l->ifl_flags = (l->ifl_flags & ~m) | (val & m);
				*mask |= UPPP_CH_STATE;
			}
			// The merged flags must be in the unit before this call, because the handler reads
			// l->ifl_flags as well as its argument.
			if (int e = uppp_ifl_handle_flags(l, sp, m, l->ifl_flags))
				return e;
			break;
		}
		case IFTLV_UPPP_IFL_MAGIC:
			if (short_of("IFTLV_UPPP_MAGIC", 8))
				return EINVAL;
			sp->pp_magic = rd32(t + 4);
			if (ppp_debug)
				kern_log(LOG_DEBUG, "IFTLV_UPPP_IFL_MAGIC: t %u, l %u, mnum 0x%lx(%u)\n", type,
				    tl, (unsigned long)sp->pp_magic, unsigned(sp->pp_magic));
			break;
		default:
			break;
		}
		// The last TLV may come without its padding. One of 13 bytes at the end of 13 moves the
		// offset to 16, past the length, and the loop condition stops there before the remainder
		// is computed again.
		at += uppp_tlv_round(tl);
	}
	return result;
}

int
uppp_iff_change_tlvs(ifl *l, sppp *sp, iff *f, const uint8_t *v, uint32_t len, uint32_t *mask)
{
	const int family = f->iff_af;
	const int slot = uppp_fam_slot(family);
	for (uint32_t at = 0; at < len;) {
		const uint32_t rest = len - at;
		const uint8_t *t = v + at;
		const uint16_t tl = rest >= 4 ? rd16(t + 2) : uint16_t(rest);
		if (!sub_tlv_fits(l, tl, rest, __func__))
			return EINVAL;
		const uint16_t type = rd16(t);
		static constexpr const char *names[10] = {nullptr, "IFTLV_UPPP_IFF_NCP_STATE",
		    "IFTLV_UPPP_IFF_TCC_IPCP_STATE", "IFTLV_UPPP_IFF_TCC_IPV6CP_STATE",
		    "IFTLV_UPPP_IFF_TCC_OSINLCP_STATE", "IFTLV_UPPP_IFF_TCC_TAGCP_STATE",
		    "IFTLV_UPPP_FLAGS", "IFTLV_UPPP_IFF_ADD_IFA", "IFTLV_UPPP_IFF_DELETE_IFA",
		    "IFTLV_UPPP_IFF_NCP_COMP"};
		// The minimum is checked for the address and compression types too, though nothing below
		// applies them, so a short one still fails the request. For the flags TLV it covers the
		// two words read at offsets 4 and 8.
		if (type >= 1 && type <= 9 && tl < (type == 9 ? 18 : 12)) {
			kern_log(LOG_WARNING, "%s: short length %s (%s.%u): TLV length %lu\n", __func__,
			    type <= 5 ? "IFTLV_UPPP_IFF_NCP_STATE" : names[type], dev_name(l),
			    unit_of(l), (unsigned long)tl);
			return EINVAL;
		}
		if (type >= 1 && type <= 5) {
			if (slot < 0)
				return EINVAL;
			if (ppp_debug)
				kern_log(LOG_DEBUG, "%s: t %u, l %u, af 0x%x, state 0x%x\n", names[type], type,
				    tl, unsigned(family), t[4]);
			// Type 3 on the TCC family becomes protocol 0x8057, while type 1 maps to 0 and sets no
			// state. The state is set before the TLV is stored, so it stands even if the store
			// runs out of memory.
			uppp_ncp_set_state(sp, family, t[4], family == FAM_TCC ? tcc_proto[type] : 0);
			// The family's store keeps entry `type` (1 for a family's own
			// NCP, 2..5 for the TCC protocols).
			if (int e = uppp_opaque_set_tlv(&sp->pp_fam_opaque[slot], t, UPPP_IFF_OPAQUE))
				return e;
			*mask |= UPPP_CH_STATE;
		} else if (type == IFTLV_UPPP_IFF_FLAGS) {
			const uint32_t m = rd32(t + 4) & UPPP_IFFF_HARDDOWN, val = rd32(t + 8) & m;
			if ((f->iff_flags & m) != val) {
				f->iff_flags = (f->iff_flags & ~m) | val;
				*mask |= UPPP_CH_FAMILY;
			}
			// This runs whenever the daemon clears hard down, even if the bit was already clear.
			// An MRU of 0 means none is known yet, and the family then keeps its MTU.
			if ((m & UPPP_IFFF_HARDDOWN) && !val && l->ifl_encaps != UPPP_ENC_MLPPP) {
				if (ppp_debug)
					kern_log(LOG_DEBUG,
					    "%s.%u, IFFF Harddown got cleared, changing mtu %u -> %u\n",
					    dev_name(l), unit_of(l), unsigned(f->iff_mtu), unsigned(sp->pp_mru));
				if (sp->pp_mru != 0 && sp->pp_mru != f->iff_mtu)
					uppp_setfam_mtu(l, sp, f);
			}
			if (ppp_debug)
				kern_log(LOG_DEBUG, "IFTLV_UPPP_IFF_FLAGS: t %u, l %u, mask 0x%x, val 0x%x\n",
				    type, tl, unsigned(rd32(t + 4)), unsigned(rd32(t + 8)));
		}
		// Address and compression TLVs belong to the family's address
		// request and the bundles; unknown types are skipped.
		at += uppp_tlv_round(tl);
	}
	return 0;
}

int
uppp_change_tlvs(ifl *l, sppp *sp, iff *f, uint8_t ifi_type, const uint8_t *block, uint32_t len,
    uint32_t *mask)
{
	if (block == nullptr || l == nullptr || sp == nullptr)
		return EINVAL;
	// Only type 1 is taken here; the mapping of 0 and 255 to 1 belongs to the information writers.
	if (ifi_type != 1) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: bad ifi type (%s.%u)\n", __func__, dev_name(l), unit_of(l));
		return EINVAL;
	}
	for (uint32_t at = 0; at + 4 <= len;) {
		const uint8_t *t = block + at;
		const uint32_t tl = rd16(t + 2);
		// The loop condition keeps at below len, so the subtraction cannot wrap. A bad length at
		// this level ends the walk with 0 and keeps the containers already applied, whereas a bad
		// length inside a container is an error.
		if (tl < 4 || tl > len - at) {
			kern_log(LOG_WARNING, "%s: %s length TLV (%s.%u): TLV length %lu, ifinfo length %lu\n",
			    __func__, tl < 4 ? "short" : "giant", dev_name(l), unit_of(l),
			    (unsigned long)tl, (unsigned long)len);
			return 0;
		}
		// The same sub-TLV number means different things to the two parsers: 3 is the flags TLV on
		// a unit but the IPv6CP state on a family. The choice must therefore follow f.
		if (rd16(t) == IFTLV_TYPE_UPPP_T) {
			const int e = f != nullptr ? uppp_iff_change_tlvs(l, sp, f, t + 4, tl - 4, mask) :
			    uppp_ifl_change_tlvs(l, sp, t + 4, tl - 4, mask);
			if (e != 0)
				return e;
		}
		at += uppp_tlv_round(tl);
	}
	return 0;
}

bool
uppp_iff_is_ncp_present(const iff *f)
{
	return f != nullptr && uppp_fam_slot(f->iff_af) >= 0;
}

void
uppp_setfam_mtu(ifl *l, const sppp *sp, iff *f)
{
	if (uppp_ifl_get_mlppp_bundle(l) != nullptr || (f->iff_flags & UPPP_IFFF_MTU_SET))
		return;
	// An MRU of 1500 gives an mpls family 1488 and the others 1500. The MRU must already be known,
	// which uppp_iff_change_tlvs checks before it calls.
	f->iff_mtu = f->iff_af == 37 ? sp->pp_mru - 12u : sp->pp_mru;
}

uint32_t
uppp_iff_info(int op, const iff *f, const sppp *sp, uint8_t *ifi_type, uint8_t *buf,
    uint32_t room)
{
	const int slot = f != nullptr && sp != nullptr ? uppp_fam_slot(f->iff_af) : -1;
	if (op == 3 || slot < 0)
		return 0;
	// The TCC family keeps its protocols' states in entries 2..5, the
	// others their own in entry 1.
	const int first = slot == UPPP_F_TCC ? 2 : 1, last = slot == UPPP_F_TCC ? 5 : 1;
	const uppp_opaque *store = sp->pp_fam_opaque[slot];
	// The sizes are summed first so that a null buf can ask for the room needed. One stored
	// 12-byte state needs 16 bytes with the container header; with nothing stored the result is 0
	// and no empty container is written.
	uint32_t need = 0;
	for (int i = first; i <= last; i++) {
		const uint8_t *t;
		need += uppp_tlv_round(uppp_opaque_get(store, i, &t));
	}
	if (need == 0)
		return 0;
	need += 4;
	if (buf == nullptr)
		return need;
	if (!info_room(ifi_type, buf, room, need, __func__))
		return 0;
	// Writing starts behind the container's header, which is filled in last, once the total length
	// is known.
	uint32_t at = 4;
	for (int i = first; i <= last; i++) {
		const uint8_t *t;
		const uint16_t n = uppp_opaque_get(store, i, &t);
		if (n == 0)
			continue;
		if (ppp_debug)
			kern_log(LOG_DEBUG, "PPP IFF: writing %s opaque - len %u, data %p\n",
			    i == 1 ? "IFTLV_UPPP_IFF_NCP_STATE" : "IFTLV_UPPP_IFF_TCC_STATE", unsigned(n),
			    static_cast<const void *>(t));
		memcpy(buf + at, t, n);
		at += uppp_tlv_round(n);
	}
	wr16(buf, IFTLV_TYPE_UPPP_T);
	wr16(buf + 2, uint16_t(at));
	return at;
}

uint32_t
uppp_ifl_info(int op, const ifl *l, const sppp *sp, uint8_t *ifi_type, uint8_t *buf, uint32_t room)
{
	if (op == 3 || sp == nullptr)
		return 0;
	const uint8_t *lcp = nullptr, *auth = nullptr;
	uint16_t lcpl = uppp_opaque_get(sp->pp_opaque, 1, &lcp);
	uint16_t authl = uppp_opaque_get(sp->pp_opaque, 2, &auth);
	// Entries with an empty value are skipped.
	auto empty = [](const uint8_t *t, uint16_t n) {
		for (uint16_t i = 4; i < n; i++)
			if (t[i] != 0)
				return false;
		return true;
	};
	// Setting the length to 0 drops the TLV from both the size and the copying below, so the two
	// stay in agreement.
	if (lcpl != 0 && empty(lcp, lcpl))
		lcpl = 0;
	if (authl != 0 && empty(auth, authl))
		authl = 0;
	// The fixed parts are the container header, the 12-byte information TLV and the 8-byte magic
	// TLV, so a unit with nothing stored still needs 24 bytes. With a 12-byte LCP and an 8-byte
	// authentication TLV it is 44.
	const uint32_t need = 4 + uppp_tlv_round(lcpl) + uppp_tlv_round(authl) + 12 + 8;
	if (buf == nullptr)
		return need;
	if (!info_room(ifi_type, buf, room, need, __func__))
		return 0;
	uint32_t at = 4;
	if (lcpl != 0) {
		memcpy(buf + at, lcp, lcpl);
		at += uppp_tlv_round(lcpl);
	}
	if (authl != 0) {
		memcpy(buf + at, auth, authl);
		at += uppp_tlv_round(authl);
	}
	wr16(buf + at, IFTLV_UPPP_IFL_INFO);
	wr16(buf + at + 2, 12);
	wr16(buf + at + 4, sp->ppp_mflags);
	// Readers learn only whether the CHAP and PAP blocks exist, not what they hold: both present
	// gives 0x3. The byte after pp_layer1 is not written and stays zero from info_room.
	wr16(buf + at + 6, uint16_t((sp->pp_chap != nullptr ? 0x1 : 0) |
	    (sp->pp_pap != nullptr ? 0x2 : 0)));
	buf[at + 8] = sp->pp_layer1;
	wr16(buf + at + 10, sp->pp_mru);
	at += 12;
	wr16(buf + at, IFTLV_UPPP_IFL_MAGIC);
	wr16(buf + at + 2, 8);
	wr32(buf + at + 4, sp->pp_magic);
	at += 8;
	wr16(buf, IFTLV_TYPE_UPPP_T);
	wr16(buf + 2, uint16_t(at));
	(void)l;
	return at;
}

} // namespace kernel
