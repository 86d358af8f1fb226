// ICMPv6 notifications quoting an ESP packet. No protocol switch row
// names this routine: the notifications reach the transports directly.
// No path MTU is changed here: only a transport that finds the quoted
// packet its own acts on a packet-too-big.

#include "netinet/in_pending.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/paths/esp_input.h"
#include "sys/protosw.h"

namespace kernel {

void
esp6_ctlinput(int cmd, sockaddr *sa, void *param)
{
	const auto *a = reinterpret_cast<const uint8_t *>(sa);
	if (a == nullptr || a[0] != sizeof(sockaddr_in6) || a[1] != 28 || cmd < 0 ||
	    cmd >= PRC_NCMDS || param == nullptr)
		return;
	ip6ctlparam src_only{};
	src_only.ip6c_src = static_cast<const ip6ctlparam *>(param)->ip6c_src;
	pfctlinput2(cmd, sa, &src_only);
}

} // namespace kernel
