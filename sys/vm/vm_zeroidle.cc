// Idle page zeroing, least form: no zeroing process runs yet, so freeing a
// page has nobody to wake.

#include "vm/vm_pageout.h"

namespace kernel {

void
vm_page_zero_idle_wakeup()
{
}

} // namespace kernel
