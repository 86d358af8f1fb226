kern_sources(PORTABLE in_rtable.cc in_resolve.cc in_iff.cc)
kern_sources(PORTABLE in6_ifdest.cc)
kern_sources(PORTABLE ip_init.cc ip_rttable.cc ip_recv_input.cc ip_queues.cc in_iffconfig.cc)
kern_sources(PORTABLE arp_queue.cc arp_cache.cc arp_nh.cc arp_input.cc arp_iff.cc)
# Least forms of the parts not built yet; each part replaces its own.
kern_sources(PORTABLE ip_pending.cc)
