// BPF attach points: one per capturable device and logical interface, its
// link type chosen from the device's media class and encapsulation; the
// taps that hand packets to the point's descriptors, mbuf chains behind
// the extension header that names the device and logical interface.

#include "net/bpf/bpfdesc.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Ties lists of capture descriptors to owners, each a device or a logical interface. bpfattach
// puts a point on bpf_iflist, and bpf_setif and bpf_setdlt move descriptors between points through
// bpf_detachd and bpf_attachd. The owner's tap slot is set when a descriptor attaches and cleared
// when the last one leaves, so tapping an idle owner ends at a null test. A tapped packet runs
// through the filter of each descriptor on the point, and catchpacket stores what a filter
// accepts. Teardown has a fixed order: listeners leave, the point comes off the list, pending
// writes drain, and only then is the memory freed.
MALLOC_DEFINE(M_BPF, "BPF", "BPF data");

bpf_if_list bpf_iflist;
mtx bpf_mtx;
// Descriptors now bound to a point, summed over all points: bpf_attachd raises it and bpf_detachd
// lowers it.
int bpf_bpfd_cnt;

// The global lock and list exist before the first interface attaches:
// the device's start-up makes them, and host processes that attach
// interfaces without that start-up get them on first use.
void
bpf_global_init()
{
	static bool done;
	// Later calls must do nothing: a second init would empty bpf_iflist and lose the points
	// already on it.
	if (done)
		return;
	done = true;
	mtx_init(&bpf_mtx, "bpf global lock", nullptr, MTX_DEF);
	bpf_iflist.init();
}

namespace {

inline uint8_t media_class(const ifd *d) { return d->ifd_media[0]; }
inline uint8_t media_encaps(const ifd *d) { return d->ifd_media[1]; }
inline uint8_t media_hdrlen(const ifd *d) { return d->ifd_media[2]; }

template <typename... T>
constexpr bool
in(uint32_t v, T... set)
{
	// The fold compares v with each listed value in turn; an empty list gives false.
	return ((v == uint32_t(set)) || ...);
}

// The link types of the encapsulations shared by several tables; 0 = none.
uint32_t
ether_like_dlt(uint32_t enc)
{
	if (enc == 4)
		return 179;
	if (enc == 6)
		return 181;
	if (in(enc, 5, 10, 28, 48, 49, 50, 65, 66, 67))
		return 180;
	return 0;
}

// Gives the address of the owner's slot, not its value, so attach and detach can set or clear it.
// The owner must still exist, as its record is dereferenced.
void **
tap_slot(bpf_if *bp)
{
	if (bp->bif_kind == BPF_OWNER_IFL)
		return &static_cast<ifl *>(bp->bif_owner)->ifl_bpf;
	return &static_cast<ifd *>(bp->bif_owner)->ifd_bpf;
}

// The logical interface at the root of the device's unit tree (its node
// is the record's first member).
ifl *
root_ifl(ifd *d)
{
	// An empty tree gives null, which the callers test before they use the result.
	return reinterpret_cast<ifl *>(d->ifd_units.root);
}

} // namespace

// The link type of a new point; *none when the device (or this logical
// interface) gets no point at all.
uint32_t
bpf_media_dlt(const ifd *d, const ifl *l, bool *none)
{
	// Zero is also a valid link type here, so callers must test *none and not the returned value.
	// A class whose encapsulation matches nothing breaks out of the switch and ends as "no point":
	// class 7 with encapsulation 6, for example.
	const uint32_t mc = media_class(d), enc = media_encaps(d);
	*none = false;
	switch (mc) {
	case 1: case 2: case 11: case 12: case 13: case 14: case 24:
		return 0;
	case 3:
		return 178;
	case 4:
		return 10;
	case 6:
		if (enc == 0 || enc == 4)
			return 179;
		if (enc == 6)
			return 181;
		if (in(enc, 5, 10, 28, 48, 49, 50, 65, 66, 67))
			return 180;
		break;
	case 7:
		if (enc == 0 || enc == 4)
			return 179;
		break;
	case 8:
		return 8;
	case 9:
		return in(d->ifd_type, 549, 551, 552, 553, 554, 555, 608, 661, 1550, 1551, 1555,
		    1567, 1568) ? 135 : 137;
	case 15:
		// Without a logical interface the ifl_enctype test cannot be made, and the device's own
		// point gets 130.
		if (enc == 19)
			return (l != nullptr && l->ifl_enctype == 16) ? 131 : 130;
		break;
	case 16:
		return 132;
	case 17:
		return 133;
	case 19:
		return 164;
	case 20:
		if (enc == 40)
			return (l != nullptr && l->ifl_enctype == 16) ? 131 : 130;
		if (enc == 39)
			return 134;
		break;
	case 21: case 22: case 23:
		return 136;
	case 26:
		return 167;
	case 27:
		if (enc == 0 || enc == 4)
			return 179;
		if (enc == 6)
			return 181;
		if (enc == 40)
			return 130;
		break;
	case 28:
		return d->ifd_type == 1596 ? 194 : 174;
	case 30:
		return 183;
	case 31:
		return 200;
	default:
		break;
	}
	*none = true;
	return 0;
}

// A failed no-wait allocation is the caller's to handle: the device simply
// cannot be captured.
int
bpfattach(ifd *d, ifl *l)
{
	bool none;
	const uint32_t dlt = bpf_media_dlt(d, l, &none);
	// Having no link type is not an error: the attach reports success and no point exists, so a
	// later bpf_find_point for this owner returns null.
	if (none)
		return 0;
	bpf_global_init();
	auto *bp = static_cast<bpf_if *>(malloc(sizeof(bpf_if), M_BPF, M_NOWAIT | M_ZERO));
	if (bp == nullptr)
		return ENOMEM;
	const uint32_t lh = media_hdrlen(d);
	bp->bif_dlt = dlt;
	// Pads so that the link header plus this length is a multiple of 4. For a 14-byte link header,
	// (14 + 63) & ~3 is 76, so 62 is stored and the packet data after both starts at 76.
	bp->bif_hdrlen = ((lh + 63) & ~3u) - lh;
	bp->bif_dlist.init();
	mtx_init(&bp->bif_mtx, "bpf interface lock", nullptr, MTX_DEF);
	bp->bif_kind = l != nullptr ? BPF_OWNER_IFL : BPF_OWNER_IFD;
	bp->bif_owner = l != nullptr ? static_cast<void *>(l) : static_cast<void *>(d);
	{
		mtx_guard g(&bpf_mtx);
		bpf_iflist.insert_head(bp);
	}
	*tap_slot(bp) = nullptr;
	if (bootverbose) {
		if (l != nullptr)
			printf("bpf: %s.%u attached\n", d->ifd_name, l->ifl_unit);
		else
			printf("bpf: %s attached\n", d->ifd_name);
	}
	return 0;
}

int
bpfifdattach(ifd *d)
{
	return bpfattach(d, nullptr);
}

int
bpfiflattach(ifl *l)
{
	return bpfattach(l->ifl_ifd, l);
}

// Follows a change of the device's encapsulation. The slot is null while nobody listens on the
// device's own point, so an idle point keeps its old type until bpf_setif derives it again. An
// encapsulation outside the shared table leaves the type alone.
void
bpfifdchange(ifd *d)
{
	auto *bp = static_cast<bpf_if *>(d->ifd_bpf);
	if (bp == nullptr)
		return;
	if (uint32_t dlt = ether_like_dlt(media_encaps(d)); dlt != 0)
		bp->bif_dlt = dlt;
}

// The callers here hold bpf_mtx, which keeps the list still during the walk. The result stays
// valid only as long as something prevents the point's removal.
bpf_if *
bpf_find_point(void *owner)
{
	for (bpf_if *bp = bpf_iflist.first(); bp != nullptr; bp = bpf_if_list::next(bp))
		if (bp->bif_owner == owner)
			return bp;
	return nullptr;
}

ifd *
bpf_point_ifd(const bpf_if *bp)
{
	if (bp->bif_kind == BPF_OWNER_IFL)
		return static_cast<ifl *>(bp->bif_owner)->ifl_ifd;
	return static_cast<ifd *>(bp->bif_owner);
}

// The descriptor must be on no list yet, so a bound one goes through bpf_detachd first. Setting
// the slot last in the locked section opens the owner's taps to this point.
void
bpf_attachd(bpf_d *d, bpf_if *bp)
{
	mtx_guard g(&bp->bif_mtx);
	d->bd_bif = bp;
	bp->bif_dlist.insert_head(d);
	bpf_bpfd_cnt++;
	*tap_slot(bp) = bp;
}

void
bpf_detachd(bpf_d *d)
{
	bpf_if *bp = d->bd_bif;
	if (bp == nullptr)
		return;
	{
		// A tap holds bif_mtx over its whole walk, so taking it here waits for a running tap to
		// finish with this descriptor before it is unlinked.
		mtx_guard g(&bp->bif_mtx);
		mtx_guard gd(&d->bd_mtx);
		bpf_d_list::remove(d);
		bpf_bpfd_cnt--;
		if (bp->bif_dlist.empty())
			*tap_slot(bp) = nullptr;
		d->bd_bif = nullptr;
	}
	// Runs after both inner locks are dropped. The flag is cleared before the call so that one
	// detach gives back one promiscuous request. ENXIO is not reported.
	if (d->bd_promisc) {
		d->bd_promisc = 0;
		ifd *dev = bpf_point_ifd(bp);
		int error = ifpromisc(dev, 0);
		if (error != 0 && error != ENXIO)
			printf("%s: bpf_detach: ifpromisc failed (%d)\n", dev->ifd_name, error);
	}
}

int
bpf_setif(bpf_d *d, const char *name)
{
	// The name may fill the whole field with no terminator, so the scan is bounded by the field's
	// size.
	const int len = int(strnlen(name, sizeof(bpf_ifreq::ifr_name)));
	int devlen = 0;
	uint32_t unit = 0;
	if (int error = if_fullname(name, len, &devlen, &unit); error != 0)
		return error;
	ifd *dev = ifd_find(name, devlen);
	if (dev == nullptr)
		return ENXIO;
	ifl *lif = nullptr;
	// The parsed unit counts only if the name contains a dot; a bare device name leaves lif null
	// and selects the device's own point.
	for (int i = 0; i < len; i++)
		if (name[i] == '.')
			lif = ifl_find(dev, unit);
	bpf_if *bp;
	{
		mtx_guard g(&bpf_mtx);
		bp = lif != nullptr ? bpf_find_point(lif) : nullptr;
		// A logical interface without a point of its own falls back to its device's point.
		if (bp == nullptr)
			bp = bpf_find_point(dev);
		if (bp == nullptr)
			return ENXIO;
	}
	if (dev->ifd_ifflags & IFF_DOWN_BITS)
		return ENETDOWN;
	// Buffers are made once, on the first bind, and kept when the descriptor later moves to
	// another interface.
	if (d->bd_sbuf == nullptr)
		if (int error = bpf_allocbufs(d); error != 0)
			return error;
	mtx_guard g(&bpf_mtx);
	// Binding again to the same point skips both detach and attach; the descriptor is only reset
	// below.
	if (d->bd_bif != bp) {
		if (d->bd_bif != nullptr)
			bpf_detachd(d);
	}
	int result = 0;
	const uint32_t enc = media_encaps(dev);
	// The type is derived afresh from the current encapsulation, since the point may have been
	// made under an earlier one. A dlt still 0 after the switch keeps the type the point has.
	uint32_t dlt = ether_like_dlt(enc);
	if (dlt == 0) {
		switch (enc) {
		case 17:
			dlt = (lif != nullptr && lif->ifl_enctype == 16) ? 131 : 130;
			break;
		case 18:
			dlt = 131;
			break;
		case 39:
			dlt = 134;
			break;
		case 44:
			if (lif == nullptr) {
				result = EOPNOTSUPP;
			} else if (in(lif->ifl_encaps, 10, 11, 12, 70)) {
				dlt = 180;
			} else if (in(lif->ifl_encaps, 13, 14, 27, 39, 49, 50, 57)) {
				dlt = 178;
			}
			break;
		case 56:
			// The underlying PPPoE interface's name is not in the model
			// yet: only the device's own point gets its type.
			if (lif == nullptr)
				dlt = 167;
			break;
		case 20:
		case 31:
			// Both the table and an entry for this logical interface's index must exist; otherwise
			// the result is EOPNOTSUPP.
			if (lif != nullptr && iftable[50] != nullptr &&
			    itable32_lookup(iftable[50], lif->ifl_index) != nullptr)
				dlt = 178;
			else
				result = EOPNOTSUPP;
			break;
		default:
			break;
		}
	}
	// The type belongs to the point, not the descriptor, so every other descriptor on this point
	// sees the change too.
	if (dlt != 0)
		bp->bif_dlt = dlt;
	if (d->bd_bif != bp)
		bpf_attachd(d, bp);
	{
		mtx_guard gd(&d->bd_mtx);
		reset_d(d);
	}
	// An EOPNOTSUPP from the switch does not undo the bind: by now the descriptor is attached and
	// reset.
	return result;
}

void
bpf_ifname(bpf_d *d, bpf_ifreq *rq)
{
	// The descriptor must be bound, because the point is dereferenced without a test.
	bpf_if *bp = d->bd_bif;
	const ifd *dev = bpf_point_ifd(bp);
	strlcpy(rq->ifr_name, dev->ifd_name, sizeof(rq->ifr_name));
	if (bp->bif_kind == BPF_OWNER_IFL) {
		const ifl *l = static_cast<const ifl *>(bp->bif_owner);
		const size_t n = strlen(dev->ifd_name);
		if (l->ifl_unit != 0 && n < 51)
			snprintf(rq->ifr_name + n, sizeof(rq->ifr_name) - n, "%u", l->ifl_unit);
	}
}

namespace {

// The points bpf_setdlt accepts for this descriptor: those owned by its
// logical interface (on a logical-interface point) or by its device.
bool
same_owner(const bpf_d *d, const bpf_if *bp)
{
	// Compares owner pointers and dereferences bd_bif, so both callers first return early for an
	// unbound descriptor.
	return bp->bif_owner == d->bd_bif->bif_owner;
}

} // namespace

int
bpf_getdltlist(bpf_d *d, bpf_dltlist *list)
{
	if (d->bd_bif == nullptr || bpf_point_ifd(d->bd_bif) == nullptr)
		return 0;
	int error = 0;
	uint32_t n = 0;
	mtx_guard g(&bpf_mtx);
	for (bpf_if *bp = bpf_iflist.first(); bp != nullptr; bp = bpf_if_list::next(bp)) {
		if (!same_owner(d, bp) && bp->bif_owner != bpf_point_ifd(d->bd_bif))
			continue;
		// With a null array the loop only counts, so a caller can learn the size to allocate. An
		// array that is too short ends with ENOMEM and leaves bfl_len unchanged.
		if (list->bfl_list != nullptr) {
			if (n >= list->bfl_len)
				return ENOMEM;
			error = copyout(&bp->bif_dlt, user_ptr<void>::from_raw(list->bfl_list + n),
			    sizeof(uint32_t));
		}
		n++;
	}
	list->bfl_len = n;
	return error;
}

int
bpf_setdlt(bpf_d *d, uint32_t dlt)
{
	if (d->bd_bif == nullptr || d->bd_bif->bif_dlt == dlt)
		return 0;
	ifd *dev = bpf_point_ifd(d->bd_bif);
	if (dev == nullptr)
		return 0;
	mtx_guard g(&bpf_mtx);
	bpf_if *to = nullptr;
	for (bpf_if *bp = bpf_iflist.first(); bp != nullptr; bp = bpf_if_list::next(bp))
		if ((same_owner(d, bp) || bp->bif_owner == dev) && bp->bif_dlt == dlt) {
			to = bp;
			break;
		}
	// Tested before the detach, so a refused type leaves the descriptor where it was.
	if (to == nullptr)
		return EINVAL;
	// Saved now because bpf_detachd clears the flag and drops the device's promiscuous request; it
	// is asked for again after the move. If that fails, the move still stands, the failure is
	// logged and the flag stays 0.
	const bool promisc = d->bd_promisc;
	const bpf_if *from = d->bd_bif;
	bpf_detachd(d);
	bpf_attachd(d, to);
	{
		mtx_guard gd(&d->bd_mtx);
		reset_d(d);
	}
	if (promisc) {
		if (int error = ifpromisc(dev, 1); error != 0) {
			if (from->bif_kind == BPF_OWNER_IFL)
				printf("%s.%u: bpf_setdlt: ifpromisc failed (%d)\n", dev->ifd_name,
				    static_cast<const ifl *>(from->bif_owner)->ifl_unit, error);
			else
				printf("%s: bpf_setdlt: ifpromisc failed (%d)\n", dev->ifd_name, error);
		} else {
			d->bd_promisc = 1;
		}
	}
	return 0;
}

void
bpf_tap(bpf_if *bp, const uint8_t *pkt, uint32_t len)
{
	if (bp == nullptr || bp->bif_dlist.empty())
		return;
	mtx_guard g(&bp->bif_mtx);
	for (bpf_d *d = bp->bif_dlist.first(); d != nullptr; d = bpf_d_list::next(d)) {
		mtx_guard gd(&d->bd_mtx);
		// Counts every packet offered to the descriptor, while bd_fcount counts those its filter
		// accepted. The filter's result is the number of bytes to keep, with 0 meaning reject.
		d->bd_rcount++;
		uint32_t slen = bpf_filter(d->bd_rfilter, pkt, len, len);
		if (slen != 0) {
			d->bd_fcount++;
			catchpacket(d, pkt, len, slen, [](const void *s, void *t, size_t n) {
				bcopy(s, t, n);
			});
		}
	}
}

// The bpf_copy_fn for chains: src is the first mbuf, not packet bytes. The chain must hold at
// least len bytes, or the walk runs off its end and panics.
void
bpf_mcopy(const void *src, void *dst, size_t len)
{
	const mbuf *m = static_cast<const mbuf *>(src);
	auto *out = static_cast<uint8_t *>(dst);
	while (len > 0) {
		if (m == nullptr)
			panic("bpf_mcopy");
		size_t n = size_t(m->len) < len ? size_t(m->len) : len;
		bcopy(m->data, out, n);
		out += n;
		len -= n;
		m = m->next;
	}
}

void
write_vbe_le(uint32_t value, uint8_t *dst, uint32_t len)
{
	if (len == 1 || len == 2 || len == 4) {
		// Lowest byte first whatever the host's order: 0x0102 with len 2 is stored as 02 01.
		for (uint32_t i = 0; i < len; i++)
			dst[i] = uint8_t(value >> (8 * i));
		return;
	}
	bcopy(&value, dst, len < 4 ? len : 4);
}

uint32_t
gen_vbe_tlv(uint8_t type, uint8_t len, const void *value, uint8_t *area, uint32_t pos)
{
	// An item that does not fit is dropped whole and pos stays put, so the area never holds half a
	// TLV. With len 4, pos 58 just fits (58 + 2 + 4 = 64) and pos 59 is refused.
	if (pos + 2 + len > 64)
		return pos;
	area[pos] = type;
	area[pos + 1] = len;
	if (type >= 3 && type <= 8) {
		uint32_t v = 0;
		bcopy(value, &v, len < 4 ? len : 4);
		write_vbe_le(v, area + pos + 2, len);
	} else {
		bcopy(value, area + pos + 2, len);
	}
	return pos + 2 + len;
}

namespace {

constexpr int BPF_EXT_MAX = 64;
constexpr uint8_t BPF_EXT_TLVS = 0x80;
constexpr uint16_t ETHERTYPE_TNP = 0x8850;

void
warn_copy()
{
	kern_log(4, "%s(): couldn't obtain mbuf for creating a writable copy\n", "bpf_mtap");
}

uint32_t
tlv_u8(uint8_t type, uint8_t v, uint8_t *area, uint32_t pos)
{
	return gen_vbe_tlv(type, 1, &v, area, pos);
}

// TLVs 7 and 8 from the remote interface a TTP header names, for the
// forwarding engines' internal ports.
uint32_t
tnp_tlvs(ifd *dev, mbuf **mp, mbuf **copy, uint8_t *area, uint32_t pos, bool *drop)
{
	if (!in(dev->ifd_index, 0, 2, 3, 7, 8))
		return pos;
	mbuf *m = *mp;
	// Byte 14 is the last one read before the length check below, so the first mbuf must hold 15
	// bytes.
	if (m->len < 15)
		return pos;
	const uint8_t *p = mtod<const uint8_t *>(m);
	const uint16_t type = be16_get(p + 12);
	if (type != ETHERTYPE_TNP) {
		kern_log(7, "%s(): no TNP found (0x%04x)\n", "bpf_mtap", type);
		return pos;
	}
	if ((p[14] & 0xf) != 5)
		return pos;
	const uint32_t ver = (p[14] >> 4) & 3;
	const uint32_t tnplen = ver == 1 ? 8 : (ver == 2 || ver == 3) ? 16 : 0;
	// The header at ttp starts after 14 link bytes and tnplen. For ver 1 that is offset 22, and 42
	// contiguous bytes are required, which covers the word read at offsets 26 to 29.
	const int need = int(34 + tnplen);
	if (m->len < need) {
		// The pull-up rearranges the chain it is given, so it works on a duplicate and the
		// caller's packet is left alone. A failed m_pullup has already freed its chain, so nothing
		// is left to release.
		mbuf *c = m_dup(m, M_DONTWAIT);
		if (c == nullptr) {
			warn_copy();
			*drop = true;
			return pos;
		}
		c = m_pullup(c, need);
		if (c == nullptr)
			return pos;	// the pull-up failed: tap without the remote
		*copy = c;
		*mp = c;
		m = c;
		p = mtod<const uint8_t *>(m);
	}
	const uint8_t *ttp = p + 14 + tnplen;
	const uint32_t word = be32_get(ttp + 4);
	ifd *rdev = nullptr;
	ifl *rl = nullptr;
	// The first byte says how to read the word: 2 makes it a device index, limited to 16 bits, and
	// anything else a logical interface index. Either way an index that finds nothing adds no
	// TLVs.
	if (ttp[0] == 2) {
		rdev = word < 65536 ? ifd_by_index(word) : nullptr;
		if (rdev != nullptr)
			rl = root_ifl(rdev);
	} else {
		rl = ifl_by_index(word);
		if (rl != nullptr)
			rdev = rl->ifl_ifd;
	}
	if (rdev != nullptr) {
		pos = tlv_u8(7, media_encaps(rdev), area, pos);
		if (rl != nullptr)
			pos = tlv_u8(8, rl->ifl_encaps, area, pos);
	}
	return pos;
}

} // namespace

void
bpf_mtap(bpf_if *bp, mbuf *m0, uint16_t flags)
{
	if (bp == nullptr)
		return;
	ifd *dev = bpf_point_ifd(bp);
	ifl *lif = bp->bif_kind == BPF_OWNER_IFL ? static_cast<ifl *>(bp->bif_owner) :
	    root_ifl(dev);
	mbuf *m = m0, *copy = nullptr;
	// Bit 0 of flags suppresses the removal of the 4 leading bytes. The removal is done on a
	// duplicate because m0 still belongs to the caller.
	if (media_encaps(dev) == 44 && !(flags & 1)) {
		copy = m_dup(m0, M_DONTWAIT);
		if (copy == nullptr) {
			warn_copy();
			return;
		}
		// With more than 4 bytes in the first mbuf, moving its data pointer is enough, but the
		// packet header's total must shrink with it. A shorter first mbuf needs m_adj, which can
		// trim across several.
		if (copy->len > 4) {
			copy->data += 4;
			copy->len -= 4;
			if (copy->flags & M_PKTHDR)
				m_pkthdr(copy).len -= 4;
		} else {
			m_adj(copy, 4);
		}
		m = copy;
	}
	// The header lives on this stack for the duration of the tap.
	uint8_t ext[6 + BPF_EXT_MAX];
	ext[0] = 'M';
	ext[1] = 'G';
	ext[2] = 'C';
	ext[3] = uint8_t(flags);
	uint8_t *area = ext + 6;
	uint32_t pos = 0;
	mbuf *hdr = m_gethdr(M_DONTWAIT, 98);
	// Without a header mbuf the packet is still tapped, just with no extension header in front.
	if (hdr != nullptr) {
		pos = tlv_u8(3, media_encaps(dev), area, pos);
		if (lif != nullptr)
			pos = tlv_u8(6, lif->ifl_encaps, area, pos);
		uint16_t idx = dev->ifd_index;
		pos = gen_vbe_tlv(1, 2, &idx, area, pos);
		if (lif != nullptr) {
			pos = gen_vbe_tlv(4, 4, &lif->ifl_index, area, pos);
			if (lif->ifl_unit != 0)
				pos = gen_vbe_tlv(5, 4, &lif->ifl_unit, area, pos);
		}
		bool drop = false;
		pos = tnp_tlvs(dev, &m, &copy, area, pos, &drop);
		// hdr still points at its own storage here, so it can be freed without the restore done at
		// the end.
		if (drop) {
			m_free(hdr);
			if (copy != nullptr)
				m_freem(copy);
			return;
		}
		hdr->data = reinterpret_cast<caddr_t>(ext);
		// Four bytes cover the magic and the flags; the two length bytes and the TLVs are added
		// only when there are TLVs. A device with no logical interface and no remote gives 3 + 4 =
		// 7 TLV bytes, so ext[5] is 7 and the header is 13 bytes long.
		hdr->len = 4;
		if (pos != 0) {
			ext[3] |= BPF_EXT_TLVS;
			ext[4] = uint8_t(pos >> 8);
			ext[5] = uint8_t(pos);
			hdr->len += int32_t(2 + pos);
		}
		hdr->next = m;
		m = hdr;
	} else {
		kern_log(4, "%s(): couldn't obtain mbuf for bpf extension encapsulation header\n",
		    "bpf_mtap");
	}
	if (!bp->bif_dlist.empty()) {
		// The sum includes the extension header, so the reported length and the filter's offsets
		// both start at the 'M', not at the packet.
		uint32_t pktlen = 0;
		for (const mbuf *n = m; n != nullptr; n = n->next)
			pktlen += uint32_t(n->len);
		mtx_guard g(&bp->bif_mtx);
		for (bpf_d *d = bp->bif_dlist.first(); d != nullptr; d = bpf_d_list::next(d)) {
			mtx_guard gd(&d->bd_mtx);
			d->bd_rcount++;
			// A buflen of 0 tells bpf_filter that the pointer is an mbuf chain, which is also why
			// bpf_mcopy is the copy routine.
			const uint32_t slen = bpf_filter(d->bd_rfilter,
			    reinterpret_cast<const uint8_t *>(m), pktlen, 0);
			if (slen != 0) {
				d->bd_fcount++;
				catchpacket(d, reinterpret_cast<const uint8_t *>(m), pktlen, slen,
				    bpf_mcopy);
			}
		}
	}
	// Unlinked first, so the caller's packet does not stay chained behind a freed mbuf. The data
	// pointer goes back to the mbuf's own storage because ext is on this stack and must not stay
	// referenced after the return.
	if (hdr != nullptr) {
		hdr->next = nullptr;
		hdr->data = hdr->M_dat.mh.u.pktdat;
		m_free(hdr);
	}
	if (copy != nullptr)
		m_freem(copy);
}

void
bpf_ifdmtap(ifd *d, mbuf *m, uint16_t flags)
{
	bpf_mtap(static_cast<bpf_if *>(d->ifd_bpf), m, flags);
}

void
bpf_iflmtap(ifl *l, mbuf *m, uint16_t flags)
{
	bpf_mtap(static_cast<bpf_if *>(l->ifl_bpf), m, flags);
}

void
bpf_ifdtap(ifd *d, const uint8_t *pkt, uint32_t len, uint16_t)
{
	bpf_tap(static_cast<bpf_if *>(d->ifd_bpf), pkt, len);
}

void
bpf_ifltap(ifl *l, const uint8_t *pkt, uint32_t len, uint16_t)
{
	bpf_tap(static_cast<bpf_if *>(l->ifl_bpf), pkt, len);
}

// Every descriptor leaves the point and is woken; its readers see ENXIO.
void
bpfclosed(bpf_if *bp)
{
	mtx_guard g(&bpf_mtx);
	// Each detach takes the head off the list, which is what ends the loop. bd_mtx is taken only
	// afterwards because bpf_detachd locks it itself.
	while (bpf_d *d = bp->bif_dlist.first()) {
		bpf_detachd(d);
		mtx_guard gd(&d->bd_mtx);
		bpf_wakeup(d);
	}
}

void
bpfifpremove(void *owner)
{
	bpf_if *bp;
	{
		mtx_guard g(&bpf_mtx);
		bp = bpf_find_point(owner);
		if (bp == nullptr)
			return;
		// Off the list before the wait: msleep releases bpf_mtx while it sleeps, and a new writer
		// must not find the point in that time.
		bpf_if_list::remove(bp);
		// The owner goes when this returns: a write still in its output
		// finishes first.
		while (bp->bif_writers != 0)
			(void)msleep(bp, &bpf_mtx, PSOCK, "bpfwr", 0);
	}
	if (bootverbose) {
		if (bp->bif_kind == BPF_OWNER_IFL) {
			const ifl *l = static_cast<const ifl *>(bp->bif_owner);
			printf("bpf: %s.%u detached\n", l->ifl_ifd->ifd_name, l->ifl_unit);
		} else {
			printf("bpf: %s detached\n", static_cast<const ifd *>(bp->bif_owner)->ifd_name);
		}
	}
	*tap_slot(bp) = nullptr;
	mtx_destroy(&bp->bif_mtx);
	free(bp, M_BPF);
}

void
bpf_write_hold_locked(bpf_if *bp)
{
	// Takes no lock itself. The count must rise under the same hold of bpf_mtx that found the
	// point; otherwise bpfifpremove could see 0 and free it in between.
	bp->bif_writers++;
}

void
bpf_write_release(bpf_if *bp)
{
	mtx_guard g(&bpf_mtx);
	// Only the last writer wakes the remover, which tests the count again in its loop. The point
	// must not be touched after this, as it may be freed once bpf_mtx is released.
	if (--bp->bif_writers == 0)
		wakeup(bp);
}

// An owner leaves the model: the listeners of its point are closed and
// woken, then the point goes. For a device (l null) the points of the
// logical interfaces still under it go first, each after its listeners.
void
bpfdetach(ifd *d, ifl *l)
{
	// An owner can be detached though nothing was ever attached, and the lock must exist before it
	// is taken below.
	bpf_global_init();
	void *owner = l != nullptr ? static_cast<void *>(l) : static_cast<void *>(d);
	void *tap = l != nullptr ? l->ifl_bpf : d->ifd_bpf;
	mtx_lock(&bpf_mtx);
	bpf_if *bp = bpf_find_point(owner);
	// Released here because bpfclosed takes bpf_mtx itself. A null tap slot means no listeners, so
	// there is nothing to close.
	mtx_unlock(&bpf_mtx);
	if (bp != nullptr && tap != nullptr)
		bpfclosed(bp);
	if (l == nullptr)
		ifl_walk(d, bpfiflwalk, nullptr);
	// Harmless for an owner that never got a point: the lookup finds nothing and it returns.
	bpfifpremove(owner);
}

void
bpfifldetach(ifl *l)
{
	bpfdetach(l->ifl_ifd, l);
}

void
bpfifddetach(ifd *d)
{
	bpfdetach(d, nullptr);
}

// One logical interface of a device going away: its listeners closed, its
// point removed.
void
bpfiflwalk(void *, ifl *l)
{
	bpfdetach(l->ifl_ifd, l);
}

} // namespace kernel
