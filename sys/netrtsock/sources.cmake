kern_sources(PORTABLE rtsock_commit.cc rtsock_ifstate_kern.cc
  rtsock_kuackmem.cc)
kern_sources(PORTABLE rtsock_msgmem.cc rtsock_rtb.cc rtsock_nh.cc rtsock_nhc.cc)
