// A diagnostic of the buffer cache: two valid buffers must never cover the
// same sectors of a volume, or one write would undo the other.

#include "ufs/ffs/ffs_extern.h"

#include "sys/buf.h"
#include "sys/kernel.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"

namespace kernel {

void
ffs_checkoverlap(buf *bp, inode *ip)
{
	if (buf_hdrs == nullptr || bp->b_bcount <= 0)
		return;
	int64_t start = bp->b_blkno;
	int64_t last = start + bp->b_bcount / DEV_BSIZE - 1;
	for (int i = 0; i < nbuf; i++) {
		buf *ep = &buf_hdrs[i];
		if (ep == bp || (ep->b_flags & B_INVAL) || ep->b_vp == nullptr || ep->b_bcount <= 0)
			continue;
		int64_t estart = ep->b_blkno;
		int64_t elast = estart + ep->b_bcount / DEV_BSIZE - 1;
		if (estart > last || elast < start)
			continue;
		vn_printf(ip->i_mount_rec->ufsm_devvnode, "%s\n", "Disk overlap");
		printf("\tstart %jd, end %jd overlap start %jd, end %jd\n", intmax_t(start),
		    intmax_t(last), intmax_t(estart), intmax_t(elast));
		panic("ffs_checkoverlap: Disk buffer overlap");
	}
}

} // namespace kernel
