#pragma once
// The find ring's timeline: a grey ring contracts onto the orb and fades.
// Pure: the view feeds the time since the phase began and draws the look.

namespace lumra {

struct FindRingLook {
    struct Look {
        double diameter = 56, stroke = 0, fill = 0.3;
        bool operator==(const Look&) const = default;
    };
    enum class Phase { idle, closing, fading };

    static constexpr double side = 244;
    static constexpr Look small{56, 0, 0.3};
    static constexpr Look large{240, 0.5, 0};

    // The standard ease-out curve (cubic Bézier (0,0) (0.58,1)) at x = c.
    static double easeOut(double c);
    // The contracting look at progress c (0…1).
    static Look closing(double c);

    Phase phase = Phase::idle;
    bool reduced = false;
    double start = 0;
    double fadeFrom = 1;
    Look look = small;
    double alpha = 1;  // the ring panel's alpha

    void begin(double now, bool reduceMotion);
    // One step at time `now`; false once the ring is idle (stop its ticker).
    bool step(double now);
    void stop() { phase = Phase::idle; }
};

}  // namespace lumra
