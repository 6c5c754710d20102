// The life-span adapter's popup thunk against CEF's rule for in-out
// references: a replaced client reaches CEF with its reference, an
// unchanged proposal's reference is given back, a cleared one is null; the
// no-JavaScript-access flag is read and written back.
#include <gtest/gtest.h>

#include <string>

#include "browser/cef/handler/life-span-handler.h"

namespace {

using browser::cef::ScopedRefPtr;
namespace handler = browser::cef::handler;

// A client counted by hand. The callbacks cast the base pointer back to FakeClient, which holds
// only while c stays the first member. The count starts at 1, the test's own reference, and
// reaching 0 frees nothing because the cases keep these objects on the stack.
struct FakeClient {
  cef_client_t c{};
  int references = 1;
  FakeClient() {
    c.base.size = sizeof(c);
    c.base.add_ref = [](cef_base_ref_counted_t* self) { ++reinterpret_cast<FakeClient*>(self)->references; };
    c.base.release = [](cef_base_ref_counted_t* self) {
      return --reinterpret_cast<FakeClient*>(self)->references == 0 ? 1 : 0;
    };
  }
};

enum class Choice { kKeep, kReplace, kClear };

class PopupChooser final : public handler::Counted<handler::LifeSpanAdapter> {
 public:
  bool OnBeforePopup(ScopedRefPtr<cef_browser_t>, handler::PopupRequest& request, ScopedRefPtr<cef_client_t>& client,
                     ScopedRefPtr<_cef_dictionary_value_t>&, bool& no_javascript_access) override {
    seen_gesture = request.user_gesture;
    seen_no_access = no_javascript_access;
    // Inverted so one call proves both directions: the 1 passed in shows up in seen_no_access, and
    // the caller's variable must come back as 0.
    no_javascript_access = !no_javascript_access;
    // Share takes a reference of its own, so the replacement goes from 1 to 2 and the second one
    // travels to CEF with the pointer.
    if (choice == Choice::kReplace) client = ScopedRefPtr<cef_client_t>::Share(&replacement->c);
    if (choice == Choice::kClear) client.reset();
    return choice == Choice::kClear;
  }
  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t>) override {}

  Choice choice = Choice::kKeep;
  FakeClient* replacement = nullptr;
  bool seen_gesture = false;
  bool seen_no_access = false;
};

TEST(CefPopupAdapterTest, TheChosenClientReachesCefWithExactlyTheReferencesCefExpects) {
  const struct {
    Choice choice;
    int cancelled;
    const char* result;  // "proposed", "replacement" or "null"
    int proposed_references;
    int replacement_references;
  } cases[] = {
      // CEF keeps its own reference of an unchanged proposal.
      {Choice::kKeep, 0, "proposed", 1, 1},
      {Choice::kReplace, 0, "replacement", 1, 2},
      {Choice::kClear, 1, "null", 1, 1},
  };
  for (const auto& c : cases) {
    FakeClient proposed;
    FakeClient replacement;
    // Counted objects live on the heap and end through Release, so the chooser is neither a local
    // nor deleted directly.
    auto* chooser = new PopupChooser;
    chooser->choice = c.choice;
    chooser->replacement = &replacement;
    cef_life_span_handler_t* life_span = chooser->GetStruct();
    // CEF hands the proposal over with a reference of the callee's.
    ++proposed.references;
    cef_client_t* client = &proposed.c;
    int no_javascript_access = 1;
    cef_popup_features_t features{};
    cef_window_info_t info{};
    cef_browser_settings_t settings{};
    _cef_dictionary_value_t* extra = nullptr;
    // Browser, frame, URL and frame name are null here. The 1 after the disposition is the user
    // gesture that seen_gesture must report.
    const int cancelled = life_span->on_before_popup(life_span, nullptr, nullptr, 1, nullptr, nullptr,
                                                     CEF_WOD_NEW_POPUP, 1, &features, &info, &client, &settings,
                                                     &extra, &no_javascript_access);
    EXPECT_EQ(cancelled, c.cancelled);
    const std::string result = client == &proposed.c ? "proposed" : client == &replacement.c ? "replacement" : "null";
    EXPECT_EQ(result, c.result);
    // The proposal went from 1 to 2 before the call, and each choice must bring it back to 1:
    // kept, replaced or cleared, the callee's reference is given up exactly once.
    EXPECT_EQ(proposed.references, c.proposed_references);
    EXPECT_EQ(replacement.references, c.replacement_references);
    EXPECT_TRUE(chooser->seen_gesture);
    EXPECT_TRUE(chooser->seen_no_access);
    EXPECT_EQ(no_javascript_access, 0);
    EXPECT_EQ(extra, nullptr);
    // True means this was the last reference, so the call left none behind on the adapter.
    EXPECT_TRUE(chooser->Release());
  }
}

}  // namespace
