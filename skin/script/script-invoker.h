// The adapter through which the local web server's script interface
// ("instances/") reaches the interop bridge.
//
// An object is created for a requester: the open skin window whose instance
// id the create names (its page then receives the object's notifications),
// or, without a window, the invoker's own name. An empty own name means no
// requester (native callers); a window id that names no open window, the
// empty one included, fails without asking the bridge, so a page cannot pass
// another object's id off as its window nor make objects that belong to no
// window.
//
// Main thread.
#pragma once

#include <ostream>
#include <string>

namespace skin {

class ScriptInvoker {
 public:
  // The requester name is cut to 35 characters.
  explicit ScriptInvoker(const char* name = "");

  // Creates an object of `type_name` for the window (null: the invoker's
  // own name). `*instance_id` is in/out: an id to create under (empty: a
  // new one), then the object's id. False when the requester is unknown or
  // no factory creates the class.
  bool CreateInstance(const char* window, const char* type_name, std::string* instance_id);
  // Interop_DispatchInvokeJSON: the call's result as JSON on `output`.
  bool Invoke(const char* instance_id, const char* json, std::ostream* output);
  bool ReleaseInstance(const char* instance_id);
  bool HasInstance(const char* instance_id);

 private:
  char name_[36] = {};
};

}  // namespace skin
