// The VM counters record.

#include "sys/vmmeter.h"

namespace kernel {

vmmeter cnt;

} // namespace kernel
