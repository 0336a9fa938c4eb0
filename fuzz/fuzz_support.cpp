#include <cstdio>
#include <cstdlib>

#include "fuzz_target.hpp"

void fuzzCheck(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}
