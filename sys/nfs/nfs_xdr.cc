// The XDR words, the file-type tables and the attribute records of
// versions 2 and 3: decoding a full record, building the settable ones.

#include "nfs/nfs_types.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsproto.h"
#include "nfs/xdr_subs.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vnode.h"

namespace kernel {

// Already right before start-up prepares them, so that no early reader
// sees a zero where a one belongs.
uint32_t rpc_call = be32(0), rpc_vers = be32(2), rpc_reply = be32(1),
    rpc_msgdenied = be32(1), rpc_msgaccepted = be32(0), rpc_mismatch = be32(0),
    rpc_autherr = be32(1), rpc_auth_unix = be32(RPCAUTH_UNIX);
uint32_t nfs_true = be32(1), nfs_false = be32(0), nfs_xdrneg1 = be32(0xffffffffu);

void
nfs_xdr_init()
{
	rpc_call = be32(0);
	rpc_vers = be32(2);
	rpc_reply = be32(1);
	rpc_msgdenied = be32(1);
	rpc_msgaccepted = be32(0);
	rpc_mismatch = be32(0);
	rpc_autherr = be32(1);
	rpc_auth_unix = be32(RPCAUTH_UNIX);
	nfs_true = be32(1);
	nfs_false = be32(0);
	nfs_xdrneg1 = be32(0xffffffffu);
}

const vtype nv2tov_type[8] = { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VNON, VNON };
const vtype nv3tov_type[8] = { VNON, VREG, VDIR, VBLK, VCHR, VLNK, VSOCK, VFIFO };
// Version 2 has no socket; a FIFO goes as a character device.
const uint32_t nfsv2_type[9] = { 0, 1, 2, 3, 4, 5, 0, 4, 0 };
const uint32_t nfsv3_type[9] = { 0, 1, 2, 3, 4, 5, 6, 7, 0 };

vtype
iftovt(uint32_t mode)
{
	static constexpr vtype iftovt_tab[16] = { VNON, VFIFO, VCHR, VNON, VDIR, VNON, VBLK,
		VNON, VREG, VNON, VLNK, VNON, VSOCK, VNON, VNON, VBAD };
	return iftovt_tab[(mode >> 12) & 0xf];
}

uint16_t
vttoif(vtype type)
{
	static constexpr uint16_t tab[9] = { 0, 0x8000, 0x4000, 0x6000, 0x2000, 0xa000,
		0xc000, 0x1000, 0xf000 };
	return unsigned(type) < 9 ? tab[type] : 0;
}

// Word i of a record.
static inline uint32_t
w(const uint32_t *tl, int i)
{
	return fxdr_unsigned(tl + i);
}

int
nfsm_fattr_decode(mbuf **md, caddr_t *dpos, bool v3, uint32_t fsid, vattr *vap)
{
	auto *tl = static_cast<uint32_t *>(
	    nfsm_dissect_xx(v3 ? NFSX_V3FATTR : NFSX_V2FATTR, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	uint32_t type = w(tl, 0);
	if (type > 7)
		return EBADRPC;
	uint32_t mode = w(tl, 1);
	vtype vt;
	if (v3) {
		vt = nv3tov_type[type];
		vap->va_rdev = dev_t((w(tl, 9) << 8) | w(tl, 10));
		vap->va_size = fxdr_hyper(tl + 5);
		vap->va_bytes = fxdr_hyper(tl + 7);
		vap->va_blocksize = 512;
		vap->va_fileid = uint32_t(fxdr_hyper(tl + 13));
		vap->va_atime = { int32_t(w(tl, 15)), int32_t(w(tl, 16)) };
		vap->va_mtime = { int32_t(w(tl, 17)), int32_t(w(tl, 18)) };
		vap->va_ctime = { int32_t(w(tl, 19)), int32_t(w(tl, 20)) };
	} else {
		vt = nv2tov_type[type];
		if (vt == VNON || (vt == VREG && (mode & 0xf000) != 0))
			vt = iftovt(mode);
		uint32_t rdev = w(tl, 7);
		if (vt == VCHR && rdev == NFS_NOVALUE_WORD)
			vt = VFIFO;
		vap->va_rdev = dev_t(rdev);
		vap->va_size = w(tl, 5);
		vap->va_bytes = uint64_t(w(tl, 8)) * 512;
		vap->va_blocksize = int32_t(w(tl, 6));
		vap->va_fileid = w(tl, 10);
		auto v2time = [](const uint32_t *t) {
			uint32_t usec = fxdr_unsigned(t + 1);
			return timespec{ int32_t(fxdr_unsigned(t)),
				usec == NFS_NOVALUE_WORD ? 0 : int32_t(usec * 1000) };
		};
		vap->va_atime = v2time(tl + 11);
		vap->va_mtime = v2time(tl + 13);
		vap->va_ctime = { int32_t(w(tl, 15)), 0 };
		vap->va_gen = w(tl, 16);
	}
	vap->va_type = vt;
	vap->va_mode = uint16_t(mode & 07777);
	vap->va_nlink = int16_t(w(tl, 2));
	vap->va_uid = w(tl, 3);
	vap->va_gid = w(tl, 4);
	vap->va_fsid = fsid;
	vap->va_flags = 0;
	vap->va_filerev = 0;
	return 0;
}

void
nfsm_v2sattr_build(const vattr *vap, vtype type, mbuf **mb, caddr_t *bpos)
{
	auto *tl = static_cast<uint32_t *>(nfsm_build_xx(NFSX_V2SATTR, mb, bpos));
	if (vap->va_mode != uint16_t(VNOVAL))
		txdr_unsigned(tl, uint32_t(vttoif(type == VFIFO ? VCHR : type) | vap->va_mode));
	else
		tl[0] = nfs_xdrneg1;
	tl[1] = vap->va_uid != uid_t(VNOVAL) ? be32(vap->va_uid) : nfs_xdrneg1;
	tl[2] = vap->va_gid != gid_t(VNOVAL) ? be32(vap->va_gid) : nfs_xdrneg1;
	tl[3] = vap->va_size != uint64_t(VNOVAL) ? be32(uint32_t(vap->va_size)) : nfs_xdrneg1;
	auto put = [](uint32_t *t, const timespec &ts) {
		t[0] = ts.tv_sec != VNOVAL ? be32(uint32_t(ts.tv_sec)) : nfs_xdrneg1;
		t[1] = ts.tv_nsec != VNOVAL ? be32(uint32_t(ts.tv_nsec / 1000)) : nfs_xdrneg1;
	};
	put(tl + 4, vap->va_atime);
	put(tl + 6, vap->va_mtime);
}

// A set_atime or set_mtime of version 3.
static void
nfsm_v3time_build(const timespec &ts, mbuf **mb, caddr_t *bpos)
{
	if (ts.tv_sec == VNOVAL) {
		txdr_unsigned(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos), NFSV3SATTRTIME_DONTCHANGE);
	} else if (ts.tv_sec == time_second) {
		txdr_unsigned(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos), NFSV3SATTRTIME_TOSERVER);
	} else {
		auto *tl = static_cast<uint32_t *>(nfsm_build_xx(3 * NFSX_UNSIGNED, mb, bpos));
		txdr_unsigned(tl, NFSV3SATTRTIME_TOCLIENT);
		txdr_unsigned(tl + 1, uint32_t(ts.tv_sec));
		txdr_unsigned(tl + 2, uint32_t(ts.tv_nsec));
	}
}

void
nfsm_v3attrbuild_xx(const vattr *vap, bool full, mbuf **mb, caddr_t *bpos)
{
	auto opt = [&](bool has, uint32_t v) {
		if (has) {
			auto *tl = static_cast<uint32_t *>(nfsm_build_xx(2 * NFSX_UNSIGNED, mb, bpos));
			tl[0] = nfs_true;
			txdr_unsigned(tl + 1, v);
		} else {
			*static_cast<uint32_t *>(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos)) = nfs_false;
		}
	};
	opt(vap->va_mode != uint16_t(VNOVAL), vap->va_mode);
	opt(full && vap->va_uid != uid_t(VNOVAL), vap->va_uid);
	opt(full && vap->va_gid != gid_t(VNOVAL), vap->va_gid);
	if (full && vap->va_size != uint64_t(VNOVAL)) {
		auto *tl = static_cast<uint32_t *>(nfsm_build_xx(3 * NFSX_UNSIGNED, mb, bpos));
		tl[0] = nfs_true;
		txdr_hyper(tl + 1, vap->va_size);
	} else {
		*static_cast<uint32_t *>(nfsm_build_xx(NFSX_UNSIGNED, mb, bpos)) = nfs_false;
	}
	nfsm_v3time_build(vap->va_atime, mb, bpos);
	nfsm_v3time_build(vap->va_mtime, mb, bpos);
}

uint64_t
nfs_curusec()
{
	timeval tv;
	getmicrotime(&tv);
	return uint64_t(uint32_t(tv.tv_sec)) * 1000000 + uint32_t(tv.tv_usec);
}

} // namespace kernel
