#include "app/shaping/FolderModel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shaping/ModelFiles.h"
#include "app/shaping/ShapeText.h"
#include "platform/net/Http.h"
#include "platform/store/Defaults.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "platform/system/Uuid.h"

namespace lumra {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t maxFiles = 4096;
constexpr int maxDepth = 8;
constexpr std::size_t maxConfig = 4u << 20;
constexpr std::size_t maxTokenizer = 64u << 20;
constexpr std::size_t maxTokenizerConfig = 8u << 20;
constexpr std::size_t maxIndex = 64u << 20;
constexpr std::size_t maxTemplate = 1u << 20;
constexpr std::uint64_t maxHeader = 8u << 20;
constexpr std::size_t maxShards = 1024;
constexpr std::size_t copyPiece = 4u << 20;

using modelfiles::Fd;
using modelfiles::splitPath;

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

// A regular file of the folder at `relative`, opened without following links
// on the way (the walk already resolved the links that stay inside).
Fd openFile(int dir, const std::string& relative) {
    auto pieces = splitPath(relative);
    Fd at(::dup(dir));
    for (std::size_t i = 0; at.fd >= 0 && i + 1 < pieces.size(); ++i)
        at = Fd(::openat(at.fd, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (at.fd < 0) return Fd();
    Fd f(::openat(at.fd, pieces.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    return f;
}

bool readAll(int fd, std::string& out, std::size_t limit) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) return false;
    }
}

bool preadAll(int fd, char* into, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, into + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Names from a file's header, safe to show on one line.
std::string printable(std::string_view s, std::size_t limit = 120) {
    std::string out;
    for (auto& cp : shapetext::codePoints(s)) {
        if (out.size() >= limit) return out + "…";
        bool bad = cp.c < 0x20 || cp.c == 0x7f || (cp.c >= 0x80 && cp.c < 0xa0) || cp.c == 0xFFFD || cp.c == 0x2028 ||
                   cp.c == 0x2029 || (cp.c >= 0x202a && cp.c <= 0x202e) || (cp.c >= 0x2066 && cp.c <= 0x2069);
        out += bad ? std::string("?") : std::string(s.substr(cp.at, cp.len));
    }
    return out;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

struct Tensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
};

struct Config {
    std::string type;
    std::int64_t hidden = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0, intermediate = 0, vocab = 0;
    bool tie = false, attentionBias = false, mlpBias = false;
    int bits = 0, group = 0;
    json quantization;
};

// The folder as walked: relative path → whether it is a file the copy takes.
struct Walk {
    std::map<std::string, std::int64_t> files;
    std::optional<std::string> problem;
};

void walk(int dir, const std::string& prefix, const std::string& realRoot, const fs::path& folder, int depth, Walk& w) {
    if (w.problem) return;
    if (depth > maxDepth) {
        w.problem = prefix + ": folders nested too deeply";
        return;
    }
    Fd d(::dup(dir));
    DIR* listing = d.fd >= 0 ? ::fdopendir(d.fd) : nullptr;
    if (!listing) {
        w.problem = (prefix.empty() ? folder.string() : prefix) + ": cannot be read";
        return;
    }
    d.fd = -1;  // owned by the listing now
    std::vector<std::string> names;
    while (auto* e = ::readdir(listing)) {
        std::string name = e->d_name;
        // Hidden entries (caches, version control) are not the model's.
        if (name.empty() || name[0] == '.') continue;
        names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        if (w.problem) return;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        if (rel == LocalModel::Manifest::fileName) continue;  // a record of ours, written anew
        bool control = false;
        for (unsigned char c : name) control = control || c < 0x20 || c == 0x7f;
        for (auto& cp : shapetext::codePoints(name)) control = control || cp.c == 0xFFFD;
        if (control) {
            w.problem = (prefix.empty() ? std::string() : prefix + ": ") + "a file name that is not plain text";
            return;
        }
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            w.problem = rel + ": cannot be read (" + std::strerror(errno) + ")";
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link is taken only when it ends at a plain file inside the folder.
            char resolved[PATH_MAX];
            std::string full = (folder / rel).string();
            if (!::realpath(full.c_str(), resolved)) {
                w.problem = rel + ": a link that leads nowhere";
                return;
            }
            std::string target = resolved;
            if (target.rfind(realRoot + "/", 0) != 0) {
                w.problem = rel + ": a link to outside the folder (copy the file itself into it)";
                return;
            }
            struct stat ts {};
            if (::stat(resolved, &ts) != 0 || !S_ISREG(ts.st_mode)) {
                w.problem = rel + ": a link to something that is not a plain file";
                return;
            }
            if (w.files.size() >= maxFiles) {
                w.problem = "more than " + std::to_string(maxFiles) + " files";
                return;
            }
            w.files[rel] = ts.st_size;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dir, name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
            if (sub.fd < 0) {
                w.problem = rel + ": cannot be read (" + std::strerror(errno) + ")";
                return;
            }
            walk(sub.fd, rel, realRoot, folder, depth + 1, w);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            w.problem = rel + ": " + kindOf(st.st_mode) + ", not a model file";
            return;
        }
        if (w.files.size() >= maxFiles) {
            w.problem = "more than " + std::to_string(maxFiles) + " files";
            return;
        }
        w.files[rel] = st.st_size;
    }
}

// A file of the walked folder; a link is followed only to a plain file that
// is still inside the folder (it may have changed since the walk).
Fd openAny(const fs::path& folder, int dir, const std::string& rel) {
    Fd f = openFile(dir, rel);
    if (f.fd >= 0) return f;
    char root[PATH_MAX], resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), root) || !::realpath((folder / rel).c_str(), resolved)) return Fd();
    if (std::string(resolved).rfind(std::string(root) + "/", 0) != 0) return Fd();
    f = Fd(::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    return f;
}

// Reads a small file of the walked folder.
std::optional<std::string> readSmall(const fs::path& folder, int dir, const std::string& rel, std::size_t limit,
                                     std::string& problem) {
    Fd f = openAny(folder, dir, rel);
    if (f.fd < 0) {
        problem = rel + ": cannot be read";
        return std::nullopt;
    }
    std::string data;
    if (!readAll(f.fd, data, limit)) {
        problem = rel + (data.size() > limit ? ": too large" : ": cannot be read");
        return std::nullopt;
    }
    return data;
}


std::optional<json> readJson(const fs::path& folder, int dir, const std::string& rel, std::size_t limit,
                             std::string& problem) {
    auto data = readSmall(folder, dir, rel, limit, problem);
    if (!data) return std::nullopt;
    auto j = Json::parse(*data);
    if (!j || !j->is_object()) {
        problem = rel + ": not a JSON object";
        return std::nullopt;
    }
    return j;
}

std::optional<std::string> sizeField(const json& c, const char* key, std::int64_t max, bool required,
                                     std::int64_t fallback, std::int64_t& out) {
    auto it = c.find(key);
    if (it == c.end() || it->is_null()) {
        if (required) return std::string("config.json: no ") + key;
        out = fallback;
        return std::nullopt;
    }
    if (!it->is_number_integer()) return std::string("config.json: ") + key + " is not a whole number";
    auto v = it->get<std::int64_t>();
    if (v < 1 || v > max) return std::string("config.json: ") + key + " is out of range";
    out = v;
    return std::nullopt;
}

std::optional<std::string> parseConfig(const json& c, Config& m) {
    auto type = c.find("model_type");
    if (type == c.end() || !type->is_string()) return std::string("config.json: no model_type");
    m.type = type->get<std::string>();
    if (m.type != "qwen3" && m.type != "qwen2" && m.type != "llama")
        return "config.json: model type \"" + printable(m.type, 40) + "\" is not one the helper runs (qwen3, qwen2, llama)";
    if (auto p = sizeField(c, "hidden_size", 1 << 16, true, 0, m.hidden)) return p;
    if (auto p = sizeField(c, "num_hidden_layers", 1024, true, 0, m.layers)) return p;
    if (auto p = sizeField(c, "num_attention_heads", 1024, true, 0, m.heads)) return p;
    if (auto p = sizeField(c, "num_key_value_heads", 1024, false, m.heads, m.kvHeads)) return p;
    if (auto p = sizeField(c, "head_dim", 1024, false, m.hidden / m.heads, m.headDim)) return p;
    if (auto p = sizeField(c, "intermediate_size", 1 << 20, true, 0, m.intermediate)) return p;
    if (auto p = sizeField(c, "vocab_size", 1 << 22, true, 0, m.vocab)) return p;
    if (m.heads % m.kvHeads != 0) return std::string("config.json: heads are not a multiple of the key-value heads");
    if (m.headDim < 2 || m.headDim % 2 != 0) return std::string("config.json: head_dim must be even");
    auto flag = [&](const char* key) {
        auto it = c.find(key);
        return it != c.end() && it->is_boolean() && it->get<bool>();
    };
    m.tie = flag("tie_word_embeddings");
    m.attentionBias = flag("attention_bias");
    m.mlpBias = flag("mlp_bias");
    const json* q = nullptr;
    if (auto it = c.find("quantization"); it != c.end() && it->is_object()) q = &*it;
    else if (auto it2 = c.find("quantization_config"); it2 != c.end() && it2->is_object()) q = &*it2;
    if (q) {
        std::int64_t bits = 0, group = 0;
        if (auto p = sizeField(*q, "bits", 8, true, 0, bits)) return p;
        if (auto p = sizeField(*q, "group_size", 1024, true, 0, group)) return p;
        if ((bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128))
            return fmt::format("config.json: quantization of {} bits in groups of {} is not supported", bits, group);
        m.bits = static_cast<int>(bits);
        m.group = static_cast<int>(group);
        m.quantization = *q;
    }
    return std::nullopt;
}

std::size_t dtypeSize(const std::string& t) {
    if (t == "F64" || t == "I64") return 8;
    if (t == "F32" || t == "U32" || t == "I32") return 4;
    if (t == "F16" || t == "BF16" || t == "U16" || t == "I16") return 2;
    if (t == "U8" || t == "I8" || t == "BOOL") return 1;
    return 0;
}

bool isFloat(const std::string& t) { return t == "F32" || t == "F16" || t == "BF16"; }

// The tensors of one weights file, with its header checked against its size.
std::optional<std::string> readWeights(const fs::path& folder, int dir, const std::string& rel, std::int64_t size,
                                       std::map<std::string, Tensor>& tensors) {
    Fd f = openAny(folder, dir, rel);
    if (f.fd < 0) return rel + ": cannot be read";
    if (size < 8) return rel + ": truncated (no header)";
    unsigned char len8[8];
    if (!preadAll(f.fd, reinterpret_cast<char*>(len8), 8, 0)) return rel + ": cannot be read";
    std::uint64_t headerLen = 0;
    for (int i = 7; i >= 0; --i) headerLen = (headerLen << 8) | len8[i];
    if (headerLen < 2 || headerLen > maxHeader) return rel + ": not a safetensors file (header length out of range)";
    if (headerLen > static_cast<std::uint64_t>(size) - 8) return rel + ": truncated (the header runs past the end)";
    std::string header(static_cast<std::size_t>(headerLen), '\0');
    if (!preadAll(f.fd, header.data(), header.size(), 8)) return rel + ": cannot be read";
    auto parsed = Json::parse(header);
    if (!parsed || !parsed->is_object()) return rel + ": not a safetensors file (header is no JSON object)";
    const json& h = *parsed;
    const std::uint64_t dataSize = static_cast<std::uint64_t>(size) - 8 - headerLen;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t furthest = 0;
    for (auto it = h.begin(); it != h.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const auto& e = it.value();
        const std::string name = printable(it.key());
        if (!e.is_object() || !e.contains("dtype") || !e["dtype"].is_string() || !e.contains("shape") ||
            !e["shape"].is_array() || e["shape"].size() > 8 || !e.contains("data_offsets") ||
            !e["data_offsets"].is_array() || e["data_offsets"].size() != 2)
            return rel + ": tensor " + name + " is malformed";
        Tensor t;
        t.dtype = e["dtype"].get<std::string>();
        auto unit = dtypeSize(t.dtype);
        if (!unit) return rel + ": tensor " + name + " has an unknown dtype";
        std::uint64_t elements = 1;
        for (const auto& d : e["shape"]) {
            if (!d.is_number_unsigned()) return rel + ": tensor " + name + " has a bad shape";
            auto dim = d.get<std::uint64_t>();
            if (dim > (1ull << 40) || __builtin_mul_overflow(elements, dim, &elements))
                return rel + ": tensor " + name + " is too large";
            t.shape.push_back(static_cast<std::int64_t>(dim));
        }
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, static_cast<std::uint64_t>(unit), &bytes))
            return rel + ": tensor " + name + " is too large";
        const auto& off = e["data_offsets"];
        if (!off[0].is_number_unsigned() || !off[1].is_number_unsigned()) return rel + ": tensor " + name + " has bad offsets";
        auto begin = off[0].get<std::uint64_t>(), end = off[1].get<std::uint64_t>();
        if (begin > end) return rel + ": tensor " + name + " has bad offsets";
        if (end - begin != bytes) return rel + ": tensor " + name + " size does not match its shape";
        furthest = std::max(furthest, end);
        if (bytes) ranges.emplace_back(begin, end);
        if (!tensors.emplace(it.key(), std::move(t)).second) return "tensor " + name + " appears twice";
    }
    if (furthest > dataSize)
        return fmt::format("{}: truncated ({} bytes, its header needs {})", rel, size, 8 + headerLen + furthest);
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) return rel + ": tensors overlap";
    return std::nullopt;
}

// Whether the weights hold every tensor the config's architecture needs, in its shape.
std::optional<std::string> checkShapes(const Config& c, const std::map<std::string, Tensor>& t) {
    auto find = [&](const std::string& n) -> const Tensor* {
        auto it = t.find(n);
        return it == t.end() ? nullptr : &it->second;
    };
    auto vector = [&](const std::string& n, std::int64_t size) -> std::optional<std::string> {
        auto* v = find(n);
        if (!v) return "the weights lack " + n + ", which the config needs";
        if (!isFloat(v->dtype) || v->shape != std::vector<std::int64_t>{size})
            return fmt::format("{}: shape {}, the config needs [{}]", n, shapeText(v->shape), size);
        return std::nullopt;
    };
    auto linear = [&](const std::string& n, std::int64_t rows, std::int64_t cols, bool bias) -> std::optional<std::string> {
        auto* w = find(n + ".weight");
        if (!w) return "the weights lack " + n + ".weight, which the config needs";
        auto* scales = find(n + ".scales");
        auto* biases = find(n + ".biases");
        if (scales || biases) {
            if (!scales || !biases || w->dtype != "U32" || w->shape.size() != 2 || scales->shape.size() != 2 ||
                biases->shape != scales->shape || !isFloat(scales->dtype))
                return n + ": quantized weights that are malformed";
            int bits = c.bits, group = c.group;
            if (c.quantization.is_object() && c.quantization.contains(n) && c.quantization[n].is_object()) {
                const auto& o = c.quantization[n];
                if (o.contains("bits") && o["bits"].is_number_integer()) bits = o["bits"].get<int>();
                if (o.contains("group_size") && o["group_size"].is_number_integer()) group = o["group_size"].get<int>();
            }
            if (bits == 0 || group == 0) {
                if (w->shape[1] > 0 && cols > 0) bits = static_cast<int>(w->shape[1] * 32 / cols);
                if (scales->shape[1] > 0) group = static_cast<int>(cols / scales->shape[1]);
            }
            if ((bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128) || cols % group != 0)
                return n + ": a quantization the helper does not run";
            if (w->shape[0] != rows || w->shape[1] != cols * bits / 32 || scales->shape[0] != rows ||
                scales->shape[1] != cols / group)
                return fmt::format("{}.weight: shape {}, the config needs {} × {}", n, shapeText(w->shape), rows, cols);
        } else {
            if (!isFloat(w->dtype)) return n + ".weight: dtype " + w->dtype + " is not one the helper runs";
            if (w->shape != std::vector<std::int64_t>{rows, cols})
                return fmt::format("{}.weight: shape {}, the config needs [{}, {}]", n, shapeText(w->shape), rows, cols);
        }
        if (bias) return vector(n + ".bias", rows);
        return std::nullopt;
    };
    const bool qwen3 = c.type == "qwen3", qwen2 = c.type == "qwen2";
    const bool qkvBias = qwen2 || c.attentionBias;
    const bool outBias = !qwen2 && c.attentionBias;
    const bool mlpBias = c.type == "llama" && c.mlpBias;
    if (auto p = linear("model.embed_tokens", c.vocab, c.hidden, false)) return p;
    if (find("lm_head.weight")) {
        if (auto p = linear("lm_head", c.vocab, c.hidden, false)) return p;
    } else if (!c.tie) {
        return std::string("the weights lack lm_head.weight, which the config needs");
    }
    if (auto p = vector("model.norm.weight", c.hidden)) return p;
    const std::int64_t q = c.heads * c.headDim, kv = c.kvHeads * c.headDim;
    for (std::int64_t l = 0; l < c.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        for (auto&& r : {linear(p + "self_attn.q_proj", q, c.hidden, qkvBias), linear(p + "self_attn.k_proj", kv, c.hidden, qkvBias),
                         linear(p + "self_attn.v_proj", kv, c.hidden, qkvBias), linear(p + "self_attn.o_proj", c.hidden, q, outBias),
                         linear(p + "mlp.gate_proj", c.intermediate, c.hidden, mlpBias),
                         linear(p + "mlp.up_proj", c.intermediate, c.hidden, mlpBias),
                         linear(p + "mlp.down_proj", c.hidden, c.intermediate, mlpBias),
                         vector(p + "input_layernorm.weight", c.hidden), vector(p + "post_attention_layernorm.weight", c.hidden)})
            if (r) return r;
        if (qwen3) {
            if (auto r = vector(p + "self_attn.q_norm.weight", c.headDim)) return r;
            if (auto r = vector(p + "self_attn.k_norm.weight", c.headDim)) return r;
        }
    }
    return std::nullopt;
}

bool hasTemplate(const fs::path& folder, int dir, const std::map<std::string, std::int64_t>& files, std::string& problem) {
    if (files.count("tokenizer_config.json")) {
        auto config = readJson(folder, dir, "tokenizer_config.json", maxTokenizerConfig, problem);
        if (!config) return false;
        if (auto it = config->find("chat_template"); it != config->end()) {
            if (it->is_string() && !it->get<std::string>().empty()) return true;
            if (it->is_array())
                for (const auto& e : *it)
                    if (e.is_object() && e.value("name", std::string()) == "default" && e.contains("template") &&
                        e["template"].is_string())
                        return true;
        }
    }
    if (files.count("chat_template.jinja")) {
        if (files.at("chat_template.jinja") > static_cast<std::int64_t>(maxTemplate)) {
            problem = "chat_template.jinja: too large";
            return false;
        }
        return true;
    }
    problem = "no chat template (neither in tokenizer_config.json nor chat_template.jinja)";
    return false;
}

std::optional<std::int64_t> statvfsFree(const fs::path& root) {
    struct statvfs vs {};
    if (::statvfs(root.c_str(), &vs) != 0) return std::nullopt;
    return static_cast<std::int64_t>(std::min<unsigned long long>(
        static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string FolderModel::nameFor(const fs::path& folder) {
    std::string whole = folder.lexically_normal().string();
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    std::string base = fs::path(whole).filename().string();
    std::string out;
    for (auto& cp : shapetext::codePoints(base)) {
        std::string one = base.substr(cp.at, cp.len);
        out += LocalModel::validName(one) || one == "." ? one : "-";
    }
    while (!out.empty() && (out.front() == '.' || out.front() == '-')) out.erase(out.begin());
    if (out.size() > 80) out.resize(80);
    while (!out.empty() && !LocalModel::validName(out)) out.pop_back();
    return out.empty() ? "model" : out;
}

FolderModel::Checked FolderModel::check(const fs::path& folder) {
    Checked out;
    out.name = nameFor(folder);
    Fd dir(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (dir.fd < 0) {
        out.problem = errno == ENOTDIR ? std::string("not a folder") : errno == ENOENT ? std::string("no such folder") : std::strerror(errno);
        return out;
    }
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) {
        out.problem = std::strerror(errno);
        return out;
    }
    Walk w;
    walk(dir.fd, "", real, folder, 0, w);
    if (w.problem) {
        out.problem = *w.problem;
        return out;
    }
    for (auto& [path, bytes] : w.files) {
        if (bytes > LocalModel::Manifest::maxBytes) {
            out.problem = path + ": larger than the " + LocalModel::sizeText(LocalModel::Manifest::maxBytes) + " a model may have";
            return out;
        }
        out.files.push_back({path, bytes});
        out.totalBytes += bytes;
    }
    if (out.totalBytes > LocalModel::Manifest::maxBytes) {
        out.problem = "larger than the " + LocalModel::sizeText(LocalModel::Manifest::maxBytes) + " a model may have";
        return out;
    }
    std::string problem;
    auto fail = [&](std::string why) {
        out.problem = std::move(why);
        return out;
    };
    if (!w.files.count("config.json")) return fail("no config.json");
    auto configJson = readJson(folder, dir.fd, "config.json", maxConfig, problem);
    if (!configJson) return fail(problem);
    Config config;
    if (auto p = parseConfig(*configJson, config)) return fail(*p);
    if (!w.files.count("tokenizer.json")) return fail("no tokenizer.json");
    if (w.files.at("tokenizer.json") > static_cast<std::int64_t>(maxTokenizer)) return fail("tokenizer.json: too large");
    auto tokenizer = readJson(folder, dir.fd, "tokenizer.json", maxTokenizer, problem);
    if (!tokenizer) return fail(problem);
    if (!tokenizer->contains("model") || !(*tokenizer)["model"].is_object()) return fail("tokenizer.json: no tokenizer model in it");
    if (!hasTemplate(folder, dir.fd, w.files, problem)) return fail(problem);

    std::vector<std::string> weights;
    if (w.files.count("model.safetensors.index.json")) {
        auto index = readJson(folder, dir.fd, "model.safetensors.index.json", maxIndex, problem);
        if (!index) return fail(problem);
        auto map = index->find("weight_map");
        if (map == index->end() || !map->is_object()) return fail("model.safetensors.index.json: no weight map");
        std::set<std::string> names;
        for (const auto& f : *map) {
            if (!f.is_string()) return fail("model.safetensors.index.json: malformed");
            auto name = f.get<std::string>();
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                return fail("model.safetensors.index.json: names a file outside the folder");
            names.insert(name);
        }
        if (names.size() > maxShards) return fail("too many weight files");
        for (auto& n : names)
            if (!w.files.count(n)) return fail("no " + printable(n) + " (model.safetensors.index.json lists it)");
        weights.assign(names.begin(), names.end());
    } else if (w.files.count("model.safetensors")) {
        weights.push_back("model.safetensors");
    } else {
        return fail("no weights (model.safetensors or model.safetensors.index.json)");
    }
    std::map<std::string, Tensor> tensors;
    for (auto& file : weights)
        if (auto p = readWeights(folder, dir.fd, file, w.files.at(file), tensors)) return fail(*p);
    if (auto p = checkShapes(config, tensors)) return fail(*p);
    return out;
}

std::optional<LocalModel::Manifest> FolderModel::installed(const fs::path& root, const std::string& name) {
    // "", "." and ".." and any other name outside the rule never reach the disk.
    if (name.find('/') != std::string::npos || !LocalModel::validName(name)) return std::nullopt;
    // Every component below the models folder is opened without following a
    // link: a linked sub-folder could pass off files from elsewhere.
    Fd rootFd(::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (rootFd.fd < 0) return std::nullopt;
    Fd folderFd(::openat(rootFd.fd, name.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (folderFd.fd < 0) return std::nullopt;
    Fd fd = openFile(folderFd.fd, LocalModel::Manifest::fileName);
    if (fd.fd < 0) return std::nullopt;
    std::string data;
    if (!readAll(fd.fd, data, 1u << 20)) return std::nullopt;
    auto m = LocalModel::Manifest::decode(data);
    if (!m || m->problem() || m->folderName() != name) return std::nullopt;
    for (auto& f : m->files) {
        auto pieces = splitPath(f.path);
        Fd dir(::dup(folderFd.fd));
        for (std::size_t i = 0; dir.fd >= 0 && i + 1 < pieces.size(); ++i)
            dir = Fd(::openat(dir.fd, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (dir.fd < 0 || pieces.empty() || ::fstatat(dir.fd, pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size != f.bytes)
            return std::nullopt;
    }
    return m;
}

std::vector<FolderModel::Installed> FolderModel::list(const fs::path& root) {
    std::vector<Installed> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        auto m = installed(root, name);
        if (!m) continue;
        out.push_back({m->name, m->version, name, m->fromFolder, m->totalBytes()});
    }
    std::sort(out.begin(), out.end(), [](const Installed& a, const Installed& b) { return a.folderName < b.folderName; });
    return out;
}

bool FolderModel::hold(int fd) { return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

int FolderModel::sweep(const fs::path& root, double grace) {
    Fd rootFd(::open(root.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (rootFd.fd < 0) return 0;
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(rootFd.fd))) {
        while (dirent* e = ::readdir(listing)) {
            const std::string name = e->d_name;
            if (name.starts_with(".download-") || name.starts_with(".removed-")) names.push_back(name);
        }
        ::closedir(listing);
    }
    const auto now = std::chrono::system_clock::now();
    int swept = 0;
    for (auto& name : names) {
        struct stat st {};
        if (::fstatat(rootFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        if (!folder && !S_ISREG(st.st_mode)) continue;
        if (name.starts_with(".download-")) {
            const auto changed = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            if (now - changed < std::chrono::duration<double>(grace)) continue;
            // Held for as long as it is removed, so no writer can be in it.
            Fd probe(::openat(rootFd.fd, name.c_str(),
                              (folder ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!hold(probe.fd)) continue;
            std::error_code ec;
            if (folder) fs::remove_all(root / name, ec);
            else if (::unlinkat(rootFd.fd, name.c_str(), 0) != 0) ec = std::error_code(errno, std::generic_category());
            if (!ec) ++swept;
        } else if (folder) {
            std::error_code ec;
            fs::remove_all(root / name, ec);
            if (!ec) ++swept;
        }
    }
    return swept;
}

FolderModel::Added FolderModel::add(const fs::path& root, const fs::path& folder, const Progress& progress,
                                    const FreeBytes& freeBytes) {
    Added out;
    auto checked = check(folder);
    out.name = checked.name;
    out.bytes = checked.totalBytes;
    if (checked.problem) {
        out.problem = *checked.problem;
        return out;
    }
    for (auto& m : list(root))
        if (m.name == checked.name) {
            out.problem = "a model named " + checked.name + " is already installed (remove it first)";
            return out;
        }
    std::error_code ec;
    Files::makePrivateDirs(root, ec);
    if (ec) {
        out.problem = "cannot make " + root.string() + ": " + ec.message();
        return out;
    }
    // Checked before a byte is copied, so a folder that cannot fit fails now.
    auto free = freeBytes ? freeBytes(root) : statvfsFree(root);
    if (free && *free < checked.totalBytes) {
        out.problem = fmt::format("not enough free space ({} needed, {} free)", LocalModel::sizeText(checked.totalBytes),
                                  LocalModel::sizeText(*free));
        return out;
    }
    Fd rootFd(::open(root.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    Fd source(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    const std::string stagingName = ".download-" + makeUuid();
    if (rootFd.fd < 0 || source.fd < 0 || ::mkdirat(rootFd.fd, stagingName.c_str(), 0700) != 0) {
        out.problem = "cannot make " + stagingName + ": " + std::strerror(errno);
        return out;
    }
    const fs::path staging = root / stagingName;
    auto drop = [&](std::string why) {
        std::error_code e;
        fs::remove_all(staging, e);
        out.problem = std::move(why);
        return out;
    };
    Fd stagingFd(::openat(rootFd.fd, stagingName.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
    if (stagingFd.fd < 0) return drop("cannot make " + stagingName + ": " + std::strerror(errno));
    // Held until this process ends: a sweep leaves the copy alone while it runs.
    if (!hold(stagingFd.fd)) return drop("cannot hold " + stagingName + ": " + std::strerror(errno));

    LocalModel::Manifest manifest;
    manifest.name = checked.name;
    manifest.fromFolder = true;
    std::int64_t done = 0;
    std::string buffer(copyPiece, '\0');
    if (progress) progress(0, checked.totalBytes);
    for (auto& entry : checked.files) {
        Fd in = openAny(folder, source.fd, entry.path);
        if (in.fd < 0) return drop(entry.path + ": cannot be read");
        auto pieces = splitPath(entry.path);
        Fd parent(::dup(stagingFd.fd));
        for (std::size_t i = 0; parent.fd >= 0 && i + 1 < pieces.size(); ++i) {
            if (::mkdirat(parent.fd, pieces[i].c_str(), 0700) != 0 && errno != EEXIST) parent = Fd();
            else parent = Fd(::openat(parent.fd, pieces[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC));
        }
        if (parent.fd < 0) return drop(entry.path + ": cannot copy (" + std::strerror(errno) + ")");
        Fd outFd(::openat(parent.fd, pieces.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (outFd.fd < 0) return drop(entry.path + ": cannot copy (" + std::strerror(errno) + ")");
        Sha256 hash;
        std::int64_t copied = 0;
        for (;;) {
            ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return drop(entry.path + ": cannot be read (" + std::strerror(errno) + ")");
            if (n == 0) break;
            copied += n;
            // A file that grows while it is copied is not the one checked.
            if (copied > entry.bytes) return drop(entry.path + ": changed while it was copied");
            std::size_t off = 0;
            while (off < static_cast<std::size_t>(n)) {
                ssize_t m = ::write(outFd.fd, buffer.data() + off, static_cast<std::size_t>(n) - off);
                if (m < 0 && errno == EINTR) continue;
                if (m < 0) return drop(entry.path + ": cannot copy (" + std::strerror(errno) + ")");
                off += static_cast<std::size_t>(m);
            }
            hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            done += n;
            if (progress) progress(done, checked.totalBytes);
        }
        if (copied != entry.bytes) return drop(entry.path + ": changed while it was copied");
        if (::fsync(outFd.fd) != 0) return drop(entry.path + ": cannot copy (" + std::strerror(errno) + ")");
        manifest.files.push_back({entry.path, "", entry.bytes, hash.hex()});
    }
    // The version tells two copies apart by their contents.
    std::string digest;
    for (auto& f : manifest.files) digest += f.path + '\0' + f.sha256 + '\n';
    manifest.version = Sha256::of(digest).substr(0, 12);
    // The copy is what gets run: check it again, now that it cannot change.
    auto again = check(staging);
    if (again.problem) return drop(*again.problem);
    if (auto p = manifest.problem()) return drop("cannot record the model: " + *p);
    const std::string bytes = manifest.encode();
    {
        Fd m(::openat(stagingFd.fd, LocalModel::Manifest::fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (m.fd < 0 || ::write(m.fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(m.fd) != 0)
            return drop(std::string("cannot record the model: ") + std::strerror(errno));
    }
    out.folderName = manifest.folderName();
    if (::renameat2(rootFd.fd, stagingName.c_str(), rootFd.fd, out.folderName.c_str(), RENAME_NOREPLACE) != 0)
        return drop("cannot install " + out.folderName + ": " + std::strerror(errno));
    return out;
}

std::optional<std::string> FolderModel::remove(const fs::path& root, const std::string& name, const std::string& inUse,
                                               std::string* removedFolder) {
    if (name.empty() || name.find('/') != std::string::npos || !LocalModel::validName(name))
        return "no model named " + name + " is installed";
    std::vector<Installed> matches;
    for (auto& m : list(root))
        if (m.folderName == name || m.name == name) matches.push_back(m);
    if (matches.empty()) return "no model named " + name + " is installed";
    if (matches.size() > 1) {
        std::string all;
        for (auto& m : matches) all += (all.empty() ? "" : ", ") + m.folderName;
        return "more than one model is named " + name + ": give one of " + all;
    }
    const auto& m = matches.front();
    if (m.folderName == inUse) return m.name + " is the model in use: choose another on the Shape page first";
    // Set aside first, so a half-removed folder is never taken for a model.
    const std::string aside = ".removed-" + makeUuid();
    std::error_code ec;
    fs::rename(root / m.folderName, root / aside, ec);
    if (ec) return "cannot remove " + m.folderName + ": " + ec.message();
    fs::remove_all(root / aside, ec);
    if (removedFolder) *removedFolder = m.folderName;
    return std::nullopt;
}

}  // namespace lumra
