#pragma once
// The PF_KEY debug printer.

#include "sys/types.h"

namespace kernel {

// The net.key.debug bits under which every message written on a PF_KEY
// socket is printed: the key engine's messages (0x10), dumped (0x4).
constexpr int KEYDEBUG_KEY_DUMP = 0x14;

// Prints a PF_KEY message of len bytes through the kernel printf: its
// header, then each extension that lies within the message with a line
// of its fields; key bytes are never printed. Bounded by len and by the
// message's own length, whatever the bytes say.
void kdebug_sadb(const void *msg, uint32_t len);

} // namespace kernel
