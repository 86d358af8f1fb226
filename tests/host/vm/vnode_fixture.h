#pragma once
// Files over the host page array: the address-map fixture plus the
// file-system core with a memfs root, process 0 with limits, credentials
// and a descriptor table, and a "disk" file-system personality (block
// size, block map runs and holes, a strategy that moves data straight into
// the pages like a DMA engine) that a test puts on a memfs vnode.

#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "vm_map_fixture.h"
#include "../vfs/memfs.h"
#include "../vfs/vfs_boot.h"
#include "sys/filedesc.h"
#include "sys/mman.h"
#include "sys/resource.h"
#include "machine/host_pmap.h"
#include "machine/buf_window.h"
#include "machine/md_shutdown.h"
#include "vm/vm_pager.h"
#include "vm/vnode_pager.h"

namespace kernel {

// What the disk personality answers and records.
struct disk_script {
	int bsize = 4096;		// the mount's I/O size while the vnode is under test
	int runa = 0, runb = 0;		// block-map runs
	std::set<int64_t> holes;	// logical blocks without a disk block
	bool no_bmap = false;		// the file system has no block map
	uint32_t file_flags = 0;	// what getattr reports as the file's flags
	struct xfer { int64_t offset; long bytes; int npages; };
	std::vector<xfer> reads;	// transfers started
	struct write { off_t offset; int resid; int ioflag; int segflg; };
	std::vector<write> writes;	// page-out writes that reached the file
};

inline disk_script *g_disk;

// Installs a descriptor for vp in process 0's table (vnode_fixture_fd.cc).
int vnode_test_fd(vnode *vp, u_int fflag);
void filelistinit(void *);

inline int
disk_bmap(void *ap)
{
	auto *a = static_cast<vop_bmap_args *>(ap);
	if (g_disk->no_bmap)
		return EOPNOTSUPP;
	if (a->a_bop != nullptr)
		*a->a_bop = &a->a_vp->v_bufobj;
	if (a->a_bnp != nullptr)
		*a->a_bnp = g_disk->holes.count(a->a_bn) ? -1 :
		    a->a_bn * (g_disk->bsize / DEV_BSIZE);
	if (a->a_runp != nullptr)
		*a->a_runp = g_disk->runa;
	if (a->a_runb != nullptr)
		*a->a_runb = g_disk->runb;
	return 0;
}

// Reads from the memfs node's disk bytes at the buffer's device offset,
// into the buffer's pages when it has them (a pager buffer).
inline int
disk_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	memfs_node *n = memfs_node_of(a->a_vp);
	// A buffer of the file's own read path names its logical block.
	if ((bp->b_flags & B_PAGING) == 0 && bp->b_blkno == bp->b_lblkno)
		bp->b_iooffset = bp->b_lblkno * MEMFS_BSIZE;
	g_disk->reads.push_back({bp->b_iooffset, bp->b_bcount, bp->b_npages});
	size_t off = size_t(bp->b_iooffset);
	for (long done = 0; done < bp->b_bcount;) {
		char *dst;
		long chunk;
		if (bp->b_npages > 0) {
			dst = static_cast<char *>(host_phys_addr(bp->b_pages[done / PAGE_SIZE]->phys_addr)) +
			    done % PAGE_SIZE;
			chunk = PAGE_SIZE - done % PAGE_SIZE;
		} else {
			dst = bp->b_data + done;
			chunk = bp->b_bcount - done;
		}
		if (chunk > bp->b_bcount - done)
			chunk = bp->b_bcount - done;
		for (long i = 0; i < chunk; i++)
			dst[i] = off + done + i < n->disk.size() ? char(n->disk[off + done + i]) : 0;
		done += chunk;
	}
	bp->b_resid = 0;
	bufdone(bp);
	return 0;
}

inline int
disk_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	uio *uio = a->a_uio;
	g_disk->writes.push_back({uio->uio_offset, uio->uio_resid, a->a_ioflag,
	    int(uio->uio_segflg)});
	uio->uio_offset += uio->uio_resid;
	uio->uio_resid = 0;
	return 0;
}

inline int
disk_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	int error = VOP_GETATTR_APV(&memfs_vnodeops, a);
	a->a_vap->va_flags = g_disk->file_flags;
	return error;
}

inline vnodeops disk_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &memfs_vnodeops;
	v.vop_bmap = disk_bmap;
	v.vop_strategy = disk_strategy;
	v.vop_write = disk_write;
	v.vop_getattr = disk_getattr;
	return v;
}();

class VnodeTest : public VmMapTest {
protected:
	struct mount *rootmp = nullptr;
	thread *td = &thread0;
	vmspace *uvm = nullptr;		// process 0's address space, full user range
	plimit *saved_limit = nullptr;
	ucred *saved_cred = nullptr;
	ucred *root_cred = nullptr;
	ucred *user_cred = nullptr;
	vmspace *saved_vmspace = nullptr;
	disk_script disk;
	int saved_iosize = 0;
	std::vector<buf> pbufs;
	caddr_t pbuf_windows = nullptr;

	void SetUp() override
	{
		VmMapTest::SetUp();
		vfs_test_boot();
		host_reset_panic();
		g_disk = &disk;
		// The pager buffers, over windows in the host's buffer arena, so
		// that pages entered there can be read and written through them.
		pbufs.resize(8);
		swbuf = pbufs.data();
		nswbuf = 8;
		// The arena starts empty with each test's physical memory, but the
		// buffer headers live on from earlier tests: windows they still
		// name are no longer theirs.
		for (int i = 0; i < nbuf; i++) {
			buf *bp = &buf_hdrs[i];
			if (bp->b_kvamap) {
				bufspace -= bp->b_kvasize;
				bp->b_kvabase = bp->b_data = nullptr;
				bp->b_kvasize = 0;
				bp->b_kvamap = false;
			}
		}
		pbuf_windows = buf_window_alloc(8 * int(MAXPHYS));
		pbuf_pool_init(vm_offset_t(pbuf_windows));
		rootmp = memfs_mount_root(td);
		ASSERT_NE(rootmp, nullptr);
		saved_iosize = int(rootmp->mnt_stat.f_iosize);

		saved_vmspace = proc0.p_vmspace;
		uvm = vmspace_alloc(0x1000, VM_MAXUSER_ADDRESS);
		proc0.p_vmspace = uvm;
		saved_limit = proc0.p_limit;
		proc0.p_limit = lim_alloc();
		for (auto &l : proc0.p_limit->pl_rlimit)
			l = {RLIM_INFINITY, RLIM_INFINITY};
		proc0.p_limit->pl_rlimit[RLIMIT_DATA] = {64 << 20, 128 << 20};
		saved_cred = thread0.td_ucred;
		root_cred = crhold(thread0.td_ucred);
		user_cred = crget();
		user_cred->cr_uid = user_cred->cr_ruid = 1000;
		user_cred->cr_ngroups = 1;
		user_cred->cr_uidinfo = uifind(1000);
		user_cred->cr_ruidinfo = uifind(1000);
		static bool files_ready;
		if (!files_ready)
			filelistinit(nullptr);
		files_ready = true;
		proc0.p_fd = fdinit(nullptr);
	}

	void TearDown() override
	{
		fdfree(&thread0);
		thread0.td_ucred = saved_cred;
		crfree(root_cred);
		crfree(user_cred);
		lim_free(proc0.p_limit);
		proc0.p_limit = saved_limit;
		proc0.p_vmspace = saved_vmspace;
		vmspace_free(uvm);
		rootmp->mnt_stat.f_iosize = saved_iosize;
		host_reset_panic();
		try {
			vfs_unmountall();
		} catch (host_panic &p) {
			ADD_FAILURE() << "panic at unmount: " << p.message;
		}
		EXPECT_EQ(numvnodes, 0u) << "vnodes left behind";
		g_disk = nullptr;
		VmMapTest::TearDown();
	}

	// A regular file of size bytes whose byte i is pattern(i).
	memfs_node *file(const char *name, size_t size)
	{
		memfs_node *n = memfs_add(rootmp, memfs_of(rootmp)->root, name, VREG);
		n->size = size;
		n->disk.resize(size);
		for (size_t i = 0; i < size; i++)
			n->disk[i] = pattern(i);
		return n;
	}
	static uint8_t pattern(size_t i) { return uint8_t(i * 7 + i / 4096 + 1); }

	// The vnode of a node of the root directory, referenced and unlocked.
	vnode *vn_of(memfs_node *n)
	{
		std::string path = "/";
		for (auto &e : memfs_of(rootmp)->root->entries)
			if (e.second == n)
				path += e.first;
		nameidata nd;
		NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, path.c_str(), td);
		EXPECT_EQ(namei(&nd), 0) << path;
		return nd.ni_vp;
	}

	// The vnode of n with its VM object, referenced and unlocked.
	vnode *vn_with_object(memfs_node *n)
	{
		vnode *vp = vn_of(n);
		EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
		EXPECT_EQ(vnode_create_vobject(vp, 0, td), 0);
		(void)VOP_UNLOCK(vp, 0, td);
		return vp;
	}

	static vm_object_t obj(vnode *vp) { return static_cast<vm_object_t>(vp->v_bufobj.bo_object); }

	// A descriptor for vp with open flags fflag (FREAD, FWRITE), holding a
	// vnode reference of its own that its close drops.
	int open_vnode(vnode *vp, u_int fflag) { return vnode_test_fd(vp, fflag); }

	// The bytes of a page.
	static const uint8_t *bytes(vm_page_t m)
	{
		return static_cast<const uint8_t *>(host_phys_addr(m->phys_addr));
	}
};

} // namespace kernel
