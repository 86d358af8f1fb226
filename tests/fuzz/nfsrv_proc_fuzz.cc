// Fuzz target for the NFS server's procedures themselves, as an nfsd
// thread runs them: each request of the input goes through the
// duplicate-request cache and its procedure (GETATTR to COMMIT, version
// 2 and 3), over a small exported memfs tree mounted afresh for each input
// (a file "a" of 3000 bytes, a directory "d" holding a file "b", and a
// symlink "l"). The first byte picks the export (bit 0 read-only, bit 1
// anonymous) and the credential (bit 2 root, else user 1000); then records
// of a procedure byte (a version 3 number mod 23, or a version 2 one mod
// 18, which is mapped as the call header's parser maps it), a flag byte
// (bit 0 version 3, bit 1 the
// previous request's id again, so the cache answers), a 16-bit big-endian
// length and the arguments. In the arguments, the four bytes "FH" n "!"
// stand for the handle of node n (0 the root, 1 "a", 2 "d", 3 "l", 4
// "d/b") in the request's version. Every reply must stay under the
// largest packet, and after the unmount no vnode, buffer, lock or mbuf
// may be left.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/vfs/memfs.h"
#include "../host/vfs/vfs_boot.h"
#include "machine/host_mbuf.h"
#include "nfs/nfsproto.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sock_pair_fuzz.h"
#include "sys/errno.h"
#include "machine/md_shutdown.h"
#include "sys/namei.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define NFSRV_FUZZ_LSAN 1
#endif
#endif

using namespace kernel;

namespace {

thread *td = &thread0;
ucred anon;
int export_flags;
vfsops exported_ops;	// memfs's, with an export check
nfsrv_sock slp;

// /mnt of the root memfs, referenced: each mount takes it.
vnode *
mnt_vnode()
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, "/mnt", td);
	if (namei(&nd) != 0)
		sockfuzz::fault("/mnt");
	NDFREE(&nd, NDF_ONLY_PNBUF);
	return nd.ni_vp;
}

// memfs reads, writes and truncates through the buffer cache with its
// caller's credential, which the buffer then holds; the file systems the
// server exports read with none (the request's credential lives in its
// descriptor and has no lock of its own), and so does the exported memfs.
vop_t *memfs_read_op, *memfs_write_op, *memfs_setattr_op;

int
read_op(void *ap)
{
	static_cast<vop_read_args *>(ap)->a_cred = nullptr;
	return memfs_read_op(ap);
}

// memfs holds every block of a file in memory: a file is kept to a
// megabyte, as a small volume would be full past it.
constexpr uint64_t FILE_MAX = uint64_t(1) << 20;

int
write_op(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	a->a_cred = nullptr;
	if (a->a_uio->uio_offset < 0 ||
	    uint64_t(a->a_uio->uio_offset) + uint64_t(a->a_uio->uio_resid) > FILE_MAX)
		return EFBIG;
	return memfs_write_op(ap);
}

int
setattr_op(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	a->a_cred = nullptr;
	if (a->a_vap->va_size != uint64_t(VNOVAL) && a->a_vap->va_size > FILE_MAX)
		return EFBIG;
	return memfs_setattr_op(ap);
}

// memfs takes ".." in its root for the root itself only after locking
// it twice, where the file systems the server exports (UFS, for one)
// take the directory itself; and so does the exported memfs.
vop_t *memfs_lookup_op;

int
lookup_root_dotdot(void *ap)
{
	auto *a = static_cast<vop_cachedlookup_args *>(ap);
	if ((a->a_cnp->cn_flags & ISDOTDOT) && memfs_node_of(a->a_dvp)->parent == nullptr) {
		vref(a->a_dvp);
		*a->a_vpp = a->a_dvp;
		return 0;
	}
	return memfs_lookup_op(ap);
}

int
checkexp(mount *, void *, int *extflagsp, ucred **credanonp)
{
	*extflagsp = export_flags;
	*credanonp = &anon;
	return 0;
}

void
boot()
{
#ifdef NFSRV_FUZZ_LSAN
	// What the boot makes lives as long as the process.
	__lsan::ScopedDisabler keep;
#endif
	vfs_test_boot();
	host_mbuf_boot();
	for (malloc_type *t : {M_SONAME, M_NFSRVDESC, M_NFSD})
		malloc_init(t);
	mount *root = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/", td);
	root->mnt_flag |= MNT_ROOTFS;
	if (root->mnt_op->vfs_mount(root, td) != 0)
		sockfuzz::fault("root mount");
	mountlist.insert_tail(root);
	vnode *vp;
	if (VFS_ROOT(root, LK_EXCLUSIVE, &vp, td) != 0)
		sockfuzz::fault("root vnode");
	rootvnode = vp;
	(void)VOP_UNLOCK(vp, 0, td);
	vfs_unbusy(root, td);
	memfs_add(root, memfs_of(root)->root, "mnt", VDIR);
	// The vnode of /mnt stays cached from the first lookup: make it now,
	// so that the counts each input starts from include it.
	vrele(mnt_vnode());
	memfs_read_op = memfs_vnodeops.vop_read;
	memfs_write_op = memfs_vnodeops.vop_write;
	memfs_setattr_op = memfs_vnodeops.vop_setattr;
	memfs_vnodeops.vop_read = read_op;
	memfs_vnodeops.vop_write = write_op;
	memfs_vnodeops.vop_setattr = setattr_op;
	memfs_lookup_op = memfs_vnodeops.vop_cachedlookup;
	memfs_vnodeops.vop_cachedlookup = lookup_root_dotdot;
	host_panic_trace(true);
	exported_ops = *root->mnt_op;
	exported_ops.vfs_checkexp = checkexp;
	anon.cr_uid = 65534;
	anon.cr_ngroups = 1;
	anon.cr_groups[0] = 65534;
	mtx_init(&nfsd_mtx, "nfsd_mtx", nullptr, MTX_DEF);
	nfsrv_xdr_init();
	mtx_lock(&nfsd_mtx);
	nfsrv_initcache();
	mtx_unlock(&nfsd_mtx);
	// The procedures ask the socket only its type.
	static socket so;
	so.so_type = SOCK_DGRAM;
	slp.so = &so;
}

// The exported tree, mounted on /mnt; its nodes' handles.
struct tree {
	mount *mp = nullptr;
	nfsfh fh[5];

	void mount_it()
	{
		vnode *covered = mnt_vnode();
		mp = vfs_mount_alloc(covered, &memfs_vfsconf, "/mnt", td);
		if (mp->mnt_op->vfs_mount(mp, td) != 0)
			sockfuzz::fault("memfs mount");
		mp->mnt_op = &exported_ops;
		covered->v_mountedhere = mp;
		mountlist.insert_tail(mp);
		vfs_unbusy(mp, td);
		memfs_node *r = memfs_of(mp)->root;
		memfs_node *a = memfs_add(mp, r, "a", VREG);
		a->size = 3000;
		a->disk.assign(3 * MEMFS_BSIZE, 0x61);
		memfs_node *d = memfs_add(mp, r, "d", VDIR);
		memfs_node *l = memfs_add(mp, r, "l", VLNK, "a");
		memfs_node *b = memfs_add(mp, d, "b", VREG);
		const memfs_node *nodes[5] = {r, a, d, l, b};
		for (int i = 0; i < 5; i++) {
			memset(&fh[i], 0, sizeof fh[i]);
			fh[i].fh_generic.fh_fsid = mp->mnt_stat.f_fsid;
			fh[i].fh_generic.fh_fid.fid_len = sizeof(uint32_t);
			memcpy(fh[i].fh_generic.fh_fid.fid_data, &nodes[i]->ino, sizeof(uint32_t));
		}
	}

	void unmount_it()
	{
		if (dounmount(mp, MNT_FORCE, td) != 0)
			sockfuzz::fault("unmount");
	}
};

// The arguments with every handle marker replaced by its handle.
std::vector<uint8_t>
arguments(const uint8_t *p, size_t n, const tree &t, bool v3)
{
	std::vector<uint8_t> out;
	for (size_t i = 0; i < n;) {
		if (i + 4 <= n && p[i] == 'F' && p[i + 1] == 'H' && p[i + 3] == '!') {
			const nfsfh &f = t.fh[p[i + 2] % 5];
			if (v3) {
				uint8_t len[4];
				txdr_unsigned(len, uint32_t(NFSX_SRVFH));
				out.insert(out.end(), len, len + 4);
				out.insert(out.end(), f.fh_bytes, f.fh_bytes + NFSX_SRVFH);
			} else {
				out.insert(out.end(), f.fh_bytes, f.fh_bytes + NFSX_V2FH);
			}
			i += 4;
			continue;
		}
		out.push_back(p[i++]);
	}
	return out;
}

mbuf *
chain(const std::vector<uint8_t> &b)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m->len = 0;
	if (!b.empty())
		m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	return m;
}

// One request as the nfsd loop runs it, the reply dropped.
void
serve(int proc, bool v3, uint32_t xid, uid_t uid, const std::vector<uint8_t> &args)
{
	auto *nd = static_cast<nfsrv_desc *>(malloc(sizeof(nfsrv_desc), M_NFSRVDESC,
	    M_WAITOK | M_ZERO));
	nd->nd_mrep = nd->nd_pos_mbuf = chain(args);
	nd->nd_pos = mtod<caddr_t>(nd->nd_mrep);
	nd->nd_proc = proc;
	nd->nd_flags = v3 ? ND_NFSV3 : 0;
	nd->nd_xid = xid;
	nd->nd_cred.cr_uid = uid;
	nd->nd_cred.cr_ngroups = 1;
	nd->nd_cred.cr_groups[0] = uid;
	// The client, 10.0.0.2 port 800, as a datagram's sender.
	auto *sin = static_cast<sockaddr *>(malloc(sizeof(sockaddr), M_SONAME, M_WAITOK | M_ZERO));
	sin->sa_len = sizeof(*sin);
	sin->sa_family = AF_INET;
	const uint8_t where[6] = {800 >> 8, 800 & 0xff, 10, 0, 0, 2};
	memcpy(sin->sa_data, where, sizeof where);
	nd->nd_dgram_addr = nd->nd_addr = sin;
	mtx_lock(&nfsd_mtx);
	mbuf *mreq = nullptr;
	int cacherep = nfsrv_getcache(nd, &mreq);
	if (cacherep == cache_doit) {
		mreq = nullptr;
		int error = nfsrv3_procs[proc](nd, &slp, td, &mreq);
		if (mreq != nullptr) {
			if (error != 0 && error != NFSERR_RETVOID) {
				nfsrv_updatecache(nd, 0, mreq);
				m_freem(mreq);
				mreq = nullptr;
			} else {
				nfsrv_updatecache(nd, 1, mreq);
				nd->nd_mrep = nullptr;
			}
		}
	}
	if (mreq != nullptr) {
		int siz = 0;
		for (mbuf *m = mreq; m != nullptr; m = m->next)
			siz += m->len;
		if (siz <= 0 || siz > NFS_MAXPACKET)
			sockfuzz::fault("a reply past the largest packet");
		m_freem(mreq);
	}
	nfsrv_freedesc(nd);
	mtx_unlock(&nfsd_mtx);
}

void run(const uint8_t *data, size_t size);

} // namespace

FUZZ_TARGET(boot, 1, SIZE_MAX)
{
	try {
		run(data, size);
	} catch (const host_panic &p) {
		fprintf(stderr, "panic: %s\n", p.message);
		abort();
	}
}

namespace {

void
run(const uint8_t *data, size_t size)
{
	static uint32_t xid;
	export_flags = ((data[0] & 1) ? MNT_EXRDONLY : 0) | ((data[0] & 2) ? MNT_EXPORTANON : 0);
	const uid_t uid = (data[0] & 4) ? 0 : 1000;
	const u_int mbufs = mbstat.m_mbufs;
	const u_long vnodes = numvnodes;
	tree t;
	t.mount_it();
	int requests = 0;
	for (size_t at = 1; at + 4 <= size && requests < 16; requests++) {
		uint8_t flags = data[at + 1];
		// A version 2 number becomes the version 3 one, as the call
		// header's parser maps it.
		int proc = (flags & 1) ? data[at] % NFS_NPROCS : nfsrv_nfsv3_procid[data[at] % 18];
		size_t len = size_t(data[at + 2]) << 8 | data[at + 3];
		at += 4;
		if (len > size - at)
			len = size - at;
		if (!(flags & 2))
			xid++;
		std::vector<uint8_t> args = arguments(data + at, len, t, flags & 1);
		serve(proc, flags & 1, xid, uid, args);
		at += len;
	}
	t.unmount_it();
	// The cache's replies go with the input; within it they answered the
	// repeated ids.
	mtx_lock(&nfsd_mtx);
	nfsrv_cleancache();
	mtx_unlock(&nfsd_mtx);
	if (numvnodes != vnodes || td->td_locks != 0)
		sockfuzz::fault("vnodes or locks left behind");
	if (numdirtybuffers != 0 || numfreebuffers != nbuf)
		sockfuzz::fault("buffers left behind");
	if (mbstat.m_mbufs != mbufs)
		sockfuzz::fault("mbufs left behind");
}

} // namespace
