#pragma once
#include <string>

namespace lumra {

// Whether a helper program can run here. The helper carries AVX-512, AVX2+FMA
// and scalar kernels and picks one at run time, so every x86-64 (and any other)
// CPU can run it: what matters is that the file is a regular, executable file.
struct HelperCheck {
    static bool canRun(const std::string& path);
    // For the log and the benchmarks: the widest kernel set this CPU has.
    static const char* kernels();
};

}  // namespace lumra
