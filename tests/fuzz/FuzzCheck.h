// What a fuzz target uses to state a property of the code under test: a
// violated property aborts with its location, which the fuzzer (or the corpus
// replay in the ordinary test builds) reports as a finding with the input that
// caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                       \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)
