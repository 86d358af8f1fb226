#pragma once
// Copies between an I/O request and physical pages.

#include "vm/vm.h"

namespace kernel {

struct uio;

// Moves at most n bytes between uio and the pages of ma, starting offset
// bytes into the run (offset may pass the first page); 0 or the copy's
// error (EFAULT).
[[nodiscard]] int uiomove_fromphys(vm_page_t ma[], vm_offset_t offset, int n, uio *uio);

} // namespace kernel
