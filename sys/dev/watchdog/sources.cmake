kern_sources(PORTABLE watchdog.cc)
