// The platform capability record, in its least form.

#include "vlx/vlx_caps.h"

namespace kernel {

static constinit vlx_kernel_caps vlx_kernel_caps_data;
vlx_kernel_caps *vlx_cap_p = &vlx_kernel_caps_data;

} // namespace kernel
