// Placeholder until the helper's runtime lands: refuses every command line.
#include <cstdio>

int main(int argc, char** argv) {
    std::fputs("[lumra-shape] usage: lumra-shape --model <dir>\n", stderr);
    return 64;
}
