kern_sources(PORTABLE vlx_board.cc vlx_bootdev.cc vlx_caps.cc vlx_mcluster.cc vlx_state_sysctl.cc vlx_rootdev.cc)
kern_sources(PORTABLE vlx_re.cc vlx_bootmask.cc)
# The rate limiter and the index buckets of the board's tables.
kern_sources(PORTABLE vlx_ratelimit.cc index_bucket.cc)
