// On the host, zlib's stack protector reads the C library's own canary.

#include "dev/md/inflate.h"

namespace kernel {

void
inflate_thread_init()
{
}

} // namespace kernel
