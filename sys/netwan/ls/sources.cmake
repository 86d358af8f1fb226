kern_sources(PORTABLE ls_bid.cc)
