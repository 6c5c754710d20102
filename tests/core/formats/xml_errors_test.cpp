/*
 * Checks the free TranslateError function, where 1 gives "ZeroLength" but 0 and 2 both give
 * "Unknown".
 */
#include "core/formats/xml-errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlTranslateError, TwoNamedCodes) {
  EXPECT_EQ(std::string(core::xml::TranslateError(0)), "Unknown");
  EXPECT_EQ(std::string(core::xml::TranslateError(1)), "ZeroLength");
  EXPECT_EQ(std::string(core::xml::TranslateError(2)), "Unknown");
}

}  // namespace
