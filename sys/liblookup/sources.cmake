kern_sources(
  PORTABLE patricia.cc)
