// The captures index over a library of 10 000 capture folders: the first rows
// from captures.json (what a new captures page shows before its scan; the
// page's own first rows are CapturesPageBench's), a full
// rescan of unchanged folders, and a scan that reads every folder, in ms; and
// the resident memory afterwards.
// Goals: full scan under 500 ms, first rows under 150 ms, rescan under 2 s,
// memory under 50 MB.

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>

#include "app/startup/CaptureIndex.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Files.h"
#include "platform/store/Json.h"
#include "tests/support/BenchMeasure.h"
#include "tests/support/TempDir.h"

using namespace lumra;
namespace fs = std::filesystem;
using lumra::bench::Clock;
using lumra::bench::ms;
using lumra::bench::residentKiB;

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    testing::TempDir dir;
    fs::path library = dir / "Lumra";
    fs::create_directories(library);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2026-%02d-%02d_%02d%02d%02d.lumra", 1 + i / 2000 % 12, 1 + i / 80 % 25,
                      i / 3600 % 24, i / 60 % 60, i % 60);
        fs::path folder = library / name;
        fs::create_directories(folder);
        std::string meta = "{\"kind\":\"dictation\",\"startedAt\":\"2026-03-07T14:05:09Z\",\"duration\":12.5,"
                           "\"transcript\":\"done\",\"annotations\":" + std::to_string(i % 3) + "}";
        // Plain writes: a fixture needs no fsync.
        std::ofstream(folder / "meta.json") << meta;
        // What a finished capture holds beside meta.json; a few were shaped.
        std::ofstream(folder / "delivered.json")
            << "{\"at\":\"2026-03-07T14:05:22Z\",\"cleanup\":\"v1\",\"text\":\"We should meet on Friday at the "
               "office to go over the numbers "
            << i << ".\",\"version\":1}";
        std::ofstream(folder / "transcript.json")
            << "{\"locale\":\"en-US\",\"segments\":[{\"end\":1.2,\"start\":0.1,\"text\":\"We\"}],"
               "\"text\":\"we should meet on friday\"}";
        if (i % 10 == 0)
            std::ofstream(folder / "shape.json") << "{\"accepted\":false,\"ms\":210,\"reason\":\"longer\"}";
    }
    // The app's own reading of a dictation's words: shape.json when it was
    // accepted, else delivered.json (the cleanup room does the same).
    auto object = [](const fs::path& file) -> std::optional<nlohmann::json> {
        std::error_code ec;
        auto bytes = Files::read(file, ec, Json::maxFileBytes, Files::Links::refuse);
        if (!bytes) return std::nullopt;
        return Json::parse(*bytes);
    };
    CaptureIndex::Text text{[] { return std::string("v1"); }, [object](const fs::path& folder) {
                                if (auto shape = object(folder / "shape.json"))
                                    if (shape->value("accepted", false)) return shape->value("text", std::string());
                                auto delivered = object(folder / "delivered.json");
                                return delivered ? delivered->value("text", std::string()) : std::string();
                            }};
    fs::path cache = dir / "captures.json";
    auto source = [library] { return library; };

    const long base = residentKiB();
    auto t = Clock::now();
    {
        auto reader = CaptureIndex::make(cache, text, source);
        reader->previewLoad();
        std::printf("scan reading all %d folders: %.0f ms (%zu rows; goal < 500 ms)\n", count, ms(t), reader->captures().size());
    }
    // Without the app's loop, main-queue tasks run on a thread of their own.
    // A first scan shows batches as they come; its whole list is published
    // once the scan has written the cache, which is what the next index reads.
    auto writer = CaptureIndex::make(cache, text, source);
    std::atomic<bool> done{false};
    Queue::main().async([&] {
        writer->onChange = [&] {
            if (writer->captures().size() == static_cast<std::size_t>(count)) done = true;
        };
        writer->start();
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Queue::main().sync([&] { writer->stop(); });
    if (!fs::exists(cache)) {
        std::printf("the scan wrote no cache\n");
        return 1;
    }

    auto second = CaptureIndex::make(cache, text, source);
    std::atomic<int> changes{0};
    std::atomic<double> firstRows{0};
    t = Clock::now();
    Queue::main().async([&] {
        second->onChange = [&] {
            if (++changes == 1) firstRows = ms(t);
        };
        second->start();
    });
    while (changes < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("first rows from captures.json: %.0f ms (goal < 150 ms)\n", firstRows.load());

    Queue::main().sync([&] { second->stop(); });
    writer.reset();
    second.reset();
    malloc_trim(0);
    const long before = residentKiB();
    auto third = CaptureIndex::make(cache, text, source);
    t = Clock::now();
    third->previewLoad();
    std::printf("rescan of unchanged folders: %.0f ms (goal < 2000 ms)\n", ms(t));
    malloc_trim(0);
    std::printf("resident memory of one index with its list: %.1f MB (goal < 50 MB); process %.1f MB, of which %.1f MB before any index\n",
                (residentKiB() - before) / 1024.0, residentKiB() / 1024.0, base / 1024.0);
    return 0;
}
