// libFuzzer entry: LUMRA_FUZZ picks the parser (safetensors, tokenizer or template).
#include <cstdlib>
#include <cstring>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* which = std::getenv("LUMRA_FUZZ") ? std::getenv("LUMRA_FUZZ") : "template";
    if (std::strcmp(which, "safetensors") == 0) return lumra::shape::fuzzSafeTensors(data, size);
    if (std::strcmp(which, "tokenizer") == 0) return lumra::shape::fuzzTokenizer(data, size);
    return lumra::shape::fuzzTemplate(data, size);
}
