kern_sources(PORTABLE gdb_main.cc gdb_packet.cc)
