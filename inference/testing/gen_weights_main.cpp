// Writes complete seeded test-weight files: gen_weights <4-source path> <6-source path>.
#include <cstdio>
#include <exception>

#include "inference/testing/weight_gen.h"

// Returns 2 for wrong usage and 1 when a file cannot be written. The fixed seeds 4 and 6 make
// repeated runs produce the same values.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <4-source file> <6-source file>\n", argv[0]);
    return 2;
  }
  try {
    stemnet::testing::write_standard_weights(argv[1], true, 4);
    stemnet::testing::write_standard_weights(argv[2], false, 6);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
