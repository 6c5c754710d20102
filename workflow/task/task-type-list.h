// The registry of task types: type names (compared without case over their
// first 39 characters) to stored copies of ITask records.
//
// A stored record's type name points into its own entry, so a registered
// name need not outlive the registration. A pointer from Find stays valid
// until that entry is removed or the list is reset; a bound task keeps its
// own copy and is not affected by either. Main thread.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>

#include "workflow/task/task-abi.h"

namespace workflow {

constexpr uint32_t kTaskTypeListTag = 0x22f704cd;
// Characters of a type name that count.
constexpr int kTaskTypeNameLength = 39;

class TaskTypeList {
 public:
  // Told before an entry is removed by Remove (never by Reset or destruction).
  class Delegate {
   public:
    virtual void OnTaskTypeRemove(const ITask& type) = 0;

   protected:
    ~Delegate() = default;
  };

  explicit TaskTypeList(Delegate* delegate);
  TaskTypeList(const TaskTypeList&) = delete;
  TaskTypeList& operator=(const TaskTypeList&) = delete;
  TaskTypeList& operator=(TaskTypeList&& other) noexcept;
  ~TaskTypeList();

  // The stored record of that name, or null.
  const ITask* Find(const char* name) const;
  // Inserts, or overwrites the record and flag stored under the name.
  const ITask* Add(bool script, const ITask* type);
  // Removes the entry of the record's name only when it holds the record's
  // Create, AddRef and Release; false otherwise.
  bool Remove(const ITask* type);
  // Removes the entry of that name whatever it holds; false when none.
  bool Remove(const char* name);
  // The entry's script flag; true for a name that is not registered.
  bool IsScriptTask(const char* name) const;
  void Reset();
  size_t Count() const { return types_.size(); }

  // First field: the tag the free functions check.
  uint32_t tag = kTaskTypeListTag;

 private:
  struct Key {
    char text[kTaskTypeNameLength + 1] = {};
    explicit Key(const char* name);
  };
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const;
  };
  struct Entry {
    ITask record;
    bool script;
  };

  void Erase(std::map<Key, Entry, KeyLess>::iterator entry);

  std::map<Key, Entry, KeyLess> types_;
  Delegate* delegate_;
};

}  // namespace workflow

// The 73 built-in task types in their fixed order; names that share a
// handler are aliases of one type.
extern const ITask kDefaultTaskInterfaces[73];

// Adds the built-in types (script flag false), replacing types of the same
// names; removes them by record, so a name since re-registered with another
// record stays. Both are fatal for a list with another tag. True.
bool TaskTypeList_AddDefaultTasks(workflow::TaskTypeList* list);
bool TaskTypeList_RemoveDefaultTasks(workflow::TaskTypeList* list);
