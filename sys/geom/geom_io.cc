// Block-I/O request records, least form: allocation and release for the
// callers outside GEOM. The GEOM run queues are not built yet.

#include "sys/bio.h"
#include "sys/malloc.h"
#include "geom/geom.h"

namespace kernel {

MALLOC_DEFINE(M_GEOM_BIO, "g_bio", "GEOM bio records");

bio *
g_new_bio()
{
	return static_cast<bio *>(malloc(sizeof(bio), M_GEOM_BIO, M_NOWAIT | M_ZERO));
}

void
g_destroy_bio(bio *bp)
{
	free(bp, M_GEOM_BIO);
}

} // namespace kernel
