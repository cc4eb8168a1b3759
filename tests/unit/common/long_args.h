#pragma once

// Long string arguments as the bridge hands them to the program: sealed memory files.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/backend.h"

namespace tavrin::testing_support {

// `text` as the long argument `name`.
inline platform::LongArgs sealed_argument(const std::string& name, std::string_view text) {
    auto sealed = platform::LongText::create();
    EXPECT_TRUE(sealed);
    EXPECT_EQ(sealed->append(text), 0);
    EXPECT_EQ(sealed->seal(), 0);
    platform::LongArgs args;
    args.emplace_back(name, std::make_shared<const platform::LongText>(std::move(*sealed)));
    return args;
}

}  // namespace tavrin::testing_support
