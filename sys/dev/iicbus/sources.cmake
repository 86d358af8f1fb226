kern_sources(PORTABLE pcf8584.cc iic_dev.cc tekiic_dev.cc ds2502_crc.cc ds2502_iic.cc ds2432_iic.cc)
