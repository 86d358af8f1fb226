kern_sources(PORTABLE
  usb_desc.cc
  usb_quirks.cc
  usbdi.cc
  usbdi_util.cc
  usb_subr.cc)
