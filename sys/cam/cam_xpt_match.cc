// Device-table matching.

#include "cam/cam_xpt_internal.h"

namespace kernel {

void
xpt_dev_match(ccb *c)
{
	c->ccb_h.status = CAM_PROVIDE_FAIL;
}

int
cam_dev_match_lengths(ccb *, uint8_t ***, uint32_t *, int *, int *n)
{
	*n = 0;
	return 1;
}

} // namespace kernel
