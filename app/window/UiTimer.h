#pragma once
// A main-thread timer for widgets. In the app it is a QTimer. While a test
// holds a UiTimer::Manual, each UiTimer made after it follows that test's
// clock instead: nothing fires until the test advances it, and then on the
// test's (GUI) thread, so a page's timing is checked without real time passing.

#include <QObject>
#include <functional>
#include <vector>

class QTimer;

namespace lumra {

class UiTimer : public QObject {
public:
    class Manual;

    // Lives as long as parent; onTimeout runs on each timeout.
    UiTimer(QObject* parent, std::function<void()> onTimeout);
    ~UiTimer() override;

    void setInterval(int ms);
    void setSingleShot(bool once);
    void start();
    void start(int ms);
    void stop();
    bool isActive() const;

    // Runs fn once after ms unless context goes first (QTimer::singleShot in the app).
    static void singleShot(int ms, QObject* context, std::function<void()> fn);

private:
    std::function<void()> onTimeout_;
    QTimer* timer_ = nullptr;  // the app's clock
    Manual* manual_ = nullptr; // or the test's
    int interval_ = 0;
    bool once_ = false;
    bool active_ = false;
    bool dropAfterFiring_ = false;
    long long due_ = 0;
    long long order_ = 0;
};

// The test's clock, starting at 0 ms. At most one at a time.
class UiTimer::Manual {
public:
    Manual();
    ~Manual();
    Manual(const Manual&) = delete;
    Manual& operator=(const Manual&) = delete;

    // Moves the clock forward, firing each timer when its time comes, in order.
    void advance(int ms);
    long long now() const { return now_; }

private:
    friend class UiTimer;
    std::vector<UiTimer*> timers_;
    long long now_ = 0;
    long long started_ = 0;
};

}  // namespace lumra
