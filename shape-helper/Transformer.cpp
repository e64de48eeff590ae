#include "Transformer.h"

#include <algorithm>
#include <cmath>

#include "Prompt.h"
#include "ThreadPool.h"

namespace lumra::shape {

namespace {

void rmsNorm(const float* x, const float* w, float* out, int n, float eps) {
    // Four running sums, so the double additions need not wait on each other.
    double s[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int j = 0; j < 4; ++j) s[j] += static_cast<double>(x[i + j]) * x[i + j];
    for (; i < n; ++i) s[0] += static_cast<double>(x[i]) * x[i];
    const double ss = (s[0] + s[1]) + (s[2] + s[3]);
    float inv = 1.0f / std::sqrt(static_cast<float>(ss / n) + eps);
    for (int i = 0; i < n; ++i) out[i] = x[i] * inv * w[i];
}

// Rotates the two halves of each head (the non-interleaved layout) by the
// position's precomputed cosines and sines.
void rope(float* head, int dim, const float* cosines, const float* sines) {
    const int half = dim / 2;
    for (int i = 0; i < half; ++i) {
        float a = head[i], b = head[i + half];
        head[i] = a * cosines[i] - b * sines[i];
        head[i + half] = b * cosines[i] + a * sines[i];
    }
}

float readFloat(const TensorView& t, int64_t i) {
    switch (t.dtype) {
    case DType::F32: { float f; std::memcpy(&f, t.data + 4 * i, 4); return f; }
    case DType::F16: { uint16_t h; std::memcpy(&h, t.data + 2 * i, 2); return halfToFloat(h); }
    case DType::BF16: { uint16_t h; std::memcpy(&h, t.data + 2 * i, 2); return bf16ToFloat(h); }
    default: return 0.0f;
    }
}

bool isFloat(DType t) { return t == DType::F32 || t == DType::F16 || t == DType::BF16; }

std::string shapeText(const std::vector<int64_t>& s) {
    std::string out = "[";
    for (size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}

} // namespace

std::vector<float> ropeFrequencies(const ModelConfig& c) {
    std::vector<float> f(static_cast<size_t>(c.headDim / 2));
    const RopeScaling& s = c.ropeScaling;
    for (int i = 0; i < c.headDim / 2; ++i) {
        double freq = 1.0 / std::pow(c.ropeTheta, 2.0 * i / c.headDim);
        if (s.kind == RopeScaling::Linear) {
            freq /= s.factor;
        } else if (s.kind == RopeScaling::Llama3) {
            double lowWave = s.originalMaxPositions / s.lowFreqFactor;
            double highWave = s.originalMaxPositions / s.highFreqFactor;
            double wave = 2 * M_PI / freq;
            if (wave > lowWave) {
                freq /= s.factor;
            } else if (wave >= highWave) {
                double smooth = (s.originalMaxPositions / wave - s.lowFreqFactor) / (s.highFreqFactor - s.lowFreqFactor);
                freq = (1 - smooth) * freq / s.factor + smooth * freq;
            }
        }
        f[static_cast<size_t>(i)] = static_cast<float>(freq);
    }
    return f;
}

Transformer::Transformer(const ModelConfig& config, const Architecture& arch, std::unique_ptr<WeightStore> weights)
    : config_(config), arch_(arch), weights_(std::move(weights)), kernels_(&bestKernels()) {
    const ModelConfig& c = config_;
    const std::string& p = arch_.prefix;
    embed_ = bind(p + "embed_tokens", c.vocabSize, c.hiddenSize, false);
    if (weights_->find("lm_head.weight")) {
        head_ = bind("lm_head", c.vocabSize, c.hiddenSize, false);
    } else if (c.tieWordEmbeddings) {
        tied_ = true;
    } else {
        throw LoadError("missing tensor lm_head.weight");
    }
    norm_ = vector(p + "norm.weight", c.hiddenSize);
    const int qDim = c.heads * c.headDim, kvDim = c.kvHeads * c.headDim;
    for (int l = 0; l < c.layers; ++l) {
        std::string lp = p + "layers." + std::to_string(l) + ".";
        LayerWeights w;
        w.q = bind(lp + "self_attn.q_proj", qDim, c.hiddenSize, arch_.qkvBias);
        w.k = bind(lp + "self_attn.k_proj", kvDim, c.hiddenSize, arch_.qkvBias);
        w.v = bind(lp + "self_attn.v_proj", kvDim, c.hiddenSize, arch_.qkvBias);
        w.o = bind(lp + "self_attn.o_proj", c.hiddenSize, qDim, arch_.outputBias);
        w.gate = bind(lp + "mlp.gate_proj", c.intermediateSize, c.hiddenSize, arch_.mlpBias);
        w.up = bind(lp + "mlp.up_proj", c.intermediateSize, c.hiddenSize, arch_.mlpBias);
        w.down = bind(lp + "mlp.down_proj", c.hiddenSize, c.intermediateSize, arch_.mlpBias);
        w.inputNorm = vector(lp + "input_layernorm.weight", c.hiddenSize);
        w.postNorm = vector(lp + "post_attention_layernorm.weight", c.hiddenSize);
        if (arch_.qkNorm) {
            w.qNorm = vector(lp + "self_attn.q_norm.weight", c.headDim);
            w.kNorm = vector(lp + "self_attn.k_norm.weight", c.headDim);
        }
        layers_.push_back(std::move(w));
    }
    invFreq_ = ropeFrequencies(c);
}

std::vector<float> Transformer::vector(const std::string& name, int size) const {
    const TensorView* t = weights_->find(name);
    if (!t) throw LoadError("missing tensor " + name);
    if (!isFloat(t->dtype) || t->shape.size() != 1 || t->shape[0] != size) throw LoadError("tensor " + name + " has the wrong type or shape");
    std::vector<float> out(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) out[static_cast<size_t>(i)] = readFloat(*t, i);
    return out;
}

Linear Transformer::bind(const std::string& name, int rows, int cols, bool bias) const {
    const TensorView* w = weights_->find(name + ".weight");
    if (!w) throw LoadError("missing tensor " + name + ".weight");
    const TensorView* scales = weights_->find(name + ".scales");
    const TensorView* biases = weights_->find(name + ".biases");
    Linear l;
    l.rows = rows;
    l.cols = cols;
    if (scales || biases) {
        if (!scales || !biases) throw LoadError("tensor " + name + " lacks its scales or biases");
        if (w->dtype != DType::U32 || w->shape.size() != 2 || scales->shape.size() != 2 || biases->shape != scales->shape)
            throw LoadError("quantized tensor " + name + " is malformed");
        if (!isFloat(scales->dtype) || biases->dtype != scales->dtype) throw LoadError("quantized tensor " + name + " has bad scales");
        int bits = config_.bits, group = config_.groupSize;
        // A per-layer entry of the quantization settings overrides the defaults.
        if (config_.quantization.is_object() && config_.quantization.contains(name) && config_.quantization[name].is_object()) {
            const auto& o = config_.quantization[name];
            bits = o.value("bits", bits);
            group = o.value("group_size", group);
        }
        if (bits == 0 || group == 0) {
            // No settings: read them off the shapes.
            if (w->shape[1] > 0 && cols > 0) bits = static_cast<int>(w->shape[1] * 32 / cols);
            if (scales->shape[1] > 0) group = static_cast<int>(cols / scales->shape[1]);
        }
        if ((bits != 4 && bits != 8) || (group != 32 && group != 64 && group != 128) || cols % group != 0)
            throw LoadError("tensor " + name + " uses an unsupported quantization");
        if (w->shape[0] != rows || w->shape[1] != static_cast<int64_t>(cols) * bits / 32 || scales->shape[0] != rows ||
            scales->shape[1] != cols / group)
            throw LoadError("quantized tensor " + name + " has shape " + shapeText(w->shape) + ", not " + std::to_string(rows) + " × " +
                            std::to_string(cols));
        l.quantized = true;
        l.bits = bits;
        l.group = group;
        l.packed = reinterpret_cast<const uint32_t*>(w->data);
        l.scales = scales->data;
        l.biases = biases->data;
        l.scaleType = scales->dtype;
    } else {
        if (!isFloat(w->dtype)) throw LoadError("tensor " + name + " has an unsupported dtype");
        if (w->shape.size() != 2 || w->shape[0] != rows || w->shape[1] != cols)
            throw LoadError("tensor " + name + " has shape " + shapeText(w->shape) + ", not " + std::to_string(rows) + " × " + std::to_string(cols));
        l.weights = w->data;
        l.weightType = w->dtype;
    }
    if (bias) l.bias = vector(name + ".bias", rows);
    return l;
}

Transformer::Cache Transformer::makeCache(int capacity) const {
    Cache cache;
    cache.capacity = capacity;
    size_t n = static_cast<size_t>(config_.layers) * config_.kvHeads * static_cast<size_t>(capacity) * config_.headDim;
    cache.keys.reset(new uint16_t[n]);
    cache.values.reset(new uint16_t[n]);
    return cache;
}

size_t Transformer::bytesPerToken() const {
    size_t n = head().bytes();
    for (const auto& l : layers_) n += l.q.bytes() + l.k.bytes() + l.v.bytes() + l.o.bytes() + l.gate.bytes() + l.up.bytes() + l.down.bytes();
    return n;
}

// One token's gate and up products and their gating in one pass: each
// worker gates the rows it has just computed, so no thread does it alone.
void Transformer::gatedProduct(const LayerWeights& w, const float* x, float* g, float* u, ThreadPool& pool) const {
    const KernelSet& k = *kernels_;
    const int rows = w.gate.rows;
    QuantizedInput gin = prepareInput(w.gate, x);
    const bool alike = w.up.quantized == w.gate.quantized && w.up.cols == w.gate.cols && w.up.bits == w.gate.bits && w.up.group == w.gate.group;
    QuantizedInput uin = alike ? QuantizedInput{} : prepareInput(w.up, x);
    const QuantizedInput& upIn = alike ? gin : uin;
    // A few blocks per thread, whole multiples of 16 rows.
    const int target = rows / (pool.size() * 6) + 1;
    const int step = std::max(16, (target + 15) / 16 * 16);
    const size_t blocks = static_cast<size_t>((rows + step - 1) / step);
    pool.parallelFor(blocks, [&](size_t b) {
        const int r0 = static_cast<int>(b) * step, r1 = std::min(rows, r0 + step);
        k.matvecRows(w.gate, gin, g, r0, r1);
        k.matvecRows(w.up, upIn, u, r0, r1);
        for (int r = r0; r < r1; ++r) {
            float a = g[r] + (w.gate.bias.empty() ? 0.0f : w.gate.bias[static_cast<size_t>(r)]);
            float v = u[r] + (w.up.bias.empty() ? 0.0f : w.up.bias[static_cast<size_t>(r)]);
            g[r] = a / (1.0f + std::exp(-a)) * v;
        }
    });
}

void Transformer::forward(const int32_t* tokens, int count, Cache& cache, std::vector<float>* logits, ThreadPool& pool) const {
    const ModelConfig& c = config_;
    const KernelSet& k = *kernels_;
    if (count <= 0) return;
    if (cache.length + count > cache.capacity) throw ModelError("key-value cache is full");
    const int H = c.hiddenSize, hd = c.headDim, nh = c.heads, nkv = c.kvHeads, I = c.intermediateSize;
    const int qDim = nh * hd, kvDim = nkv * hd;
    const size_t T = static_cast<size_t>(count);
    const float eps = static_cast<float>(c.rmsNormEps);

    // The working rows and int8 inputs of the last call are kept: made
    // afresh, each of their pages was faulted in and zeroed again for every
    // prompt, a few milliseconds of one thread in a prefill. Every row is
    // written before it is read.
    std::lock_guard workLock(workMutex_);
    // Each block of rows starts on a cache line: the threads of a product
    // write neighbouring columns of the same rows, and a line that two
    // threads write passes between their caches on every store.
    constexpr size_t line = 64 / sizeof(float);
    const auto lines = [&](int width) { return (T * static_cast<size_t>(width) + line - 1) / line * line; };
    const size_t floats = 3 * lines(H) + 2 * lines(qDim) + 2 * lines(kvDim) + 2 * lines(I) + line;
    if (work_.size() < floats) {
        // Nothing in them is kept: the old rows go before the new are made,
        // rather than being copied over and held beside them.
        std::vector<float>().swap(work_);
        work_.resize(floats);
    }
    float* unused = work_.data() + (line - reinterpret_cast<uintptr_t>(work_.data()) / sizeof(float) % line) % line;
    auto carve = [&](int width) {
        float* at = unused;
        unused += lines(width);
        return at;
    };
    float *x = carve(H), *h = carve(H), *q = carve(qDim), *kk = carve(kvDim), *vv = carve(kvDim), *att = carve(qDim), *g = carve(I), *u = carve(I),
          *tmp = carve(H);
    // A long prompt's rows are not held between calls.
    struct Release {
        const Transformer& t;
        ~Release() {
            if (t.work_.size() <= keptWorkFloats) return;
            std::vector<float>().swap(t.work_);
            for (QuantizedBatch& b : t.inputs_) b = QuantizedBatch{};
        }
    } release{*this};
    for (size_t t = 0; t < T; ++t) {
        int32_t id = tokens[t];
        if (id < 0 || id >= c.vocabSize) throw ModelError("token id out of range");
        k.rowsToFloat(embed_, id, id + 1, x + t * H);
    }
    const int start = cache.length;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    // The rotation of each position, shared by every head and layer.
    const size_t half = static_cast<size_t>(hd / 2);
    std::vector<float> cosines(T * half), sines(T * half);
    for (size_t t = 0; t < T; ++t)
        for (size_t i = 0; i < half; ++i) {
            float angle = static_cast<float>(start + static_cast<int>(t)) * invFreq_[i];
            cosines[t * half + i] = std::cos(angle);
            sines[t * half + i] = std::sin(angle);
        }
    const int group = nh / nkv;
    // Keys per part of a single token's attention over a long cache.
    constexpr int partKeys = 128;
    std::vector<float> partAcc, partBest, partSums;
    // Work done per token: spread over the pool for a prompt, in place for one token.
    auto eachToken = [&](auto&& fn) {
        if (T == 1) {
            fn(size_t{0});
            return;
        }
        constexpr size_t chunk = 4;
        pool.parallelFor((T + chunk - 1) / chunk, [&](size_t b) {
            for (size_t t = b * chunk; t < std::min(T, (b + 1) * chunk); ++t) fn(t);
        });
    };

    // A prompt's int8 inputs are made in the passes that make their floats,
    // token by token, rather than in passes of their own: fewer jobs for the
    // pool to hand out and wait for in every layer.
    auto fusedQkv = [&](const LayerWeights& w) { return T > 1 && sameInputLayout(w.q, w.k) && sameInputLayout(w.q, w.v); };
    QuantizedBatch &qkvIn = inputs_[0], &oIn = inputs_[1], &mlpIn = inputs_[2], &downIn = inputs_[3];
    for (int l = 0; l < c.layers; ++l) {
        const LayerWeights& w = layers_[static_cast<size_t>(l)];
        const bool qkvFused = fusedQkv(w);
        if (l == 0) {
            if (qkvFused) shapeBatch(qkvIn, w.q, count);
            eachToken([&](size_t t) {
                rmsNorm(x + t * H, w.inputNorm.data(), h + t * H, H, eps);
                if (qkvFused) quantizeInto(w.q, h + t * H, 0, H, qkvIn, static_cast<int>(t));
            });
        }
        uint16_t* keyBase = cache.keys.get() + static_cast<size_t>(l) * nkv * cache.capacity * hd;
        uint16_t* valBase = cache.values.get() + static_cast<size_t>(l) * nkv * cache.capacity * hd;
        // Each head of token t normed and turned, its keys and values into the cache.
        auto placeQuery = [&](size_t t, int hh) {
            float* qh = q + t * qDim + static_cast<size_t>(hh) * hd;
            if (arch_.qkNorm) rmsNorm(qh, w.qNorm.data(), qh, hd, eps);
            rope(qh, hd, cosines.data() + t * half, sines.data() + t * half);
        };
        auto placeKey = [&](size_t t, int hh) {
            float* kh = kk + t * kvDim + static_cast<size_t>(hh) * hd;
            if (arch_.qkNorm) rmsNorm(kh, w.kNorm.data(), kh, hd, eps);
            rope(kh, hd, cosines.data() + t * half, sines.data() + t * half);
            k.toHalf(kh, keyBase + (static_cast<size_t>(hh) * cache.capacity + start + t) * hd, hd);
        };
        auto placeValue = [&](size_t t, int hh) {
            k.toHalf(vv + t * kvDim + static_cast<size_t>(hh) * hd, valBase + (static_cast<size_t>(hh) * cache.capacity + start + t) * hd, hd);
        };
        if (qkvFused) {
            // A head's rows a block, each placed by the thread that made it.
            pool.parallelFor(static_cast<size_t>(nh + 2 * nkv), [&](size_t b) {
                const int i = static_cast<int>(b);
                const int kind = i < nh ? 0 : i < nh + nkv ? 1 : 2, hh = kind == 0 ? i : kind == 1 ? i - nh : i - nh - nkv;
                const Linear& lw = kind == 0 ? w.q : kind == 1 ? w.k : w.v;
                float* y = kind == 0 ? q : kind == 1 ? kk : vv;
                const int r0 = hh * hd;
                k.gemmQuantized(lw, qkvIn, y, lw.rows, r0, r0 + hd);
                for (size_t t = 0; t < T; ++t) {
                    float* row = y + t * static_cast<size_t>(lw.rows) + r0;
                    if (!lw.bias.empty())
                        for (int j = 0; j < hd; ++j) row[j] += lw.bias[static_cast<size_t>(r0 + j)];
                    if (kind == 0) placeQuery(t, hh);
                    else if (kind == 1) placeKey(t, hh);
                    else placeValue(t, hh);
                }
            });
        } else {
            matmul({{&w.q, q}, {&w.k, kk}, {&w.v, vv}}, h, count, pool, k);
            eachToken([&](size_t t) {
                for (int hh = 0; hh < nh; ++hh) placeQuery(t, hh);
                for (int hh = 0; hh < nkv; ++hh) {
                    placeKey(t, hh);
                    placeValue(t, hh);
                }
            });
        }

        // Each key-value head with the query heads that share it, the
        // prompt's queries in blocks; the last queries see the most keys, so
        // they are handed out first.
        constexpr int queryBlock = 32;
        const size_t qBlocks = (T + queryBlock - 1) / queryBlock;
        // A prompt's block of results covers whole groups of the output
        // product's input, so the thread that made it quantizes it too.
        const bool oFused = T > 1 && w.o.quantized && (group * hd) % w.o.group == 0;
        if (oFused) shapeBatch(oIn, w.o, count);
        auto attendBlock = [&](size_t i) {
            const size_t qb = qBlocks - 1 - i / nkv;
            const int kvh = static_cast<int>(i % nkv);
            const size_t t0 = qb * queryBlock;
            const int tokensHere = static_cast<int>(std::min<size_t>(queryBlock, T - t0));
            const size_t kvAt = static_cast<size_t>(kvh) * cache.capacity * hd;
            const size_t qAt = t0 * qDim + static_cast<size_t>(kvh) * group * hd;
            attendBlocked(k, q + qAt, qDim, tokensHere, group, start + static_cast<int>(t0), keyBase + kvAt, valBase + kvAt, hd, scale,
                          att + qAt, qDim);
            if (oFused)
                for (size_t t = t0; t < t0 + static_cast<size_t>(tokensHere); ++t)
                    quantizeInto(w.o, att + t * qDim, kvh * group * hd, (kvh + 1) * group * hd, oIn, static_cast<int>(t));
        };
        const int length = start + count;
        if (T == 1 && length > 2 * partKeys) {
            // One token against a long cache: each head's keys in parts, so
            // every thread has some, then joined.
            const int parts = (length + partKeys - 1) / partKeys;
            const size_t rows = static_cast<size_t>(group);
            partAcc.resize(static_cast<size_t>(nkv) * parts * rows * hd);
            partBest.resize(static_cast<size_t>(nkv) * parts * rows);
            partSums.resize(partBest.size());
            pool.parallelFor(static_cast<size_t>(nkv) * parts, [&](size_t i) {
                const int kvh = static_cast<int>(i) / parts, p = static_cast<int>(i) % parts;
                const size_t kvAt = static_cast<size_t>(kvh) * cache.capacity * hd;
                attendPart(k, q + static_cast<size_t>(kvh) * group * hd, qDim, 1, group, start, keyBase + kvAt, valBase + kvAt, hd, scale, p * partKeys,
                           (p + 1) * partKeys, partAcc.data() + i * rows * hd, partBest.data() + i * rows, partSums.data() + i * rows);
            });
            for (int kvh = 0; kvh < nkv; ++kvh) {
                const size_t at = static_cast<size_t>(kvh) * parts;
                attendJoin(parts, group, hd, partAcc.data() + at * rows * hd, partBest.data() + at * rows, partSums.data() + at * rows, group,
                           att + static_cast<size_t>(kvh) * group * hd, qDim);
            }
        } else if (T == 1 && static_cast<size_t>(length) * nh < 512) {
            // A short single-token attention costs less than handing it out.
            for (size_t i = 0; i < qBlocks * nkv; ++i) attendBlock(i);
        } else {
            pool.parallelFor(qBlocks * nkv, attendBlock);
        }

        if (oFused)
            matmul({{&w.o, tmp}}, oIn, pool, k);
        else
            matmul({{&w.o, tmp}}, att, count, pool, k);
        const bool mlpFused = T > 1 && sameInputLayout(w.gate, w.up);
        const bool downFused = mlpFused && w.down.quantized;
        if (mlpFused) shapeBatch(mlpIn, w.gate, count);
        // Each residual sum and the norm of the next step, token by token.
        eachToken([&](size_t t) {
            float* xt = x + t * H;
            const float* d = tmp + t * H;
            for (int i = 0; i < H; ++i) xt[i] += d[i];
            rmsNorm(xt, w.postNorm.data(), h + t * H, H, eps);
            if (mlpFused) quantizeInto(w.gate, h + t * H, 0, H, mlpIn, static_cast<int>(t));
        });
        if (count == 1) {
            gatedProduct(w, h, g, u, pool);
        } else if (mlpFused) {
            // Gate and up rows in blocks, each gated and quantized for the
            // down product by the thread that made it: the blocks end on the
            // down product's groups.
            if (downFused) shapeBatch(downIn, w.down, count);
            const int step = downFused ? std::max(64, w.down.group) : 64;
            const size_t blocks = static_cast<size_t>((I + step - 1) / step);
            pool.parallelFor(blocks, [&](size_t b) {
                const int r0 = static_cast<int>(b) * step, r1 = std::min(I, r0 + step), n = r1 - r0;
                k.gemmQuantized(w.gate, mlpIn, g, I, r0, r1);
                k.gemmQuantized(w.up, mlpIn, u, I, r0, r1);
                thread_local std::vector<float> e;
                e.resize(static_cast<size_t>(n));
                for (size_t t = 0; t < T; ++t) {
                    float* gt = g + t * I;
                    float* ut = u + t * I;
                    if (!w.gate.bias.empty())
                        for (int r = r0; r < r1; ++r) gt[r] += w.gate.bias[static_cast<size_t>(r)];
                    if (!w.up.bias.empty())
                        for (int r = r0; r < r1; ++r) ut[r] += w.up.bias[static_cast<size_t>(r)];
                    for (int i = 0; i < n; ++i) e[static_cast<size_t>(i)] = -gt[r0 + i];
                    k.expShift(e.data(), n, 0.0f);
                    for (int i = 0; i < n; ++i) gt[r0 + i] = gt[r0 + i] / (1.0f + e[static_cast<size_t>(i)]) * ut[r0 + i];
                    if (downFused) quantizeInto(w.down, gt, r0, r1, downIn, static_cast<int>(t));
                }
            });
        } else {
            matmul({{&w.gate, g}, {&w.up, u}}, h, count, pool, k);
            eachToken([&](size_t t) {
                float* gt = g + t * I;
                const float* ut = u + t * I;
                // exp(-g) through the set's vector exponential.
                thread_local std::vector<float> e;
                e.resize(static_cast<size_t>(I));
                for (int i = 0; i < I; ++i) e[static_cast<size_t>(i)] = -gt[i];
                k.expShift(e.data(), I, 0.0f);
                for (int i = 0; i < I; ++i) gt[i] = gt[i] / (1.0f + e[static_cast<size_t>(i)]) * ut[i];
            });
        }
        if (downFused)
            matmul({{&w.down, tmp}}, downIn, pool, k);
        else
            matmul({{&w.down, tmp}}, g, count, pool, k);
        const LayerWeights* next = l + 1 < c.layers ? &layers_[static_cast<size_t>(l) + 1] : nullptr;
        const bool nextFused = next && fusedQkv(*next);
        if (nextFused) shapeBatch(qkvIn, next->q, count);
        eachToken([&](size_t t) {
            float* xt = x + t * H;
            const float* d = tmp + t * H;
            for (int i = 0; i < H; ++i) xt[i] += d[i];
            if (next) rmsNorm(xt, next->inputNorm.data(), h + t * H, H, eps);
            if (nextFused) quantizeInto(next->q, h + t * H, 0, H, qkvIn, static_cast<int>(t));
        });
    }
    cache.length += count;

    if (logits) {
        std::vector<float> last(static_cast<size_t>(H));
        rmsNorm(x + (T - 1) * H, norm_.data(), last.data(), H, eps);
        logits->assign(static_cast<size_t>(c.vocabSize), 0.0f);
        matmul({{&head(), logits->data()}}, last.data(), 1, pool, k);
        for (float v : *logits)
            if (!std::isfinite(v)) throw ModelError("model produced a non-finite score");
    }
}

} // namespace lumra::shape
