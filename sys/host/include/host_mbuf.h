#pragma once
// Host machine: brings the zone allocator and the mbuf zones up once, for
// tests of code that builds packets.
namespace kernel {
void host_mbuf_boot();
}
