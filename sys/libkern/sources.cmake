kern_sources(
  PORTABLE bcopy.cc string.cc strtoq.cc in_cksum.cc subr_sbuf.cc subr_uio.cc
           subr_hash.cc random.cc arc4random.cc scanc.cc uuid.cc
  I386 mem.cc)
kern_sources(PORTABLE fnmatch.cc)
kern_sources(PORTABLE strerror.cc)
