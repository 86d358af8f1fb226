kern_sources(PORTABLE randomdev.cc yarrow.cc randomdev_dev.cc)
