#pragma once
// The route families the core names by number: IPv4, ISO and IPv6, the
// families of service next hops. Their layers use the same numbers.

namespace kernel {

constexpr int AF_INET_RT = 2;
constexpr int AF_ISO_RT = 7;
constexpr int AF_INET6_RT = 28;

} // namespace kernel
