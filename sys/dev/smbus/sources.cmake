kern_sources(PORTABLE piix_smb.cc ichsmb.cc chsmb.cc smb_dev.cc)
