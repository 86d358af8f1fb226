// Fuzz target for the decoders of NFS replies. Bytes: a count (1 + byte
// % 8) of cut bytes and the cuts (each mbuf takes 1 + (cut & 31) bytes of
// the reply, or none when the cut's top bit is set; the cuts repeat, at
// most 512 mbufs), a flag byte (1
// version 3), a count of decoders and their codes, then the reply after
// its identifier and message type. The reply header is read first; if it
// leaves the reply to the caller, the decoders run in turn until one
// fails: 0 attributes, 1 file handle, 2 a name (length word then bytes
// into a uio), 3 a skip by a length word, 4 a boolean-guarded record
// (post-operation attributes), 5 FSINFO results, 6 FSSTAT or STATFS
// results, 7 READDIR entries into a directory block of 512 to 4096 bytes
// (the code's high bits choose), whose records must then tile the bytes
// written, each inside one 512-byte sub-block. Whatever the bytes, the cursor stays on
// the chain, no decoder reads past it, lengths stay inside their bounds,
// and freeing the chain gives back every mbuf taken.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nfs_chain_fuzz.h"

#include "machine/host_mbuf.h"
#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsproto.h"
#include "nfs/xdr_subs.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "sys/mount.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/uio.h"
#include "sys/vnode.h"

using namespace nfsfuzz;

namespace {

int
run(int op, bool v3, mbuf **md, caddr_t *dpos)
{
	switch (op % 8) {
	case 0: {
		vattr va = {};
		int error = nfsm_fattr_decode(md, dpos, v3, 1, &va);
		if (error == 0)
			check(va.va_type >= VNON && va.va_type <= VBAD && va.va_mode <= 07777,
			    "attributes out of range");
		return error;
	}
	case 1: {
		uint8_t *fh = nullptr;
		int len = 0;
		int error = nfsm_getfh_xx(&fh, &len, v3, md, dpos);
		if (error == 0) {
			check(len > 0 && len <= NFSX_V3FHMAX, "handle length out of bounds");
			volatile uint8_t sum = 0;
			for (int i = 0; i < nfsm_rndup(len); i++)
				sum = uint8_t(sum + fh[i]);
		}
		return error;
	}
	case 2: {
		int len = 0;
		if (int error = nfsm_strsiz_xx(&len, NFS_MAXNAMLEN, md, dpos); error != 0)
			return error;
		check(len >= 0 && len <= NFS_MAXNAMLEN, "name length out of bounds");
		char name[NFS_MAXNAMLEN];
		iovec iov = {name, size_t(len)};
		uio u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, nullptr};
		int error = nfsm_mbuftouio(md, &u, len, dpos);
		if (error == 0)
			check(u.uio_resid == 0, "name copied short");
		return error;
	}
	case 3: {
		int len = 0;
		if (int error = nfsm_strsiz_xx(&len, 0x7fffffff, md, dpos); error != 0)
			return error;
		return nfsm_adv_xx(nfsm_rndup(len), md, dpos);
	}
	case 5: {
		nfsmount nm = {};
		nm.rsize = nm.wsize = 32768;
		nm.readdir_size = 8192;
		nm.max_file_size = ~0ull;
		int error = nfs_fsinfo_apply(&nm, md, dpos);
		if (error == 0)
			check(nm.rsize > 0 && nm.rsize <= 32768 && nm.wsize > 0 && nm.wsize <= 32768 &&
			    nm.readdir_size > 0 && nm.readdir_size <= 8192, "transfer sizes grew");
		return error;
	}
	case 6: {
		nfsmount nm = {};
		nm.flags = v3 ? NFSMNT_NFSV3 : 0;
		struct statfs sb = {};
		int error = nfs_statfs_decode(&nm, md, dpos, &sb);
		if (error == 0 && v3)
			check(sb.f_files <= 0x7fffffffu && sb.f_ffree >= 0, "file slots with bit 31");
		return error;
	}
	case 7: {
		int len = NFS_DIRBLKSIZ * (1 + (op >> 3) % 8);
		alignas(4) static char block[NFS_DIRBLK + 16];
		memset(block, 0x5a, sizeof(block));
		iovec iov = {block, size_t(len)};
		uio u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, nullptr};
		nfs_dirfill f{&u};
		uint8_t cookie[8] = {};
		bool fits = true, eof = false;
		int error = nfs_readdir_entries(md, dpos, v3, &f, cookie, &fits, &eof);
		if (error != 0)
			return error;
		f.finish();
		int used = len - u.uio_resid;
		check(used >= 0 && used <= len && used % NFS_DIRBLKSIZ == 0, "block overfilled");
		for (int off = 0; off < used;) {
			auto *d = reinterpret_cast<const dirent *>(block + off);
			check(d->d_reclen >= 12 && off % NFS_DIRBLKSIZ + d->d_reclen <= NFS_DIRBLKSIZ,
			    "record crosses its sub-block");
			check(d->d_namlen > 0 && 8 + d->d_namlen < d->d_reclen &&
			    d->d_name[d->d_namlen] == 0, "name without its NUL");
			off += d->d_reclen;
		}
		for (int i = len; i < int(sizeof(block)); i++)
			check(block[i] == 0x5a, "written past the block");
		return 0;
	}
	default: {
		auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		if (fxdr_unsigned(tl) == 0)
			return 0;
		vattr va = {};
		return nfsm_fattr_decode(md, dpos, v3, 1, &va);
	}
	}
}

void
build_world()
{
	target_name = "nfs_reply_fuzz";
	host_mbuf_boot();
}

} // namespace

FUZZ_TARGET(build_world, 3, 0x1000)
{
	reply_input in;
	if (!split_input(data, size, 1, &in))
		return;
	const bool v3 = in.own[0] & 1;
	decode_reply(in,
	    [&](mbuf *top, mbuf **md, caddr_t *dpos) {
		    int status = 0;
		    int error = nfs_reply_header(md, dpos, v3, &status);
		    if (*md != nullptr)
			    check_cursor(top, *md, *dpos);
		    check(status >= 0, "negative status");
		    return error == 0 || (error & NFSERR_RETERR) != 0;
	    },
	    [&](uint8_t op, mbuf **md, caddr_t *dpos) { return run(op, v3, md, dpos); });
}
