// The launcher menu's walk over its item lists, without a bus (the menu is
// kept, shown nowhere), and its fatal checks.
#include "core/ui/native-menu.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/ui/native-image.h"
#include "core/ui/native-ui-internal.h"
#include "tests/support/death_cases.h"
#include "tests/support/temp_dir.h"

namespace {

int g_window = 0;  // stands for a native window: the menu only compares it

TEST(NativeMenu, AWalkAnswersByItsLastItemAndStopsAtAMalformedOne) {
  test::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const struct {
    const char* json;
    bool built;
  } cases[] = {
      {R"([{"id": 1, "text": "One"}])", true},
      {R"([{"id": 1, "text": "-"}, {"id": 2, "text": "Two", "checked": false}])", true},
      {R"([{"id": 1, "text": "More", "subMenu": [{"id": 2, "text": "Deep"}]}])", true},
      {"[]", false},
      {R"([{"id": 1, "text": "More", "subMenu": []}])", false},  // an empty submenu fails the walk
      {R"([{"id": 1, "text": "One"}, {"text": "No id"}])", false},
      {R"([{"id": "1", "text": "Text id"}])", false},
      {R"([{"id": 1, "text": 5}])", false},
      {"[5]", false},
  };
  for (const auto& c : cases) {
    void* parsed = Dictionary_Create();
    ASSERT_TRUE(core::JSON(parsed).Load(std::string_view(c.json))) << c.json;
    void* menu = nullptr;
    EXPECT_EQ(NativeWindow_CreateMenuFromDictionary(&g_window, Dictionary_SkipRootContainer(parsed), nullptr, nullptr,
                                                    &menu),
              c.built)
        << c.json;
    EXPECT_NE(menu, nullptr);
    EXPECT_TRUE(NativeWindow_SetMenuSelected(menu, 2, true));
    EXPECT_TRUE(NativeWindow_ClearDockItems(&g_window));
    Dictionary_Release(&parsed);
  }
  NativeUI_DockMenuRemove();
}

using NativeMenuDeathTest = ::testing::Test;

TEST_F(NativeMenuDeathTest, MenusAndImagesNeedTheirPointers) {
  test::ExpectDeaths({
      {[] { NativeWindow_CreateMenuFromDictionary(&g_window, nullptr, nullptr, nullptr, nullptr); },
       "Pointer is NULL"},
      {[] {
         void* menu = nullptr;
         NativeWindow_CreateMenuFromDictionary(&g_window, nullptr, nullptr, nullptr, &menu);
       },
       "Pointer is NULL"},
      {[] { NativeWindow_SetMenuSelected(nullptr, 1, true); }, "Pointer is NULL"},
      {[] { NativeImage_Release(nullptr); }, "Pointer is NULL"},
      {[] { NativeImage_Crop(nullptr, 0, 0, 1, 1); }, "Pointer is NULL"},
  });
}

}  // namespace
