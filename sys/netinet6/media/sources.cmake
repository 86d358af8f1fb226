# IPv6 over the WAN media: ATM, frame relay and the point-to-point links.
kern_sources(PORTABLE in6_wan_hdr.cc)
