#pragma once
// Named notifications with a small payload. Posting is allowed from any queue;
// observers are always called on the main queue. An observer lives as long as
// the Observation token its owner holds.

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace lumra {

struct Notification {
    std::string name;
    std::any payload;  // e.g. a folder path, a list of word ids, a busy flag
};

class Notifications {
public:
    using Handler = std::function<void(const Notification&)>;

    class Observation {
    public:
        Observation() = default;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        Observation(Observation&&) noexcept;
        Observation& operator=(Observation&&) noexcept;
        ~Observation();
        void reset();
        explicit operator bool() const { return id_ != 0; }

    private:
        friend class Notifications;
        explicit Observation(unsigned long id) : id_(id) {}
        unsigned long id_ = 0;
    };

    static Notifications& shared();

    [[nodiscard]] Observation observe(const std::string& name, Handler handler);
    void post(const std::string& name, std::any payload = {});

private:
    void remove(unsigned long id);
    struct Impl;
    std::shared_ptr<Impl> impl_;
    Notifications();
};

}  // namespace lumra
