kern_sources(PORTABLE
  if_yk_port.cc)
