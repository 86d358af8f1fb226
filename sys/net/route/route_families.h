#pragma once
// The route families the core names by number: IPv4, ISO, IPv6 and MPLS,
// the families of service next hops and tunnel payloads. Their layers use
// the same numbers.

namespace kernel {

constexpr int AF_INET_RT = 2;
constexpr int AF_ISO_RT = 7;
constexpr int AF_INET6_RT = 28;
constexpr int AF_TAG_RT = 37;

} // namespace kernel
