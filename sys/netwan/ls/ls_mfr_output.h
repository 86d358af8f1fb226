#pragma once
// What an MFR bundle device sends: its units' packets to the PIC as the
// family output framed them, and the bundle's LMI frames over one of
// its member links.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct mbuf;

// The family outputs' protocol words, in the packet's receive word.
inline constexpr uint32_t MFR_XMT_INET = 0x21, MFR_XMT_ISO = 0x23, MFR_XMT_INET6 = 0x57,
    MFR_XMT_MPLS = 0x8281;

// The output method of MFR bundle devices; consumes the packet. Nothing
// is sent from a backup engine (0). A word of 0 marks an LMI frame;
// every other packet goes to the PIC through the device's own output.
int mfr_mb_output(ifd *bundle, mbuf *m);
// An LMI frame behind the 2-byte MFR header with the bundle's next LMI
// sequence number, over the lowest member link neither down nor
// disabled: 0, 5 without one, 12 without memory; 6 for a device without
// its member table. Consumes the packet.
int mfr_mb_lmi_output(ifd *bundle, mbuf *m);

} // namespace kernel
