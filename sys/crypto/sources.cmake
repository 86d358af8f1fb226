kern_sources(PORTABLE sha256.cc rijndael.cc)
