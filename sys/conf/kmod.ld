/*
 * Added to the default shared-object layout of every loadable module: the
 * linker sets, each bracketed by its start and stop symbols, which the
 * kernel linker finds among the module's dynamic symbols.
 */
SECTIONS
{
	set_sysinit_set : {
		__start_set_sysinit_set = .;
		KEEP(*(set_sysinit_set))
		__stop_set_sysinit_set = .;
	}
	set_sysuninit_set : {
		__start_set_sysuninit_set = .;
		KEEP(*(set_sysuninit_set))
		__stop_set_sysuninit_set = .;
	}
	set_sysctl_set : {
		__start_set_sysctl_set = .;
		KEEP(*(set_sysctl_set))
		__stop_set_sysctl_set = .;
	}
	set_modmetadata_set : {
		__start_set_modmetadata_set = .;
		KEEP(*(set_modmetadata_set))
		__stop_set_modmetadata_set = .;
	}
}
INSERT AFTER .data;
