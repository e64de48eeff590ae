#pragma once
// The capture engine wired to its test doubles on real temp folders, in
// virtual time, with helpers to record, press and read the take log. Tests only.

#include <sstream>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "app/audio/StretchFiles.h"
#include "app/capture/DictationDoubles.h"
#include "app/startup/Library.h"
#include "app/startup/RecordingPackage.h"
#include "app/startup/Log.h"
#include "platform/store/Json.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Paths.h"
#include "platform/store/Trash.h"
#include "tests/support/TempDir.h"

namespace lumra::testing {

using Source = CaptureFlow::Source;
using State = Dictation::State;
using json = nlohmann::json;

struct Rig {
    TestLoop loop;
    ScopedHome home;
    fs::path library = home.path() / "Documents" / "Lumra";
    fs::path trashDir = home.path() / "Trash";
    std::shared_ptr<FakeOrb> orb = std::make_shared<FakeOrb>();
    std::shared_ptr<FakeWake> wake = std::make_shared<FakeWake>();
    std::shared_ptr<FakeInsert> insert = std::make_shared<FakeInsert>();
    std::shared_ptr<FakeInk> ink = std::make_shared<FakeInk>();
    std::shared_ptr<FakeAgents> agents = std::make_shared<FakeAgents>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    std::shared_ptr<FileMeta> meta = std::make_shared<FileMeta>();
    std::vector<FakeWriter*> writers;
    std::deque<FakeWriter::Script> writerScripts;  // consumed one per writer
    std::vector<std::shared_ptr<FakeLive>> lives;
    bool liveOn = false;
    std::optional<LiveResult> liveAnswer;  // given to each live transcription at once
    std::function<Route(const std::string&)> route = [](const std::string&) { return Route{}; };
    std::map<std::string, std::function<void()>> heldManifests;  // folder name → release
    std::set<std::string> holdManifestOf;
    int counted = 0;
    std::vector<std::string> errors, notices, commands;
    std::shared_ptr<FakeInkTake> inkTake = std::make_shared<FakeInkTake>();
    std::shared_ptr<FakePlan> plan;  // none: shaping is off
    bool liveCheckOn = false;
    std::shared_ptr<Dictation> engine;

    explicit Rig(const std::function<void(Services&)>& adjust = {}) {
        Trash::setHomeTrashForTesting(trashDir);
        Services s;
        s.orb = orb;
        s.wake = wake;
        s.insert = insert;
        s.snapshotField = [] {
            FieldTarget::Snapshot snap;
            snap.field = FieldTarget{4242, "Notes", "notes", "", 9, "A note", "text"};
            return snap;
        };
        s.ink = ink;
        s.agents = agents;
        s.appName = [](std::int32_t pid) { return pid == 4242 ? std::string("Notes") : std::string(); };
        s.micAccess = [] { return MicAccess::authorized; };
        s.audio = audio;
        s.makeWriter = [this](const fs::path& p) -> std::unique_ptr<AudioWriter> {
            FakeWriter::Script script;
            if (!writerScripts.empty()) {
                script = writerScripts.front();
                writerScripts.pop_front();
            }
            auto w = std::make_unique<FakeWriter>(p, script);
            writers.push_back(w.get());
            return w;
        };
        s.makeLive = [this](const std::optional<std::string>&, std::function<void(double)> onStart) -> std::shared_ptr<Live> {
            if (!liveOn) return nullptr;
            auto l = std::make_shared<FakeLive>();
            l->result = liveAnswer;
            lives.push_back(l);
            onStart(0.05);
            return l;
        };
        s.transcriber = [this]() -> std::shared_ptr<FileWords> { return transcriber; };
        s.join = [](const fs::path& dir, const std::string& name, const std::function<void(const Joined&)>& before,
                    std::string&) -> std::optional<Joined> {
            Joined j;
            std::string bytes;
            for (int n = 1; n < 20; ++n) {
                auto file = dir / StretchFiles::stretchName(n);
                if (!fs::exists(file)) continue;
                j.starts.push_back(j.duration);
                j.duration += 2.0;
                j.stretches.push_back(file.filename().string());
                bytes += readFile(file);
            }
            if (j.stretches.empty()) return std::nullopt;
            before(j);
            writeFile(dir / name, bytes);
            for (auto& p : j.stretches) fs::remove(dir / p);
            return j;
        };
        s.clean = [](const std::string& text, const std::string&, bool cleanup) {
            Services::Cleaned c;
            std::string out;
            for (std::size_t i = 0; i < text.size();) {
                if (cleanup && text.compare(i, 3, "um ") == 0 && (i == 0 || text[i - 1] == ' ')) {
                    i += 3;
                    continue;
                }
                out += text[i++];
            }
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (out == "um" && cleanup) out.clear();
            c.text = out;
            return c;
        };
        s.writeDelivered = [](const std::string& text, const fs::path& dir, const std::string&, const json&, bool) {
            writeFile(dir / "delivered.json", json{{"text", text}}.dump());
            return std::optional<std::string>{};
        };
        s.writeShape = [](const ShapeResult& r, const fs::path& dir) {
            writeFile(dir / "shape.json", json{{"accepted", r.accepted}}.dump());
            return std::optional<std::string>{};
        };
        s.decideRoute = [this](const std::string& text, const std::vector<Word>&, bool, bool,
                               const std::vector<std::string>&, const std::string&) { return route(text); };
        s.wordCount = [](const std::string& t) {
            return t.empty() ? 0 : static_cast<int>(std::count(t.begin(), t.end(), ' ')) + 1;
        };
        s.meta = meta;
        s.saveDir = [this] { return library; };
        // Named in UTC, as the tests compute the names they expect.
        s.makeFolder = [](const fs::path& library, std::chrono::system_clock::time_point at, std::error_code& ec) {
            return RecordingPackage::create(
                library, fmt::format("{:%Y-%m-%d_%H%M%S}.lumra", std::chrono::floor<std::chrono::seconds>(at)), ec);
        };
        s.fallbackDir = [] { return Library::fallbackPath(); };
        s.writeTranscript = [](const fs::path& dir, const Words& w) {
            writeFile(dir / "transcript.json", wordsJson(w).dump());
            return std::optional<std::string>{};
        };
        s.writeSession = [](const fs::path& dir, const std::string& app, double duration, const std::string& at) {
            writeFile(dir / "session.json",
                      json{{"app", app}, {"recording", {{"duration", duration}, {"startedAt", at}}},
                           {"annotations", json::array()}}
                          .dump());
            return std::optional<std::string>{};
        };
        s.sessionCrops = [](const fs::path& dir) -> std::optional<std::vector<std::string>> {
            if (!fs::exists(dir / "session.json")) return std::nullopt;
            auto j = Json::parse(readFile(dir / "session.json")).value_or(json::object());
            std::vector<std::string> out;
            for (auto& a : j["annotations"]) out.push_back(a.value("crop", ""));
            return out;
        };
        s.beforeManifest = [this](const fs::path& dir, std::function<void()> done) {
            if (holdManifestOf.contains(dir.filename().string())) heldManifests[dir.filename().string()] = done;
            else done();
        };
        s.recordings = [](const fs::path& lib) {
            std::vector<fs::path> out;
            std::error_code ec;
            for (auto& e : fs::directory_iterator(lib, ec))
                if (e.is_directory()) out.push_back(e.path());
            std::sort(out.rbegin(), out.rend());
            return out;
        };
        s.countRecording = [this] { ++counted; };
        s.voiceCommands = [] { return true; };
        s.shapeCleanup = [] { return true; };
        s.appText = "Lumra 1.0";
        s.cliPath = "/opt/lumra/bin/lumra";
        s.inkTake = inkTake;
        s.writePage = [this](const fs::path& dir) {
            writeFile(dir / "index.html", "<html></html>");
            return true;
        };
        s.shapePlan = [this]() -> std::shared_ptr<ShapePlan> { return plan; };
        s.liveCheck = [this] { return liveCheckOn; };
        if (adjust) adjust(s);
        engine = Dictation::make(std::move(s));
        engine->onError = [this](const std::string& t) { errors.push_back(t); };
        engine->onNotice = [this](const std::string& t) { notices.push_back(t); };
        engine->onCommand = [this](const std::string& c) { commands.push_back(c); };
        onMain([this] { engine->present(); });
    }
    ~Rig() {
        run();
        engine.reset();
    }

    // Calls into the engine as the app does: from a task of the main queue.
    void onMain(std::function<void()> body) {
        Queue::main().async(std::move(body));
        run();
    }
    void run() {
        for (int i = 0; i < 50 && loop.runUntilIdle() > 0;) ++i;
    }
    FakeSession* session() { return audio->sessions.empty() ? nullptr : audio->sessions.back().get(); }
    // Feeds the running session 0.1 s buffers in virtual time.
    void record(double seconds, bool voiced) {
        for (double t = 0; t < seconds - 1e-9; t += 0.1) {
            if (auto* s = session()) s->push(buffer(Clock::now(), voiced));
            loop.advance(0.1);
        }
        run();
    }
    void press() {
        onMain([this] { engine->press(Source::key); });
    }
    // A take that records voiced audio and is stopped by the key.
    void take(double seconds = 2.0) {
        press();
        record(seconds, true);
        press();
    }
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(library, ec))
            if (e.is_directory()) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path onlyFolder() const {
        auto f = folders();
        EXPECT_EQ(f.size(), 1u);
        return f.empty() ? fs::path() : f.front();
    }
    json metaOf(const fs::path& dir) const { return Json::parse(readFile(dir / "meta.json")).value_or(json()); }
    std::vector<std::string> trashed() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(trashDir / "files", ec)) out.push_back(e.path().filename().string());
        return out;
    }
    std::string log() const {
        Log::flush();
        std::error_code ec;
        auto file = Paths::logs() / "Lumra.log";
        return fs::exists(file, ec) ? readFile(file) : std::string();
    }
    // The take-log events of the log, "start key", "end pasted", …, with the take's counter.
    std::vector<std::string> takeEvents() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            auto at = line.find("dictation: take #");
            if (at == std::string::npos) continue;
            if (auto parsed = TakeLog::parse(line.substr(at)))
                out.push_back(std::to_string(parsed->id.n) + " " + parsed->event);
        }
        return out;
    }
    std::vector<std::string> ends() const {
        std::vector<std::string> out;
        for (auto& e : takeEvents())
            if (e.find(" end ") != std::string::npos) out.push_back(e);
        return out;
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
};

inline std::vector<std::string> withoutStops(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (auto& e : events)
        if (e.find(" stop ") == std::string::npos) out.push_back(e);
    return out;
}

}  // namespace lumra::testing
