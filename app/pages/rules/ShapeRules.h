#pragma once
// The shape page's rules as plain values: its words, the model menu, the note
// after "Model" from the local model's state, which rows are dimmed, and what
// storing a choice sets beside it.

#include <optional>
#include <string>
#include <vector>

#include "app/shaping/Shape.h"

namespace lumra {

struct ShapeWords {
    static constexpr const char* shape = "Shape";
    static constexpr const char* model = "Model";
    static constexpr const char* chooseModel = "Choose model";
    static constexpr const char* noModel = "No model";
    static constexpr const char* local = "wisp-1-mini";
    static constexpr const char* localWhat = "Private, local";
    static constexpr const char* cloud = "Cloud";
    static constexpr const char* cloudWhat = "Larger model";
    static constexpr const char* cleanup = "Cleanup";
    static constexpr const char* cleanupWhat = "Removes fillers and fixes what you said";
    static constexpr const char* adapt = "Adapt";
    static constexpr const char* adaptWhat = "Fits it to the app you use";
    static constexpr const char* concise = "Concise";
    static constexpr const char* conciseWhat = "Keeps it short";
    static constexpr const char* conciseNeedsCloud = "Requires Cloud";
    static constexpr const char* needsModel = "Requires a model";
    static constexpr const char* download = "Download";
    static constexpr const char* failed = "Download failed";
    static constexpr const char* notDownloaded = "Not downloaded";
    static constexpr const char* addFolder = "Add a Model Folder\u2026";
    static constexpr const char* addFolderWhat = "Qwen3, Qwen2 or Llama in safetensors";
    // Where the build offers no download: where a model can come from, in one line.
    static constexpr const char* whereModels = "Add a Qwen3, Qwen2 or Llama folder from a model hub";
    static constexpr const char* chooseFolderTitle = "Add a Model Folder";
    static constexpr const char* cloudNotSetUp = "Not set up";
    static constexpr const char* cloudNoService = "Not set up: this build names no cloud service";
    static std::string cloudNoToken(const std::string& tokenFile);  // "Not set up: put your token in …"
    static std::string copying(const std::string& name, int percent);  // "Copying NAME… 42%"
    static std::string notAdded(const std::string& why);               // "Not added: …"
    static std::string downloading(int percent);          // "Downloading wisp-1-mini… 42%"
    static std::string downloadQuestion(const std::string& size);  // "Download wisp-1-mini (1.2 GB)?"
};

struct ShapeRules {
    // The local model's state as the page reads it.
    enum class ModelState { notDownloaded, downloading, failed, ready };

    static std::string title(ShapeModel model);  // "Choose model", "Cloud", "wisp-1-mini"
    // The local model by the name of the one in use, where one is.
    static std::string title(ShapeModel model, const std::string& localName);
    // As the model button says it: the local choice with nothing in use names
    // wisp-1-mini only while that can come (offered or downloading), else
    // "Choose model", as no model is there to name.
    static std::string title(ShapeModel model, const std::string& localName, bool downloadOffered, bool downloading);
    static std::string_view rawValue(ShapeModel model);
    static std::optional<ShapeModel> fromRaw(std::string_view raw);

    struct MenuItem {
        std::optional<ShapeModel> model;  // none for the separator
        std::string title, subtitle;
        bool checked = false;
        std::string folder;       // an installed local model's folder name; empty for the download
        bool addsFolder = false;  // "Add a Model Folder…"
        bool operator==(const MenuItem&) const = default;
    };
    struct Installed {
        std::string folder, name;
    };
    struct MenuContext {
        std::vector<Installed> installed;  // local models on this machine
        std::string inUse;                 // the folder of the one in use
        bool downloadOffered = true;       // the manifest's location is a real one
        bool offerAdd = false;
        bool cloudReady = true;
    };
    // "No model", a separator, then (where the helper runs) the installed
    // local models, wisp-1-mini to download when it can be and is not there,
    // "Add a Model Folder…", and Cloud ("Not set up" when it is not).
    static std::vector<MenuItem> menu(ShapeModel chosen, bool helperRuns, const MenuContext& context);
    static std::vector<MenuItem> menu(ShapeModel chosen, bool helperRuns);

    struct NoteContext {
        bool downloadOffered = true;
        std::string cloudProblem;  // empty when the cloud can be asked
        bool askedLocal = false;   // the last pick asked for the local download
    };
    // The note after "Model"; empty hides it. It speaks of the current
    // choice: a failed download shows only while the local model is chosen
    // or was the one just asked for.
    static std::string note(ModelState state, double fraction, ShapeModel chosen, const NoteContext& context);
    static std::string note(ModelState state, double fraction, ShapeModel chosen);

    struct Rows {
        bool adaptUsable, conciseUsable;
        std::string adaptWhat, conciseWhat;
        bool operator==(const Rows&) const = default;
    };
    static Rows rows(bool usable, bool conciseUsable);
    static constexpr double dimmed = 0.45;

    // Picking the local model: whether to ask (fetch the manifest and offer the
    // download) rather than store the choice at once.
    static bool asksFirst(ShapeModel picked, bool ready, bool downloading);
    // The cloud stands in while the local model downloads only when the cloud
    // was the effective choice before; none for choices other than local.
    static std::optional<bool> cloudWhileDownloading(ShapeModel picked, ShapeModel chosenBefore);
};

}  // namespace lumra
