kern_sources(
  PORTABLE bcopy.cc string.cc strtoq.cc
  I386 mem.cc)
