// Memory disks as dump devices. A dump runs with the system stopped, so the
// writes go straight into the backing store, never through the worker
// thread; only memory-backed units can take them that way.

#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/kerneldump.h"
#include "sys/systm.h"
#include "dev/md/md_int.h"

namespace kernel {

namespace {

int
md_dump(void *priv, void *virtual_addr, vm_offset_t, int64_t offset, size_t length)
{
	if (length == 0)
		return 0;	// the start or end of a dump
	auto *sc = static_cast<md_s *>(priv);
	if (offset < 0 || offset % sc->sectorsize != 0 || length % sc->sectorsize != 0 ||
	    offset + int64_t(length) > sc->mediasize)
		return EINVAL;
	bio bp = {};
	bp.bio_cmd = BIO_WRITE;
	bp.bio_offset = offset;
	bp.bio_length = off_t(length);
	bp.bio_bcount = long(length);
	bp.bio_data = static_cast<caddr_t>(virtual_addr);
	return sc->start(sc, &bp);
}

} // namespace

int
md_kerneldump(md_s *sc, bio *bp)
{
	if (sc->type != MD_MALLOC && sc->type != MD_PRELOAD)
		return ENODEV;
	if (bp->bio_length < off_t(2 * sizeof(off_t)))
		return EINVAL;
	auto *area = reinterpret_cast<off_t *>(bp->bio_data);
	off_t start = area[0], length = area[1];
	if (start < 0 || start >= sc->mediasize || length <= 0)
		return EINVAL;
	if (length > sc->mediasize - start)
		length = sc->mediasize - start;
	dumperinfo di = {};
	di.dumper = md_dump;
	di.priv = sc;
	di.blocksize = sc->sectorsize;
	di.mediaoffset = start;
	di.mediasize = length;
	return set_dumper(&di);
}

} // namespace kernel
