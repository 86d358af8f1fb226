kern_sources(PORTABLE rtsock_ifstate.cc rtsock_ifstate_client.cc rtsock_ifstate_cursor.cc
  rtsock_ifstate_log.cc rtsock_ifstate_subs.cc vlx_ratelimit.cc index_bucket.cc)
