// A module that needs nothing from the kernel: data with absolute and
// relative relocations against itself, for the host tests of the loader.

extern "C" {
int kldplain_value = 7;
int *kldplain_ptr = &kldplain_value;
int kldplain_fn();
int (*kldplain_fnptr)() = kldplain_fn;
int *kldplain_hidden_ptr();
}

static int hidden = 9;
static int *const hidden_ptr = &hidden;

extern "C" int
kldplain_fn()
{
	return kldplain_value;
}

extern "C" int *
kldplain_hidden_ptr()
{
	return hidden_ptr;
}
