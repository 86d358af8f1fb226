// Fuzz target for the version 4 client's COMPOUND reply decoder. Bytes: a
// count (1 + byte % 8) of cut bytes and the cuts (each mbuf takes 1 +
// (cut & 31) bytes, or none when the top bit is set; at most 512 mbufs), a
// count (byte % 16) of decoders and their codes, then the reply after its
// COMPOUND status: the tag and result count, then the results. The decoders
// run in turn until one fails: 0 GETATTR, 1 GETFH, 2 OPEN, 3 READ into 64
// bytes, 4 READLINK into 32, 5 WRITE, 6 SETCLIENTID, 7 ACCESS, 8 CREATE,
// 9 SETATTR, 10 CLOSE, 11 COMMIT, 12 PUTFH, 13 OPEN_CONFIRM (OPEN_DOWNGRADE with bit 4 set), 14 READDIR's
// entries into a directory block, 15 an attribute list alone. Whatever the bytes, the cursor
// stays on the chain, handles and data stay inside their bounds, owners
// that do not map come back as -2, and freeing the chain gives back every
// mbuf taken. No daemon holds the upcall device, so every owner string
// takes the path of a failed mapping.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nfs_chain_fuzz.h"

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "nfs/nfsm_subs.h"
#include "nfs4client/nfs4_idmap.h"
#include "nfs4client/nfs4_subs.h"
#include "nfs4client/nfs4_vnode.h"
#include "nfs4client/nfs4dev.h"
#include "nfsclient/nfs_vnops.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/uio.h"

using namespace nfsfuzz;

namespace {

// A reading transfer into buf.
struct reader {
	char buf[64];
	iovec iov;
	uio u;
	explicit reader(int len)
	{
		iov = { buf, size_t(len) };
		u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = len;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
	}
};

void
check_attrs(const nfsv4_fattr &fa)
{
	if (fa.fa4_valid & FA4_UID)
		(void)fa.fa4_uid;
	check(!(fa.fa4_valid & ~0x7fffffu), "valid bits outside the table");
}

int
run(int op, nfs4_compound *cp, mbuf **md, caddr_t *dpos)
{
	nfs4_lowner owner = {};
	nfs4_open_ctx oc = {};
	oc.oc_owner = &owner;
	switch (op % 16) {
	case 0: {
		nfsv4_fattr fa;
		int error = nfsm_v4dissect_getattr_xx(cp, &fa, md, dpos);
		if (error == 0)
			check_attrs(fa);
		return error;
	}
	case 1: {
		nfs4_fhandle fh;
		int error = nfsm_v4dissect_getfh_xx(cp, &fh, md, dpos);
		if (error == 0)
			check(fh.fh_len > 0 && fh.fh_len <= NFSX_V4FHMAX, "handle out of bounds");
		return error;
	}
	case 2: {
		nfs4_open_args oa = {};
		oa.oa_ctx = &oc;
		nfs4_changeinfo ci;
		return nfsm_v4dissect_open_xx(cp, &oa, &ci, md, dpos);
	}
	case 3: {
		reader r(64);
		uint32_t eof, len;
		int error = nfsm_v4dissect_read_xx(cp, &r.u, &eof, &len, md, dpos);
		if (error == 0)
			check(len <= 64 && r.u.uio_resid == int(64 - len), "read past its transfer");
		return error;
	}
	case 4: {
		reader r(32);
		int error = nfsm_v4dissect_readlink_xx(cp, &r.u, md, dpos);
		check(r.u.uio_resid >= 0 && r.u.uio_resid <= 32, "link past its transfer");
		return error;
	}
	case 5: {
		uint32_t count, committed;
		uint8_t verf[NFSX_V4VERF];
		return nfsm_v4dissect_write_xx(cp, &count, &committed, verf, md, dpos);
	}
	case 6: {
		nfs4_setclientid sc = {};
		return nfsm_v4dissect_setclientid_xx(cp, &sc, md, dpos);
	}
	case 7: {
		uint32_t s, g;
		return nfsm_v4dissect_access_xx(cp, &s, &g, md, dpos);
	}
	case 8: {
		nfs4_changeinfo ci;
		return nfsm_v4dissect_create_xx(cp, &ci, md, dpos);
	}
	case 9:
		return nfsm_v4dissect_setattr_xx(cp, md, dpos);
	case 10:
		return nfsm_v4dissect_close_xx(cp, &oc, md, dpos);
	case 11: {
		uint8_t verf[NFSX_V4VERF];
		return nfsm_v4dissect_commit_xx(cp, verf, md, dpos);
	}
	case 12:
		return nfsm_v4dissect_simple_xx(cp, NFSV4OP_PUTFH, 0, md, dpos);
	case 13:
		if (op & 16)
			return nfsm_v4dissect_open_downgrade_xx(cp, &oc, md, dpos);
		return nfsm_v4dissect_open_confirm_xx(cp, &oc, md, dpos);
	case 14: {
		// Into a directory block that starts with room for "." and "..".
		static char block[1024];
		iovec iov = { block + 24, sizeof block - 24 };
		uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = int(sizeof block) - 24;
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		nfs_dirfill f{&u};
		f.blksiz = 24;
		uint8_t verf[NFSX_V4VERF];
		uint64_t cookie = 0;
		bool more = false, fits = true;
		int error = nfs4_readdir_result(md, dpos, &f, verf, &cookie, &more, &fits);
		check(u.uio_resid >= 0 && static_cast<char *>(iov.iov_base) + u.uio_resid ==
		    block + sizeof block, "entries past the block");
		for (int off = 24; error == 0 && off < int(sizeof block) - u.uio_resid;) {
			auto *d = reinterpret_cast<const dirent *>(block + off);
			check(d->d_reclen >= 12 && off % 512 + d->d_reclen <= 512,
			    "an entry across a directory block");
			check(d->d_namlen > 0 && 8 + d->d_namlen < d->d_reclen, "a name past its entry");
			off += d->d_reclen;
		}
		return error;
	}
	default: {
		nfsv4_fattr fa;
		int error = nfsm_v4dissect_attrs_xx(&fa, md, dpos);
		if (error == 0)
			check_attrs(fa);
		return error;
	}
	}
}

void
build_world()
{
	target_name = "nfs4_compound_fuzz";
	host_kernel_init();
	host_mbuf_boot();
	arc4_init(nullptr);
	nfsm_v4init();
	nfs4dev_init();
	idmap_init();
}

} // namespace

FUZZ_TARGET(build_world, 3, 0x1000)
{
	reply_input in;
	if (!split_input(data, size, 0, &in))
		return;
	nfs4_compound cp = {};
	decode_reply(in,
	    [&](mbuf *, mbuf **md, caddr_t *dpos) {
		    return nfsm_v4dissect_compound_xx(&cp, md, dpos) == 0;
	    },
	    [&](uint8_t op, mbuf **md, caddr_t *dpos) { return run(op, &cp, md, dpos); });
}
