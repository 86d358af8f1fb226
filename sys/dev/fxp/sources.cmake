kern_sources(PORTABLE
  fxp_diag.cc)
