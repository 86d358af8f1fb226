kern_sources(PORTABLE
  if_yk_attach.cc
  if_yk_chip.cc
  if_yk_filter.cc
  if_yk_ifd.cc
  if_yk_late.cc
  if_yk_port.cc)
