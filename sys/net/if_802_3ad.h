#pragma once
// The 802.3ad switch: who runs LACP. With lacp_in_userspace set (the
// default) the LACP daemon runs the protocol on the LACPDUs relayed to it
// and pushes each member's port state down as the member's LACP options
// block; with it clear the kernel's own machines would run them.

namespace kernel {

// net.link.ether.lacp.enable_userspace; 1 by default.
extern int lacp_in_userspace;

} // namespace kernel
