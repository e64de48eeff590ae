#include "SafeTensors.h"

#include <algorithm>
#include <set>

namespace lumra::shape {

namespace {

// A header is parsed into a document many times its size: real headers are a
// few hundred kilobytes, so a bound far above that keeps the parse small.
constexpr uint64_t maxHeaderBytes = 8u << 20;
constexpr size_t maxTensors = 1u << 16;
constexpr size_t maxDims = 8;
constexpr size_t maxShards = 1024;

bool parseDType(const std::string& s, DType& t) {
    static const std::pair<const char*, DType> names[] = {
        {"F32", DType::F32}, {"F16", DType::F16}, {"BF16", DType::BF16}, {"U32", DType::U32}, {"I32", DType::I32},
        {"U8", DType::U8},   {"I8", DType::I8},   {"I64", DType::I64},   {"F64", DType::F64}, {"U16", DType::U16},
        {"I16", DType::I16}, {"BOOL", DType::Bool}};
    for (const auto& [n, d] : names)
        if (s == n) { t = d; return true; }
    return false;
}

} // namespace

size_t dtypeSize(DType t) {
    switch (t) {
    case DType::F64: case DType::I64: return 8;
    case DType::F32: case DType::U32: case DType::I32: return 4;
    case DType::F16: case DType::BF16: case DType::U16: case DType::I16: return 2;
    case DType::U8: case DType::I8: case DType::Bool: return 1;
    }
    return 1;
}

int64_t TensorView::elements() const {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return n;
}

std::map<std::string, TensorView> parseSafeTensors(const unsigned char* data, size_t size, const std::string& fileName) {
    auto bad = [&](const std::string& why) { return LoadError(fileName + ": " + why); };
    if (size < 8) throw bad("too short for a header");
    uint64_t headerLen = 0;
    for (int i = 7; i >= 0; --i) headerLen = (headerLen << 8) | data[i];
    if (headerLen < 2 || headerLen > maxHeaderBytes || headerLen > size - 8) throw bad("header length out of range");
    const size_t dataStart = 8 + static_cast<size_t>(headerLen);
    const size_t dataSize = size - dataStart;
    nlohmann::json header = parseBoundedJson(std::string_view(reinterpret_cast<const char*>(data) + 8, headerLen), fileName + " header");
    if (!header.is_object()) throw bad("header is not an object");

    if (header.size() > maxTensors + 1) throw bad("too many tensors");
    std::map<std::string, TensorView> out;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const nlohmann::json& e = it.value();
        if (!e.is_object() || !e.contains("dtype") || !e["dtype"].is_string() || !e.contains("shape") || !e["shape"].is_array() ||
            !e.contains("data_offsets") || !e["data_offsets"].is_array() || e["data_offsets"].size() != 2)
            throw bad("tensor " + it.key() + " is malformed");
        TensorView v;
        if (!parseDType(e["dtype"].get<std::string>(), v.dtype)) throw bad("tensor " + it.key() + " has an unknown dtype");
        if (e["shape"].size() > maxDims) throw bad("tensor " + it.key() + " has too many dimensions");
        uint64_t elements = 1;
        for (const auto& d : e["shape"]) {
            if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<int64_t>() >= 0)) throw bad("tensor " + it.key() + " has a bad shape");
            uint64_t dim = d.get<uint64_t>();
            if (dim > (1ull << 40) || __builtin_mul_overflow(elements, dim, &elements)) throw bad("tensor " + it.key() + " is too large");
            v.shape.push_back(static_cast<int64_t>(dim));
        }
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, static_cast<uint64_t>(dtypeSize(v.dtype)), &bytes)) throw bad("tensor " + it.key() + " is too large");
        const auto& off = e["data_offsets"];
        if (!off[0].is_number_unsigned() || !off[1].is_number_unsigned()) throw bad("tensor " + it.key() + " has bad offsets");
        uint64_t begin = off[0].get<uint64_t>(), end = off[1].get<uint64_t>();
        if (begin > end || end > dataSize) throw bad("tensor " + it.key() + " lies outside the file");
        if (end - begin != bytes) throw bad("tensor " + it.key() + " size does not match its shape");
        v.data = data + dataStart + begin;
        v.bytes = static_cast<size_t>(bytes);
        if (bytes > 0) ranges.emplace_back(begin, end);
        out.emplace(it.key(), v);
    }
    // Each tensor owns its bytes: shared ranges would let a small file pose as
    // a large model whose sizes then drive the allocations.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) throw bad("tensors overlap");
    return out;
}

std::unique_ptr<WeightStore> WeightStore::open(const std::filesystem::path& folder) {
    auto store = std::make_unique<WeightStore>();
    std::vector<std::string> files;
    std::error_code ec;
    if (std::filesystem::exists(folder / "model.safetensors.index.json", ec)) {
        nlohmann::json index = readJsonFile(folder / "model.safetensors.index.json", 64u << 20);
        if (!index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object())
            throw LoadError("model.safetensors.index.json has no weight map");
        std::set<std::string> names;
        for (const auto& f : index["weight_map"]) {
            if (!f.is_string()) throw LoadError("model.safetensors.index.json is malformed");
            std::string name = f.get<std::string>();
            // A shard is a plain file of the folder, never a path out of it.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                throw LoadError("model.safetensors.index.json names a file outside the folder");
            names.insert(name);
        }
        if (names.size() > maxShards) throw LoadError("too many weight files");
        files.assign(names.begin(), names.end());
    } else {
        files.push_back("model.safetensors");
    }
    for (const auto& f : files) {
        auto mapped = std::make_unique<MappedFile>(folder / f);
        auto tensors = parseSafeTensors(mapped->data(), mapped->size(), f);
        for (auto& [name, view] : tensors)
            if (!store->tensors_.emplace(name, view).second) throw LoadError("tensor " + name + " appears twice");
        store->files_.push_back(std::move(mapped));
    }
    return store;
}

const TensorView* WeightStore::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

void WeightStore::prefetch() const {
    for (const auto& f : files_) f->prefetch();
}

size_t WeightStore::mappedBytes() const {
    size_t n = 0;
    for (const auto& f : files_) n += f->size();
    return n;
}

} // namespace lumra::shape
