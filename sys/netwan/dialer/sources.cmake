kern_sources(PORTABLE dialer_filter.cc dialer_unit.cc dialer_dev.cc dialer_info.cc dialer_msg.cc dialer_sub.cc dialer_ml.cc)
