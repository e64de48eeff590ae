#include "app/shaping/FolderModel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shaping/LocalModel.h"
#include "platform/net/Http.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A tiny random-weight model folder from the project's tool.
void makeModel(const fs::path& folder, const std::string& args = "--layers 1") {
    std::string cmd = "python3 " + quoted((testing::sourceDir() / "tools/shape-models/make_shape_model.py").string()) +
                      " " + quoted(folder.string()) + " " + args + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void editJson(const fs::path& file, const std::function<void(json&)>& change) {
    auto j = json::parse(testing::readFile(file));
    change(j);
    testing::writeFile(file, j.dump());
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class FolderModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        root = home.path() / "Models";
        source = home.path() / "source";
        makeModel(source / "tiny-qwen");
    }
    // A fresh copy of the good model to spoil.
    fs::path copy(const std::string& name) {
        fs::path to = source / name;
        fs::copy(source / "tiny-qwen", to, fs::copy_options::recursive);
        return to;
    }

    testing::ScopedHome home;
    fs::path root, source;
};

TEST_F(FolderModelTest, AddsAHashedCopyWithItsOwnRecord) {
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    auto added = FolderModel::add(root, source / "tiny-qwen", [&](std::int64_t d, std::int64_t t) { steps.push_back({d, t}); });
    ASSERT_FALSE(added.problem) << *added.problem;
    EXPECT_EQ(added.name, "tiny-qwen");
    ASSERT_EQ(added.folderName.rfind("tiny-qwen-", 0), 0u) << added.folderName;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().first, 0);
    EXPECT_EQ(steps.back().first, steps.back().second);  // progress ends at the whole
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));

    // The user's folder may go: the copy stands on its own.
    fs::remove_all(source / "tiny-qwen");
    auto m = FolderModel::installed(root, added.folderName);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->fromFolder);
    EXPECT_EQ(m->name, "tiny-qwen");
    std::vector<std::string> paths;
    for (auto& f : m->files) {
        paths.push_back(f.path);
        EXPECT_EQ(f.url, "");
        auto bytes = testing::readFile(root / added.folderName / f.path);
        EXPECT_EQ(f.bytes, static_cast<std::int64_t>(bytes.size())) << f.path;
        EXPECT_EQ(f.sha256, Sha256::of(bytes)) << f.path;
        struct stat st {};
        ASSERT_EQ(::stat((root / added.folderName / f.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.path;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"config.json", "generation_config.json", "model.safetensors",
                                               "tokenizer.json", "tokenizer_config.json"}));
    EXPECT_EQ(json::parse(testing::readFile(root / added.folderName / "manifest.json")).value("origin", ""), "folder");
    // Nothing else is left in the models folder: no staging folder.
    EXPECT_EQ(entries(root), std::vector<std::string>{added.folderName});
    auto list = FolderModel::list(root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "tiny-qwen");
    EXPECT_TRUE(list[0].fromFolder);

    // The same name again is refused rather than mixed up with the first.
    makeModel(source / "tiny-qwen", "--layers 1 --seed 2");
    auto again = FolderModel::add(root, source / "tiny-qwen");
    EXPECT_EQ(again.problem, "a model named tiny-qwen is already installed (remove it first)");
    EXPECT_EQ(entries(root), std::vector<std::string>{added.folderName});
}

TEST_F(FolderModelTest, ShardedQuantizedAndLinkedInsideFoldersAreAccepted) {
    makeModel(source / "sharded", "--layers 2 --shards 2 --arch llama");
    makeModel(source / "quantized", "--layers 1 --bits 4 --group 32 --hidden 64 --arch qwen2");
    auto linked = copy("linked");
    fs::rename(linked / "tokenizer.json", linked / "tok.json");
    fs::create_symlink("tok.json", linked / "tokenizer.json");
    // Hidden entries (a download tool's cache) are not the model's and are skipped.
    testing::writeFile(linked / ".cache" / "junk", "x");
    for (auto name : {"sharded", "quantized", "linked"}) {
        auto c = FolderModel::check(source / name);
        EXPECT_FALSE(c.problem) << name << ": " << c.problem.value_or("");
    }
    auto added = FolderModel::add(root, linked);
    ASSERT_FALSE(added.problem) << *added.problem;
    struct stat st {};
    ASSERT_EQ(::lstat((root / added.folderName / "tokenizer.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the copy holds the file, not the link
    EXPECT_FALSE(fs::exists(root / added.folderName / ".cache"));
}

TEST_F(FolderModelTest, RefusedFoldersSayWhatIsWrongAndLeaveNothing) {
    auto outside = home.path() / "elsewhere.json";
    testing::writeFile(outside, "{}");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string line;
    } cases[] = {
        {"no-tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); }, "no tokenizer.json"},
        {"truncated",
         [](const fs::path& d) { fs::resize_file(d / "model.safetensors", fs::file_size(d / "model.safetensors") - 100); },
         "truncated"},
        {"wider-config", [](const fs::path& d) { editJson(d / "config.json", [](json& j) { j["hidden_size"] = 128; }); },
         "model.embed_tokens.weight: shape [384, 64], the config needs [384, 128]"},
        {"more-layers", [](const fs::path& d) { editJson(d / "config.json", [](json& j) { j["num_hidden_layers"] = 2; }); },
         "the weights lack model.layers.1.self_attn.q_proj.weight, which the config needs"},
        {"link-out",
         [&](const fs::path& d) {
             fs::remove(d / "tokenizer.json");
             fs::create_symlink(outside, d / "tokenizer.json");
         },
         "tokenizer.json: a link to outside the folder (copy the file itself into it)"},
        {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "weights.pipe").c_str(), 0600), 0); },
         "weights.pipe: a pipe, not a model file"},
        {"no-template",
         [](const fs::path& d) { editJson(d / "tokenizer_config.json", [](json& j) { j.erase("chat_template"); }); },
         "no chat template (neither in tokenizer_config.json nor chat_template.jinja)"},
        {"other-family", [](const fs::path& d) { editJson(d / "config.json", [](json& j) { j["model_type"] = "gpt2"; }); },
         "config.json: model type \"gpt2\" is not one the helper runs (qwen3, qwen2, llama)"},
        {"no-config", [](const fs::path& d) { fs::remove(d / "config.json"); }, "no config.json"},
        {"no-weights", [](const fs::path& d) { fs::remove(d / "model.safetensors"); },
         "no weights (model.safetensors or model.safetensors.index.json)"},
        {"garbled-config", [](const fs::path& d) { testing::writeFile(d / "config.json", "garbage"); },
         "config.json: not a JSON object"},
        {"not-safetensors", [](const fs::path& d) { testing::writeFile(d / "model.safetensors", std::string(64, 'x')); },
         "model.safetensors: not a safetensors file (header length out of range)"},
    };
    for (auto& c : cases) {
        auto folder = copy(c.name);
        c.spoil(folder);
        auto added = FolderModel::add(root, folder);
        ASSERT_TRUE(added.problem) << c.name;
        if (c.line == "truncated")
            EXPECT_EQ(added.problem->rfind("model.safetensors: truncated (", 0), 0u) << c.name << ": " << *added.problem;
        else
            EXPECT_EQ(*added.problem, c.line) << c.name;
        EXPECT_EQ(added.problem->find('\n'), std::string::npos);
        EXPECT_TRUE(entries(root).empty()) << c.name;
    }
    EXPECT_EQ(FolderModel::add(root, home.path() / "nowhere").problem, "no such folder");
    EXPECT_EQ(FolderModel::add(root, source / "tiny-qwen" / "config.json").problem, "not a folder");
    // Not enough room: refused before a byte is copied.
    auto full = FolderModel::add(root, source / "tiny-qwen", {}, [](const fs::path&) { return std::int64_t(1000); });
    ASSERT_TRUE(full.problem);
    EXPECT_EQ(full.problem->rfind("not enough free space (1 MB needed, 1 MB free)", 0), 0u) << *full.problem;
    EXPECT_TRUE(entries(root).empty());
}

TEST_F(FolderModelTest, RemoveByNameButNeverTheModelInUse) {
    auto a = FolderModel::add(root, source / "tiny-qwen");
    makeModel(source / "other", "--layers 1 --seed 3");
    auto b = FolderModel::add(root, source / "other");
    ASSERT_FALSE(a.problem);
    ASSERT_FALSE(b.problem);
    EXPECT_EQ(FolderModel::remove(root, "tiny-qwen", a.folderName),
              "tiny-qwen is the model in use: choose another on the Shape page first");
    EXPECT_EQ(FolderModel::remove(root, "nothing", ""), "no model named nothing is installed");
    EXPECT_EQ(FolderModel::remove(root, "..", ""), "no model named .. is installed");
    std::string removed;
    EXPECT_EQ(FolderModel::remove(root, "tiny-qwen", b.folderName, &removed), std::nullopt);
    EXPECT_EQ(removed, a.folderName);
    EXPECT_EQ(FolderModel::remove(root, b.folderName, "", &removed), std::nullopt);  // by folder name too
    EXPECT_TRUE(entries(root).empty());
}

// What an interrupted copy or download left is swept when the store opens;
// what a running writer holds, what is too new to be held yet, and what is
// no leftover stay.
TEST_F(FolderModelTest, LeftoversNoRunningProcessHoldsAreSweptWhenTheStoreOpens) {
    ASSERT_FALSE(FolderModel::add(root, source / "tiny-qwen").problem);
    struct Case {
        const char* name;
        bool folder, held, aged, stays;
    } cases[] = {
        {".download-killed", true, false, true, false},
        {".download-killed.tmp", false, false, true, false},
        {".download-running", true, true, true, true},
        {".download-running.tmp", false, true, true, true},
        {".download-just-made", true, false, false, true},
        {".removed-cut", true, false, true, false},
        {".replaced-cut", true, false, true, true},  // may still be put back
    };
    std::vector<int> holds;
    for (auto& c : cases) {
        const fs::path p = root / c.name;
        if (c.folder) {
            fs::create_directories(p / "sub");
            testing::writeFile(p / "sub" / "model.safetensors", std::string(4096, 'w'));
        } else {
            testing::writeFile(p, std::string(4096, 'w'));
        }
        if (c.aged) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
        if (c.held) {
            // The writer's hold: another open of it, as another process has.
            int fd = ::open(p.c_str(), (c.folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << c.name;
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << c.name;
            holds.push_back(fd);
        }
    }
    auto store = LocalModel::make({root, false});
    for (auto& c : cases) EXPECT_EQ(fs::exists(root / c.name), c.stays) << c.name;
    EXPECT_EQ(FolderModel::list(root).size(), 1u) << "the model stays";
    for (int fd : holds) ::close(fd);
    // Let go (the writer ended), they go at the next opening.
    EXPECT_EQ(FolderModel::sweep(root), 2);
    EXPECT_FALSE(fs::exists(root / ".download-running"));
}

TEST_F(FolderModelTest, ACopyUnderWayIsNotSweptFromUnderIt) {
    int swept = -1;
    auto added = FolderModel::add(root, copy("under-way"), [&](std::int64_t done, std::int64_t) {
        if (done == 0) swept = FolderModel::sweep(root, 0);
    });
    EXPECT_EQ(swept, 0);
    EXPECT_FALSE(added.problem) << *added.problem;
    EXPECT_EQ(FolderModel::list(root).size(), 1u);
}

TEST(FolderModelNames, NamesFollowTheManifestRule) {
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/m/Qwen3-0.6B", "Qwen3-0.6B"},
        {"/m/Qwen3 0.6B (mine)", "Qwen3-0.6B--mine-"},
        {"/m/.hidden", "hidden"},
        {"/m/tiny/", "tiny"},
        {"/m/мой_model", "мой_model"},
        {"/", "model"},
    };
    for (auto& c : cases) EXPECT_EQ(FolderModel::nameFor(c.folder), c.name) << c.folder;
}

}  // namespace
}  // namespace lumra
