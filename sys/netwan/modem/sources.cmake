kern_sources(PORTABLE modem_dev.cc modem_opts.cc modem_stat.cc modem_at.cc modem_call.cc modem_async.cc
  modem_usb.cc modem_tty.cc)
