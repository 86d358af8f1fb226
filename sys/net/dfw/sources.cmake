kern_sources(PORTABLE dfw_sanitize.cc dfw_match.cc dfw_police.cc dfw_store.cc
  dfw_rt_stats.cc dfw_keymap.cc dfw_family.cc)
