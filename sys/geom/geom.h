#pragma once
// GEOM services used outside the framework.

namespace kernel {

struct bio;

// A zeroed request, or null; never sleeps.
bio *g_new_bio();
void g_destroy_bio(bio *bp);

} // namespace kernel
