#pragma once
// Weights mapped from safetensors files, every header field checked against
// the file before a byte is read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "Kernels.h"

namespace lumra::shape {

struct TensorView {
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const unsigned char* data = nullptr;
    size_t bytes = 0;
    int64_t elements() const;
};

size_t dtypeSize(DType t);

// Parses a whole file's bytes (header length, JSON header, offsets); throws LoadError.
std::map<std::string, TensorView> parseSafeTensors(const unsigned char* data, size_t size, const std::string& fileName);

class WeightStore {
public:
    // model.safetensors, or the shards named by model.safetensors.index.json.
    static std::unique_ptr<WeightStore> open(const std::filesystem::path& folder);
    const TensorView* find(const std::string& name) const;
    size_t mappedBytes() const;
    void prefetch() const;

private:
    std::vector<std::unique_ptr<MappedFile>> files_;
    std::map<std::string, TensorView> tensors_;
};

} // namespace lumra::shape
