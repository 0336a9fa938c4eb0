#pragma once
// Shared by the fuzz targets and the replay program: each target defines
// LLVMFuzzerTestOneInput, and may define an initialiser through SCRAP_FUZZ_INIT.

#include <cstddef>
#include <cstdint>

namespace page {
class Tree;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Aborts with a message when a property the code must keep is broken.
void fuzzCheck(bool holds, const char* what);

// Checks the layout of a finished tree: every subtree is exactly its node plus its children's
// subtrees, only elements have children, and the document holds every node.
void checkTreeShape(const page::Tree& tree);
