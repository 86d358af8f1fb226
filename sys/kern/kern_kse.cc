// Upcall threading, least form: no process runs upcalls yet, so there
// are no upcall records to set up or to collect.

#include "sys/proc.h"

namespace kernel {

void
kseinit()
{
}

// Releases dead upcall records; none exist yet.
void
kse_GC()
{
}

} // namespace kernel
