kern_sources(PORTABLE randomdev.cc yarrow.cc randomdev_dev.cc)
kern_sources(PORTABLE random_sysctl.cc)
