kern_sources(PORTABLE cardbus_cis.cc cardbus_res.cc cardbus.cc)
