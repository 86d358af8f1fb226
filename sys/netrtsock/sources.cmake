kern_sources(PORTABLE rtsock_commit.cc rtsock_ifstate_kern.cc
  rtsock_kuackmem.cc)
