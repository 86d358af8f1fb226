// The board services other layers call, each through the descriptor.

#include "vlx/vlx_board.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_re.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

void
vlhost_nextboot_current()
{
	if (!re_has_feature(RE_F_NEXTBOOT_CURRENT) || currbootdev[0] == '\0')
		return;
	char name[sizeof(currbootdev)];
	strlcpy(name, currbootdev, sizeof(name));
	vlhost_set_nextboot(name, sizeof(name));
}

void
write_cmos_reboot_reason(int reason)
{
	if (this_re != nullptr)
		this_re->write_cmos_reboot_reason(reason);
}

} // namespace kernel
