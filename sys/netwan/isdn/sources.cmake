kern_sources(PORTABLE if_isdn_dev.cc if_isdn_opts.cc if_isdn_stat.cc isdn_dc.cc)
