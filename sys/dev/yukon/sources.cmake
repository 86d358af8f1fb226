kern_sources(PORTABLE
  if_yk_csr.cc
  if_yk_ctl.cc
  if_yk_event.cc
  if_yk_mem.cc
  if_yk_rlmt.cc
  if_yk_rx.cc
  if_yk_tx.cc)
