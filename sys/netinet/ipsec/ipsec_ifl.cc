// IPsec services units: one tunnel to one peer each, made from the tunnel
// header the configuring daemon sends as the unit's link address. The
// unit's MTU is the smaller of the configured one and the tunnel's path
// MTU; a decapsulation route in the transit table catches the tunnel's
// ESP traffic for the card.

#include "netinet/ipsec/in_ipsec.h"

#include "idl/ifl_idl.h"
#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The wider replica set contains every bit of the ordinary one, so a backup accepts all the flags
// a master does and some more.
constexpr uint32_t IFL_CFG_FLAGS = 0x191cacd6, IFL_CFG_FLAGS_REPLICA = 0x197cbcdf;
constexpr uint8_t LL_FAMILY = 18, LL_TYPE_TUNNEL = 131, LL_ADDR_LEN = 20, LL_SEL_MAX = 4;
// LL_MIN is the 12-byte head plus the 20-byte tunnel header with an empty name, 12 + 0 + 20 = 32.
// LL_COPY_MAX bounds what unit_create and unit_change later copy into a unit's lladdr.
constexpr uint32_t LL_MIN = 32, LL_HEAD = 12, LL_COPY_MAX = 52;
// Nine bytes, as decaps_key lays them out: 4 + 4 of addresses and 1 of protocol.
constexpr uint16_t DECAPS_BITS = 72;
constexpr uint8_t IPPROTO_ESP_ = 50;
constexpr uint8_t RT_IFHOST = 9;
constexpr uint32_t REP_DECAPS_SLOT = 3;

uint32_t
flag_mask()
{
	return in_is_state_replica() ? IFL_CFG_FLAGS_REPLICA : IFL_CFG_FLAGS;
}

// A tunnel header link address, checked against the bytes held.
struct tunnel_ll {
	uint8_t hdr[20];
	// Set when the address is long enough to carry two table ids after the header; inner and
	// transit mean something only then.
	bool has_tables;
	uint16_t inner, transit;
};

int
parse_ll(const uint8_t *ll, uint32_t held, tunnel_ll *out)
{
	// The held length is tested first, so that ll[0], the address's own length byte, is read only
	// from a buffer of at least 32 bytes. The length it claims must not pass the bytes held.
	if (held < LL_MIN || ll[0] < LL_MIN || ll[0] > held || ll[0] > LL_COPY_MAX)
		return EINVAL;
	// The name's length shifts what follows it: with nlen 4 the header starts at 16, the address
	// needs at least 36 bytes, and from 40 on it carries the table ids too.
	const uint32_t len = ll[0], nlen = ll[9];
	if (ll[1] != LL_FAMILY || ll[8] != LL_TYPE_TUNNEL || ll[10] != LL_ADDR_LEN ||
	    ll[11] > LL_SEL_MAX || len < nlen + LL_ADDR_LEN + LL_HEAD)
		return EINVAL;
	const uint8_t *h = ll + LL_HEAD + nlen;
	memcpy(out->hdr, h, sizeof out->hdr);
	// Byte 16 is the first octet of the destination; 224 and above are multicast or reserved and
	// cannot name a single peer.
	if (out->hdr[16] > 223)
		return EINVAL;
	out->has_tables = len >= LL_HEAD + nlen + LL_ADDR_LEN + 4;
	if (out->has_tables) {
		// Copied bytewise because an odd name length leaves the ids unaligned.
		memcpy(&out->inner, h + LL_ADDR_LEN, 2);
		memcpy(&out->transit, h + LL_ADDR_LEN + 2, 2);
	}
	return 0;
}

bool
zero4(const uint8_t *p)
{
	return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

// Rebuilds the unit's tunnel address in the shortest form, 32 bytes with neither name nor table
// ids, whatever form the request had. The address as sent is kept apart in lladdr.
void
set_tunnel_addr(ipsec_ifl *x, const uint8_t *hdr)
{
	x->tunnel_addr[0] = 32;
	x->tunnel_addr[1] = LL_FAMILY;
	x->tunnel_addr[8] = LL_TYPE_TUNNEL;
	x->tunnel_addr[10] = LL_ADDR_LEN;
	memcpy(x->tunnel_addr + IPSEC_TUN_HDR, hdr, 20);
}

const uint8_t *
tunnel_hdr(const ipsec_ifl *x)
{
	return x->tunnel_addr + IPSEC_TUN_HDR;
}

// Takes bytes 12 to 15 and 16 to 19 of the IPv4 header in that order, then the protocol. The
// caller zeroes the key, since only 9 bytes are written.
void
decaps_key(const uint8_t *hdr, uint8_t *key)
{
	memcpy(key, hdr + 12, 4);
	memcpy(key + 4, hdr + 16, 4);
	key[8] = IPPROTO_ESP_;
}

// Checks the whole request before it allocates, so the refusals up to there have nothing to undo.
// After that, a failed attach frees the unit, and a failed decapsulation route detaches it first.
int
unit_create(ifd *d, const ifl_msg *msg, ifl **out)
{
	const uint32_t flags = msg->iflm_flags & flag_mask();
	tunnel_ll ll = {};
	if (msg->iflm_lladdr_len != 0) {
		if (msg->iflm_lladdr == nullptr)
			return EINVAL;
		if (int e = parse_ll(msg->iflm_lladdr, msg->iflm_lladdr_len, &ll))
			return e;
	}
	// A unit is of no use without a peer: a missing link address and an all-zero destination give
	// the same error.
	if (msg->iflm_lladdr_len == 0 || zero4(ll.hdr + 16))
		return EDESTADDRREQ;
	// Without table ids in the link address, both the inner and the transit table are the default
	// one of the unit's logical router.
	const uint16_t def = lr_get_default_rtb_id(msg->iflm_lr_index, AF_INET_RT);
	const uint16_t inner = ll.has_tables ? ll.inner : def;
	const uint16_t transit = ll.has_tables ? ll.transit : def;
	rtb *tt = rt_table_find(AF_INET_RT, transit);
	if (rt_table_find(AF_INET_RT, inner) == nullptr || tt == nullptr)
		return EINVAL;
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	auto *x = static_cast<ipsec_ifl *>(malloc(sizeof(ipsec_ifl), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return ENOMEM;
	ifl *l = &x->base;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_lrid = msg->iflm_lr_index;
	// The length is the address's own first byte, not the message's length; parse_ll has held it
	// to 32 to 52.
	x->lladdr_len = uint8_t(msg->iflm_lladdr[0]);
	memcpy(x->lladdr, msg->iflm_lladdr, x->lladdr_len);
	// A new unit starts down. The bit goes once a tracker reports the tunnel up, in encrypt_add or
	// ipsec_rtchange.
	l->ifl_flags = flags | IPSEC_IFL_DOWN;
	l->ifl_encaps = IPSEC_IFL_ENCAPS;
	l->ifl_counters = x->counters;
	x->bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	x->inner_rtb = inner;
	x->cfg_mtu = ipsec_dev_mtu(d) == IPSEC_DEV_MTU_NONE ? IPSEC_MTU_DEFAULT : ipsec_dev_mtu(d);
	// No path MTU is known yet, so it starts equal to the configured one and does not lower the
	// unit's MTU.
	x->mtu = x->path_mtu = x->cfg_mtu;
	set_tunnel_addr(x, ll.hdr);
	// A positive result is an errno and is passed on; any other non-zero one becomes ENOMEM.
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		free(x, M_IFLOGICAL);
		return e > 0 ? e : ENOMEM;
	}
	// Must be set before the next call: ipsec_decaps_add puts the route into x->transit.
	x->transit = tt;
	if (int e = ipsec_decaps_add(l, tunnel_hdr(x)); e > 0) {
		ifl_detach(l);
		free(x, M_IFLOGICAL);
		return e;
	}
	*out = l;
	return 0;
}

// Applies a new tunnel header first, as that step can fail; flags and bandwidth are touched only
// after it, so an error leaves them as they were. Listeners get one notice for all the changes
// together.
int
unit_change(ifl *l, const ifl_msg *msg)
{
	ipsec_ifl *x = ipsec_ifl_of(l);
	// Change flags: 1 the unit's flags, 0x40 its bandwidth; a new tunnel
	// header is reported too (the link address listeners see).
	uint32_t changed = 0;
	bool header = false;
	if (msg->iflm_lladdr_len != 0) {
		tunnel_ll ll = {};
		if (msg->iflm_lladdr == nullptr)
			return EINVAL;
		if (int e = parse_ll(msg->iflm_lladdr, msg->iflm_lladdr_len, &ll))
			return e;
		const uint8_t *old = tunnel_hdr(x);
		// A zero address in the request means "keep the present one", so the destination or the
		// source can be changed alone. The merged header is what gets compared and stored.
		if (zero4(ll.hdr + 16))
			memcpy(ll.hdr + 16, old + 16, 4);
		if (zero4(ll.hdr + 12))
			memcpy(ll.hdr + 12, old + 12, 4);
		if (memcmp(ll.hdr + 12, old + 12, 8) != 0) {
			// The route is moved before the header is stored: if it fails, the unit keeps both its
			// old header and its old route. A result of -1 only says the route is already there.
			if (int e = ipsec_decaps_add(l, ll.hdr); e > 0)
				return e;
			set_tunnel_addr(x, ll.hdr);
			x->lladdr_len = msg->iflm_lladdr[0];
			memcpy(x->lladdr, msg->iflm_lladdr, x->lladdr_len);
			header = true;
		}
	}
	const uint32_t mask = flag_mask();
	if ((l->ifl_flags & mask) != (msg->iflm_flags & mask)) {
		// Bits outside the mask, such as those kept by the kernel itself, survive whatever the
		// request holds in them.
		l->ifl_flags = (l->ifl_flags & ~mask) | (msg->iflm_flags & mask);
		changed |= 1;
	}
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : l->ifl_ifd->ifd_speed;
	if (bw != x->bandwidth) {
		x->bandwidth = bw;
		changed |= 0x40;
	}
	// A new header has no bit of its own, so the notice may go out with changed at 0.
	if (changed != 0 || header)
		ifl_change(l, changed);
	return 0;
}

// An entry with ifd_index 0 is free, which is why ipsec_set_backup_devname refuses a device of
// index 0.
struct backup_name {
	uint16_t ifd_index;
	char name[SADB_DEVNAME_MAX];
};
constexpr int BACKUP_NAMES = 16;
backup_name backup_names[BACKUP_NAMES];

// The unit of the same number on the device's backup device, or null.
ifl *
backup_unit(ifl *l, const char **devname)
{
	const char *name = ipsec_backup_devname(l->ifl_ifd);
	if (name == nullptr)
		return nullptr;
	ifd *b = ifd_find(name, int(strlen(name)));
	ifl *bl = b != nullptr ? ifl_find(b, l->ifl_unit) : nullptr;
	// The unit found must be an IPsec one, because ipsec_copy_seqno_to_backup_ifl goes on to use
	// it as an ipsec_ifl.
	if (bl == nullptr || !ipsec_ifl_is(bl))
		return nullptr;
	*devname = name;
	return bl;
}

} // namespace

// Reads the MTU from 4 bytes at offset 8 of the device's media record. A missing device, a missing
// record and a stored 0 all give IPSEC_DEV_MTU_NONE, so callers have one value to test.
uint32_t
ipsec_dev_mtu(const ifd *d)
{
	if (d == nullptr || d->ifd_media_rec == nullptr)
		return IPSEC_DEV_MTU_NONE;
	uint32_t mtu;
	memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
	return mtu != 0 ? mtu : IPSEC_DEV_MTU_NONE;
}

// The test to make before ipsec_ifl_of: the encapsulation must match and the device must be
// configured by ipsec_iflconfig, which is what allocates the larger structure.
bool
ipsec_ifl_is(const ifl *l)
{
	return l != nullptr && l->ifl_encaps == IPSEC_IFL_ENCAPS && l->ifl_ifd != nullptr &&
	    l->ifl_ifd->ifd_m.iflconfig == ipsec_iflconfig;
}

int
ipsec_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		if (msg == nullptr || d == nullptr)
			return EINVAL;
		ifl *made = nullptr;
		int e = unit_create(d, msg, &made);
		if (e == 0 && out != nullptr)
			*out = made;
		return e;
	}
	case 2:
		if (msg == nullptr || !ipsec_ifl_is(l))
			return EINVAL;
		if (out != nullptr)
			*out = l;
		return unit_change(l, msg);
	case 3:
		if (!ipsec_ifl_is(l))
			return ENOENT;
		// Families hold next hops of the unit: they go first.
		if (l->ifl_families != nullptr)
			return EBUSY;
		// The order matters: the statistics and the route are reached through the unit, so both
		// steps come before it is detached, and the memory goes last.
		ipsec_copy_stats_to_backup(l);
		ipsec_decaps_delete(l);
		ifl_detach(l);
		free(ipsec_ifl_of(l), M_IFLOGICAL);
		return 0;
	}
	return EOPNOTSUPP;
}

// Stores the configured MTU and makes the smaller of it and the path MTU the unit's: configured
// 1500 with path 1400 gives 1400, and families get 1393 after the overhead of 7. Returns 8 if the
// unit's MTU changed, else 0.
int
ipsec_set_mtu(ifl *l, iff *skip, uint32_t mtu, int notify)
{
	ipsec_ifl *x = ipsec_ifl_of(l);
	// Zero keeps the configured value; callers that have just changed path_mtu pass it to have the
	// minimum worked out again.
	if (mtu == 0)
		mtu = x->cfg_mtu;
	if (mtu < IPSEC_MTU_MIN)
		mtu = IPSEC_MTU_MIN;
	x->cfg_mtu = mtu;
	const uint32_t now = x->cfg_mtu < x->path_mtu ? x->cfg_mtu : x->path_mtu;
	int result = 0;
	if (now != x->mtu) {
		// Stored before the families are told, since if_ipsec_ifchange reads it back to find its
		// own MTU.
		x->mtu = now;
		result = 8;
		// With a family to skip, the notice is sent here. A caller that passes null gets the 8
		// back and sends its own notices.
		if (skip != nullptr)
			ifl_change(l, 8);
	}
	const uint32_t fam = now > IPSEC_MTU_OVERHEAD ? now - IPSEC_MTU_OVERHEAD : 0;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
		// The skipped family is the one whose request led here; in_ipsec_set_family_mtu updates it
		// after the return.
		if (f == skip || f->iff_mtu == fam || f->iff_proc == nullptr ||
		    f->iff_proc->ifchange == nullptr)
			continue;
		// With notify, the family's own handler sets its MTU and announces it. Without, the field
		// is written silently and the announcement is left to the caller.
		if (notify)
			(void)f->iff_proc->ifchange(f, 0, 0x8000);
		else
			f->iff_mtu = fam;
	}
	return result;
}

// Makes or moves the unit's decapsulation route. Returns 0 when a route was installed, -1 when the
// present one already has this key, and a positive errno on failure, so callers must test for
// above 0.
int
ipsec_decaps_add(ifl *l, const uint8_t *hdr)
{
	ipsec_ifl *x = ipsec_ifl_of(l);
	uint8_t key[12] = {};
	decaps_key(hdr, key);
	rt *old = x->decaps_rt;
	rnh *nh = nullptr;
	bool fresh = false;
	if (old != nullptr) {
		if (old->rt_plen == DECAPS_BITS && memcmp(old->rt_key, key, 9) == 0)
			return -1;
		// A changed key keeps the next hop: just the route in front of it is replaced.
		nh = old->rt_nh;
	}
	rtb *t = x->transit;
	if (nh == nullptr) {
		if (t == nullptr)
			return ENOENT;
		// The next hop belongs to the IPv4 family of the transit table's local interface, not to
		// the unit, so that family must exist.
		iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET_RT);
		if (local == nullptr)
			return EINVAL;
		nh = rnh_alloc2(sizeof(ipsec_rnh), ipsec_rep_nhindex(REP_DECAPS_SLOT), 0);
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_output = in_ipsec_output;
		nh->rnh_type = RNH_DISCARD;
		nh->rnh_kflags = RNHKF_REQUESTED | RNHKF_TABLE_REF;
		nh->rnh_iff = local;
		nh->rnh_table = t->rtb_index;
		ipsec_rnh_of(nh)->unit = l;
		t->rtb_refs++;
		rnh_attach(nh);
		fresh = true;
	}
	// The new route goes in before the old one is deleted, so a failure leaves the old one
	// working.
	rt *r = rt_add(t, DECAPS_BITS, key, 0, RT_IFHOST, l->ifl_index, 0, nh, nullptr);
	if (r == nullptr) {
		// A reused next hop still serves the old route; only one made in this call is taken back.
		if (fresh)
			rnh_detach(nh);
		return ENOMEM;
	}
	x->decaps_rt = r;
	if (old != nullptr)
		rt_delete(t, old);
	return 0;
}

void
ipsec_decaps_delete(ifl *l)
{
	ipsec_ifl *x = ipsec_ifl_of(l);
	rt *r = x->decaps_rt;
	if (r == nullptr)
		return;
	// Read before the delete, after which the route must not be used.
	rnh *nh = r->rt_nh;
	rt_delete(x->transit, r);
	if (nh != nullptr)
		rnh_detach(nh);
	x->decaps_rt = nullptr;
}

// The tracker's callback, installed by encrypt_add. The MTU counts only while the tunnel is up; a
// down report changes the flags and leaves path_mtu alone.
void
ipsec_rtchange(tunnel_cookie *c, uint32_t mtu, int down)
{
	ifl *l = c->tc_owner;
	if (!ipsec_ifl_is(l))
		return;
	ipsec_ifl *x = ipsec_ifl_of(l);
	x->down = uint8_t(down);
	uint32_t bits = 0;
	if (down != 0) {
		kern_log(LOG_DEBUG, "CRYPTO: %s: down:%d\n", l->ifl_ifd->ifd_name, down);
		bits = down == IF_TUNNEL_LOOP ? IPSEC_IFL_DOWN2 : IPSEC_IFL_DOWN;
	} else {
		if (mtu < IPSEC_MTU_MIN)
			mtu = IPSEC_MTU_MIN;
		if (mtu != x->path_mtu) {
			x->path_mtu = mtu;
			kern_log(LOG_DEBUG, "CRYPTO: %s: iftd mtu:%u\n", l->ifl_ifd->ifd_name, mtu);
			// 0 keeps the configured MTU, and without notify the families' MTUs are written
			// silently, so the loop announces them.
			if (ipsec_set_mtu(l, nullptr, 0, 0) != 0)
				for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
					iff_kern_change(f);
		}
	}
	// Both down bits are replaced together, so a change from one kind of down to the other is
	// announced, and a repeated report is not.
	if ((l->ifl_flags & IPSEC_IFL_DOWN_MASK) != bits) {
		l->ifl_flags = (l->ifl_flags & ~IPSEC_IFL_DOWN_MASK) | bits;
		ifl_kern_change(l, 1);
	}
}

const char *
ipsec_backup_devname(const ifd *d)
{
	for (const backup_name &b : backup_names)
		if (d != nullptr && b.ifd_index == d->ifd_index && b.name[0] != '\0')
			return b.name;
	return nullptr;
}

void
ipsec_set_backup_devname(ifd *d, const char *name)
{
	if (d == nullptr || d->ifd_index == 0)
		return;
	backup_name *slot = nullptr;
	for (backup_name &b : backup_names)
		if (b.ifd_index == d->ifd_index)
			slot = &b;
	// A free entry is taken only if the first pass found none for the device, so a device never
	// has two.
	for (backup_name &b : backup_names)
		if (slot == nullptr && b.ifd_index == 0)
			slot = &b;
	if (slot == nullptr)
		return;		// the table is full: the device has no backup
	if (name == nullptr || name[0] == '\0') {
		*slot = {};
		return;
	}
	slot->ifd_index = d->ifd_index;
	strlcpy(slot->name, name, sizeof slot->name);
}

void
ipsec_copy_seqno_to_backup_ifl(ifl *l, iff *f)
{
	const char *name = nullptr;
	ifl *bl = backup_unit(l, &name);
	if (bl == nullptr || !ipsec_iff_is(f) || ipsec_iff_of(f)->sa_info == nullptr)
		return;
	const ipsec_iff_sa_info *info = ipsec_iff_of(f)->sa_info;
	ipsec_ifl *bx = ipsec_ifl_of(bl);
	kern_log(LOG_DEBUG, "CRYPTO: %s:IPSEC SA Name: %s Xmt_num: %u snapshot: %u\n",
	    l->ifl_ifd->ifd_name, info->sa_name, info->tx_count, bx->seq_snapshot);
	// The snapshot only grows: a count of 500 replaces 300, while 200 would leave it.
	if (info->tx_count > bx->seq_snapshot)
		bx->seq_snapshot = info->tx_count;
}

void
ipsec_copy_stats_to_backup(ifl *l)
{
	kern_log(LOG_DEBUG, "CRYPTO: %s: Inside...\n", l->ifl_ifd->ifd_name);
	const char *name = nullptr;
	ifl *bl = backup_unit(l, &name);
	if (bl == nullptr || l->ifl_counters == nullptr)
		return;
	// The second set of counters is preferred when the backup has one; otherwise the counts go
	// into its ordinary set.
	void *to = bl->ifl_counters2;
	const char *what = "residual";
	if (to == nullptr) {
		to = bl->ifl_counters;
		what = "local";
	}
	if (to == nullptr)
		return;
	kern_log(LOG_DEBUG, "CRYPTO: %s: Copying stats to backup:%s %s stats..\n",
	    l->ifl_ifd->ifd_name, name, what);
	uint64_t mine[4], theirs[4];
	memcpy(mine, l->ifl_counters, sizeof mine);
	memcpy(theirs, to, sizeof theirs);
	// Added, not copied over, so the backup keeps its own traffic in the sums.
	for (int i = 0; i < 4; i++)
		theirs[i] += mine[i];
	memcpy(to, theirs, sizeof theirs);
}

uint32_t
ipsec_get_seq_no_snapshot(ifl *l, uint32_t iflindex)
{
	if (l == nullptr)
		l = ifl_by_index(iflindex);
	return ipsec_ifl_is(l) ? ipsec_ifl_of(l)->seq_snapshot : 0;
}

int
ipsec_iflinfo(int op, ifl *l, if_info *info, uint32_t pos)
{
	if (op == 3 || !ipsec_ifl_is(l))
		return 0;
	const rt *r = ipsec_ifl_of(l)->decaps_rt;
	// An index of 0 reports that the unit has no decapsulation route.
	const if_obj_entry item = {4, REP_DECAPS_SLOT,
	    r != nullptr && r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0};
	return int(if_info_obj_index(info, 1, &item, pos));
}

} // namespace kernel
