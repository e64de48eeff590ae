#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/shaping/CloudEngine.h"
#include "app/shaping/LocalEngine.h"
#include "app/shaping/LocalModel.h"
#include "app/shaping/Shape.h"
#include "app/shaping/ShapeHooks.h"
#include "app/shaping/ShapeRunner.h"
#include "app/shaping/ShapeStream.h"
#include "platform/dispatch/Queue.h"
#include "app/startup/Settings.h"
#include "platform/store/Defaults.h"

namespace lumra {

namespace {

ShapeModel settingModel() { return shapeModelFromRaw(Settings::shapeModel()).value_or(ShapeModel::none); }

}  // namespace

ShapeModel Shape::chosen() {
    auto model = settingModel();
    if (model == ShapeModel::local && !ShapeRunner::canRun()) return ShapeModel::none;
    return model;
}

bool Shape::conciseUsable() { return chosen() == ShapeModel::cloud; }

std::shared_ptr<const ShapeEngine> Shape::engine(std::optional<ShapeModel> model) {
    ShapeModel m = model ? *model : chosen();
    switch (m) {
    case ShapeModel::none: return nullptr;
    case ShapeModel::cloud: return std::make_shared<CloudEngine>();
    case ShapeModel::local: break;
    }
    if (!ShapeRunner::canRun()) return nullptr;
    if (auto folder = LocalModel::shared().modelDirectory()) return std::make_shared<LocalEngine>(*folder);
    if (Settings::shapeCloudWhileDownloading()) return std::make_shared<CloudEngine>();
    return nullptr;
}

bool Shape::usable() { return engine(chosen()) != nullptr; }

std::optional<Shape::Plan> Shape::plan() {
    auto model = chosen();
    auto e = engine(model);
    if (!e) return std::nullopt;
    bool cleanup = Settings::shapeCleanup();
    bool concise = Settings::shapeConcise() && model == ShapeModel::cloud;
    bool adapt = Settings::shapeAdapt();
    bool cloud = e->name() == "cloud";
    auto options = ShapeOptions::asked(cleanup, concise, adapt, cloud);
    if (!options.any()) return std::nullopt;
    return Plan{e, options};
}

std::shared_ptr<ShapeStream> Shape::stream(const std::optional<Plan>& plan, std::optional<int> pid) {
    if (!plan || !plan->engine) return nullptr;
    if (!dynamic_cast<const LocalEngine*>(plan->engine.get())) return nullptr;
    auto stored = Defaults::standard().object("shapeStream");
    if (stored && stored->is_boolean() && !stored->get<bool>()) return nullptr;
    std::optional<AppTarget> target;
    if (pid) target = AppTarget::ofPid(*pid);
    std::optional<AppKind> kind;
    if (plan->options.adapt && target) kind = target->kind();
    // The runner's id of each of the stream's requests, for giving one up.
    struct Asked {
        std::mutex mutex;
        std::map<std::pair<std::string, std::string>, std::string> ids;
        std::set<std::pair<std::string, std::string>> givenUp;  // before the request went out
    };
    auto asked = std::make_shared<Asked>();
    auto stream = ShapeStream::make(
        plan->options, kind, std::nullopt,
        [asked](const std::string& system, const std::string& text, double timeout, ShapeStream::Answer done) {
            auto key = std::make_pair(system, text);
            auto id = ShapeRunner::shared().shape(system, text, timeout, std::move(done));
            std::lock_guard lock(asked->mutex);
            if (asked->givenUp.erase(key)) ShapeRunner::shared().cancel(id);
            else asked->ids[key] = id;
        },
        [asked](const ShapeStream::Key& k) {
            auto key = std::make_pair(k.system, k.text);
            std::lock_guard lock(asked->mutex);
            if (auto it = asked->ids.find(key); it != asked->ids.end()) {
                ShapeRunner::shared().cancel(it->second);
                asked->ids.erase(it);
            } else {
                asked->givenUp.insert(key);
            }
        });
    if (plan->options.adapt && target && AppKind::isBrowser(target->bundle)) {
        int p = *pid;
        Queue::global(QoS::userInitiated).async([stream, p] {
            auto& hooks = ShapeHooks::shared();
            if (!hooks.focusedIn) return;
            if (auto focused = hooks.focusedIn(p)) stream->retarget(focused->kind());
        });
    }
    return stream;
}

}  // namespace lumra
