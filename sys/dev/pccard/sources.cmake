kern_sources(PORTABLE card_if.cc pccard_cis.cc pccard_cis_parse.cc pccard_cis_quirks.cc pccard_cis_print.cc pccard_cis_copy.cc pccard_function.cc pccard_child.cc pccard_cfe.cc pccard_card.cc)
