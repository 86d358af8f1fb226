kern_sources(PORTABLE sio_cons.cc)
