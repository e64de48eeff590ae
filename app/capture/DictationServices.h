#pragma once
// Everything the capture engine reaches outside itself, as one struct of
// interfaces and factories: the app wires the real neighbours, the engine's
// tests wire doubles. Types the engine hands on unchanged (a live
// transcription, a shape stream, a shaping plan, a voice route) travel as the
// small ports below, so the engine never depends on how a neighbour is built.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/delivery/FieldTarget.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/AudioCapture.h"
#include "platform/media/AudioWriter.h"

namespace lumra {

class VoiceSphere;
class WakeWatch;
class Insert;
class InkCapture;
class InkTake;
class Agents;

namespace dictation {

// A timed word or span, as transcript.json keeps it.
struct Word {
    double start = 0;
    double end = 0;
    std::string text;
};

// The words of a take, field for field what transcript.json holds.
struct Words {
    std::string engine;
    std::string locale;
    double duration = 0;
    std::string text;
    std::vector<Word> segments;
    std::vector<Word> words;
};

// The live transcription's outcome and whether it can be used.
struct LiveResult {
    std::optional<Words> transcript;
    std::optional<std::string> error;
    double seconds = 0;  // how long the live words took
    // Empty when the words can be used, else why the file is transcribed instead.
    std::optional<std::string> fileInstead;
};

// One stretch's live transcription. append() runs on the sample queue; the
// callbacks may come from any thread.
class Live {
public:
    virtual ~Live() = default;
    std::function<void()> onWords;
    std::function<void(const std::string& text, const std::string& locale)> onText;
    virtual void start() = 0;
    virtual void append(const AudioBuffer& buffer) = 0;
    virtual void finish(std::int64_t appendedFrames) = 0;
    // False when finish() was never called: there is no outcome to wait for.
    virtual bool hasOutcome() const = 0;
    // Calls back once, from any thread, with the outcome (none when cancelled).
    virtual void whenOutcome(std::function<void(std::optional<LiveResult>)> done) = 0;
    // Gives the words up; safe more than once and after the end.
    virtual void cancel() = 0;
};

// What the shaping engine made of a take's words.
struct ShapeResult {
    std::optional<std::string> text;
    std::optional<std::string> model;
    long long ms = 0;
    bool accepted = false;
    std::optional<std::string> reason;
    std::string logLine;
};

// The app the words are for.
struct App {
    std::string name;
    std::string bundle;
    std::string host;
};

// The shaping engine chosen for a take, with its options.
class ShapePlan {
public:
    virtual ~ShapePlan() = default;
    virtual std::string engineName() const = 0;
    virtual std::string optionsLogName() const = 0;
    virtual bool adapts() const = 0;      // the adapt option: the app matters
    virtual bool isLocal() const = 0;     // only the local engine takes a stream
    virtual void prewarm() = 0;
    // Any thread; calls back once from any thread; never fails.
    virtual void outcome(const std::string& text, const std::string& locale, const std::optional<App>& app,
                         std::function<void(ShapeResult)> done) = 0;
};

// Shaping while the user still speaks.
class ShapeStream {
public:
    virtual ~ShapeStream() = default;
    // The take's words so far, in place of what it heard before.
    virtual void heardSoFar(const std::string& text, const std::string& locale) = 0;
    virtual void end() = 0;
    virtual void outcome(const std::string& text, const std::string& locale, const ShapePlan& plan,
                         const std::optional<App>& app, std::function<void(ShapeResult)> done) = 0;
};

// What a take's words mean.
struct Route {
    enum class Kind { none, send, sendLast, command, cancel, nearMiss };
    Kind kind = Kind::none;
    std::string agent;    // send, sendLast: the agent name as spoken
    std::string text;     // send, cancel: the remaining words
    std::string phrase;   // send: the spoken route phrase; nearMiss: the reason
    std::string command;  // command: its raw value ("hideOrb", …)
};

// One result of joining a paused take's stretches.
struct Joined {
    std::vector<std::string> stretches;
    std::vector<double> starts;
    double duration = 0;
    std::vector<std::string> setAside;
};

enum class MicAccess { authorized, notDetermined, denied, restricted };

// A transcription engine for closed files. transcribe() blocks: the engine
// calls it from worker queues only.
class FileWords {
public:
    virtual ~FileWords() = default;
    virtual std::string engineName() const = 0;
    // The words of the file, or none with the error's text.
    virtual std::optional<Words> transcribe(const std::filesystem::path& audio, std::string& error) = 0;
    // The same, giving up early (none, with an error) once *cancelled turns
    // true: the file's decode that lost its race to the live words stops.
    virtual std::optional<Words> transcribeCancellable(const std::filesystem::path& audio, std::string& error,
                                                       std::shared_ptr<const std::atomic<bool>> cancelled) {
        (void)cancelled;
        return transcribe(audio, error);
    }
    // The same in a given locale (none: the settings' choice), for a check
    // against words heard in that locale.
    virtual std::optional<Words> transcribe(const std::filesystem::path& audio, const std::optional<std::string>& locale,
                                            std::string& error) {
        (void)locale;
        return transcribe(audio, error);
    }
};

// meta.json edits. Every edit is whole: read, check, merge, write, as one step
// that no other edit of any folder interleaves with.
class MetaEditor {
public:
    using Validate = std::function<std::optional<std::string>(const nlohmann::json& record)>;
    virtual ~MetaEditor() = default;
    // The creating edit: writes a new meta.json; fails when one exists.
    virtual std::optional<std::string> create(const std::filesystem::path& dir, const nlohmann::json& record) = 0;
    // The strict edit: fails (and writes nothing) when meta.json is missing or
    // not an object, or when validate answers an error.
    virtual std::optional<std::string> stampChecked(const std::filesystem::path& dir, const nlohmann::json& extra,
                                                    const Validate& validate) = 0;
    // The forgiving edit: never fails; "transcript" = status when given.
    virtual void stamp(const std::filesystem::path& dir, const std::optional<std::string>& status,
                       const nlohmann::json& extra) = 0;
    virtual std::optional<nlohmann::json> read(const std::filesystem::path& dir) = 0;
};

struct Services {
    // ---- the orb, the field, paste, ink and agents -------------------------
    std::shared_ptr<VoiceSphere> orb;
    std::shared_ptr<WakeWatch> wake;
    std::shared_ptr<Insert> insert;
    // Reads the focused field now; runs on a worker queue.
    std::function<FieldTarget::Snapshot()> snapshotField;
    std::shared_ptr<InkCapture> ink;
    std::shared_ptr<InkTake> inkTake;
    std::shared_ptr<Agents> agents;
    // The localized name of a running app, empty when unknown.
    std::function<std::string(std::int32_t pid)> appName;

    // ---- microphone, writer, live words, transcription, join ---------------
    std::function<MicAccess()> micAccess;
    // Asks once; the answer may come on any thread.
    std::function<void(std::function<void(bool granted)>)> requestMic;
    std::shared_ptr<AudioSystem> audio;
    AudioWriterFactory makeWriter;
    // The live transcription of a stretch, or none (switched off, no engine).
    std::function<std::shared_ptr<Live>(const std::optional<std::string>& locale,
                                        std::function<void(double setupSeconds)> onStart)>
        makeLive;
    // The current transcription engine, none when there is none.
    std::function<std::shared_ptr<FileWords>()> transcriber;
    // Joins a paused take's stretches into the audio file; beforeCommit runs
    // before the joined audio replaces anything. None without error: nothing to join.
    std::function<std::optional<Joined>(const std::filesystem::path& dir, const std::string& audio,
                                        const std::function<void(const Joined&)>& beforeCommit, std::string& error)>
        join;

    // The duration of an audio file in seconds, none when it cannot be read.
    std::function<std::optional<double>(const std::filesystem::path& audio)> audioDuration;

    // ---- words: cleanup, route, shaping --------------------------------------
    struct Cleaned {
        std::string text;
        nlohmann::json edits = nlohmann::json::array();
    };
    std::function<Cleaned(const std::string& text, const std::string& locale, bool cleanup)> clean;
    std::function<std::optional<std::string>(const std::string& text, const std::filesystem::path& dir,
                                             const std::string& locale, const nlohmann::json& edits, bool cleanup)>
        writeDelivered;
    std::function<std::optional<std::string>(const ShapeResult& outcome, const std::filesystem::path& dir)> writeShape;
    std::function<Route(const std::string& text, const std::vector<Word>& words, bool hasMarks, bool nowhereToPaste,
                        const std::vector<std::string>& agents, const std::string& locale)>
        decideRoute;
    std::function<std::shared_ptr<ShapePlan>()> shapePlan;
    std::function<std::shared_ptr<ShapeStream>(const std::shared_ptr<ShapePlan>& plan,
                                               std::optional<std::int32_t> pid)>
        shapeStream;
    std::function<std::optional<std::int32_t>()> frontmostPid;
    std::function<int(const std::string& text)> wordCount;

    // ---- the capture store ---------------------------------------------------
    std::shared_ptr<MetaEditor> meta;
    std::function<std::filesystem::path()> saveDir;
    // Makes a new private capture folder in the library named after a moment
    // ("yyyy-MM-dd_HHmmss.lumra", then "-1" …), never reusing one that exists;
    // none with the error otherwise (file_exists: every name was taken).
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& library,
                                                       std::chrono::system_clock::time_point at, std::error_code& ec)>
        makeFolder;
    // Where a take is recorded while the library cannot take a new folder (read-only,
    // not a folder, not writable): a private folder of the app's own, so the
    // words are not lost. Unset or empty: no such place, the take cannot start.
    std::function<std::filesystem::path()> fallbackDir;
    // Marks a new folder as a capture package (may do nothing on this desktop).
    std::function<void(const std::filesystem::path& dir)> markPackage;
    std::function<std::optional<std::string>(const std::filesystem::path& dir, const Words& words)> writeTranscript;
    // session.json with no marks for the take's audio; the error on failure.
    std::function<std::optional<std::string>(const std::filesystem::path& dir, const std::string& app, double duration,
                                             const std::string& startedAt)>
        writeSession;
    std::function<void(const std::filesystem::path& dir, std::function<void(bool)> done)> finishSession;
    // The crop file names of the marks session.json lists, in its order; none
    // when there is no readable session.json.
    std::function<std::optional<std::vector<std::string>>(const std::filesystem::path& dir)> sessionCrops;
    std::function<bool(const std::filesystem::path& dir)> writePage;
    // The audio-retention rule at finishing: true when the audio went to the Trash.
    std::function<bool(const std::filesystem::path& dir, const nlohmann::json& meta)> removeAudio;
    // Holds the fsyncs of the atomic writes into a capture folder until the
    // returned flush is called: the record is written, its errors seen, and
    // the words handed on before the disk has it. The flush gives the
    // failure, if any. Unset: each write is durable as it is made.
    std::function<std::function<std::optional<std::string>()>(const std::filesystem::path& dir)> holdFlushes;
    // Waits (calling back on any thread) until the folder's ink is stored.
    std::function<void(const std::filesystem::path& dir, std::function<void()> done)> beforeManifest;
    // Capture folders of the library, newest first.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& library)> recordings;
    // Adds one to the finished-recordings count (one locked read-change-write).
    std::function<void()> countRecording;

    // ---- settings --------------------------------------------------------------
    std::function<std::optional<std::string>()> micDeviceUID;
    std::function<std::optional<std::string>()> transcriptLocale;
    std::function<bool()> shapeCleanup;
    std::function<bool()> voiceCommands;
    std::function<bool()> liveCheck;  // "liveTranscriptionCheck"
    std::string appText = "Lumra";    // "Lumra " + version, the "app" of a new take
    std::filesystem::path cliPath;    // the agents' command-line tool
};

}  // namespace dictation
}  // namespace lumra
