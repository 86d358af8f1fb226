kern_sources(
  PORTABLE bcopy.cc string.cc strtoq.cc in_cksum.cc
  I386 mem.cc)
