kern_sources(PORTABLE pfpc_lock.cc pfpc_card.cc pfpc_dev.cc I386 pfpc_map_i386.cc HOST pfpc_map_host.cc)
