// The MFR bundle's member table (mfr_bundle.h).

#include "netwan/fr/mfr_bundle.h"

#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t HOLD = 10;	// seconds over or under red before acting

const char *
nm(mfr_mb *mb)
{
	return mb->env->name(mb);
}

uint32_t
red_of(mfr_mb *mb)
{
	if (mb->opt.max_dd == 0)
		mb->opt.max_dd = 8;
	return mb->opt.max_dd;
}

} // namespace

void
mfr_mb_init(mfr_mb *mb, const mfr_mb_env *env, void *ctx)
{
	*mb = {};
	mb->opt = {3, 4, 15, 6, 3, 4, 10, 2, 6, 1508, 10, 0, 0, 1, 1, 10, 4, 2, 1, {0, 0}, 4000, 0, 0};
	mb->flags = MFR_MB_DOWN;
	mb->env = env;
	mb->ctx = ctx;
}

bool
mfr_mb_min_links_up(mfr_mb *mb)
{
	uint32_t configured = 0, up = 0, waiting = 0;
	for (auto &s : mb->slots) {
		if (s.ifl_index == 0)
			continue;
		configured++;
		const mfr_bl *bl = mb->env->link_of(mb, s.ifl_index);
		if (bl == nullptr)
			continue;
		if (bl->bl_lflags & MFR_BL_UP) {
			if (++up >= mb->opt.min_links)
				return true;
		} else {
			waiting++;
		}
	}
	// A minimum of 8 means every configured link.
	return configured >= 1 && configured <= 7 && mb->opt.min_links == 8 && waiting == 0;
}

int
mfr_mb_get_lindex(const mfr_mb *mb, uint32_t ifl_index, uint8_t *lid)
{
	for (uint8_t i = 0; i < MFR_MB_LINKS; i++)
		if (ifl_index != 0 && mb->slots[i].ifl_index == ifl_index) {
			*lid = i;
			return 0;
		}
	return -1;
}

int
mfr_mb_lid_add(mfr_mb *mb, uint32_t ifl_index, uint8_t lid)
{
	if (lid >= MFR_MB_LINKS) {
		kern_log(LOG_CRIT, "%s: can't have more than %d links per bundle\n", nm(mb), 8);
		return EINVAL;
	}
	mfr_mb_slot &s = mb->slots[lid];
	s.ifl_index = ifl_index;
	s.delay = 0;
	s.lid = lid;
	s.up = 0;
	s.flags = 0;
	s.below_red = 1;
	s.transition = mb->env->seconds();
	return 0;
}

int
mfr_mb_lid_delete(mfr_mb *mb, uint8_t lid)
{
	if (lid >= MFR_MB_LINKS || mb->slots[lid].ifl_index == 0)
		return ENOENT;
	mb->slots[lid].ifl_index = 0;
	if (!(mb->flags & MFR_MB_DOWN) && !mfr_mb_min_links_up(mb)) {
		if (mb->env->bundle_op(mb, MFR_PFE_BUNDLE_DOWN) != 0) {
			kern_log(LOG_CRIT, "%s: bundle-down message failed\n", nm(mb));
		} else {
			mb->flags |= MFR_MB_DOWN;
			mb->env->ifd_change(mb);
		}
	}
	return 0;
}

int
mfr_mb_link_op(mfr_mb *mb, mfr_bl *bl, uint32_t ifl_index, uint8_t op)
{
	const mfr_mb_env &e = *mb->env;
	uint8_t lid = 0;
	if (op == MFR_LINK_ADD) {
		if (mfr_mb_get_lindex(mb, ifl_index, &lid) == 0) {
			kern_log(LOG_DEBUG, "Bundle %s has bundle link %s ifl %u already \n", nm(mb),
			    e.link_name(mb, ifl_index), ifl_index);
		} else if (e.standby()) {
			// A standby takes the slot its master gave the link; a slot
			// another link holds is refused.
			lid = bl != nullptr && bl->link_index >= 0 ? uint8_t(bl->link_index) : uint8_t(MFR_MB_LINKS);
			if (lid < MFR_MB_LINKS && mb->slots[lid].ifl_index != 0)
				return EEXIST;
			if (int err = mfr_mb_lid_add(mb, ifl_index, lid))
				return err;
			e.stats_on_link_op(mb, lid, MFR_LINK_ADD);
		} else {
			for (lid = 0; lid < MFR_MB_LINKS && mb->slots[lid].ifl_index != 0; lid++)
				;
			if (lid == MFR_MB_LINKS) {
				kern_log(LOG_ERR, "Bundle %s is full at add bl %s ifl %d \n", nm(mb),
				    e.link_name(mb, ifl_index), int(ifl_index));
				return EMLINK;
			}
			if (bl != nullptr)
				bl->link_index = lid;
			(void)mfr_mb_lid_add(mb, ifl_index, lid);
			e.stats_on_link_op(mb, lid, MFR_LINK_ADD);
		}
		const int err = e.link_op(mb, MFR_PFE_LINK_ADD, lid);
		if (err != 0) {
			kern_log(LOG_CRIT, "%s: link[%d] add message failed\n", nm(mb), lid);
			mb->slots[lid].ifl_index = 0;
			return err;
		}
		mb->slots[lid].flags |= MFR_SLOT_ADDED;
		return 0;
	}
	if (op != MFR_LINK_DELETE)
		return EINVAL;
	if (mfr_mb_get_lindex(mb, ifl_index, &lid) != 0) {
		kern_log(LOG_CRIT, "%s: could not find link index for %s\n", nm(mb),
		    e.link_name(mb, ifl_index));
		return ENOENT;
	}
	const int err = e.link_op(mb, MFR_PFE_LINK_DELETE, lid);
	if (err != 0) {
		kern_log(LOG_CRIT, "%s: link[%d] (bl ifl %u)delete message failed\n", nm(mb), lid, ifl_index);
		return err;
	}
	e.stats_on_link_op(mb, lid, MFR_LINK_DELETE);
	const int r = mfr_mb_lid_delete(mb, lid);
	mfr_mb_update_bandwidth(mb);
	return r;
}

void
mfr_mb_up(mfr_mb *mb, uint32_t bits)
{
	const uint32_t old = mb->flags;
	kern_log(LOG_DEBUG, "%s %s: 0x%x (FLags were 0x%x) up.\n", "mfr_mb_up", nm(mb), bits, old);
	mb->flags &= ~bits;
	if (old & bits)
		mb->env->ifd_change(mb);
}

void
mfr_mb_down(mfr_mb *mb, uint32_t bits)
{
	const uint32_t old = mb->flags;
	kern_log(LOG_DEBUG, "%s %s: (flags were 0x%x) %s.\n", "mfr_mb_down", nm(mb), old,
	    bits == MFR_MB_DISABLED ? "down" : "hard down");
	mb->flags |= bits;
	if (!(old & (MFR_MB_DOWN | MFR_MB_DISABLED | MFR_MB_LMIDOWN)))
		mb->env->ifd_change(mb);
}

int
mfr_mb_link_state_op(mfr_mb *mb, uint32_t ifl_index, uint8_t op)
{
	if (mb == nullptr)
		return ENOENT;
	const mfr_mb_env &e = *mb->env;
	uint8_t lid;
	if (mfr_mb_get_lindex(mb, ifl_index, &lid) != 0) {
		if (e.link_of(mb, ifl_index) != nullptr)
			kern_log(LOG_CRIT, "%s: could not find link index for %s\n", nm(mb),
			    e.link_name(mb, ifl_index));
		return ENOENT;
	}
	mfr_mb_slot &s = mb->slots[lid];
	int err = 0;
	if (op == MFR_LINK_UP) {
		if (!s.up) {
			s.up = 1;
			s.delay = 0;
			s.flags |= MFR_SLOT_ACTIVE;
			s.below_red = 1;
		}
		err = e.link_op(mb, MFR_PFE_LINK_UP, lid);
		if (mfr_mb_min_links_up(mb) && (mb->flags & (MFR_MB_DOWN | MFR_MB_LMIDOWN))) {
			mfr_mb_up(mb, MFR_MB_DOWN | MFR_MB_LMIDOWN);
			err = e.bundle_op(mb, MFR_PFE_BUNDLE_UP);
			if (err != 0) {
				mfr_mb_down(mb, MFR_MB_DOWN);
				kern_log(LOG_CRIT, "%s: bundle-up message failed\n", nm(mb));
			}
		}
	} else if (op == MFR_LINK_DOWN) {
		s.up = 0;
		s.delay = 0;
		s.flags &= uint8_t(~MFR_SLOT_ACTIVE);
		err = e.link_op(mb, MFR_PFE_LINK_DOWN, lid);
		if (err != 0)
			kern_log(LOG_CRIT, "%s: link[%d] DOWN message failed\n", nm(mb), lid);
		e.stats_on_link_op(mb, lid, MFR_LINK_DOWN);
		if (!(mb->flags & MFR_MB_DOWN) && !mfr_mb_min_links_up(mb)) {
			mfr_mb_down(mb, MFR_MB_DOWN);
			err = e.bundle_op(mb, MFR_PFE_BUNDLE_DOWN);
			if (err != 0)
				kern_log(LOG_CRIT, "%s: bundle-down message failed\n", nm(mb));
			else
				kern_log(LOG_DEBUG, "%s: mfr bundle down\n", nm(mb));
		}
	} else {
		return 0;
	}
	mfr_mb_update_bandwidth(mb);
	return err;
}

void
mfr_mb_update_bandwidth(mfr_mb *mb)
{
	const mfr_mb_env &e = *mb->env;
	if (e.rates == nullptr || e.set_rates == nullptr)
		return;
	uint64_t bw = 0, speed = 0;
	for (const mfr_mb_slot &s : mb->slots) {
		if (s.ifl_index == 0 || !s.up)
			continue;
		uint64_t b = 0, v = 0;
		e.rates(mb, s.ifl_index, &b, &v);
		bw += b;
		speed += v;
	}
	e.set_rates(mb, bw, speed);
}

void
mfr_mb_send_linkreq(mfr_mb *mb, uint8_t op)
{
	const mfr_mb_env &e = *mb->env;
	if (e.link_req == nullptr)
		return;
	// The request may empty the slot: the index is read first.
	for (uint8_t lid = 0; lid < MFR_MB_LINKS; lid++) {
		const uint32_t ix = mb->slots[lid].ifl_index;
		if (ix != 0 && e.link_of(mb, ix) != nullptr)
			e.link_req(mb, ix, op);
	}
}

int
mfr_mb_bundle_state_op(mfr_mb *mb, int state)
{
	kern_log(LOG_DEBUG, "%s %s state=%x ifd_flags=%x\n", "mfr_mb_bundle_state_op", nm(mb),
	    unsigned(state), unsigned(mb->flags));
	if (state == MFR_STATE_UP)
		return mb->env->copy_links != nullptr ? mb->env->copy_links(mb) : 0;
	if (state == MFR_STATE_LMIDOWN)
		return 0;
	return mb->env->bundle_op(mb, MFR_PFE_BUNDLE_DOWN);
}

bool
mfr_mb_check_bid(mfr_mb *, const char *)
{
	return true;
}

int
mfr_mb_report_link_delay(mfr_mb *mb, uint32_t ifl_index, uint32_t rtt)
{
	uint8_t lid;
	if (mfr_mb_get_lindex(mb, ifl_index, &lid) != 0)
		return -1;
	mfr_mb_slot &s = mb->slots[lid];
	s.delay = uint16_t(rtt / 2 > 0xFFFF ? 0xFFFF : rtt / 2);
	if (s.countdown-- == 0) {
		s.countdown = 256;
		s.peak = 0;
	}
	mfr_mb_check_diff_delay(mb);
	return 0;
}

void
mfr_mb_sympathetic_change(mfr_mb *mb, bool activate)
{
	for (auto &s : mb->slots) {
		mfr_bl *bl = s.ifl_index != 0 ? mb->env->link_of(mb, s.ifl_index) : nullptr;
		if (bl == nullptr)
			continue;
		if (activate)
			mfrlip_ev_bl_act(bl);
		else
			mfrlip_ev_bl_deact(bl, true);
	}
}

void
mfr_mb_send_pfe_link_msg(mfr_mb *mb, uint8_t op)
{
	for (uint8_t lid = 0; lid < MFR_MB_LINKS; lid++) {
		const mfr_mb_slot &s = mb->slots[lid];
		mfr_bl *bl = s.ifl_index != 0 ? mb->env->link_of(mb, s.ifl_index) : nullptr;
		if (bl == nullptr || !(bl->bl_lflags & MFR_BL_UP))
			continue;
		if (mb->env->link_op(mb, op, lid) != 0)
			kern_log(LOG_CRIT, "%s: link[%d] %s message failed\n", nm(mb), int(lid),
			    op == MFR_PFE_LINK_DOWN ? "DOWN" : "UP");
	}
}

int
mfr_mb_ifdconfig_change(mfr_mb *mb, uint8_t min_links, uint16_t red, uint32_t flags)
{
	mb->opt.min_links = min_links;
	const bool enough = mfr_mb_min_links_up(mb);
	if ((mb->flags & MFR_MB_DOWN) && enough) {
		mfr_mb_up(mb, MFR_MB_DOWN | MFR_MB_LMIDOWN);
		if (int e = mb->env->bundle_op(mb, MFR_PFE_BUNDLE_UP)) {
			mb->flags |= MFR_MB_DOWN;
			kern_log(LOG_CRIT, "%s: bundle change message failed\n", nm(mb));
			return e;
		}
		mfr_mb_send_pfe_link_msg(mb, MFR_PFE_LINK_UP);
	} else if (!(mb->flags & MFR_MB_DOWN) && !enough) {
		if (int e = mb->env->bundle_op(mb, MFR_PFE_BUNDLE_DOWN)) {
			kern_log(LOG_CRIT, "%s: bundle change message failed\n", nm(mb));
			return e;
		}
		mb->flags |= MFR_MB_DOWN;
	}
	mb->flags = (mb->flags & ~uint32_t(0x4)) | (flags & 0x4);
	if ((flags & MFR_MB_DISABLED) != (mb->flags & MFR_MB_DISABLED)) {
		if (flags & MFR_MB_DISABLED) {
			mfr_mb_down(mb, MFR_MB_DISABLED);
			mfr_mb_sympathetic_change(mb, false);
		} else {
			mfr_mb_up(mb, MFR_MB_DISABLED);
			mfr_mb_sympathetic_change(mb, true);
		}
	}
	const bool red_changed = mb->opt.max_dd != red;
	mb->opt.max_dd = red;
	if (red_changed && !(mb->flags & (MFR_MB_DOWN | MFR_MB_DISABLED | MFR_MB_LMIDOWN)))
		mfr_mb_check_diff_delay(mb);
	return 0;
}

void
mfr_mb_check_diff_delay(mfr_mb *mb)
{
	const mfr_mb_env &e = *mb->env;
	if (e.standby() || (mb->flags & (MFR_MB_DOWN | MFR_MB_DISABLED | MFR_MB_LMIDOWN)))
		return;
	const uint32_t red = red_of(mb), yellow = mb->opt.yellow_dd;
	uint32_t sum = 0, n = 0;
	for (auto &s : mb->slots)
		if (s.ifl_index != 0 && s.up && s.delay != 0) {
			sum += s.delay;
			n++;
		}
	if (n == 0)
		return;
	const uint32_t avg = sum / n;
	int worst = -1;
	uint32_t worst_v = 0;
	for (int i = 0; i < int(MFR_MB_LINKS); i++) {
		mfr_mb_slot &s = mb->slots[i];
		if (s.ifl_index == 0 || !s.up || s.delay == 0)
			continue;
		const uint32_t d = s.delay;
		s.diff = uint16_t(d > avg ? d - avg : avg - d);
		if (s.diff > s.peak)
			s.peak = s.diff;
		const uint32_t v = d > avg ? d - avg + 1 : avg - d;
		if (worst < 0 || v >= worst_v) {
			worst = i;
			worst_v = v;
		}
	}
	const uint32_t now = e.seconds();
	for (int i = 0; i < int(MFR_MB_LINKS); i++) {
		mfr_mb_slot &s = mb->slots[i];
		if (s.ifl_index == 0 || !(i == worst || !s.below_red || (s.flags & MFR_SLOT_OOS)))
			continue;
		mfr_bl *bl = e.link_of(mb, s.ifl_index);
		if (bl == nullptr)
			continue;
		const char *ln = e.link_name(mb, s.ifl_index);
		if (s.diff > red * 10) {
			if (s.flags & MFR_SLOT_OOS) {
				s.below_red = 0;
				continue;
			}
			if (s.below_red) {
				s.transition = now;
				s.below_red = 0;
			}
			if ((s.flags & MFR_SLOT_ACTIVE) && now - s.transition > HOLD) {
				kern_log(LOG_WARNING,
				    "MFR bundle %s link %s differential %d.%d ms over red differential delay %d ms act links %d\n",
				    nm(mb), ln, s.diff / 10, s.diff % 10, int(red), int(n));
				s.red++;
				if (n > 1) {
					s.flags = uint8_t((s.flags & ~MFR_SLOT_ACTIVE) | MFR_SLOT_OOS);
					if (mb->opt.dd_action == 1) {
						mfrlip_ev_bl_deact(bl, true);
					} else {
						e.set_tx_off(mb, s.ifl_index, true);
						(void)e.link_op(mb, MFR_PFE_TX_OFF, uint8_t(i));
					}
				}
			}
			continue;
		}
		if (s.diff > yellow * 10) {
			kern_log(LOG_WARNING, "MFR bundle %s link %s differential %d.%d ms over yellow differential delay %d ms\n",
			    nm(mb), ln, s.diff / 10, s.diff % 10, int(yellow));
			s.yellow++;
		}
		if (!s.below_red) {
			s.transition = now;
			s.below_red = 1;
		} else if (!(s.flags & MFR_SLOT_ACTIVE) && now - s.transition > HOLD &&
		    mb->opt.dd_action != 1) {
			kern_log(LOG_WARNING,
			    "MFR bundle %s link %s differential %d.%d ms restore after 10 seconds below red differential delay %d ms\n",
			    nm(mb), ln, s.diff / 10, s.diff % 10, int(red));
			e.set_tx_off(mb, s.ifl_index, false);
			(void)e.link_op(mb, MFR_PFE_TX_ON, uint8_t(i));
			s.flags = uint8_t((s.flags | MFR_SLOT_ACTIVE) & ~MFR_SLOT_OOS);
		}
	}
}

int
mfr_mb_lmi_classify(const uint8_t *p, uint32_t len, uint16_t *seq)
{
	if (len >= 4 && (p[0] & 0x01) && (p[2] & ~0x02) == 0 && (p[3] & 0xF1) == 0x01) {
		if ((p[0] & 0xC1) != 0xC1)
			return -1;
		*seq = uint16_t(((p[0] & 0x1E) << 7) + p[1]);
		return 1;
	}
	return 0;
}

void
mfr_mb_lmi_header(mfr_mb *mb, uint8_t hdr[2])
{
	mb->lmi_seq = mb->lmi_seq >= 4095 ? 0 : uint16_t(mb->lmi_seq + 1);
	hdr[0] = uint8_t(0xC1 | ((mb->lmi_seq >> 8) << 1));
	hdr[1] = uint8_t(mb->lmi_seq);
}

} // namespace kernel
