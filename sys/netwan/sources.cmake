kern_sources(PORTABLE if_pfe_sonet_opts.cc if_pfe_sonet_msg.cc if_pfe_sonet_alarm.cc if_pfe_sonet_stats.cc
  if_wan_dev.cc if_wan_link.cc if_wan_input.cc if_wan_bind.cc)
