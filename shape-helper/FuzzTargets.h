#pragma once
// Entry points for fuzzing the parsers of a downloaded model folder. Each
// takes arbitrary bytes; the only acceptable outcomes are success or the
// parser's own error. Anything else (a crash, another exception) is a fault.
#include <cstddef>
#include <cstdint>

namespace lumra::shape {

int fuzzSafeTensors(const uint8_t* data, size_t size);
int fuzzTokenizer(const uint8_t* data, size_t size);
int fuzzTemplate(const uint8_t* data, size_t size);

} // namespace lumra::shape
