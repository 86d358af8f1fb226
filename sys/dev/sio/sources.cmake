kern_sources(PORTABLE sio_cons.cc I386 sio_break.cc sio_gdb.cc sio_tty.cc)
