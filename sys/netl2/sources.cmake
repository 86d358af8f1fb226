kern_sources(PORTABLE if_pfe_ge.cc if_pfe_ge_opts.cc if_pfe_ge_vlan.cc if_pfe_ge_ioctl.cc if_pfe_ge_chan.cc if_pfe_ge_filter.cc if_pfe_ge_ifl.cc if_pfe_ge_stat.cc if_pfe_ge_stat_tlv.cc)
