/*
 * Tests that run once on every decoding path: a fixture whose parameter is
 * the path, forced for the test and put back to the processor's own choice
 * after it. A path that this processor lacks is reported as skipped.
 */
#ifndef FORMGATE_TESTS_TEXT_DECODE_PATHS_H
#define FORMGATE_TESTS_TEXT_DECODE_PATHS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "form/form_decode.h"

namespace formgate {
/* A failing test names its path. */
inline void PrintTo(DecodePath path, std::ostream* os) { *os << DecodePathName(path); }
} // namespace formgate

class OnEveryDecodePath : public ::testing::TestWithParam<formgate::DecodePath> {
protected:
    void SetUp() override
    {
        if (!formgate::SetDecodePath(GetParam()))
            GTEST_SKIP() << "this processor lacks the " << formgate::DecodePathName(GetParam())
                         << " path";
    }
    void TearDown() override { formgate::SetDecodePath(formgate::BestDecodePath()); }
};

/* The test names end in the path's name: /scalar, /sse41, /avx2. */
inline std::string DecodePathTestName(const ::testing::TestParamInfo<formgate::DecodePath>& info)
{
    std::string name;
    for (const char* c = formgate::DecodePathName(info.param); *c; ++c)
        if (*c != '.')
            name += *c;
    return name;
}

#define FORMGATE_ON_EVERY_DECODE_PATH(fixture)                                                     \
    INSTANTIATE_TEST_SUITE_P(, fixture,                                                            \
                             ::testing::Values(formgate::DecodePath::SCALAR,                       \
                                               formgate::DecodePath::SSE41,                        \
                                               formgate::DecodePath::AVX2),                        \
                             DecodePathTestName)

#endif
