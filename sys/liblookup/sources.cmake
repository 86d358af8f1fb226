kern_sources(
  PORTABLE patricia.cc itable16.cc itable32.cc itable64.cc radix_tree.cc bit_vector.cc)
