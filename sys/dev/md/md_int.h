#pragma once
// Inside the memory-disk driver: what its files share.

#include "dev/md/md.h"
#include "geom/geom.h"

namespace kernel {

MALLOC_DECLARE(M_MD);
extern g_class g_md_class;
// Units without worker threads: host tests run the queue themselves.
extern bool md_nothreads;

md_s *mdfind(int unit);
[[nodiscard]] int mdnew(int unit, u_int type, md_s **scp);
void mdinit(md_s *sc);
void mddestroy(md_s *sc, thread *td);
[[nodiscard]] int mdcreate(md_s *sc, md_ioctl *mdio, thread *td);

// Malloc backing: the sector tree.
[[nodiscard]] int mdcreate_malloc(md_s *sc, md_ioctl *mdio);
int mdstart_malloc(md_s *sc, bio *bp);
// Swap-backed units: the sectors are pages of a swap object.
[[nodiscard]] int mdcreate_swap(md_s *sc, md_ioctl *mdio, thread *td);
int mdstart_swap(md_s *sc, bio *bp);
void md_free_sectors(md_s *sc);
// What the tree holds for a sector: 0, the fill byte, or a buffer address.
uintptr_t md_sector_value(md_s *sc, off_t secno);

// Answers "GEOM::kerneldump": registers the unit as the dump device.
[[nodiscard]] int md_kerneldump(md_s *sc, bio *bp);

void md_ctl_create();
void md_ctl_destroy();

} // namespace kernel
