// The process-wide web-request creator of the skin.
//
// Stand-in until the skin's in-process requests exist: InitCreator installs
// nothing, so every web request of the process stays a plain request and
// requests to the content address go to the network layer like any other.
#pragma once

namespace skin {

class SkinRequest {
 public:
  // Installs the skin's request creator for the whole process; true.
  static bool InitCreator();
  // Runs InitCreator during static initialisation of every program that
  // includes this header.
  inline static const bool kInit = InitCreator();
};

}  // namespace skin
