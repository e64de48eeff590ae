// A model folder of the user's, added with the real `lumra` tool, listed,
// chosen in the model store and run by the real lumra-shape for a take;
// refused folders say why on one line; remove takes it away again.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/shaping/LocalEngine.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeRunner.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Run {
    int status = -1;
    std::string out, err;
};

// The tool as a user runs it, in this test's own home.
Run lumra(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string cmd = quoted((testing::buildDir() / "bin/lumra").string());
    for (auto& a : args) cmd += " " + quoted(a);
    const auto out = scratch / "out.txt", err = scratch / "err.txt";
    cmd += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    Run r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = testing::readFile(out);
    r.err = testing::readFile(err);
    return r;
}

class ModelFolderLine : public ::testing::Test {
protected:
    void SetUp() override {
        // The tool and this process read the same defaults file.
        Defaults::resetStandardForTesting(Paths::config().string());
        ShapeHooks::reset();
        ShapeHooks::shared().log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logs.push_back(line);
        };
        ShapeHooks::shared().dictionary = [] { return std::vector<std::string>{}; };
        scratch = home.path() / "scratch";
        fs::create_directories(scratch);
    }
    void TearDown() override { ShapeHooks::reset(); }

    fs::path makeModel(const std::string& name, const std::string& args) {
        auto folder = home.path() / "downloads" / name;
        std::string cmd = "python3 " + quoted((testing::sourceDir() / "tools/shape-models/make_shape_model.py").string()) +
                          " " + quoted(folder.string()) + " " + args + " >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return folder;
    }
    bool pump(const std::function<bool()>& until) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runUntilIdle();
            if (until()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    testing::ScopedHome home;
    fs::path scratch;
    TestLoop loop;
    std::mutex logMutex;
    std::vector<std::string> logs;
};

TEST_F(ModelFolderLine, AddedWithTheToolListedChosenShapingATakeAndRemoved) {
    auto folder = makeModel("tiny-qwen", "--favor \xC4\xA0the --layers 1");
    auto added = lumra({"model", "add", folder.string()}, scratch);
    ASSERT_EQ(added.status, 0) << added.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added.out, m, std::regex("added tiny-qwen \\(1 MB\\) as (tiny-qwen-[0-9a-f]{12}); choose it on the Shape page\n")))
        << added.out;
    const std::string folderName = m[1];
    EXPECT_EQ(added.err, "");  // a small copy shows no progress
    // The user's folder may go: the store holds its own copy.
    fs::remove_all(folder);

    auto list = lumra({"model", "list"}, scratch);
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "tiny-qwen\t" + folderName.substr(10) + "\t1 MB\tfrom a folder\n");

    // The app's store finds it, chooses it, and the real helper shapes a take with it.
    auto store = LocalModel::make(LocalModel::Config{LocalModel::root(), false, [] { return true; }});
    EXPECT_EQ(store->installedFolders(), std::vector<std::string>{folderName});
    ASSERT_TRUE(store->use(folderName));
    ASSERT_TRUE(store->modelDirectory());
    ShapeRunner::Config c;
    c.helperPath = (testing::buildDir() / "libexec/lumra/lumra-shape").string();
    c.observeLocalModel = false;
    auto runner = ShapeRunner::make(c);
    auto engine = std::make_shared<LocalEngine>(*store->modelDirectory(), runner);
    engine->prewarm();
    std::optional<Shape::Outcome> outcome;
    const std::string take = "please send the note to the team by friday";
    engine->outcome(take, std::string("en"), ShapeOptions(true, false, true), std::nullopt,
                    [&](Shape::Outcome o) { outcome = o; });
    ASSERT_TRUE(pump([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->model, "local");
    ASSERT_TRUE(outcome->text) << "the helper gave no answer";
    // This model only ever says "the": the answer came from it, and the test kept it out.
    EXPECT_TRUE(std::regex_match(*outcome->text, std::regex("the( the)*"))) << *outcome->text;
    EXPECT_EQ(outcome->reason, "longer");
    {
        bool started = false;
        std::lock_guard lock(logMutex);
        for (auto& l : logs) started = started || l == "shape: wisp-1-mini starting from " + folderName;
        EXPECT_TRUE(started);
    }
    runner.reset();

    // In use, it is kept; once another is chosen it goes.
    auto inUse = lumra({"model", "remove", "tiny-qwen"}, scratch);
    EXPECT_EQ(inUse.status, 1);
    EXPECT_EQ(inUse.err, "lumra: tiny-qwen is the model in use: choose another on the Shape page first\n");
    EXPECT_EQ(lumra({"model", "list"}, scratch).out, "tiny-qwen\t" + folderName.substr(10) + "\t1 MB\tfrom a folder\tin use\n");
    Defaults::standard().remove("shapeLocalModel");
    auto removed = lumra({"model", "remove", "tiny-qwen"}, scratch);
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + folderName + "\n");
    EXPECT_FALSE(fs::exists(LocalModel::root() / folderName));
    EXPECT_EQ(lumra({"model", "list"}, scratch).out, "no models in " + LocalModel::root().string() + "\n");
    EXPECT_EQ(lumra({"model", "remove", "tiny-qwen"}, scratch).err, "lumra: no model named tiny-qwen is installed\n");
    EXPECT_EQ(lumra({"model"}, scratch).status, 64);
}

TEST_F(ModelFolderLine, ALargeCopyShowsItsProgress) {
    auto folder = makeModel("large", "--layers 1");
    // A sparse file: 120 MB to copy, next to nothing on this disk before the copy.
    {
        std::FILE* f = std::fopen((folder / "extra.bin").c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(::ftruncate(::fileno(f), 120'000'000), 0);
        std::fclose(f);
    }
    auto r = lumra({"model", "add", folder.string()}, scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::stringstream in(r.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u) << r.err;  // every tenth, as the output is no terminal
    EXPECT_EQ(lines.front(), "copying 120 MB\u2026 0%");
    EXPECT_EQ(lines.back(), "copying 120 MB\u2026 100%");
    EXPECT_EQ(r.out.rfind("added large (120 MB) as large-", 0), 0u) << r.out;
}

TEST_F(ModelFolderLine, TheToolRefusesFoldersTheHelperCouldNotRunInOneLine) {
    auto good = makeModel("good", "--layers 1");
    auto outside = home.path() / "elsewhere" / "tokenizer.json";
    fs::create_directories(outside.parent_path());
    fs::copy_file(good / "tokenizer.json", outside);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string line;
    } cases[] = {
        {"no-tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); }, "no tokenizer.json"},
        {"truncated",
         [](const fs::path& d) { fs::resize_file(d / "model.safetensors", fs::file_size(d / "model.safetensors") / 2); },
         "model.safetensors: truncated ("},
        {"link-out",
         [&](const fs::path& d) {
             fs::remove(d / "tokenizer.json");
             fs::create_symlink(outside, d / "tokenizer.json");
         },
         "tokenizer.json: a link to outside the folder (copy the file itself into it)"},
        {"fifo", [](const fs::path& d) { ::mkfifo((d / "model.pipe").c_str(), 0600); }, "model.pipe: a pipe, not a model file"},
    };
    for (auto& c : cases) {
        auto folder = home.path() / "downloads" / c.name;
        fs::copy(good, folder, fs::copy_options::recursive);
        c.spoil(folder);
        auto r = lumra({"model", "add", folder.string()}, scratch);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind("lumra: " + folder.string() + ": " + c.line, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    std::error_code ec;
    std::size_t left = 0;
    for (auto it = fs::directory_iterator(LocalModel::root(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++left;
    EXPECT_EQ(left, 0u) << "a refused folder leaves nothing in the models folder";
}

// Nothing a terminal acts on: no control character but the line's end, no
// C1 control, no bidi mark, embedding, override or isolate.
bool inert(const std::string& line) {
    if (line.empty() || line.back() != '\n') return false;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) return false;
        const auto next = static_cast<unsigned char>(line[i + 1]);
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return false;
        if (c == 0xd8 && next == 0x9c) return false;
        if (c == 0xe2 && i + 2 < line.size()) {
            const auto third = static_cast<unsigned char>(line[i + 2]);
            if (next == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) return false;
            if (next == 0x81 && third >= 0xa6 && third <= 0xa9) return false;
        }
    }
    return true;
}

TEST_F(ModelFolderLine, RefusalsShowHostileNamesEscapedOnOneLine) {
    auto good = makeModel("good", "--layers 1");
    const std::string titleAndClear = "dl\x1b]0;owned\x07\x1b[2J\nnext";
    struct Case {
        const char* what;
        std::string folder;     // under downloads/
        std::string fifo;       // a file the folder refuses, by name
        std::vector<std::string> args;  // when not an add of the folder
        std::string shows;      // in the line, escaped
    } cases[] = {
        {"override in a file name", "rtl", "model\xe2\x80\xae" "fdp.pipe", {}, "model\\u{202e}fdp.pipe"},
        {"CSI in a file name", "csi", "x\xc2\x9b" "31m.pipe", {}, "x\\u{009b}31m.pipe"},
        {"escapes and a newline in the folder", titleAndClear, "", {}, "dl\\e]0;owned\\x07\\e[2J\\nnext"},
        {"a model to remove", "", "", {"model", "remove", "gone\x1b[2J\xe2\x81\xa6x"}, "gone\\e[2J\\u{2066}x"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (args.empty()) {
            auto folder = home.path() / "downloads" / c.folder;
            fs::copy(good, folder, fs::copy_options::recursive);
            if (c.fifo.empty()) fs::remove(folder / "tokenizer.json");
            else ::mkfifo((folder / c.fifo).c_str(), 0600);
            args = {"model", "add", folder.string()};
        }
        auto r = lumra(args, scratch);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(inert(r.err)) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.shows), std::string::npos) << c.what << ": " << r.err;
    }
}

}  // namespace
}  // namespace lumra
