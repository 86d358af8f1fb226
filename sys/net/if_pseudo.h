#pragma once
// The pseudo devices every router has: the loopback device "lo0", whose
// units carry the router's own addresses, and the discard device "dsc",
// whose routes swallow their packets. Both are made at start-up; each
// unit's families come from the family bindings of the device's link
// type (IFF_LINK_LOOP, IFF_LINK_DISCARD).

namespace kernel {

struct ifd;

extern ifd *lodev;	// "lo0", null before start-up made it
extern ifd *dscdev;	// "dsc"

// Makes both devices (at start-up).
void if_pseudo_attach();

} // namespace kernel
