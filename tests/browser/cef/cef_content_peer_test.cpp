// Skin content under CEF from a zip skin made by zip(1): the same ranges,
// methods and refusals as from a directory, the body of a compressed entry
// inflated, a range skipped to by reading forward from the entry's start.
#include <gtest/gtest.h>

#include "tests/browser/cef/content_fixture.h"
#include "tests/support/shell.h"

namespace {

class CefContentPeerTest : public test::CefContentTest {};

TEST_F(CefContentPeerTest, ZipSkinServesRangesMethodsAndRefusals) {
  ASSERT_TRUE(test::RunShell("cd " + (dir_ / "skin") + " && zip -q -r -X ../skin.zip . && echo ok"));
  Start("skin.zip");
  ExpectRangesAndMethods();
}

}  // namespace
