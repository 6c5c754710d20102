// The registry of task types and the built-in types' registration.
#include "workflow/task/task-type-list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/core.h"
#include "core/text/str.h"

namespace workflow {

// Stores task type records by name in an ordered map whose keys are fixed-size, case-insensitive
// copies of the names. Names are cut to 39 characters, so two that differ only beyond that share
// one entry. Add copies the record and ties its name to the map key, Find hands out pointers into
// the map, and both Remove forms go through Erase, which tells the delegate first.
TaskTypeList::Key::Key(const char* name) { String_CopyLength(text, name, sizeof text); }

// Both texts are NUL-padded to the end, so the bytes past the longer name
// compare equal and need no folding.
bool TaskTypeList::KeyLess::operator()(const Key& a, const Key& b) const {
  // The longer length makes a prefix sort first: "abc" against "abcd" compares four characters,
  // and the NUL is below the "d".
  const size_t length = std::max(strnlen(a.text, sizeof a.text), strnlen(b.text, sizeof b.text));
  return core::CharCaseTraits<char>::compare(a.text, b.text, length) < 0;
}

TaskTypeList::TaskTypeList(Delegate* delegate) : delegate_(delegate) {}

TaskTypeList& TaskTypeList::operator=(TaskTypeList&& other) noexcept {
  // Moving the map hands over its nodes without relocating them, so the type pointers inside the
  // records stay valid.
  types_ = std::move(other.types_);
  delegate_ = other.delegate_;
  other.types_.clear();
  return *this;
}

TaskTypeList::~TaskTypeList() { tag = 0; }

const ITask* TaskTypeList::Find(const char* name) const {
  CHECK_POINTER(name);
  const auto found = types_.find(Key(name));
  return found != types_.end() ? &found->second.record : nullptr;
}

const ITask* TaskTypeList::Add(bool script, const ITask* type) {
  CHECK_POINTER(type);
  CHECK_POINTER(type->type);
  // An overwrite keeps the existing key: after "Copy", adding "copy" leaves the name spelled
  // "Copy".
  auto [entry, inserted] = types_.insert_or_assign(Key(type->type), Entry{*type, script});
  // The copied record still points at the caller's text, after an overwrite too, so it is
  // redirected to the key in the same map node.
  entry->second.record.type = entry->first.text;
  return &entry->second.record;
}

void TaskTypeList::Erase(std::map<Key, Entry, KeyLess>::iterator entry) {
  // Called while the entry still exists, so the delegate can read the record and its name. It must
  // not remove this entry itself, or the iterator below would be invalid.
  if (delegate_ != nullptr) delegate_->OnTaskTypeRemove(entry->second.record);
  types_.erase(entry);
}

bool TaskTypeList::Remove(const ITask* type) {
  CHECK_POINTER(type);
  CHECK_POINTER(type->type);
  const auto found = types_.find(Key(type->type));
  if (found == types_.end()) return false;
  const ITask& stored = found->second.record;
  if (stored.Create != type->Create || stored.AddRef != type->AddRef || stored.Release != type->Release) return false;
  Erase(found);
  return true;
}

bool TaskTypeList::Remove(const char* name) {
  CHECK_POINTER(name);
  const auto found = types_.find(Key(name));
  if (found == types_.end()) return false;
  Erase(found);
  return true;
}

bool TaskTypeList::IsScriptTask(const char* name) const {
  CHECK_POINTER(name);
  const auto found = types_.find(Key(name));
  return found == types_.end() || found->second.script;
}

void TaskTypeList::Reset() { types_.clear(); }

}  // namespace workflow

bool TaskTypeList_AddDefaultTasks(workflow::TaskTypeList* list) {
  CHECK_RECORD(list, workflow::kTaskTypeListTag);
  for (const ITask& type : kDefaultTaskInterfaces) list->Add(false, &type);
  return true;
}

bool TaskTypeList_RemoveDefaultTasks(workflow::TaskTypeList* list) {
  CHECK_RECORD(list, workflow::kTaskTypeListTag);
  for (const ITask& type : kDefaultTaskInterfaces) list->Remove(&type);
  return true;
}
