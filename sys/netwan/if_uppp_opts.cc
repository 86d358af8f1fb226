// PPP options, CHAP and PAP blocks and destination profiles of PPP and
// bundle units (if_uppp_opts.h). The TLVs come from the interface daemon:
// every sub-TLV length is checked exactly. Passwords never reach a log
// and are zeroed before their blocks are freed.

#include "netwan/if_uppp_opts.h"

#include "net/ml/if_mlsubr.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Stores PPP options, CHAP and PAP data and destination profiles in a unit's record or its bundle,
// and writes them back out as TLVs. uppp_holder_of picks the owner, and the other functions work
// on the slots of that owner. Incoming data passes a length check, then an allocation on first
// use, then store(), whose result decides whether ifl_change is called. The outgoing functions run
// twice with the same arguments, first with a null buffer for the size and then to fill it, so
// both passes must count alike.
constexpr uint16_t MLPPP_DEV_ENCAPS = 17;
constexpr uint16_t OPT_SHORT_LEN = 6, OPT_TIMERS_LEN = 8;
constexpr uint16_t OPT_PAP_LEN = 4 + sizeof(uppp_pap), CHAP_TLV_LEN = 4 + sizeof(uppp_chap);

constexpr auto rd16 = uppp_rd16;
constexpr auto wr16 = uppp_wr16;

const char *
dev_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
}

// Decides where the no-terminate-request option means anything: it is accepted by apply_option and
// reported back only for these forms.
bool
mlppp_member_form(const ifl *l)
{
	return (l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == MLPPP_DEV_ENCAPS) ||
	    l->ifl_encaps == UPPP_ENC_ML_ATM_LLC || l->ifl_encaps == UPPP_ENC_FR;
}

// A block slot made zeroed on first use.
int
alloc_block(void **slot, size_t n, malloc_type *type)
{
	// A block that exists keeps its contents, so store() can compare new data with the old.
	if (*slot != nullptr)
		return 0;
	*slot = malloc(n, type, M_NOWAIT | M_ZERO);
	// The allocation does not wait, so it can fail under memory pressure; callers pass ENOMEM on.
	return *slot != nullptr ? 0 : ENOMEM;
}

// Wipes before freeing because CHAP and PAP blocks hold passwords. n must be the size the block
// was allocated with. The slot ends up null, so a second call does nothing.
void
free_block(void **slot, size_t n, malloc_type *type)
{
	if (*slot == nullptr)
		return;
	sppp_zero(*slot, n);
	free(*slot, type);
	*slot = nullptr;
}

// A block of a PPP unit's record: 45 for other units.
int
alloc_held(ifl *l, void *sppp::*slot, size_t n)
{
	sppp *sp = uppp_holder_of(l).sp;
	return sp != nullptr ? alloc_block(&(sp->*slot), n, M_IFLOGICAL) : EOPNOTSUPP;
}

void
free_held(ifl *l, void *sppp::*slot, size_t n)
{
	if (sppp *sp = uppp_holder_of(l).sp)
		free_block(&(sp->*slot), n, M_IFLOGICAL);
}

// Restart timers exist for bundles and for plain PPP units, so the slot depends on the owner. Null
// means the unit has neither.
void **
restart_slot(const uppp_holder &h)
{
	return h.mb != nullptr ? &h.mb->mb_restart : h.sp != nullptr ? &h.sp->pp_restart : nullptr;
}

// Stores n bytes over a block when they differ; true when they did.
bool
store(void *block, const void *v, size_t n)
{
	// Sending the same configuration again is no change. A fresh block is all zero, so an all-zero
	// value stored in it also counts as unchanged.
	if (memcmp(block, v, n) == 0)
		return false;
	memcpy(block, v, n);
	return true;
}

// A NUL-padded name field, bounded for a trace.
struct field {
	char s[UPPP_NAME_LEN + 1];
	// n must not exceed UPPP_NAME_LEN. The source may fill its field without a NUL, hence the
	// extra byte. A temporary lives until the end of the log call that uses its s.
	field(const char *p, size_t n)
	{
		memcpy(s, p, n);
		s[n] = 0;
	}
};

int
unexpected(const ifl *l, const char *fn)
{
	kern_log(LOG_WARNING, "%s: Unexpected TLV on IFL %s.%u\n", fn, dev_name(l), l->ifl_unit);
	return EOPNOTSUPP;
}

// One sub-TLV of the options container, its length already exact.
int
apply_option(ifl *l, const uppp_holder &h, const uint8_t *t, bool *changed)
{
	const char *dn = dev_name(l);
	const uint32_t u = l->ifl_unit;
	switch (rd16(t)) {
	case IFTLV_UPPP_OPT_RESTART_TIMERS: {
		// Once this succeeds, restart_slot(h) points to a slot with a block in it. h must be the
		// holder of the same unit l.
		if (int e = uppp_ifl_alloc_restart_timers(l))
			return e;
		uppp_restart_timers v;
		memcpy(&v, t + 4, sizeof(v));
		*changed |= store(*restart_slot(h), &v, sizeof(v));
		if (ppp_debug)
			kern_log(LOG_DEBUG,
			    "IFL %s.%u: IFTLV_UPPP_OPT_RESTART_TIMERS: lcp_restart_timer %d, ncp_restart_timer %d\n",
			    dn, u, v.lcp_restart_timer, v.ncp_restart_timer);
		break;
	}
	case IFTLV_UPPP_OPT_NO_TERM_REQUEST:
		// On a unit of another form the option is accepted without effect, and no error is
		// returned.
		if (h.sp != nullptr && mlppp_member_form(l) && h.sp->pp_noterm != t[4]) {
			h.sp->pp_noterm = t[4];
			*changed = true;
		}
		if (ppp_debug)
			kern_log(LOG_DEBUG, "IFL %s.%u: IFTLV_UPPP_OPT_NO_TERM_REQUEST: no_term_request %d\n",
			    dn, u, t[4]);
		break;
	case IFTLV_UPPP_OPT_FAST_ROUTE_ADD:
		// Only bundles hold this setting; a plain PPP unit ignores it.
		if (h.mb != nullptr && h.mb->mb_fast_route_add != t[4]) {
			h.mb->mb_fast_route_add = t[4];
			*changed = true;
		}
		if (ppp_debug)
			kern_log(LOG_DEBUG, "IFL %s.%u: IFTLV_UPPP_OPT_FAST_ROUTE_ADD: fast_route_add %d\n",
			    dn, u, t[4]);
		break;
	case IFTLV_UPPP_OPT_PAP: {
		// This also guards h.sp: for a bundle the allocation returns EOPNOTSUPP, so the record
		// used below is not null.
		if (int e = uppp_ifl_alloc_pap(l))
			return e;
		auto *p = static_cast<uppp_pap *>(h.sp->pp_pap);
		*changed |= store(p, t + 4, sizeof(*p));
		if (ppp_debug)
			kern_log(LOG_DEBUG,
			    "IFL %s.%u: IFTLV_UPPP_OPT_PAP: access_profile %s, local_name %s, passive %d\n",
			    dn, u, field(p->access_profile, UPPP_PROFILE_LEN).s,
			    field(p->local_name, UPPP_NAME_LEN).s, p->passive);
		break;
	}
	case IFTLV_UPPP_OPT_COMMON:
		if (h.sp != nullptr) {
			if (int e = uppp_ifl_alloc_common_options(l))
				return e;
			*changed |= store(h.sp->pp_common, t + 4, 1);
		}
		if (ppp_debug)
			kern_log(LOG_DEBUG, "IFL %s.%u: IFTLV_UPPP_OPT_COMMON: loopback clear_timer %d \n",
			    dn, u, t[4]);
		break;
	default:
		break;
	}
	// A unit that cannot use an option still gets 0 in most cases, so the container's remaining
	// options are applied.
	return 0;
}

// The exact length of a known sub-TLV, 0 for an unknown one.
uint16_t
option_len(uint16_t type, const char **name)
{
	// The name is set only for known types and serves the mismatch message. The lengths include
	// the 4-byte head.
	switch (type) {
	case IFTLV_UPPP_OPT_RESTART_TIMERS:
		*name = "IFTLV_UPPP_OPT_RESTART_TIMERS: ";
		return OPT_TIMERS_LEN;
	case IFTLV_UPPP_OPT_NO_TERM_REQUEST:
		*name = "IFTLV_UPPP_OPT_NO_TERM_REQUEST: ";
		return OPT_SHORT_LEN;
	case IFTLV_UPPP_OPT_FAST_ROUTE_ADD:
		*name = "IFTLV_UPPP_OPT_FAST_ROUTE_ADD: ";
		return OPT_SHORT_LEN;
	case IFTLV_UPPP_OPT_PAP:
		*name = "IFTLV_UPPP_OPT_PAP: ";
		return OPT_PAP_LEN;
	case IFTLV_UPPP_OPT_COMMON:
		*name = "IFTLV_UPPP_OPT_COMMON";
		return OPT_SHORT_LEN;
	default:
		return 0;
	}
}

// A short sub-TLV (type, length 6, byte, pad) at buf + at.
uint32_t
put_short(uint8_t *buf, uint32_t at, uint16_t type, uint8_t v)
{
	// Clears the full 8 bytes, since the length field says 6 and the padding would otherwise carry
	// old buffer contents to the reader.
	memset(buf + at, 0, 8);
	wr16(buf + at, type);
	wr16(buf + at + 2, OPT_SHORT_LEN);
	buf[at + 4] = v;
	return 8;
}

} // namespace

// At most one of the two pointers is set, and both are null for a null unit, a Cisco HDLC unit or
// a unit without a record. Callers can therefore test the bundle and the record in either order.
uppp_holder
uppp_holder_of(ifl *l)
{
	if (l == nullptr)
		return {nullptr, nullptr};
	// ml_bundle_of is a hook and may be unset; a bundle unit then has no holder at all.
	if (l->ifl_encaps == UPPP_ENC_MLPPP)
		return {nullptr, ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr};
	sppp *sp = sppp_of(l->ifl_index);
	if (sp != nullptr && (sp->pp_mode & SPPP_MODE_CISCO))
		sp = nullptr;
	return {sp, nullptr};
}

int
uppp_ifl_alloc_chap(ifl *l)
{
	return alloc_held(l, &sppp::pp_chap, sizeof(uppp_chap));
}

void
uppp_ifl_free_chap(ifl *l)
{
	free_held(l, &sppp::pp_chap, sizeof(uppp_chap));
}

int
uppp_ifl_alloc_pap(ifl *l)
{
	return alloc_held(l, &sppp::pp_pap, sizeof(uppp_pap));
}

void
uppp_ifl_free_pap(ifl *l)
{
	free_held(l, &sppp::pp_pap, sizeof(uppp_pap));
}

int
uppp_ifl_alloc_common_options(ifl *l)
{
	return alloc_held(l, &sppp::pp_common, 1);
}

void
uppp_ifl_free_common_options(ifl *l)
{
	free_held(l, &sppp::pp_common, 1);
}

int
uppp_ifl_alloc_restart_timers(ifl *l)
{
	void **slot = restart_slot(uppp_holder_of(l));
	return slot != nullptr ? alloc_block(slot, sizeof(uppp_restart_timers), M_IFLOGICAL) :
	    EOPNOTSUPP;
}

void
uppp_ifl_free_restart_timers(ifl *l)
{
	if (void **slot = restart_slot(uppp_holder_of(l)))
		free_block(slot, sizeof(uppp_restart_timers), M_IFLOGICAL);
}

// Empties a PPP record of its five blocks. The destination profile has its own malloc type and
// must be freed with it. Blocks held by a bundle are not touched.
void
uppp_free_blocks(sppp *sp)
{
	free_block(&sp->pp_chap, sizeof(uppp_chap), M_IFLOGICAL);
	free_block(&sp->pp_pap, sizeof(uppp_pap), M_IFLOGICAL);
	free_block(&sp->pp_common, 1, M_IFLOGICAL);
	free_block(&sp->pp_restart, sizeof(uppp_restart_timers), M_IFLOGICAL);
	free_block(&sp->pp_dest, UPPP_DEST_LEN, M_DESTPROF);
}

// Walks the sub-TLVs of one container and applies them in order. The caller must have made sure
// that the container's stated length lies within its buffer, because only the inner lengths are
// checked against it here.
int
uppp_ifl_ppp_options_tlv(ifl *l, const uint8_t *tlv)
{
	const uppp_holder h = uppp_holder_of(l);
	if (h.sp == nullptr && h.mb == nullptr)
		return unexpected(l, __func__);
	const uint32_t len = rd16(tlv + 2);
	if (len < 4)
		return EINVAL;
	const uint8_t *v = tlv + 4;
	const uint32_t vlen = len - 4;
	bool changed = false;
	// A last sub-TLV without its padding can carry at past vlen. The comparison then ends the loop
	// before rest is computed, so the unsigned subtraction cannot wrap.
	for (uint32_t at = 0; at < vlen;) {
		const uint32_t rest = vlen - at;
		const uint8_t *t = v + at;
		// With fewer than 4 bytes left there is no length field to read, so the remainder stands
		// in for it and fails the next test. That test also turns away a stated length of 0 to 3,
		// which could not cover its own head.
		const uint32_t tl = rest >= 4 ? rd16(t + 2) : rest;
		if (tl < 4) {
			kern_log(LOG_WARNING,
			    "%s: IFL %s.%u: Short length IFTLV_TYPE_PPP_OPTIONS_T: TLV length %zu\n",
			    __func__, dev_name(l), l->ifl_unit, size_t(tl));
			return EINVAL;
		}
		if (tl > rest) {
			kern_log(LOG_WARNING,
			    "%s: IFL %s.%u: Giant length IFTLV_TYPE_PPP_OPTIONS_T: TLV length %zu, Remaining length %zu\n",
			    __func__, dev_name(l), l->ifl_unit, size_t(tl), size_t(rest));
			return EINVAL;
		}
		const char *name = nullptr;
		const uint16_t want = option_len(rd16(t), &name);
		// An unknown type is stepped over by its length, which is already known to fit.
		if (want != 0) {
			if (tl != want) {
				kern_log(LOG_WARNING,
				    "%s: IFL %s.%u: %sInvalid TLV length (Actual: %d, Expected %zu)\n",
				    __func__, dev_name(l), l->ifl_unit, name, int(tl), size_t(want));
				return EINVAL;
			}
			if (int e = apply_option(l, h, t, &changed))
				return e;
		}
		at += uppp_tlv_round(tl);
	}
	// One notice covers the whole container, however many options moved.
	if (changed)
		ifl_change(l, UPPP_CH_STORED);
	return 0;
}

int
uppp_handle_chap_options(ifl *l, const uint8_t *tlv)
{
	sppp *sp = uppp_holder_of(l).sp;
	if (sp == nullptr)
		return unexpected(l, __func__);
	const uint16_t len = rd16(tlv + 2);
	// The length must match exactly because the whole structure is copied from the TLV below.
	if (len != CHAP_TLV_LEN) {
		kern_log(LOG_WARNING, "%s: TLV size mismatch (tlv_len = %u)\n", __func__, unsigned(len));
		return EINVAL;
	}
	if (int e = uppp_ifl_alloc_chap(l))
		return e;
	auto *c = static_cast<uppp_chap *>(sp->pp_chap);
	// Unchanged data ends here with neither a trace nor a change notice.
	if (!store(c, tlv + 4, sizeof(*c)))
		return 0;
	if (ppp_debug)
		kern_log(LOG_DEBUG, "IFL %s.%u: CHAP: access_profile %s, local_name %s, passive %d\n",
		    dev_name(l), l->ifl_unit, field(c->access_profile, UPPP_PROFILE_LEN).s,
		    field(c->local_name, UPPP_NAME_LEN).s, c->passive);
	ifl_change(l, UPPP_CH_STORED);
	return 0;
}

// Installed as if_pfe_ppp_options by uppp_proto_init. Every type other than CHAP is treated as an
// options container.
int
uppp_ifl_config_tlv(ifl *l, const uint8_t *tlv)
{
	return rd16(tlv) == IFTLV_TYPE_PPP_CHAP_OPTIONS_T ? uppp_handle_chap_options(l, tlv) :
	    uppp_ifl_ppp_options_tlv(l, tlv);
}

uint32_t
uppp_ifl_conf_ppp_options_info(ifl *l, uint8_t *buf, uint32_t off)
{
	const uppp_holder h = uppp_holder_of(l);
	if (h.sp == nullptr && h.mb == nullptr)
		return 0;
	// Dereferencing is sound because restart_slot returns null only when both holder pointers are
	// null, which was ruled out above.
	const void *restart = *restart_slot(h);
	const bool common = h.sp != nullptr && h.sp->pp_common != nullptr;
	const bool noterm = h.sp != nullptr && mlppp_member_form(l);
	const bool fra = h.mb != nullptr;
	const bool pap = h.sp != nullptr && h.sp->pp_pap != nullptr;
	// Must agree with what is written below. Common, timers and no-terminate without PAP need 3 *
	// 8 = 24 bytes; the size pass returns 28, and at also goes from 4 to 28.
	const uint32_t need = 8 * (uint32_t(common) + (restart != nullptr) + noterm + fra) +
	    (pap ? uppp_tlv_round(OPT_PAP_LEN) : 0);
	if (need == 0)
		return 0;
	if (buf == nullptr)
		return need + 4;
	uint8_t *c = buf + off;
	// The first 4 bytes are left for the container's head, which is written last, when its length
	// is known.
	uint32_t at = 4;
	if (common)
		at += put_short(c, at, IFTLV_UPPP_OPT_COMMON, *static_cast<uint8_t *>(h.sp->pp_common));
	if (restart != nullptr) {
		wr16(c + at, IFTLV_UPPP_OPT_RESTART_TIMERS);
		wr16(c + at + 2, OPT_TIMERS_LEN);
		memcpy(c + at + 4, restart, sizeof(uppp_restart_timers));
		at += 8;
	}
	if (noterm)
		at += put_short(c, at, IFTLV_UPPP_OPT_NO_TERM_REQUEST, h.sp->pp_noterm);
	if (fra)
		at += put_short(c, at, IFTLV_UPPP_OPT_FAST_ROUTE_ADD, h.mb->mb_fast_route_add);
	// PAP has to stay the last sub-TLV, because uppp_ifl_ppp_options_info finds its passwords by
	// counting back from the end. They are copied here in full and blanked there.
	if (pap) {
		memset(c + at, 0, uppp_tlv_round(OPT_PAP_LEN));
		wr16(c + at, IFTLV_UPPP_OPT_PAP);
		wr16(c + at + 2, OPT_PAP_LEN);
		memcpy(c + at + 4, h.sp->pp_pap, sizeof(uppp_pap));
		at += uppp_tlv_round(OPT_PAP_LEN);
	}
	wr16(c, IFTLV_TYPE_PPP_OPTIONS_T);
	wr16(c + 2, uint16_t(at));
	return at;
}

uint32_t
uppp_ifl_chap_info(ifl *l, uint8_t *buf, uint32_t off, bool privileged)
{
	sppp *sp = uppp_holder_of(l).sp;
	if (sp == nullptr || sp->pp_chap == nullptr)
		return 0;
	const uint32_t need = uppp_tlv_round(CHAP_TLV_LEN);
	if (buf == nullptr)
		return need;
	// The head states the exact length while the return value includes the zeroed padding, so that
	// the next TLV starts aligned.
	uint8_t *c = buf + off;
	memset(c, 0, need);
	wr16(c, IFTLV_TYPE_PPP_CHAP_OPTIONS_T);
	wr16(c + 2, CHAP_TLV_LEN);
	memcpy(c + 4, sp->pp_chap, sizeof(uppp_chap));
	// Only the copy in the buffer is blanked; the unit's own password stays.
	if (!privileged)
		memset(c + 4 + offsetof(uppp_chap, default_password), 0, UPPP_PASSWORD_LEN);
	return need;
}

uint32_t
uppp_ifl_ppp_options_info(ifl *l, uint8_t *ifi_type, uint8_t *buf, uint32_t off, bool privileged)
{
	// 0 and 255 both select type 1, and the choice is written back for the caller.
	if (*ifi_type == 0 || *ifi_type == 255)
		*ifi_type = 1;
	if (*ifi_type != 1) {
		kern_log(LOG_DEBUG, "%s: IFL %s.%u - Unknown type %d\n", __func__, dev_name(l),
		    l->ifl_unit, *ifi_type);
		return 0;
	}
	const uint32_t n = uppp_ifl_conf_ppp_options_info(l, buf, off);
	if (buf != nullptr && n != 0 && !privileged) {
		// The PAP sub-TLV is the last one when present.
		const uppp_holder h = uppp_holder_of(l);
		if (h.sp != nullptr && h.sp->pp_pap != nullptr) {
			// Points at the PAP payload. With a common option before it, PAP starts at 4 + 8 = 12
			// and its payload at 16, which is n less the padded PAP size plus 4.
			uint8_t *p = buf + off + n - uppp_tlv_round(OPT_PAP_LEN) + 4;
			memset(p + offsetof(uppp_pap, local_password), 0, UPPP_PASSWORD_LEN);
			memset(p + offsetof(uppp_pap, default_password), 0, UPPP_PASSWORD_LEN);
		}
	}
	// The CHAP TLV follows the container directly. In the size pass n is the container's size, so
	// the sum is the total needed.
	return n + uppp_ifl_chap_info(l, buf, off + n, privileged);
}

int
uppp_add_dest_profile(ifl *l, bool has_addr, const uint8_t *profile, size_t len)
{
	if (profile == nullptr || len == 0)
		return 0;
	// The flags are the profile's first 4 bytes; a shorter profile leaves the missing ones zero.
	uint32_t word = 0;
	memcpy(&word, profile, len < 4 ? len : 4);
	// Checked before the slot is touched, so a refused profile leaves the stored one in place.
	if ((word & UPPP_DEST_POOL) && has_addr) {
		kern_log(LOG_WARNING, "%s.%u: multiple addresses not allowed if address-pool is specified\n",
		    dev_name(l), l->ifl_unit);
		return EADDRNOTAVAIL;
	}
	const uppp_holder h = uppp_holder_of(l);
	void **slot = h.mb != nullptr ? &h.mb->mb_dest : h.sp != nullptr ? &h.sp->pp_dest : nullptr;
	if (slot == nullptr)
		return 0;
	if (int e = alloc_block(slot, UPPP_DEST_LEN, M_DESTPROF))
		return e;
	// An existing block is reused, so it is cleared first; otherwise a shorter profile would keep
	// the tail of the previous one. Bytes beyond UPPP_DEST_LEN are dropped.
	memset(*slot, 0, UPPP_DEST_LEN);
	memcpy(*slot, profile, len < UPPP_DEST_LEN ? len : UPPP_DEST_LEN);
	return 0;
}

void
uppp_del_dest_profile(ifl *l)
{
	const uppp_holder h = uppp_holder_of(l);
	if (h.mb != nullptr)
		free_block(&h.mb->mb_dest, UPPP_DEST_LEN, M_DESTPROF);
	else if (h.sp != nullptr)
		free_block(&h.sp->pp_dest, UPPP_DEST_LEN, M_DESTPROF);
}

} // namespace kernel
