#pragma once
// The disk class, for code that loads or inspects it by record.

#include "geom/geom.h"

namespace kernel {

extern g_class g_disk_class;

} // namespace kernel
