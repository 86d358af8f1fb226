kern_sources(PORTABLE rpcclnt.cc rpcclnt_io.cc rpcclnt_timer.cc)
