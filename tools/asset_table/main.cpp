// asset_table <interface build folder> <output folder>: compiles the interface into the program.
#include <cstdio>
#include <exception>

#include "tools/asset_table/asset_table_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: asset_table <build folder> <output folder>\n");
    return 2;
  }
  try {
    auto table = kestrin::tools::BuiltAssetTable::from_folder(argv[1]);
    table.write_sources(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asset_table: %s\n", e.what());
    return 1;
  }
  return 0;
}
