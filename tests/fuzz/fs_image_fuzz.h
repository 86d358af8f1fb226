#pragma once
// Shared body of the disk-image fuzz targets: the input is a sparse disk
// image, mounted on /mnt of a memfs root through the storage graph and the
// file system's own mount routine, as the mount call makes it. The tree is
// walked (listings, lookups, attributes, reads, links; on UFS extended
// attributes and ACLs too) within fixed bounds, and a read-write mount makes
// and truncates files so that the allocation and freeing paths read the
// volume's maps. After the unmount no vnode, buffer, lock or byte of the
// file system's memory types may be left.
//
// Input: one flags byte, a little-endian 32-bit media size in 512-byte
// sectors, then extents: a 32-bit byte offset, a 16-bit length and the
// bytes. Everything no extent covers reads as zeros; writes land in an
// overlay that lives until the input ends. tools/fuzz_image_seed.py makes
// the form from an image.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../host/vfs/memfs.h"
#include "../host/vfs/vfs_boot.h"
#include "fuzz_untraced.h"
#include "fs/devfs/devfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "geom/geom_int.h"
#include "geom/geom_vfs.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/vm_pager.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define FSFUZZ_LSAN 1
#endif
#endif

namespace kernel {
extern vfsconf devfs_vfsconf;
namespace fsfuzz {

enum : uint8_t {
	F_RW = 0x01,	// mount read-write and change the tree
	F_OPT1 = 0x02,	// file-system option bits, each target's own
	F_OPT2 = 0x04,
	F_OPT3 = 0x08,
};

// Bounds of one input's work.
constexpr int max_entries = 160;
constexpr int max_depth = 6;
constexpr size_t max_read = 96 * 1024;
constexpr uint64_t max_media = uint64_t(1) << 31;

// The sparse disk behind the provider. Its loops are the harness's, run
// for every sector the file system reads or writes: they are not traced.
// Written sectors are kept in an open-addressed table of the harness's own
// (a tree's or a hash map's template code would be traced where it is
// instantiated, and took a tenth of a FAT input's time), their bytes in
// blocks of a fixed number of sectors that never move.
struct sparse_disk {
	uint64_t size = 0;
	std::vector<std::pair<uint64_t, std::vector<uint8_t>>> extents;
	static constexpr uint64_t no_sector = ~uint64_t(0);
	std::vector<uint64_t> sector_at;	// table slot -> sector, or no_sector
	std::vector<uint32_t> store_at;		// table slot -> sector's place in store
	static constexpr uint32_t block_sectors = 64;
	std::vector<std::unique_ptr<uint8_t[]>> store;	// written sectors' bytes
	uint32_t sectors_written = 0;

	FUZZ_UNTRACED uint8_t *stored(uint32_t k) const
	{
		return store[k / block_sectors].get() + size_t(k % block_sectors) * DEV_BSIZE;
	}

	FUZZ_UNTRACED size_t slot_of(uint64_t sec) const
	{
		size_t mask = sector_at.size() - 1;
		size_t i = size_t(sec * 0x9e3779b97f4a7c15ull >> 32) & mask;
		while (sector_at[i] != sec && sector_at[i] != no_sector)
			i = (i + 1) & mask;
		return i;
	}

	// The bytes of a written sector, or nullptr.
	FUZZ_UNTRACED const uint8_t *written(uint64_t sec) const
	{
		if (sectors_written == 0)
			return nullptr;
		size_t i = slot_of(sec);
		return sector_at[i] == sec ? stored(store_at[i]) : nullptr;
	}

	// Room for one more sector in the table, at most half full.
	FUZZ_UNTRACED void grow()
	{
		std::vector<uint64_t> old_sector = std::move(sector_at);
		std::vector<uint32_t> old_store = std::move(store_at);
		size_t n = old_sector.empty() ? 64 : old_sector.size() * 2;
		sector_at.assign(n, no_sector);
		store_at.assign(n, 0);
		for (size_t j = 0; j < old_sector.size(); j++)
			if (old_sector[j] != no_sector) {
				size_t i = slot_of(old_sector[j]);
				sector_at[i] = old_sector[j];
				store_at[i] = old_store[j];
			}
	}

	FUZZ_UNTRACED void read(uint64_t off, uint8_t *out, size_t len) const
	{
		memset(out, 0, len);
		if (len == 0)
			return;
		for (const auto &[at, bytes] : extents) {
			uint64_t lo = at > off ? at : off;
			uint64_t hi = at + bytes.size() < off + len ? at + bytes.size() : off + len;
			if (lo < hi)
				memcpy(out + (lo - off), bytes.data() + (lo - at), size_t(hi - lo));
		}
		// Written sectors over them, clipped as the extents are.
		if (sectors_written == 0)
			return;
		for (uint64_t sec = off / DEV_BSIZE; sec * DEV_BSIZE < off + len; sec++) {
			const uint8_t *bytes = written(sec);
			if (bytes == nullptr)
				continue;
			uint64_t at = sec * DEV_BSIZE;
			uint64_t lo = at > off ? at : off;
			uint64_t hi = at + DEV_BSIZE < off + len ? at + DEV_BSIZE : off + len;
			memcpy(out + (lo - off), bytes + (lo - at), size_t(hi - lo));
		}
	}

	// Any range, a sector at a time (read, patch, keep); a whole sector
	// needs no read first.
	FUZZ_UNTRACED void write(uint64_t off, const uint8_t *in, size_t len)
	{
		for (uint64_t at = off; at < off + len;) {
			uint64_t sec = at / DEV_BSIZE;
			size_t from = size_t(at - sec * DEV_BSIZE);
			size_t n = DEV_BSIZE - from < off + len - at ? DEV_BSIZE - from :
			    size_t(off + len - at);
			if ((sectors_written + 1) * 2 > sector_at.size())
				grow();
			size_t i = slot_of(sec);
			if (sector_at[i] != sec) {
				if (sectors_written % block_sectors == 0)
					store.emplace_back(new uint8_t[block_sectors * DEV_BSIZE]);
				uint8_t *bytes = stored(sectors_written);
				if (n != DEV_BSIZE)
					read(sec * DEV_BSIZE, bytes, DEV_BSIZE);
				sector_at[i] = sec;
				store_at[i] = sectors_written++;
			}
			memcpy(stored(store_at[i]) + from, in + (at - off), n);
			at += n;
		}
	}
};

inline sparse_disk the_disk;

inline void
disk_start(bio *bp)
{
	uint64_t off = uint64_t(bp->bio_offset), len = uint64_t(bp->bio_length);
	if (bp->bio_cmd != BIO_READ && bp->bio_cmd != BIO_WRITE) {
		g_io_deliver(bp, EOPNOTSUPP);
		return;
	}
	// The graph refuses requests past the provider, which is as large as
	// the media: a volume claiming more sees its reads and writes fail.
	if (off + len > the_disk.size) {
		g_io_deliver(bp, EIO);
		return;
	}
	if (bp->bio_cmd == BIO_WRITE) {
		the_disk.write(off, reinterpret_cast<const uint8_t *>(bp->bio_data), size_t(len));
		bp->bio_completed = bp->bio_length;
		g_io_deliver(bp, 0);
		return;
	}
	the_disk.read(off, reinterpret_cast<uint8_t *>(bp->bio_data), size_t(len));
	bp->bio_completed = bp->bio_length;
	g_io_deliver(bp, 0);
}

inline g_class disk_class = {
	.name = "FUZZDISK",
	.version = G_VERSION,
	.start = disk_start,
	.access = g_std_access,
};

inline vnodeops devvp_ops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_fsync = vop_stdfsync;
	o.vop_inactive = vop_null;
	o.vop_reclaim = vop_null;
	return o;
}();

inline void
load_class(g_class *mp)
{
	g_hh00 hh = {mp, 0, 0};
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	if (hh.error != 0)
		abort();
}

inline thread *td = &thread0;
inline struct mount *rootmp;

inline int
lookup(const std::string &path, u_long op, u_long flags, nameidata *nd)
{
	NDINIT(nd, op, flags, UIO_SYSSPACE, path.c_str(), td);
	return namei(nd);
}

// A look into /dev, as any listing or open there does: devfs frees the
// records of destroyed devices when its mounts catch up with them, so a
// process that attaches and detaches disks without one keeps every disk's
// record.
inline void
sweep_dev()
{
	nameidata nd;
	if (lookup("/dev/fz0", LOOKUP, FOLLOW, &nd) == 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vrele(nd.ni_vp);
	}
}

// Nothing interrupts a host program, so a thread that waits by watching
// the seconds (soft updates' clean-up before a full volume gives up) would
// watch them for ever. A second thread stands in for the clock interrupt
// and moves the seconds on, a hundred to the real second, so that such a
// wait ends within an input's time.
inline void
start_seconds()
{
	std::thread([] {
		for (;;) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			__atomic_add_fetch(&time_second, 1, __ATOMIC_RELAXED);
			__atomic_add_fetch(&time_uptime, 1, __ATOMIC_RELAXED);
		}
	}).detach();
}

// The file-system core, the graph, a memfs root with /mnt and devfs on
// /dev (as the kernel boots), once.
inline void
boot(vfsconf *vfc)
{
	static bool done;
	if (done)
		return;
	done = true;
#ifdef FSFUZZ_LSAN
	// What the boot makes lives as long as the process.
	__lsan::ScopedDisabler keep;
#endif
	start_seconds();
	vfs_test_boot();
	host_panic_trace(true);
	cninit();
	// A damaged volume reports each bad pointer on the console, thousands
	// of lines for one block; writing them out would take a third of the
	// time. A panic still says its message.
	cn_mute = 1;
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
	g_init();
	load_class(&g_dev_class);
	load_class(&g_vfs_class);
	load_class(&disk_class);
	if (swbuf == nullptr) {
		nswbuf = 16;
		swbuf = new buf[16]();
	}
	static char window[1];
	pbuf_pool_init(reinterpret_cast<vm_offset_t>(window));
	rootmp = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/", td);
	rootmp->mnt_flag |= MNT_ROOTFS;
	if (rootmp->mnt_op->vfs_mount(rootmp, td) != 0)
		abort();
	mountlist.insert_tail(rootmp);
	vnode *vp;
	if (VFS_ROOT(rootmp, LK_EXCLUSIVE, &vp, td) != 0)
		abort();
	rootvnode = vp;
	(void)VOP_UNLOCK(vp, 0, td);
	vfs_unbusy(rootmp, td);
	memfs_add(rootmp, memfs_of(rootmp)->root, "mnt", VDIR);
	memfs_add(rootmp, memfs_of(rootmp)->root, "dev", VDIR);
	if (vfs_register(&devfs_vfsconf) != 0 ||
	    kernel_vmount(0, "fstype", "devfs", "fspath", "/dev", nullptr) != 0)
		abort();
	sweep_dev();
	// The vnode of /mnt stays cached from the first lookup: make it now,
	// so that the counts each input starts from include it.
	nameidata nd;
	if (lookup("/mnt", LOOKUP, FOLLOW, &nd) != 0)
		abort();
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vrele(nd.ni_vp);
	if (vfs_register(vfc) != 0)
		abort();
}

inline uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The extents after the media size, cut to the_disk.size.
FUZZ_UNTRACED inline void
load_extents(const uint8_t *data, size_t size)
{
	for (size_t at = 4; at + 6 <= size;) {
		uint64_t off = le32(data + at);
		size_t len = size_t(data[at + 4] | data[at + 5] << 8);
		at += 6;
		if (len > size - at)
			len = size - at;
		if (off < the_disk.size && len > 0) {
			size_t keep = the_disk.size - off < len ? size_t(the_disk.size - off) : len;
			the_disk.extents.emplace_back(off, std::vector<uint8_t>(data + at, data + at + keep));
		}
		at += len;
	}
}

// Fills the_disk from the input after the flags byte; false if too short.
inline bool
load_disk(const uint8_t *data, size_t size, uint64_t media_max,
    uint64_t (*media_bound)(const sparse_disk &) = nullptr)
{
	the_disk = sparse_disk{};
	if (size < 4)
		return false;
	the_disk.size = uint64_t(le32(data)) * DEV_BSIZE;
	if (the_disk.size > media_max)
		the_disk.size = media_max;
	if (the_disk.size < 16 * DEV_BSIZE)
		return false;
	load_extents(data, size);
	if (media_bound != nullptr) {
		uint64_t most = media_bound(the_disk);
		if (the_disk.size > most) {
			the_disk = sparse_disk{};
			the_disk.size = most;
			if (the_disk.size < 16 * DEV_BSIZE)
				return false;
			load_extents(data, size);
		}
	}
	return true;
}

// The provider and its device node; the device vnode on it.
struct attached {
	g_geom *geom = nullptr;
	vnode *devvp = nullptr;

	void attach()
	{
		g_topology_lock();
		geom = g_new_geomf(&disk_class, "fz0");
		g_provider *pp = g_new_providerf(geom, "fz0");
		pp->sectorsize = DEV_BSIZE;
		pp->mediasize = off_t(the_disk.size);
		g_error_provider(pp, 0);
		g_topology_unlock();
		g_waitidle();
		cdev *node = nullptr;
		g_topology_lock();
		for (g_consumer *cp = pp->consumers.first(); cp; cp = pp->consumers.next(cp))
			if (cp->geom->geom_class == &g_dev_class)
				node = static_cast<cdev *>(cp->geom->softc);
		g_topology_unlock();
		if (node == nullptr || getnewvnode("fuzzdisk", nullptr, &devvp_ops, &devvp) != 0)
			abort();
		devvp->v_type = VCHR;
		devvp->v_rdev = node;
	}

	void detach()
	{
		(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
		vgone(devvp);
		vput(devvp);
		g_topology_lock();
		g_wither_geom(geom, ENXIO);
		g_topology_unlock();
		for (int round = 0;; round++) {
			g_waitidle();
			if (g_wither_work == 0)
				break;
			if (round == 1000)
				abort();
			static int chan;
			(void)tsleep(&chan, 0, "settle", 1);
		}
		sweep_dev();
		// The disk's device record went with it.
		for (cdev_priv *cdp = cdevp_list.first(); cdp; cdp = cdevp_list.next(cdp))
			if ((cdp->cdp_flags & CDP_ACTIVE) == 0)
				abort();
	}
};

// Mount options as the mount call builds them: "name" or "name=value".
inline vfsoptlist *
make_opts(const std::vector<std::string> &opts)
{
	std::vector<iovec> iov;
	std::vector<std::string> store;
	store.reserve(opts.size() * 2);
	for (const std::string &o : opts) {
		size_t eq = o.find('=');
		store.push_back(o.substr(0, eq));
		iov.push_back({const_cast<char *>(store.back().c_str()), store.back().size() + 1});
		if (eq == std::string::npos) {
			iov.push_back({nullptr, 0});
		} else {
			store.push_back(o.substr(eq + 1));
			iov.push_back({const_cast<char *>(store.back().c_str()), store.back().size() + 1});
		}
	}
	uio auio{};
	auio.uio_iov = iov.data();
	auio.uio_iovcnt = int(iov.size());
	auio.uio_segflg = UIO_SYSSPACE;
	vfsoptlist *l = nullptr;
	if (vfs_buildopts(&auio, &l) != 0)
		abort();
	return l;
}

// What one file system gives the body.
struct fs_ops {
	vfsconf *vfc;
	int (*mountfs)(vnode *, struct mount *, thread *);
	bool lock_dev;				// mountfs takes the device vnode locked, unlocks it
	int (*after_mount)(struct mount *);	// options step, or null
	void (*per_vnode)(vnode *);		// extra reads of a locked vnode, or null
	std::vector<malloc_type *> types;	// must be back at their start
	int opt1_mnt_flag = 0;			// mount flag that F_OPT1 sets too
	// The listing is the directory's blocks as they are on disk, as
	// damaged as the disk: the walk stops at a record it cannot take.
	bool raw_listing = false;
	// The largest media an input may claim: a mount whose work grows with
	// the volume (a FAT mount reads its whole table) stays quick.
	uint64_t media_max = max_media;
	// A tighter bound that the volume's own first bytes set (its sector
	// size, say), or null.
	uint64_t (*media_bound)(const sparse_disk &) = nullptr;
};


inline void
read_vnode(vnode *vp, const fs_ops &ops, size_t *budget)
{
	vattr va;
	if (VOP_GETATTR(vp, &va, td->td_ucred, td) != 0)
		return;
	static std::vector<uint8_t> space(8192);
	if (vp->v_type == VREG) {
		uint64_t size = va.va_size;
		// The start, and the last bytes the size claims.
		for (uint64_t off : {uint64_t(0), size > 8192 ? size - 8192 : uint64_t(0)}) {
			if (*budget == 0)
				break;
			for (uint64_t at = off; at < size && *budget > 0;) {
				size_t n = *budget < space.size() ? *budget : space.size();
				int resid = 0;
				if (vn_rdwr(UIO_READ, vp, space.data(), int(n), off_t(at), UIO_SYSSPACE,
				    IO_NODELOCKED, td->td_ucred, nullptr, &resid, td) != 0 ||
				    resid == int(n))
					break;
				if (resid < 0 || size_t(resid) > n)
					abort();
				*budget -= n - size_t(resid);
				at += n - size_t(resid);
				if (off == 0 && at >= 3 * space.size())
					break;
			}
		}
	} else if (vp->v_type == VLNK) {
		iovec iov{space.data(), 1024};
		uio u{};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = 1024;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = td;
		(void)VOP_READLINK(vp, &u, td->td_ucred);
		if (u.uio_resid < 0 || u.uio_resid > 1024)
			abort();
	}
	if (ops.per_vnode != nullptr)
		ops.per_vnode(vp);
}

// The fixed part of the listing record at p, which a raw listing may put
// at any byte, and its name.
struct record {
	uint16_t reclen;
	uint8_t namlen;
	std::string name;
};

inline record
record_at(const char *p, size_t avail)
{
	record r;
	dirent d;
	memcpy(&d, p, offsetof(dirent, d_name));
	r.reclen = d.d_reclen;
	r.namlen = d.d_namlen;
	size_t n = offsetof(dirent, d_name) + r.namlen <= avail ? r.namlen :
	    avail - offsetof(dirent, d_name);
	r.name.assign(p + offsetof(dirent, d_name), n);
	return r;
}

// Lists dir (a path under /mnt) and visits what it names, depth first.
inline void
walk(const std::string &dir, int depth, const fs_ops &ops, int *entries, size_t *budget)
{
	nameidata nd;
	if (lookup(dir, LOOKUP, FOLLOW | LOCKLEAF, &nd) != 0)
		return;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *dvp = nd.ni_vp;
	std::vector<std::string> names;
	if (dvp->v_type == VDIR) {
		std::vector<char> space(2048);
		off_t off = 0;
		for (int rounds = 0; rounds < 64 && int(names.size()) < max_entries; rounds++) {
			iovec iov{space.data(), space.size()};
			uio u{};
			u.uio_iov = &iov;
			u.uio_iovcnt = 1;
			u.uio_offset = off;
			u.uio_resid = int(space.size());
			u.uio_segflg = UIO_SYSSPACE;
			u.uio_rw = UIO_READ;
			u.uio_td = td;
			int eof = 0;
			if (VOP_READDIR(dvp, &u, td->td_ucred, &eof, nullptr, nullptr) != 0)
				break;
			if (u.uio_resid < 0 || u.uio_resid > int(space.size()))
				abort();
			size_t got = space.size() - size_t(u.uio_resid);
			for (size_t at = 0; at + 8 <= got;) {
				record d = record_at(space.data() + at, got - at);
				if (d.reclen == 0)
					break;
				bool bad = d.reclen > got - at || d.namlen > MAXNAMLEN ||
				    offsetof(dirent, d_name) + d.namlen >= d.reclen;
				if (bad && ops.raw_listing)
					break;
				if (bad) {
					fprintf(stderr, "bad listing entry: reclen %u namlen %u of %zu\n",
					    d.reclen, d.namlen, got - at);
					abort();
				}
				const std::string &name = d.name;
				if (name != "." && name != ".." && name.find('/') == std::string::npos &&
				    name.find('\0') == std::string::npos && !name.empty())
					names.push_back(name);
				at += d.reclen;
			}
			if (eof || got == 0 || u.uio_offset == off)
				break;
			off = u.uio_offset;
		}
	}
	read_vnode(dvp, ops, budget);
	vput(dvp);
	for (const std::string &name : names) {
		if (++*entries > max_entries)
			return;
		std::string path = dir + "/" + name;
		if (lookup(path, LOOKUP, NOFOLLOW | LOCKLEAF, &nd) != 0)
			continue;
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vnode *vp = nd.ni_vp;
		bool is_dir = vp->v_type == VDIR;
		if (!is_dir)
			read_vnode(vp, ops, budget);
		vput(vp);
		if (is_dir && depth < max_depth)
			walk(path, depth + 1, ops, entries, budget);
	}
}

// Writes len bytes of a pattern at off into a locked vnode.
inline int
write_at(vnode *vp, off_t off, size_t len)
{
	static std::vector<uint8_t> pattern = [] {
		std::vector<uint8_t> p(64 * 1024);
		for (size_t i = 0; i < p.size(); i++)
			p[i] = uint8_t(i * 7 + (i >> 8));
		return p;
	}();
	if (len > pattern.size())
		len = pattern.size();
	int resid = 0;
	return vn_rdwr(UIO_WRITE, vp, pattern.data(), int(len), off, UIO_SYSSPACE, IO_NODELOCKED,
	    td->td_ucred, nullptr, &resid, td);
}

inline void
truncate_to(vnode *vp, uint64_t size)
{
	vattr va;
	vattr_null(&va);
	va.va_size = size;
	(void)VOP_SETATTR(vp, &va, td->td_ucred, td);
}

// The read-write work: a new file grown and cut, a directory made, the
// first regular files the walk can reach cut to a part of their size and
// one removed.
inline void
change_tree(const uint8_t *data, size_t size)
{
	nameidata nd;
	if (lookup("/mnt/FUZZNEW.BIN", CREATE, LOCKPARENT | LOCKLEAF, &nd) == 0) {
		vnode *vp = nullptr;
		int error = EEXIST;
		if (nd.ni_vp == nullptr) {
			vattr va;
			vattr_null(&va);
			va.va_type = VREG;
			va.va_mode = 0644;
			error = VOP_CREATE(nd.ni_dvp, &vp, &nd.ni_cnd, &va);
		}
		NDFREE(&nd, NDF_ONLY_PNBUF);
		if (nd.ni_vp != nullptr)
			vput(nd.ni_vp);
		vput(nd.ni_dvp);
		if (error == 0 && vp != nullptr) {
			(void)write_at(vp, 0, 40000);
			(void)write_at(vp, 300000, 5000);
			truncate_to(vp, 1000);
			vput(vp);
		}
	}
	if (lookup("/mnt/FUZZDIR", CREATE, LOCKPARENT, &nd) == 0) {
		vnode *vp = nullptr;
		int error = EEXIST;
		if (nd.ni_vp == nullptr) {
			vattr va;
			vattr_null(&va);
			va.va_type = VDIR;
			va.va_mode = 0755;
			error = VOP_MKDIR(nd.ni_dvp, &vp, &nd.ni_cnd, &va);
		}
		NDFREE(&nd, NDF_ONLY_PNBUF);
		if (nd.ni_vp != nullptr)
			vrele(nd.ni_vp);
		vput(nd.ni_dvp);
		if (error == 0 && vp != nullptr)
			vput(vp);
	}
	// Existing files: their names from the root listing.
	std::vector<std::string> names;
	if (lookup("/mnt", LOOKUP, FOLLOW | LOCKLEAF, &nd) == 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		std::vector<char> space(4096);
		iovec iov{space.data(), space.size()};
		uio u{};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = int(space.size());
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = td;
		int eof = 0;
		// As the listing call, only of a directory.
		if (nd.ni_vp->v_type == VDIR &&
		    VOP_READDIR(nd.ni_vp, &u, td->td_ucred, &eof, nullptr, nullptr) == 0) {
			size_t got = space.size() - size_t(u.uio_resid);
			for (size_t at = 0; at + 8 <= got && names.size() < 8;) {
				record d = record_at(space.data() + at, got - at);
				if (d.reclen == 0 || d.reclen > got - at)
					break;
				const std::string &name = d.name;
				if (name != "." && name != ".." && name.find('/') == std::string::npos &&
				    name.find('\0') == std::string::npos && !name.empty() &&
				    name.rfind("FUZZ", 0) != 0)
					names.push_back(name);
				at += d.reclen;
			}
		}
		vput(nd.ni_vp);
	}
	uint8_t cut = size > 0 ? data[size - 1] : 0;
	for (size_t i = 0; i < names.size(); i++) {
		std::string path = "/mnt/" + names[i];
		if (lookup(path, LOOKUP, NOFOLLOW | LOCKLEAF, &nd) != 0)
			continue;
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vnode *vp = nd.ni_vp;
		if (vp->v_type == VREG) {
			vattr va;
			if (VOP_GETATTR(vp, &va, td->td_ucred, td) == 0)
				truncate_to(vp, va.va_size / 256 * ((cut + i * 37) % 256));
			(void)write_at(vp, off_t(cut) * 97, 3000);
		}
		vput(vp);
	}
	if (!names.empty() && lookup("/mnt/" + names[0], DELETE, LOCKPARENT | LOCKLEAF, &nd) == 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		if (nd.ni_vp->v_type == VREG)
			(void)VOP_REMOVE(nd.ni_dvp, nd.ni_vp, &nd.ni_cnd);
		if (nd.ni_vp == nd.ni_dvp)
			vrele(nd.ni_vp);
		else
			vput(nd.ni_vp);
		vput(nd.ni_dvp);
	}
}

// One input: mount, walk, change, unmount, and the checks.
inline int
run_one(const uint8_t *data, size_t size, const fs_ops &ops,
    std::vector<std::string> (*options)(uint8_t flags))
{
	boot(ops.vfc);
	host_reset_panic();
	if (size < 1 || !load_disk(data + 1, size - 1, ops.media_max, ops.media_bound))
		return 0;
	const uint8_t flags = data[0];
	const bool rw = (flags & F_RW) != 0;
	// The statistics of a type start with its registration, which the
	// host boot does not make for every type: without it the checks below
	// would read 0 every time.
	std::vector<u_int> before;
	for (malloc_type *t : ops.types) {
		malloc_init(t);
		before.push_back(malloc_type_mem_used(t));
	}
	const u_long vnodes_before = numvnodes;

	attached dev;
	dev.attach();
	nameidata nd;
	if (lookup("/mnt", LOOKUP, FOLLOW, &nd) != 0)
		abort();
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *covered = nd.ni_vp;
	struct mount *mp = vfs_mount_alloc(covered, ops.vfc, "/mnt", td);
	if (!rw)
		mp->mnt_flag |= MNT_RDONLY;
	if (flags & F_OPT1)
		mp->mnt_flag |= ops.opt1_mnt_flag;
	std::vector<std::string> opts = options(flags);
	if (!rw)
		opts.push_back("ro");
	mp->mnt_optnew = make_opts(opts);
	vref(dev.devvp);	// the mount's
	if (ops.lock_dev)
		(void)vn_lock(dev.devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = ops.mountfs(dev.devvp, mp, td);
	if (error != 0) {
		vrele(dev.devvp);
		vfs_freeopts(mp->mnt_optnew);
		mp->mnt_optnew = nullptr;
		vfs_mount_destroy(mp, td);
		vrele(covered);
	} else {
		mp->mnt_opt = mp->mnt_optnew;
		mp->mnt_optnew = nullptr;
		(void)VFS_STATFS(mp, &mp->mnt_stat, td);
		covered->v_mountedhere = mp;
		mountlist.insert_tail(mp);
		vfs_unbusy(mp, td);
		if (ops.after_mount != nullptr) {
			mp->mnt_optnew = mp->mnt_opt;
			(void)ops.after_mount(mp);
			mp->mnt_optnew = nullptr;
		}
		int entries = 0;
		size_t budget = max_read;
		walk("/mnt", 0, ops, &entries, &budget);
		if (rw && (mp->mnt_flag & MNT_RDONLY) == 0)
			change_tree(data, size);
		if (dounmount(mp, MNT_FORCE, td) != 0)
			abort();
	}
	dev.detach();
	if (numvnodes != vnodes_before) {
		fprintf(stderr, "vnodes left behind: %lu, were %lu\n", u_long(numvnodes),
		    vnodes_before);
		abort();
	}
	if (numdirtybuffers != 0 || numfreebuffers != nbuf) {
		fprintf(stderr, "buffers left: %d dirty, %d of %d free\n", numdirtybuffers,
		    numfreebuffers, nbuf);
		abort();
	}
	if (td->td_locks != 0) {
		fprintf(stderr, "locks left held: %d\n", td->td_locks);
		abort();
	}
	for (size_t i = 0; i < ops.types.size(); i++)
		if (malloc_type_mem_used(ops.types[i]) != before[i]) {
			fprintf(stderr, "%s: %u bytes, were %u\n", ops.types[i]->ks_shortdesc,
			    malloc_type_mem_used(ops.types[i]), before[i]);
			abort();
		}
	return 0;
}

inline int
run(const uint8_t *data, size_t size, const fs_ops &ops,
    std::vector<std::string> (*options)(uint8_t flags))
{
	try {
		host_console_clear();
		int r = run_one(data, size, ops, options);
		// The image goes with its input: a block left allocated across
		// inputs makes libFuzzer run every input a second time to look
		// for a leak.
		the_disk = sparse_disk{};
		return r;
	} catch (const host_panic &p) {
		fprintf(stderr, "panic: %s\n%s\n", p.message, host_console_text());
		abort();
	}
}

} // namespace fsfuzz
} // namespace kernel
