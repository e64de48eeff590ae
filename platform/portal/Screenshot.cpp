#include "platform/portal/Screenshot.h"

#include "platform/portal/PortalBus.h"

namespace lumra::portal {

namespace {

constexpr const char* iface = "org.freedesktop.portal.Screenshot";

}  // namespace

struct Screenshot::Impl {
    std::string address;
    std::shared_ptr<Bus> bus;
    bool refused = false;
    bool absent = false;
};

Screenshot::Screenshot(std::string address) : impl_(std::make_shared<Impl>()) { impl_->address = std::move(address); }

Screenshot::~Screenshot() = default;

bool Screenshot::unavailable() const { return impl_->refused || impl_->absent; }

void Screenshot::take(Done done) {
    auto impl = impl_;
    if (impl->refused) return done(Outcome::refused, {}, "the person declined screenshots");
    if (impl->absent) return done(Outcome::absent, {}, "the desktop has no Screenshot portal");
    if (!impl->bus) {
        std::string why;
        impl->bus = Bus::open(impl->address, &why);
        if (!impl->bus) {
            impl->absent = true;
            return done(Outcome::absent, {}, why);
        }
    }
    const std::string token = impl->bus->token();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    std::weak_ptr<Impl> weak = impl;
    impl->bus->request(iface, "Screenshot", g_variant_new("(sa{sv})", "", &b), token,
                       [weak, done = std::move(done)](unsigned response, GVariant* results, const std::string& error) {
                           auto impl = weak.lock();
                           if (!impl) return;
                           if (!results) {
                               // No such interface or no portal at all: no stills this run.
                               impl->absent = error.find("UnknownMethod") != std::string::npos ||
                                              error.find("UnknownInterface") != std::string::npos ||
                                              error.find("ServiceUnknown") != std::string::npos ||
                                              error.find("No such interface") != std::string::npos;
                               return done(impl->absent ? Outcome::absent : Outcome::failed, {}, error);
                           }
                           if (response == 1) {
                               impl->refused = true;
                               return done(Outcome::refused, {}, "the person declined screenshots");
                           }
                           const gchar* uri = nullptr;
                           if (response != 0 || !g_variant_lookup(results, "uri", "&s", &uri) || !uri)
                               return done(Outcome::failed, {}, "the portal gave no picture");
                           gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
                           if (!path) return done(Outcome::failed, {}, "the portal's picture is not a local file");
                           std::string file = path;
                           g_free(path);
                           done(Outcome::taken, file, {});
                       });
}

}  // namespace lumra::portal
