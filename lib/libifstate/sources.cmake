kern_sources(PORTABLE vlx_ratelimit.cc index_bucket.cc)
