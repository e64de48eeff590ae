#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "ModelFolder.h"
#include "ShapeTestSupport.h"

namespace lumra::shape {
namespace {

// The model computed the plain way, in double precision, from dequantized
// weights and without a cache: every step recomputes the whole sequence.
class Reference {
public:
    explicit Reference(const Transformer& t) : t_(t), c_(t.config()) {
        for (const auto& l : t.layers()) {
            layers_.push_back({dense(l.q), dense(l.k), dense(l.v), dense(l.o), dense(l.gate), dense(l.up), dense(l.down)});
        }
        embed_ = dense(t.embedding());
        head_ = dense(t.head());
        for (int i = 0; i < c_.headDim / 2; ++i) {
            double f = 1.0 / std::pow(c_.ropeTheta, 2.0 * i / c_.headDim);
            const RopeScaling& s = c_.ropeScaling;
            if (s.kind == RopeScaling::Llama3) {
                double wave = 2 * M_PI / f, low = s.originalMaxPositions / s.lowFreqFactor, high = s.originalMaxPositions / s.highFreqFactor;
                if (wave > low) f /= s.factor;
                else if (wave >= high) {
                    double smooth = (s.originalMaxPositions / wave - s.lowFreqFactor) / (s.highFreqFactor - s.lowFreqFactor);
                    f = (1 - smooth) * f / s.factor + smooth * f;
                }
            }
            freq_.push_back(f);
        }
    }

    std::vector<double> logits(const std::vector<int32_t>& tokens) const {
        const int H = c_.hiddenSize, hd = c_.headDim, nh = c_.heads, nkv = c_.kvHeads;
        const size_t T = tokens.size();
        std::vector<std::vector<double>> x(T);
        for (size_t t = 0; t < T; ++t) x[t] = embed_.rows[static_cast<size_t>(tokens[t])];
        for (size_t l = 0; l < layers_.size(); ++l) {
            const auto& w = t_.layers()[l];
            const Layer& d = layers_[l];
            std::vector<std::vector<double>> q(T), k(T), v(T);
            for (size_t t = 0; t < T; ++t) {
                auto h = norm(x[t], w.inputNorm);
                q[t] = d.q.apply(h, w.q.bias);
                k[t] = d.k.apply(h, w.k.bias);
                v[t] = d.v.apply(h, w.v.bias);
                for (int hh = 0; hh < nh; ++hh) headFix(q[t], hh * hd, w.qNorm, static_cast<int>(t));
                for (int hh = 0; hh < nkv; ++hh) headFix(k[t], hh * hd, w.kNorm, static_cast<int>(t));
            }
            for (size_t t = 0; t < T; ++t) {
                std::vector<double> att(static_cast<size_t>(nh * hd), 0.0);
                for (int hh = 0; hh < nh; ++hh) {
                    int kv = hh / (nh / nkv);
                    std::vector<double> s(t + 1);
                    double best = -1e300, sum = 0;
                    for (size_t p = 0; p <= t; ++p) {
                        double dot = 0;
                        for (int i = 0; i < hd; ++i) dot += q[t][static_cast<size_t>(hh * hd + i)] * k[p][static_cast<size_t>(kv * hd + i)];
                        s[p] = dot / std::sqrt(static_cast<double>(hd));
                        best = std::max(best, s[p]);
                    }
                    for (auto& e : s) sum += (e = std::exp(e - best));
                    for (size_t p = 0; p <= t; ++p)
                        for (int i = 0; i < hd; ++i) att[static_cast<size_t>(hh * hd + i)] += s[p] / sum * v[p][static_cast<size_t>(kv * hd + i)];
                }
                auto o = d.o.apply(att, w.o.bias);
                for (int i = 0; i < H; ++i) x[t][static_cast<size_t>(i)] += o[static_cast<size_t>(i)];
                auto h = norm(x[t], w.postNorm);
                auto g = d.gate.apply(h, w.gate.bias), u = d.up.apply(h, w.up.bias);
                for (size_t i = 0; i < g.size(); ++i) g[i] = g[i] / (1 + std::exp(-g[i])) * u[i];
                auto dn = d.down.apply(g, w.down.bias);
                for (int i = 0; i < H; ++i) x[t][static_cast<size_t>(i)] += dn[static_cast<size_t>(i)];
            }
        }
        return head_.apply(norm(x[T - 1], t_.finalNorm()), {});
    }

private:
    struct Dense {
        std::vector<std::vector<double>> rows;
        std::vector<double> apply(const std::vector<double>& x, const std::vector<float>& bias) const {
            std::vector<double> y(rows.size());
            for (size_t r = 0; r < rows.size(); ++r) {
                double s = bias.empty() ? 0.0 : bias[r];
                for (size_t c = 0; c < x.size(); ++c) s += rows[r][c] * x[c];
                y[r] = s;
            }
            return y;
        }
    };
    struct Layer { Dense q, k, v, o, gate, up, down; };

    static Dense dense(const Linear& w) {
        Dense d;
        for (int r = 0; r < w.rows; ++r) {
            std::vector<double> row(static_cast<size_t>(w.cols));
            for (int c = 0; c < w.cols; ++c) {
                if (w.quantized) {
                    size_t bit = static_cast<size_t>(c) * w.bits;
                    uint32_t word = w.packed[static_cast<size_t>(r) * w.wordsPerRow() + bit / 32];
                    uint32_t q = (word >> (bit % 32)) & ((1u << w.bits) - 1);
                    row[static_cast<size_t>(c)] = q * static_cast<double>(w.scale(r, c / w.group)) + w.offset(r, c / w.group);
                } else {
                    const auto* p = static_cast<const unsigned char*>(w.weights);
                    size_t i = static_cast<size_t>(r) * w.cols + c;
                    if (w.weightType == DType::F32) { float f; std::memcpy(&f, p + 4 * i, 4); row[static_cast<size_t>(c)] = f; }
                    else { uint16_t h; std::memcpy(&h, p + 2 * i, 2); row[static_cast<size_t>(c)] = w.weightType == DType::F16 ? halfToFloat(h) : bf16ToFloat(h); }
                }
            }
            d.rows.push_back(std::move(row));
        }
        return d;
    }
    std::vector<double> norm(const std::vector<double>& x, const std::vector<float>& w) const {
        double ss = 0;
        for (double v : x) ss += v * v;
        double inv = 1.0 / std::sqrt(ss / x.size() + c_.rmsNormEps);
        std::vector<double> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * inv * w[i];
        return y;
    }
    void headFix(std::vector<double>& v, int off, const std::vector<float>& normW, int pos) const {
        const int hd = c_.headDim;
        if (!normW.empty()) {
            std::vector<double> head(v.begin() + off, v.begin() + off + hd);
            head = norm(head, normW);
            std::copy(head.begin(), head.end(), v.begin() + off);
        }
        for (int i = 0; i < hd / 2; ++i) {
            double a = v[static_cast<size_t>(off + i)], b = v[static_cast<size_t>(off + i + hd / 2)], ang = pos * freq_[static_cast<size_t>(i)];
            v[static_cast<size_t>(off + i)] = a * std::cos(ang) - b * std::sin(ang);
            v[static_cast<size_t>(off + i + hd / 2)] = b * std::cos(ang) + a * std::sin(ang);
        }
    }

    const Transformer& t_;
    const ModelConfig& c_;
    std::vector<Layer> layers_;
    Dense embed_, head_;
    std::vector<double> freq_;
};

struct ModelCase {
    const char* name;
    std::vector<std::string> args;
};

const ModelCase modelCases[] = {
    {"qwen3 f32", {"--arch", "qwen3", "--dtype", "f32"}},
    {"qwen3 bf16 tied", {"--arch", "qwen3", "--dtype", "bf16", "--tie"}},
    {"qwen3 4-bit groups of 32", {"--arch", "qwen3", "--bits", "4", "--group", "32"}},
    {"qwen3 8-bit groups of 64, f16 scales", {"--arch", "qwen3", "--bits", "8", "--group", "64", "--scale-dtype", "f16"}},
    {"qwen3 4-bit groups of 128 in shards", {"--arch", "qwen3", "--bits", "4", "--group", "128", "--hidden", "128", "--head-dim", "32", "--intermediate", "256", "--shards", "3"}},
    {"qwen2 f16", {"--arch", "qwen2", "--dtype", "f16"}},
    {"qwen2 4-bit groups of 64", {"--arch", "qwen2", "--bits", "4", "--group", "64", "--tie"}},
    {"llama bf16", {"--arch", "llama", "--dtype", "bf16"}},
    {"llama 8-bit groups of 32", {"--arch", "llama", "--bits", "8", "--group", "32"}},
};

double maxRelativeError(const std::vector<float>& got, const std::vector<double>& ref) {
    double scale = 0, err = 0;
    for (double r : ref) scale = std::max(scale, std::fabs(r));
    for (size_t i = 0; i < ref.size(); ++i) err = std::max(err, std::fabs(got[i] - ref[i]));
    return err / std::max(scale, 1e-9);
}

TEST(Runtime, MatchesThePlainReferenceForEachArchitectureAndFormat) {
    lumra::testing::TempDir dir;
    for (const auto& mc : modelCases) {
        std::filesystem::path folder = dir / (std::string("m") + std::to_string(&mc - modelCases));
        ASSERT_TRUE(testing::makeModel(folder, mc.args)) << mc.name;
        std::unique_ptr<ModelFolder> model = ModelFolder::load(folder, 3);
        Transformer& t = model->transformer();
        Reference ref(t);

        std::vector<int32_t> prompt = model->encode("so um hello there, the quick brown fox", false);
        ASSERT_GE(prompt.size(), 5u);
        // Prefill then decode through the cache, each step against a full recomputation.
        Transformer::Cache cache = t.makeCache(static_cast<int>(prompt.size()) + 4);
        std::vector<float> logits;
        t.forward(prompt.data(), static_cast<int>(prompt.size()), cache, &logits, model->pool());
        std::vector<int32_t> seq = prompt;
        // Quantized rows meet one token's input as int8 per group (about 0.4%
        // per value); float rows and prompt tiles stay in float.
        const double tolerance = t.layers()[0].q.quantized ? 1e-2 : 2e-4;
        for (int step = 0; step < 4; ++step) {
            std::vector<double> expected = ref.logits(seq);
            EXPECT_LT(maxRelativeError(logits, expected), tolerance) << mc.name << " step " << step;
            std::vector<double> sorted = expected;
            std::sort(sorted.begin(), sorted.end(), std::greater<>());
            double scale = std::max(std::fabs(sorted.front()), std::fabs(sorted.back()));
            int32_t refNext = static_cast<int32_t>(std::max_element(expected.begin(), expected.end()) - expected.begin());
            // The greedy choice must agree wherever the reference's choice is clear.
            if (sorted[0] - sorted[1] > 2 * tolerance * scale) {
                EXPECT_EQ(argmax(logits), refNext) << mc.name << " step " << step;
            }
            seq.push_back(refNext);
            t.forward(&refNext, 1, cache, &logits, model->pool());
        }
    }
}

TEST(Runtime, EveryKernelSetGivesTheSameAnswer) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--bits", "4", "--group", "64"}));
    std::unique_ptr<ModelFolder> model = ModelFolder::load(dir / "m", 2);
    std::vector<int32_t> prompt = model->encode("thanks for the update", false);
    std::vector<std::vector<float>> results;
    for (const KernelSet* k : availableKernels()) {
        model->transformer().useKernels(*k);
        Transformer::Cache cache = model->transformer().makeCache(static_cast<int>(prompt.size()));
        std::vector<float> logits;
        model->transformer().forward(prompt.data(), static_cast<int>(prompt.size()), cache, &logits, model->pool());
        results.push_back(logits);
    }
    for (size_t i = 1; i < results.size(); ++i)
        for (size_t j = 0; j < results[0].size(); ++j) ASSERT_NEAR(results[i][j], results[0][j], 1e-3) << j;
}

TEST(Runtime, LongPromptsAreFedInStepsWithTheSameResult) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "1", "--bits", "8", "--group", "32"}));
    std::unique_ptr<ModelFolder> model = ModelFolder::load(dir / "m", 4);
    Transformer& t = model->transformer();
    std::vector<int32_t> prompt;
    for (int i = 0; i < 700; ++i) prompt.push_back(static_cast<int32_t>((i * 37) % 300));
    // Through the generator (steps of 512) and in one piece.
    auto stream = model->generate(prompt, 1);
    std::optional<int32_t> first = stream->next();
    ASSERT_TRUE(first);
    EXPECT_FALSE(stream->next()) << "a generator yields at most its limit";
    Transformer::Cache cache = t.makeCache(700);
    std::vector<float> whole;
    t.forward(prompt.data(), 700, cache, &whole, model->pool());
    EXPECT_EQ(*first, argmax(whole));
    Reference ref(t);
    EXPECT_LT(maxRelativeError(whole, ref.logits(prompt)), 1e-2);
}

// Single tokens after a long cache share each head's keys out in parts.
TEST(Runtime, TokensAfterALongPromptMatchTheReference) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "2", "--bits", "4", "--group", "64"}));
    std::unique_ptr<ModelFolder> model = ModelFolder::load(dir / "m", 4);
    Transformer& t = model->transformer();
    Reference ref(t);
    std::vector<int32_t> seq;
    for (int i = 0; i < 333; ++i) seq.push_back(static_cast<int32_t>((i * 53) % 300));
    for (const KernelSet* k : availableKernels()) {
        t.useKernels(*k);
        Transformer::Cache cache = t.makeCache(340);
        std::vector<float> logits;
        t.forward(seq.data(), 333, cache, nullptr, model->pool());
        std::vector<int32_t> more = seq;
        for (int step = 0; step < 2; ++step) {
            const int32_t next = static_cast<int32_t>(100 + 7 * step);
            more.push_back(next);
            t.forward(&next, 1, cache, &logits, model->pool());
            EXPECT_LT(maxRelativeError(logits, ref.logits(more)), 1e-2) << k->name << " step " << step;
        }
    }
    t.useKernels(bestKernels());
}

// A model keeps its working rows from one call to the next: whatever a
// longer prompt left in them, a prompt and the tokens after it come out
// exactly as from a model that has run nothing.
TEST(Runtime, APromptAfterALongerOneGivesTheAnswerOfAFreshModel) {
    lumra::testing::TempDir dir;
    const ModelCase cases[] = {
        {"4-bit groups of 64", {"--layers", "2", "--bits", "4", "--group", "64"}},
        {"8-bit groups of 32", {"--layers", "2", "--bits", "8", "--group", "32"}},
        {"f32", {"--layers", "2", "--dtype", "f32"}},
    };
    for (const auto& mc : cases) {
        std::filesystem::path folder = dir / (std::string("m") + std::to_string(&mc - cases));
        ASSERT_TRUE(testing::makeModel(folder, mc.args)) << mc.name;
        std::unique_ptr<ModelFolder> used = ModelFolder::load(folder, 3), fresh = ModelFolder::load(folder, 3);
        std::vector<int32_t> longer, prompt;
        for (int i = 0; i < 41; ++i) longer.push_back(static_cast<int32_t>((i * 29) % 300));
        for (int i = 0; i < 9; ++i) prompt.push_back(static_cast<int32_t>((i * 61 + 5) % 300));
        {
            Transformer::Cache cache = used->transformer().makeCache(41);
            std::vector<float> logits;
            used->transformer().forward(longer.data(), 41, cache, &logits, used->pool());
        }
        auto run = [&](ModelFolder& m) {
            Transformer::Cache cache = m.transformer().makeCache(12);
            std::vector<std::vector<float>> out(1);
            m.transformer().forward(prompt.data(), 9, cache, &out[0], m.pool());
            for (int32_t next : {7, 250, 31}) {
                out.emplace_back();
                m.transformer().forward(&next, 1, cache, &out.back(), m.pool());
            }
            return out;
        };
        const std::vector<std::vector<float>> got = run(*used), expected = run(*fresh);
        for (size_t step = 0; step < expected.size(); ++step) EXPECT_EQ(got[step], expected[step]) << mc.name << " step " << step;
    }
}

TEST(Runtime, BadTokensAndFullCachesAreModelErrors) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "1"}));
    std::unique_ptr<ModelFolder> model = ModelFolder::load(dir / "m", 1);
    Transformer& t = model->transformer();
    Transformer::Cache cache = t.makeCache(2);
    std::vector<int32_t> bad{1, 1 << 20};
    EXPECT_THROW(t.forward(bad.data(), 2, cache, nullptr, model->pool()), ModelError);
    std::vector<int32_t> three{1, 2, 3};
    EXPECT_THROW(t.forward(three.data(), 3, cache, nullptr, model->pool()), ModelError);
    EXPECT_THROW(model->generate({}, 4), ModelError);
}

} // namespace
} // namespace lumra::shape
