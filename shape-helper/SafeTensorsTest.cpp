#include "SafeTensors.h"

#include <gtest/gtest.h>

#include "FuzzTargets.h"
#include "ModelConfig.h"
#include "ModelFolder.h"
#include "ShapeTestSupport.h"

namespace lumra::shape {
namespace {

std::string file(const std::string& header, size_t dataBytes) {
    std::string out(8, '\0');
    uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + header + std::string(dataBytes, '\x01');
}

std::map<std::string, TensorView> parse(const std::string& bytes) {
    return parseSafeTensors(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "model.safetensors");
}

TEST(SafeTensorsHeader, AValidFileGivesViewsInsideIt) {
    std::string f = file(R"({"__metadata__":{"format":"mlx"},"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                         R"("b":{"dtype":"BF16","shape":[4],"data_offsets":[24,32]},"s":{"dtype":"U32","shape":[],"data_offsets":[32,36]}})",
                         36);
    auto t = parse(f);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t["a"].shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(t["a"].bytes, 24u);
    EXPECT_EQ(t["b"].dtype, DType::BF16);
    EXPECT_EQ(t["s"].elements(), 1);
    EXPECT_EQ(reinterpret_cast<const char*>(t["b"].data) - f.data(), static_cast<std::ptrdiff_t>(f.size() - 36 + 24));
}

TEST(SafeTensorsHeader, ViolationsAreLoadErrors) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"too short", std::string(5, '\0')},
        {"header longer than the file", file("{}", 0).substr(0, 9)},
        {"header length near 2^64", std::string("\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF{}", 10)},
        {"not JSON", file("{\"a\":", 0)},
        {"not an object", file("[1,2]", 0)},
        {"unknown dtype", file(R"({"a":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", 1)},
        {"negative dimension", file(R"({"a":{"dtype":"U8","shape":[-1],"data_offsets":[0,1]}})", 1)},
        {"dimension not a number", file(R"({"a":{"dtype":"U8","shape":["1"],"data_offsets":[0,1]}})", 1)},
        {"element count overflows", file(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,0]}})", 0)},
        {"bytes overflow", file(R"({"a":{"dtype":"F64","shape":[1099511627776,1099511627776],"data_offsets":[0,8]}})", 8)},
        {"offsets reversed", file(R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[4,2]}})", 4)},
        {"offsets past the data", file(R"({"a":{"dtype":"U8","shape":[8],"data_offsets":[0,8]}})", 4)},
        {"size does not match the shape", file(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})", 8)},
        {"too many dimensions", file(R"({"a":{"dtype":"U8","shape":[1,1,1,1,1,1,1,1,1],"data_offsets":[0,1]}})", 1)},
        {"offsets missing", file(R"({"a":{"dtype":"U8","shape":[1]}})", 1)},
        {"negative offset", file(R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[-1,0]}})", 1)},
        {"nested too deeply", file(std::string(500, '[') + std::string(500, ']'), 0)},
    };
    for (const auto& c : cases) EXPECT_THROW(parse(c.bytes), LoadError) << c.what;
}

TEST(SafeTensorsShards, AnIndexNamingFilesOutsideTheFolderIsRefused) {
    lumra::testing::TempDir dir;
    for (const char* name : {"../outside.safetensors", "/etc/passwd", "sub/x.safetensors", ".."}) {
        lumra::testing::writeFile(dir / "model.safetensors.index.json", nlohmann::json{{"weight_map", {{"a", name}}}}.dump());
        EXPECT_THROW(WeightStore::open(dir.path()), LoadError) << name;
    }
}

TEST(ModelConfigParse, BadValuesAreLoadErrors) {
    nlohmann::json good = {{"model_type", "qwen3"}, {"hidden_size", 64}, {"num_hidden_layers", 2}, {"num_attention_heads", 4},
                           {"num_key_value_heads", 2}, {"intermediate_size", 128}, {"vocab_size", 384}};
    EXPECT_NO_THROW(ModelConfig::parse(good));
    EXPECT_EQ(ModelConfig::parse(good).headDim, 16);
    auto with = [&](const char* key, nlohmann::json v) {
        nlohmann::json j = good;
        if (v.is_null()) j.erase(key);
        else j[key] = v;
        return j;
    };
    std::vector<std::pair<const char*, nlohmann::json>> cases = {
        {"no model type", with("model_type", nullptr)},
        {"no hidden size", with("hidden_size", nullptr)},
        {"zero layers", with("num_hidden_layers", 0)},
        {"heads not a multiple of kv heads", with("num_key_value_heads", 3)},
        {"odd head size", with("head_dim", 15)},
        {"size not a number", with("vocab_size", "many")},
        {"huge vocabulary", with("vocab_size", 1LL << 40)},
        {"three-bit quantization", with("quantization", {{"bits", 3}, {"group_size", 64}})},
        {"group of 16", with("quantization", {{"bits", 4}, {"group_size", 16}})},
        {"unknown rope scaling", with("rope_scaling", {{"rope_type", "yarn"}, {"factor", 4.0}})},
        {"negative eps", with("rms_norm_eps", -1.0)},
    };
    for (const auto& [what, j] : cases) EXPECT_THROW(ModelConfig::parse(j), LoadError) << what;
    nlohmann::json ids = with("eos_token_id", nlohmann::json::array({5, 7}));
    EXPECT_EQ(ModelConfig::parse(ids).eosTokenIds, (std::vector<int32_t>{5, 7}));
}

TEST(ModelFolderLoad, TensorsOfTheWrongShapeOrTypeAreRefused) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "1", "--bits", "4", "--group", "32"}));
    EXPECT_NO_THROW(ModelFolder::load(dir / "m", 1));
    // Claim another size: every tensor now disagrees with the configuration.
    nlohmann::json cfg = readJsonFile(dir / "m/config.json", 1 << 20);
    cfg["intermediate_size"] = 96;
    lumra::testing::writeFile(dir / "m/config.json", cfg.dump());
    EXPECT_THROW(ModelFolder::load(dir / "m", 1), LoadError);
    cfg["intermediate_size"] = 128;
    cfg["quantization"]["bits"] = 8;
    lumra::testing::writeFile(dir / "m/config.json", cfg.dump());
    EXPECT_THROW(ModelFolder::load(dir / "m", 1), LoadError);
    cfg["quantization"]["bits"] = 4;
    cfg["tie_word_embeddings"] = true;
    lumra::testing::writeFile(dir / "m/config.json", cfg.dump());
    EXPECT_NO_THROW(ModelFolder::load(dir / "m", 1)) << "a separate head is used when present";
}

// Bounded deterministic mutation of valid inputs through the fuzz entry
// points; the long runs are the fuzz target's.
std::string mutate(const std::string& seed, uint32_t& state) {
    auto rnd = [&] { state = state * 1664525u + 1013904223u; return state >> 8; };
    std::string s = seed;
    int edits = 1 + static_cast<int>(rnd() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rnd() % s.size();
        switch (rnd() % 5) {
        case 0: s[at] = static_cast<char>(rnd()); break;
        case 1: s.erase(at, 1 + rnd() % 8); break;
        case 2: s.insert(at, std::string(1 + rnd() % 4, "{}[]\"%-9\\"[rnd() % 9])); break;
        case 3: s.insert(at, s.substr(rnd() % s.size(), rnd() % 32)); break;
        case 4: s.resize(at); break;
        }
    }
    return s;
}

TEST(FuzzSmoke, MutatedInputsNeverCrashTheParsers) {
    lumra::testing::TempDir dir;
    ASSERT_TRUE(testing::makeModel(dir / "m", {"--layers", "1", "--hidden", "32", "--heads", "2", "--kv-heads", "1", "--intermediate", "32",
                                               "--merges", "20"}));
    std::string st = lumra::testing::readFile(dir / "m/model.safetensors");
    std::string headerOnly = st.substr(0, std::min<size_t>(st.size(), 8 + 4096));
    std::string tok = lumra::testing::readFile(dir / "m/tokenizer.json");
    std::string tmpl = readJsonFile(dir / "m/tokenizer_config.json", 1 << 20)["chat_template"].get<std::string>();
    uint32_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        std::string a = mutate(st, state), b = mutate(tok, state), c = mutate(tmpl, state);
        fuzzSafeTensors(reinterpret_cast<const uint8_t*>(a.data()), a.size());
        fuzzTemplate(reinterpret_cast<const uint8_t*>(c.data()), c.size());
        if (i % 8 == 0) fuzzTokenizer(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
    fuzzSafeTensors(reinterpret_cast<const uint8_t*>(headerOnly.data()), headerOnly.size());
}

} // namespace
} // namespace lumra::shape
