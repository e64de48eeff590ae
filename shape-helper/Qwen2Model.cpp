// Qwen2: biases on the query, key and value projections, none elsewhere.
#include "Architecture.h"

namespace lumra::shape {

Architecture qwen2Architecture(const ModelConfig&) {
    Architecture a;
    a.name = "qwen2";
    a.qkvBias = true;
    return a;
}

} // namespace lumra::shape
