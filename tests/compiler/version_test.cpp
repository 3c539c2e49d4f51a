// Both tools print one version, the project's, in the same form.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

TEST(Version, BothToolsPrintTheProjectsVersionAlike) {
    for (const std::string tool : {VELMOR_BIN, VELMOR_RUN_BIN}) {
        std::string out;
        ASSERT_EQ(support::shell("'" + tool + "' --version", &out), 0) << tool;
        std::string name = tool.substr(tool.rfind('/') + 1);
        EXPECT_EQ(out, name + " " VELMOR_VERSION "\n");
    }
}

} // namespace
