# shellcheck shell=sh
# Sourced by the fuzz scripts: compiles a fuzz program's sources one by
# one, through the compiler cache where there is one, so that the sources
# many targets share, and a run that builds every target (CI), are mostly
# found compiled already.
# fuzz_objects OBJDIR 'FLAGS' SOURCE... leaves the objects in $fuzzobjs
# (named after the sources' paths below $top).
fuzz_objects() {
	_dir=$1 _flags=$2
	shift 2
	_cxx=clang++
	command -v ccache >/dev/null 2>&1 && _cxx="ccache clang++"
	rm -rf "$_dir"
	mkdir -p "$_dir"
	fuzzobjs=
	for _s in "$@"; do
		_o=$_dir/$(echo "${_s#"$top"/}" | tr / _).o
		# shellcheck disable=SC2086
		$_cxx $_flags -c "$_s" -o "$_o" || return 1
		fuzzobjs="$fuzzobjs $_o"
	done
}
