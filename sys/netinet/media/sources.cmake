kern_sources(PORTABLE in_media.cc in_mfr.cc in_vp.cc in_ppp_state.cc in_frame.cc in_frame_ifa.cc
  in_frame_ml.cc)
