// Malloc backing: a radix tree of 1024-way nodes maps sector numbers to
// values. 0 is a sector of zeros, 1-255 a sector filled with that byte,
// anything larger the address of a sector buffer from the unit's zone.

#include "dev/md/md.h"
#include "dev/md/md_int.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

// Stores a unit's sectors sparsely, so that sectors never written or full of zeros need no buffer.
// mdcreate_malloc sizes the tree and creates the zone; mdstart_malloc then looks up each sector of
// a request with s_read and changes its value with s_write. The tree does not free the sector
// buffers it drops during writes: mdstart_malloc does that once the new value is in place.
// md_free_sectors tears down both tree and zone.
MALLOC_DEFINE(M_MDSECT, "MD sectors", "Memory Disk Sectors");

constexpr u_int NINDIR = 1024;
constexpr u_int NSHIFT = 10;

// A node with shift 0 is a leaf and holds sector values; any other holds child node addresses.
// used counts the nonzero slots, which is how s_write knows when a node can go.
struct md_indir {
	uintptr_t *array;
	u_int total;
	u_int used;
	u_int shift;
};

namespace {

// Never sleeps, so it can fail: null means no memory, with nothing left allocated.
md_indir *
new_indir(u_int shift)
{
	auto *ip = static_cast<md_indir *>(malloc(sizeof(md_indir), M_MD, M_NOWAIT | M_ZERO));
	if (ip == nullptr)
		return nullptr;
	ip->array = static_cast<uintptr_t *>(
	    malloc(sizeof(uintptr_t) * NINDIR, M_MDSECT, M_NOWAIT | M_ZERO));
	if (ip->array == nullptr) {
		free(ip, M_MD);
		return nullptr;
	}
	ip->total = NINDIR;
	ip->shift = shift;
	return ip;
}

void
del_indir(md_indir *ip)
{
	free(ip->array, M_MDSECT);
	free(ip, M_MD);
}

// Depth first: children go before the node whose array points at them. In a leaf, values up to 255
// are fill bytes and own no buffer.
void
destroy_indir(md_s *sc, md_indir *ip)
{
	for (u_int i = 0; i < NINDIR; i++) {
		if (!ip->array[i])
			continue;
		if (ip->shift)
			destroy_indir(sc, reinterpret_cast<md_indir *>(ip->array[i]));
		else if (ip->array[i] > 255)
			uma_zfree(sc->uma, reinterpret_cast<void *>(ip->array[i]));
	}
	del_indir(ip);
}

uintptr_t
s_read(md_indir *ip, off_t offset)
{
	if (mddebug > 1)
		printf("s_read(%jd)\n", intmax_t(offset));
	while (ip != nullptr) {
		// Each level uses ten bits of the sector number. In a two-level tree, sector 5000 takes
		// root slot 4 (5000 >> 10) and leaf slot 904 (5000 & 1023). A missing node on the way
		// reads as 0, a sector of zeros.
		u_int idx = u_int((offset >> ip->shift) & (NINDIR - 1));
		if (ip->shift == 0)
			return ip->array[idx];
		ip = reinterpret_cast<md_indir *>(ip->array[idx]);
	}
	return 0;
}

// Stores a value; creates missing nodes without sleeping, releases nodes
// that become empty (never the root). 0 or ENOSPC.
int
s_write(md_indir *ip, off_t offset, uintptr_t ptr)
{
	if (mddebug > 1)
		printf("s_write(%jd, %p)\n", intmax_t(offset), reinterpret_cast<void *>(ptr));
	// The way down is recorded because nodes have no parent pointer and the clean-up below climbs
	// back up.
	md_indir *path[8];
	u_int idxs[8];
	int depth = 0;
	for (;;) {
		u_int idx = u_int((offset >> ip->shift) & (NINDIR - 1));
		path[depth] = ip;
		idxs[depth] = idx;
		depth++;
		if (ip->shift == 0)
			break;
		auto *next = reinterpret_cast<md_indir *>(ip->array[idx]);
		if (next == nullptr) {
			if (ptr == 0)
				return 0;	// nothing stored there anyway
			next = new_indir(ip->shift - NSHIFT);
			if (next == nullptr)
				return ENOSPC;
			ip->array[idx] = reinterpret_cast<uintptr_t>(next);
			ip->used++;
		}
		ip = next;
	}
	md_indir *leaf = path[depth - 1];
	u_int idx = idxs[depth - 1];
	uintptr_t old = leaf->array[idx];
	leaf->array[idx] = ptr;
	if (old == 0 && ptr != 0)
		leaf->used++;
	else if (old != 0 && ptr == 0)
		leaf->used--;
	// Only an emptied leaf starts this climb. It stops at the first node still in use, and d > 0
	// spares the root, which sc->indir points at.
	for (int d = depth - 1; d > 0; d--) {
		if (path[d]->used != 0)
			break;
		del_indir(path[d]);
		path[d - 1]->array[idxs[d - 1]] = 0;
		path[d - 1]->used--;
	}
	return 0;
}

} // namespace

int
mdcreate_malloc(md_s *sc, md_ioctl *mdio)
{
	if (mdio->md_options & ~(MD_RESERVE | MD_AUTOUNIT | MD_COMPRESS))
		return EINVAL;
	if (mdio->md_sectorsize != 0 && !powerof2(mdio->md_sectorsize))
		return EINVAL;
	// Reservation wins over compression, since storing a fill byte would give a reserved buffer
	// back.
	if (mdio->md_options & MD_RESERVE)
		mdio->md_options &= ~MD_COMPRESS;
	if (mdio->md_fwsectors != 0)
		sc->fwsectors = u_int(mdio->md_fwsectors);
	if (mdio->md_fwheads != 0)
		sc->fwheads = u_int(mdio->md_fwheads);
	sc->flags = mdio->md_options & (MD_COMPRESS | MD_FORCE);
	off_t nsect = (sc->mediasize + sc->sectorsize - 1) / sc->sectorsize;
	u_int shift = 0;
	// Adds a level until the tree reaches every sector: 1024 sectors fit a lone leaf (shift 0),
	// 1025 need a root with shift 10.
	for (off_t reach = NINDIR; reach < nsect; reach *= NINDIR)
		shift += NSHIFT;
	sc->indir = new_indir(shift);
	if (sc->indir == nullptr)
		return ENOMEM;
	sc->uma = uma_zcreate(sc->name, int(sc->sectorsize), nullptr, nullptr, nullptr, nullptr,
	    0x1ff, 0);
	if (mdio->md_options & MD_RESERVE) {
		for (off_t u = 0; u < nsect; u++) {
			void *sp = uma_zalloc(sc->uma, M_NOWAIT | M_ZERO);
			// The tree and the sectors reserved so far stay with the unit; the attach path in
			// mdctl calls mddestroy when creation fails.
			if (sp == nullptr)
				return ENOMEM;
			if (s_write(sc->indir, u, reinterpret_cast<uintptr_t>(sp)) != 0) {
				uma_zfree(sc->uma, sp);
				return ENOMEM;
			}
		}
	}
	return 0;
}

int
mdstart_malloc(md_s *sc, bio *bp)
{
	u_int secsize = sc->sectorsize;
	off_t secno = bp->bio_offset / secsize;
	off_t nsec = bp->bio_length / secsize;
	u_char *dst = reinterpret_cast<u_char *>(bp->bio_data);
	int error = 0;
	for (; nsec > 0 && error == 0; nsec--, secno++, dst += secsize) {
		// osp tracks ownership of the old buffer. Branches that leave it in the tree set osp to 0;
		// if it is still above 255 at the end, the tree no longer refers to it.
		uintptr_t osp = s_read(sc->indir, secno);
		if (bp->bio_cmd == BIO_DELETE) {
			if (osp != 0)
				error = s_write(sc->indir, secno, 0);
		} else if (bp->bio_cmd == BIO_READ) {
			if (osp == 0)
				bzero(dst, secsize);
			else if (osp <= 255)
				memset(dst, int(osp), secsize);
			else
				bcopy(reinterpret_cast<void *>(osp), dst, secsize);
			osp = 0;
		} else if (bp->bio_cmd == BIO_WRITE) {
			u_int uc = dst[0];
			bool uniform = false;
			if (sc->flags & MD_COMPRESS) {
				uniform = true;
				for (u_int i = 1; i < secsize; i++)
					if (dst[i] != uc) {
						uniform = false;
						break;
					}
			}
			if (uniform) {
				// A sector full of 0xaa is stored as the value 170. One full of zeros stores 0,
				// which clears the slot and may release tree nodes.
				if (osp != uc)
					error = s_write(sc->indir, secno, uc);
				else
					osp = 0;
			} else if (osp <= 255) {
				void *sp = uma_zalloc(sc->uma, M_NOWAIT);
				if (sp == nullptr) {
					error = ENOSPC;
				} else {
					bcopy(dst, sp, secsize);
					error = s_write(sc->indir, secno, reinterpret_cast<uintptr_t>(sp));
					if (error)
						uma_zfree(sc->uma, sp);
				}
			} else {
				bcopy(dst, reinterpret_cast<void *>(osp), secsize);
				osp = 0;
			}
		} else {
			error = EOPNOTSUPP;
		}
		// After an error the tree still holds the old value, so the buffer must not be freed.
		if (osp > 255 && error == 0)
			uma_zfree(sc->uma, reinterpret_cast<void *>(osp));
	}
	bp->bio_resid = 0;
	return error;
}

uintptr_t
md_sector_value(md_s *sc, off_t secno)
{
	return s_read(sc->indir, secno);
}

void
md_free_sectors(md_s *sc)
{
	// The tree goes first because its buffers are returned to the zone. Clearing both pointers
	// makes a second call harmless.
	if (sc->indir != nullptr)
		destroy_indir(sc, sc->indir);
	sc->indir = nullptr;
	if (sc->uma != nullptr)
		uma_zdestroy(sc->uma);
	sc->uma = nullptr;
}

} // namespace kernel
