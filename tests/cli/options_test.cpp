#include "cli/options.h"

#include <gtest/gtest.h>

TEST(Placeholder, Builds) { SUCCEED(); }
