kern_sources(PORTABLE in_media.cc in_mfr.cc)
