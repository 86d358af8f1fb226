// The NTP clock discipline, least form: no frequency adjustment and no
// leap seconds until the discipline exists.

#include "sys/timetc.h"

namespace kernel {

void
ntp_update_second(int64_t *, int32_t *)
{
}

} // namespace kernel
