// The routing socket's builders of an object's messages, as the peers reach
// them (ifjournal/ifs_rtsock_report.h).

#include "ifjournal/ifs_rtsock_report.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"

namespace kernel {

namespace {

constexpr rts_msg_builder_ops builders{rts_ifdmput, rts_iflmput, rts_iffmput, rts_ifamput,
    rts_rtbmput, rts_rtmput, rts_rnhmput, rts_ifddelmput, rts_ifldelmput, rts_iffdelmput,
    rts_ifadelmput, rts_rtbdelmput, rts_rtdelmput, rts_rnhdelmput};

} // namespace

void
rts_msg_builders_install()
{
	rts_msg_builders = &builders;
}

} // namespace kernel
