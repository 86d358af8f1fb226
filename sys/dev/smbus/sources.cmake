kern_sources(PORTABLE piix_smb.cc ichsmb.cc chsmb.cc smb_dev.cc ds2432_smb.cc)
