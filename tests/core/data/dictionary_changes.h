// Records the change callbacks of a Dictionary container as text lines:
// "removed <path>", "key <path> <old key or ->", "value <path> <old text or ->".
#pragma once

#include <string>
#include <vector>

#include "core/data/dictionary.h"

namespace test {

class ChangeRecorder {
 public:
  // Registers all three callbacks on `container`.
  explicit ChangeRecorder(void* container) {
    Dictionary_SetItemRemoveCallback(container, this, &ChangeRecorder::Removed);
    Dictionary_SetItemKeyChangeCallback(container, this, &ChangeRecorder::KeyChanged);
    Dictionary_SetItemValueChangeCallback(container, this, &ChangeRecorder::ValueChanged);
  }

  std::vector<std::string> lines;

 private:
  static bool Removed(void* dictionary, void* item, void* user, const char* path) {
    static_cast<ChangeRecorder*>(user)->lines.push_back(std::string("removed ") + path);
    return true;
  }
  static bool KeyChanged(void* dictionary, void* item, void* user, const char* path, const char* old_key) {
    static_cast<ChangeRecorder*>(user)->lines.push_back(std::string("key ") + path + " " +
                                                        (old_key != nullptr ? old_key : "-"));
    return true;
  }
  static bool ValueChanged(void* dictionary, void* item, void* user, const char* path, const char* old_value,
                           int old_length) {
    static_cast<ChangeRecorder*>(user)->lines.push_back(
        std::string("value ") + path + " " +
        (old_value != nullptr ? std::string(old_value, static_cast<size_t>(old_length)) : std::string("-")));
    return true;
  }
};

}  // namespace test
