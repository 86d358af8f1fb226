kern_sources(PORTABLE pcf8584.cc iic_dev.cc tekiic_dev.cc)
