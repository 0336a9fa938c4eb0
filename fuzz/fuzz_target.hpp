#pragma once
// Shared by the fuzz targets and the replay program: each target defines
// LLVMFuzzerTestOneInput, and may define an initialiser through SCRAP_FUZZ_INIT.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Aborts with a message when a property the code must keep is broken.
void fuzzCheck(bool holds, const char* what);
