// The file allocation table: mapping file clusters to volume clusters,
// reading and writing entries of all three widths, the in-use map,
// allocation, freeing, extension, the FAT copies, FSInfo and the clean
// bit. A chain link outside the data area never becomes a device block:
// the walk treats it as the end of the chain.

#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Counters for the mapping cache, updated in pcbmap and extendfile. fc_lmdistance counts how many
// links a lookup had to follow, for distances 0 to 19; longer walks go to fc_largedistance.
u_long fc_bmapcalls, fc_lmdistance[20], fc_largedistance, fc_fileextends, fc_lfcempty;

namespace {

constexpr int N_INUSEBITS = 32;

// Byte offset of an entry within a FAT. For 12-bit entries the ratio is 3/2, so cluster 5 starts
// at byte 7 and shares that byte with cluster 4.
uint32_t
fatofs(const msdosfsmount *pmp, uint32_t cn)
{
	return cn * pmp->pm_fatmult / pmp->pm_fatdiv;
}

// Bytes to access for one entry. A 12-bit entry is reached through the 16-bit word that contains
// it, so it also needs two.
int
entry_bytes(const msdosfsmount *pmp)
{
	return FAT32(pmp) ? 4 : 2;
}

// Turns a FAT offset into the device block to read, its size and the offset inside it. The last
// block is cut at the end of the FAT: with 8-sector blocks of 4096 bytes and a 20-sector FAT,
// offset 9000 gives sector 16, size 4 sectors, offset 808. pm_curfat selects the copy in use.
void
fatblock(msdosfsmount *pmp, uint32_t ofs, int64_t *bnp, int *sizep, uint32_t *bop)
{
	uint32_t bn = ofs / pmp->pm_fatblocksize * pmp->pm_fatblocksec;
	uint32_t size = pmp->pm_fatblocksec;
	if (pmp->pm_FATsecs - bn < size)
		size = pmp->pm_FATsecs - bn;
	*sizep = int(size * DEV_BSIZE);
	*bnp = int64_t(bn) + pmp->pm_fatblk + int64_t(pmp->pm_curfat) * pmp->pm_FATsecs;
	*bop = ofs % pmp->pm_fatblocksize;
}

// The masked and widened entry at bo of a FAT block.
uint32_t
read_entry(const msdosfsmount *pmp, const uint8_t *p, uint32_t cn)
{
	uint32_t v = FAT32(pmp) ? getulong(p) : getushort(p);
	if (FAT12(pmp) && (cn & 1))
		v >>= 4;
	v &= pmp->pm_fatmask;
	// Reserved and end marks are widened to 32 bits, so callers compare with the same constants
	// for each width: 0xff8 and 0xfff8 both become 0xfffffff8.
	if ((v | ~pmp->pm_fatmask) >= CLUST_RSRVD)
		v |= ~pmp->pm_fatmask;
	return v;
}

void
write_entry(const msdosfsmount *pmp, uint8_t *p, uint32_t cn, uint32_t v)
{
	if (FAT12(pmp)) {
		// Two 12-bit entries share a byte, so the neighbour's four bits are kept. Writing 0x123
		// for an odd cluster over the word 0xabc5 gives 0x1235.
		uint32_t w = getushort(p);
		if (cn & 1)
			w = (w & 0x000f) | (v & 0xfff) << 4;
		else
			w = (w & 0xf000) | (v & 0xfff);
		putushort(p, w);
	} else if (FAT16(pmp)) {
		putushort(p, v);
	} else {
		// The top four bits of a FAT32 entry are not part of the cluster number and are preserved.
		putulong(p, (getulong(p) & ~FAT32_MASK) | (v & FAT32_MASK));
	}
}

// Free, reserved and end-of-chain values all fail this test, so chain walks use it as their stop
// condition as well as their bounds check.
bool
valid_cluster(const msdosfsmount *pmp, uint32_t cn)
{
	return cn >= CLUST_FIRST && cn <= pmp->pm_maxcluster;
}

void
fc_setcache(denode *dep, int slot, uint32_t frcn, uint32_t fsrcn)
{
	dep->de_fc[slot].fc_frcn = frcn;
	dep->de_fc[slot].fc_fsrcn = fsrcn;
}

// The cache entry with the largest file cluster not above findcn.
void
fc_lookup(denode *dep, uint32_t findcn, uint32_t *frcnp, uint32_t *fsrcnp)
{
	// With no usable entry the outputs are left untouched, so the caller must have set them to the
	// start of the chain.
	uint32_t best = FCE_EMPTY;
	for (fatcache &fc : dep->de_fc) {
		if (fc.fc_frcn == FCE_EMPTY || fc.fc_frcn > findcn)
			continue;
		if (best == FCE_EMPTY || fc.fc_frcn > best) {
			best = fc.fc_frcn;
			*frcnp = fc.fc_frcn;
			*fsrcnp = fc.fc_fsrcn;
		}
	}
}

// Writes the buffer now or later according to the mount flag; the caller gives up bp in both
// cases.
void
write_fat_buf(msdosfsmount *pmp, buf *bp)
{
	if (pmp->pm_flags & MSDOSFSMNT_WAITONFAT)
		(void)bwrite(bp);
	else
		bdwrite(bp);
}

// Cluster 70 is bit 6 of word 2. The count changes without a look at the bit, so the cluster must
// be free beforehand.
void
usemap_alloc(msdosfsmount *pmp, uint32_t cn)
{
	pmp->pm_inusemap[cn / N_INUSEBITS] |= 1u << (cn % N_INUSEBITS);
	pmp->pm_freeclustercount--;
}

void
usemap_free(msdosfsmount *pmp, uint32_t cn)
{
	pmp->pm_freeclustercount++;
	pmp->pm_inusemap[cn / N_INUSEBITS] &= ~(1u << (cn % N_INUSEBITS));
}

bool
in_use(const msdosfsmount *pmp, uint32_t cn)
{
	return pmp->pm_inusemap[cn / N_INUSEBITS] & (1u << (cn % N_INUSEBITS));
}

// Puts a changed FAT block on disk, with its mirrors and the FSInfo hints, and consumes bp. The
// in-use map and free count must be up to date before the call, as FSInfo is written from them.
void
updatefats(msdosfsmount *pmp, buf *bp, int64_t fatbn)
{
	if (pmp->pm_fsinfo != 0) {
		if (pmp->pm_freeclustercount != 0 && (pmp->pm_nxtfree > pmp->pm_maxcluster ||
		    in_use(pmp, pmp->pm_nxtfree))) {
			// The hint is out of range or taken, so it moves to the lowest free cluster. Bits
			// beyond pm_maxcluster stay set from fillinusemap, so the scan cannot pick one of
			// them.
			for (uint32_t cn = 0; cn <= pmp->pm_maxcluster; cn += N_INUSEBITS) {
				uint32_t w = pmp->pm_inusemap[cn / N_INUSEBITS];
				if (w != 0xffffffffu) {
					uint32_t b = 0;
					while (w & (1u << b))
						b++;
					pmp->pm_nxtfree = cn + b;
					break;
				}
			}
		}
		buf *fbp;
		if (bread(pmp->pm_devvp, pmp->pm_fsinfo, int(fsinfo_size(pmp)), nullptr, &fbp) != 0) {
			brelse(fbp);
			// FSInfo holds just hints, so a failed read stops their upkeep and the FAT update goes
			// on.
			pmp->pm_fsinfo = 0;
		} else {
			auto *fp = reinterpret_cast<uint8_t *>(fbp->b_data);
			putulong(fp + 488, pmp->pm_freeclustercount);
			putulong(fp + 492, pmp->pm_nxtfree);
			write_fat_buf(pmp, fbp);
		}
	}
	// Copies are made while bp is still held; the final write gives it up.
	if (pmp->pm_flags & MSDOSFS_FATMIRROR) {
		for (int i = 1; i < pmp->pm_FATs; i++) {
			int64_t bn = fatbn + int64_t(i) * pmp->pm_FATsecs;
			buf *bpn = getblk(pmp->pm_devvp, bn, int(bp->b_bcount), 0, 0, 0);
			memcpy(bpn->b_data, bp->b_data, size_t(bp->b_bcount));
			write_fat_buf(pmp, bpn);
		}
	}
	write_fat_buf(pmp, bp);
}

// Points *p at the entry of cluster cn for a walk over the FAT that holds
// block *held in *bp (-1 and nullptr for none). A block the walk leaves is
// put in every FAT when the walk writes, released otherwise. 0; or the
// read's error or EIO, with nothing held.
int
walk_entry(msdosfsmount *pmp, uint32_t cn, bool writes, buf **bp, int64_t *held, uint8_t **p)
{
	int64_t bn;
	int bsize;
	uint32_t bo;
	fatblock(pmp, fatofs(pmp, cn), &bn, &bsize, &bo);
	if (bn != *held) {
		if (*bp != nullptr) {
			if (writes)
				updatefats(pmp, *bp, *held);
			else
				brelse(*bp);
		}
		int error = bread(pmp->pm_devvp, bn, bsize, nullptr, bp);
		if (error != 0) {
			brelse(*bp);
			*bp = nullptr;
			return error;
		}
		*held = bn;
	}
	if (int(bo) + entry_bytes(pmp) > bsize) {
		brelse(*bp);
		*bp = nullptr;
		return EIO;
	}
	*p = reinterpret_cast<uint8_t *>((*bp)->b_data) + bo;
	return 0;
}

// Consecutive free clusters from start, at most count.
uint32_t
chainlength(msdosfsmount *pmp, uint32_t start, uint32_t count)
{
	uint32_t len = 0;
	for (uint32_t cn = start; cn <= pmp->pm_maxcluster && len < count; cn++) {
		if (in_use(pmp, cn))
			break;
		len++;
	}
	return len;
}

// Links a run of neighbouring clusters and ends it with fillwith: start 10 and count 3 write 10 to
// 11, 11 to 12, and fillwith into 12. Entries in the same FAT block are changed together, so
// updatefats runs once per block.
int
fatchain(msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith)
{
	if (start < CLUST_FIRST || start + count - 1 > pmp->pm_maxcluster || count == 0)
		return EINVAL;
	while (count > 0) {
		int64_t bn;
		int bsize;
		uint32_t bo;
		fatblock(pmp, fatofs(pmp, start), &bn, &bsize, &bo);
		buf *bp;
		int error = bread(pmp->pm_devvp, bn, bsize, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		while (count > 0) {
			if (int(bo) + entry_bytes(pmp) > bsize) {
				brelse(bp);
				return EIO;
			}
			uint32_t newc = count > 1 ? start + 1 : fillwith;
			write_entry(pmp, reinterpret_cast<uint8_t *>(bp->b_data) + bo, start, newc);
			start++;
			count--;
			int64_t nbn;
			int nsize;
			fatblock(pmp, fatofs(pmp, start), &nbn, &nsize, &bo);
			// The next entry lies in another block; the outer loop reads that one after this one
			// is written.
			if (nbn != bn)
				break;
		}
		updatefats(pmp, bp, bn);
	}
	pmp->pm_fmod = 1;
	return 0;
}

int
chainalloc(msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got)
{
	// The map is marked first because fatchain calls updatefats, which stores the free count and
	// next-free hint taken from it.
	for (uint32_t cl = start; cl < start + count; cl++)
		usemap_alloc(pmp, cl);
	int error = fatchain(pmp, start, count, fillwith);
	if (error != 0)
		return error;
	*retcluster = start;
	if (got != nullptr)
		*got = count;
	return 0;
}

} // namespace

// Forgets mappings at or beyond file cluster frcn. Truncation to three clusters passes 3 and keeps
// entries for 0 to 2; a surviving later entry would lead pcbmap into freed clusters.
void
fc_purge(denode *dep, u_int frcn)
{
	for (fatcache &fc : dep->de_fc)
		if (fc.fc_frcn >= frcn && fc.fc_frcn != FCE_EMPTY)
			fc.fc_frcn = FCE_EMPTY;
}

// Maps a file cluster to a device block, volume cluster and size, each optional. Past the end it
// returns E2BIG and *cnp is the chain's length instead. For the chain 5, 6, 9, asking for 0xffff
// gives *cnp = 3 and caches file cluster 2 at 9; deget and extendfile rely on this.
int
pcbmap(denode *dep, uint32_t findcn, int64_t *bnp, uint32_t *cnp, int *sp)
{
	msdosfsmount *pmp = dep->de_pmp;
	fc_bmapcalls++;
	if (bnp == nullptr && cnp == nullptr && sp == nullptr)
		return 0;
	uint32_t cn = dep->de_StartCluster;
	// Start cluster 0 has two meanings: the fixed root area, which is contiguous and needs no FAT,
	// or a file with no clusters yet.
	if (cn == MSDOSFSROOT) {
		if (dep->de_Attributes & ATTR_DIRECTORY) {
			if (uint64_t(findcn) << pmp->pm_cnshift >= dep->de_FileSize) {
				if (cnp != nullptr)
					*cnp = pmp->pm_rootdirsize >> (pmp->pm_cnshift - DEV_BSHIFT_FAT);
				return E2BIG;
			}
			if (bnp != nullptr)
				*bnp = int64_t(pmp->pm_rootdirblk) + int64_t(findcn) * pmp->pm_SecPerClust;
			if (cnp != nullptr)
				*cnp = MSDOSFSROOT;
			if (sp != nullptr) {
				// The root area need not fill its last cluster: 16384 bytes with 32768-byte
				// clusters give a size of 16384.
				uint32_t left = dep->de_FileSize - (findcn << pmp->pm_cnshift);
				*sp = int(left < pmp->pm_bpcluster ? left : pmp->pm_bpcluster);
			}
			return 0;
		}
		if (cnp != nullptr)
			*cnp = 0;
		return E2BIG;
	}
	if (sp != nullptr)
		*sp = int(pmp->pm_bpcluster);

	// The walk starts at the head of the chain unless the cache has a nearer point; links lead
	// just forward, so a cached entry beyond findcn is no use.
	uint32_t i = 0;
	fc_lookup(dep, findcn, &i, &cn);
	uint32_t distance = findcn - i;
	if (distance < 20)
		fc_lmdistance[distance]++;
	else
		fc_largedistance++;

	buf *bp = nullptr;
	int64_t bp_bn = -1;
	uint32_t prevcn = 0;
	for (; i < findcn; i++) {
		if (!valid_cluster(pmp, cn))
			goto hiteof;
		uint8_t *p;
		if (int error = walk_entry(pmp, cn, false, &bp, &bp_bn, &p))
			return error;
		prevcn = cn;
		cn = read_entry(pmp, p, cn);
	}
	if (valid_cluster(pmp, cn)) {
		if (bp != nullptr)
			brelse(bp);
		if (bnp != nullptr)
			*bnp = cntobn(pmp, cn);
		if (cnp != nullptr)
			*cnp = cn;
		fc_setcache(dep, FC_LASTMAP, i, cn);
		return 0;
	}
hiteof:
	if (cnp != nullptr)
		*cnp = i;
	if (bp != nullptr)
		brelse(bp);
	// prevcn is the last valid cluster passed, and i - 1 its place in the file. An empty chain
	// leaves i at 0 and has nothing to cache.
	if (i > 0)
		fc_setcache(dep, FC_LASTFC, i - 1, prevcn);
	return E2BIG;
}

// Reads, sets or swaps one entry. The old value is fetched before the new one is stored, so
// FAT_GET_AND_SET can cut a chain and return its tail in one step.
int
fatentry(int function, msdosfsmount *pmp, uint32_t cn, uint32_t *oldcontents,
    uint32_t newcontents)
{
	if (!valid_cluster(pmp, cn))
		return EINVAL;
	int64_t bn;
	int bsize;
	uint32_t bo;
	fatblock(pmp, fatofs(pmp, cn), &bn, &bsize, &bo);
	buf *bp;
	int error = bread(pmp->pm_devvp, bn, bsize, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	if (int(bo) + entry_bytes(pmp) > bsize) {
		brelse(bp);
		return EIO;
	}
	uint8_t *p = reinterpret_cast<uint8_t *>(bp->b_data) + bo;
	if (function & FAT_GET)
		*oldcontents = read_entry(pmp, p, cn);
	if (function & FAT_SET) {
		write_entry(pmp, p, cn, newcontents);
		// updatefats takes over the buffer, so this path must not release it.
		updatefats(pmp, bp, bn);
		pmp->pm_fmod = 1;
		return 0;
	}
	brelse(bp);
	return 0;
}

// Finds a run of free clusters and allocates it. Preference goes to a full run at start, then a
// full run elsewhere, then the short run at start, then the longest seen. The result can be
// shorter than count, so a caller passing no got should ask for one cluster.
int
clusteralloc(msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got)
{
	uint32_t len = 0;
	if (start != 0 && valid_cluster(pmp, start)) {
		len = chainlength(pmp, start, count);
		if (len >= count)
			return chainalloc(pmp, start, count, fillwith, retcluster, got);
	} else {
		start = 0;
	}
	uint32_t foundl = 0, foundcn = 0;
	// The search begins at a random cluster and wraps round in the second pass, which covers the
	// part before it.
	uint32_t newst = uint32_t(random() % (pmp->pm_maxcluster + 1));
	for (int pass = 0; pass < 2; pass++) {
		uint32_t from = pass == 0 ? newst : 0;
		uint32_t to = pass == 0 ? pmp->pm_maxcluster + 1 : newst;
		for (uint32_t cn = from; cn < to;) {
			// Bits below cn count as taken so the search does not go backwards: for cn 37 the low
			// five bits of word 1 are filled in.
			uint32_t w = pmp->pm_inusemap[cn / N_INUSEBITS] | ((1u << (cn % N_INUSEBITS)) - 1);
			if (w == 0xffffffffu) {
				cn = (cn / N_INUSEBITS + 1) * N_INUSEBITS;
				continue;
			}
			uint32_t b = 0;
			while (w & (1u << b))
				b++;
			cn = cn / N_INUSEBITS * N_INUSEBITS + b;
			if (cn >= to)
				break;
			uint32_t l = chainlength(pmp, cn, count);
			if (l >= count)
				return chainalloc(pmp, cn, count, fillwith, retcluster, got);
			if (l > foundl) {
				foundcn = cn;
				foundl = l;
			}
			// The cluster that ended the run is in use or past the end, so it is skipped too.
			cn += l + 1;
		}
	}
	if (foundl == 0 && len == 0)
		return ENOSPC;
	if (len != 0)
		return chainalloc(pmp, start, len, fillwith, retcluster, got);
	return chainalloc(pmp, foundcn, foundl, fillwith, retcluster, got);
}

int
clusterfree(msdosfsmount *pmp, uint32_t cluster, uint32_t *oldcnp)
{
	if (!valid_cluster(pmp, cluster))
		return EINVAL;
	// The map changes first so that updatefats, called inside fatentry, stores the new free count;
	// a failure puts it back.
	usemap_free(pmp, cluster);
	uint32_t oldcn;
	int error = fatentry(FAT_GET_AND_SET, pmp, cluster, &oldcn, CLUST_FREE);
	if (error != 0) {
		usemap_alloc(pmp, cluster);
		return error;
	}
	if (oldcnp != nullptr)
		*oldcnp = oldcn;
	return 0;
}

// Frees a chain in one walk, writing each FAT block when the walk leaves it. An end mark or a link
// outside the volume stops it.
int
freeclusterchain(msdosfsmount *pmp, uint32_t cluster)
{
	buf *bp = nullptr;
	int64_t lbn = -1;
	while (valid_cluster(pmp, cluster)) {
		uint8_t *p;
		if (int error = walk_entry(pmp, cluster, true, &bp, &lbn, &p))
			return error;
		// An entry already free ends the walk (a chain that loops back).
		uint32_t next = read_entry(pmp, p, cluster);
		// The map shows what this walk has freed already. For a chain 5 to 6 and back to 5, the
		// second visit to 5 finds it free and stops, without counting it twice.
		if (!in_use(pmp, cluster))
			next = CLUST_FREE;
		else
			usemap_free(pmp, cluster);
		write_entry(pmp, p, cluster, CLUST_FREE);
		cluster = next;
	}
	if (bp != nullptr)
		updatefats(pmp, bp, lbn);
	pmp->pm_fmod = 1;
	return 0;
}

int
fillinusemap(msdosfsmount *pmp)
{
	// Starts with everything taken, then frees what the FAT shows free. Clusters 0 and 1 and the
	// spare bits of the last word stay taken: with pm_maxcluster 100 there are four words, and
	// bits 101 to 127 are not handed out.
	for (uint32_t cn = 0; cn < (pmp->pm_maxcluster + N_INUSEBITS) / N_INUSEBITS; cn++)
		pmp->pm_inusemap[cn] = 0xffffffffu;
	pmp->pm_freeclustercount = 0;
	buf *bp = nullptr;
	int64_t lbn = -1;
	for (uint32_t cn = CLUST_FIRST; cn <= pmp->pm_maxcluster; cn++) {
		uint8_t *p;
		if (int error = walk_entry(pmp, cn, false, &bp, &lbn, &p))
			return error;
		uint32_t v = read_entry(pmp, p, cn);
		if (v == CLUST_FREE)
			usemap_free(pmp, cn);
	}
	if (bp != nullptr)
		brelse(bp);
	return 0;
}

// Adds count clusters to the end of the chain, in as many runs as free space requires. The size
// and the directory entry are left to the caller, and clusters added before a failure stay
// attached; deextend cuts them off again.
int
extendfile(denode *dep, uint32_t count, buf **bpp, uint32_t *ncp, int flags)
{
	msdosfsmount *pmp = dep->de_pmp;
	if (dep->de_StartCluster == MSDOSFSROOT && (dep->de_Attributes & ATTR_DIRECTORY)) {
		printf("extendfile(): attempt to extend root directory\n");
		return ENOSPC;
	}
	fc_fileextends++;
	if (dep->de_fc[FC_LASTFC].fc_frcn == FCE_EMPTY && dep->de_StartCluster != 0) {
		fc_lfcempty++;
		uint32_t cn;
		// Walks past the end of the chain for its side effect: pcbmap leaves the last cluster in
		// FC_LASTFC, where the loop below needs it.
		int error = pcbmap(dep, 0xffff, nullptr, &cn, nullptr);
		if (error != E2BIG)
			return error != 0 ? error : EINVAL;
	}
	if (bpp != nullptr)
		*bpp = nullptr;
	bool first = true;
	while (count > 0) {
		uint32_t pref = 0;
		// Asks for the cluster right after the current last one, to keep the file contiguous.
		if (dep->de_StartCluster != 0 && dep->de_fc[FC_LASTFC].fc_frcn != FCE_EMPTY)
			pref = dep->de_fc[FC_LASTFC].fc_fsrcn + 1;
		if (pref > pmp->pm_maxcluster)
			pref = 0;
		uint32_t cn, got;
		int error = clusteralloc(pmp, pref, count, CLUST_EOFE, &cn, &got);
		if (error != 0)
			return error;
		count -= got;
		uint32_t frcn;
		if (dep->de_StartCluster == 0) {
			dep->de_StartCluster = cn;
			frcn = 0;
		} else {
			// The new run already ends in CLUST_EOFE, so hooking it on last keeps the chain
			// terminated throughout. If the link cannot be written, nothing refers to the run and
			// it is freed.
			error = fatentry(FAT_SET, pmp, dep->de_fc[FC_LASTFC].fc_fsrcn, nullptr, cn);
			if (error != 0) {
				(void)freeclusterchain(pmp, cn);
				return error;
			}
			frcn = dep->de_fc[FC_LASTFC].fc_frcn + 1;
		}
		// Advances the cached end for the next round: with file cluster 4 last and three clusters
		// obtained from 21, frcn is 5 and the entry becomes file cluster 7 at 23.
		fc_setcache(dep, FC_LASTFC, frcn + got - 1, cn + got - 1);
		if (first && ncp != nullptr)
			*ncp = cn;
		first = false;
		if (flags & DE_CLEAR) {
			for (uint32_t k = 0; k < got; k++, frcn++) {
				buf *bp;
				// Directory blocks are cached under the device, addressed by block, while file
				// data is cached under the file's vnode, addressed by file cluster. The latter
				// needs b_blkno filled in to know where to go on disk.
				if (dep->de_Attributes & ATTR_DIRECTORY) {
					bp = getblk(pmp->pm_devvp, cntobn(pmp, cn + k), int(pmp->pm_bpcluster),
					    0, 0, 0);
				} else {
					bp = getblk(dep->de_vnode, frcn, int(pmp->pm_bpcluster), 0, 0, 0);
					int64_t blkno;
					error = pcbmap(dep, frcn, &blkno, nullptr, nullptr);
					if (error != 0) {
						brelse(bp);
						return error;
					}
					bp->b_blkno = blkno;
				}
				memset(bp->b_data, 0, pmp->pm_bpcluster);
				// The first zeroed buffer goes to the caller, still held and not yet written; the
				// others are written here.
				if (bpp != nullptr && *bpp == nullptr)
					*bpp = bp;
				else
					bdwrite(bp);
			}
		}
	}
	return 0;
}

// Records in FAT entry 1 whether the volume is in use. The bit is inverted: cleared while dirty,
// set otherwise, so 0xffff becomes 0x7fff on a 16-bit FAT. 12-bit entries have no room for it. The
// writes are synchronous, so success means the mark is out before the caller goes on.
int
markvoldirty(msdosfsmount *pmp, int dirty)
{
	if (FAT12(pmp))
		return 0;
	if (MSDOSFS_RONLY(pmp))
		return EROFS;
	int64_t bn;
	int bsize;
	uint32_t bo;
	// Entry 1 belongs to no cluster and fatentry would reject it, so the block is located and
	// changed directly.
	fatblock(pmp, fatofs(pmp, 1), &bn, &bsize, &bo);
	buf *bp;
	int error = bread(pmp->pm_devvp, bn, bsize, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	uint8_t *p = reinterpret_cast<uint8_t *>(bp->b_data) + bo;
	if (FAT32(pmp)) {
		uint32_t v = getulong(p);
		v = dirty ? v & ~0x08000000u : v | 0x08000000u;
		putulong(p, v);
	} else {
		uint32_t v = getushort(p);
		v = dirty ? v & ~0x8000u : v | 0x8000u;
		putushort(p, v);
	}
	// Mirror copies carry the bit too: block copies made while the volume
	// was dirty would otherwise leave the FATs different after unmount.
	if (pmp->pm_flags & MSDOSFS_FATMIRROR) {
		for (int i = 1; i < pmp->pm_FATs; i++) {
			buf *mbp = getblk(pmp->pm_devvp, bn + int64_t(i) * pmp->pm_FATsecs,
			    int(bp->b_bcount), 0, 0, 0);
			memcpy(mbp->b_data, bp->b_data, size_t(bp->b_bcount));
			if ((error = bwrite(mbp)) != 0) {
				brelse(bp);
				return error;
			}
		}
	}
	return bwrite(bp);
}

} // namespace kernel
