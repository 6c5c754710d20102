// CEF's command line object, read as Chromium reads switches: "--name" or
// "--name=value" (a name given with or without its leading dashes), every
// other entry an argument.
#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

// Implements CEF's reference-counted command line structure over a program name, an ordered list
// of switches and a list of arguments. Creation parses argv into these parts and fills the C
// function table, whose callbacks cast the structure back to the object that holds it. Lookups and
// edits from either the C table or the C++ functions reach the same lists, which can be written
// out again as an argv or as one line of text.
struct Line {
  cef_command_line_t c;
  std::atomic<int> references{1};
  std::string program;
  std::vector<std::pair<std::string, std::string>> switches;
  std::vector<std::string> arguments;
};
// Of turns a pointer to c into a pointer to Line by a plain cast, which is right only while c is
// the first member.
static_assert(offsetof(Line, c) == 0);

Line* Of(cef_command_line_t* c) { return reinterpret_cast<Line*>(c); }

// Strips at most two leading dashes: "--name", "-name" and "name" all give "name", while "---name"
// gives "-name".
std::string Name(const cef_string_t* text) {
  std::string name = ToUtf8(text);
  size_t dashes = 0;
  while (dashes < name.size() && dashes < 2 && name[dashes] == '-') ++dashes;
  return name.substr(dashes);
}

// The pointer leads into the vector, so it is good only until a switch is added or removed.
std::pair<std::string, std::string>* Find(Line* line, const std::string& name) {
  for (auto& entry : line->switches)
    if (entry.first == name) return &entry;
  return nullptr;
}

void SetSwitch(Line* line, const std::string& name, const std::string& value) {
  if (auto* entry = Find(line, name)) {
    // A repeated switch takes the last value but keeps its first position.
    entry->second = value;
  } else {
    line->switches.emplace_back(name, value);
  }
}

void Fill(cef_command_line_t* c) {
  c->base.size = sizeof(cef_command_line_t);
  c->base.add_ref = [](cef_base_ref_counted_t* self) {
    Of(reinterpret_cast<cef_command_line_t*>(self))->references.fetch_add(1);
  };
  c->base.release = [](cef_base_ref_counted_t* self) {
    Line* line = Of(reinterpret_cast<cef_command_line_t*>(self));
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (line->references.fetch_sub(1) != 1) return 0;
    delete line;
    --LiveObjects();
    return 1;
  };
  c->base.has_one_ref = [](cef_base_ref_counted_t* self) {
    return Of(reinterpret_cast<cef_command_line_t*>(self))->references.load() == 1 ? 1 : 0;
  };
  c->base.has_at_least_one_ref = [](cef_base_ref_counted_t* self) {
    return Of(reinterpret_cast<cef_command_line_t*>(self))->references.load() >= 1 ? 1 : 0;
  };
  c->has_switch = [](cef_command_line_t* self, const cef_string_t* name) {
    return Find(Of(self), Name(name)) != nullptr ? 1 : 0;
  };
  c->get_switch_value = [](cef_command_line_t* self, const cef_string_t* name) {
    auto* entry = Find(Of(self), Name(name));
    // A missing switch and one without a value both give an empty string; has_switch tells them
    // apart.
    return UserFree(entry != nullptr ? entry->second : "");
  };
  c->append_switch = [](cef_command_line_t* self, const cef_string_t* name) { SetSwitch(Of(self), Name(name), ""); };
  c->append_switch_with_value = [](cef_command_line_t* self, const cef_string_t* name, const cef_string_t* value) {
    SetSwitch(Of(self), Name(name), ToUtf8(value));
  };
  c->remove_switch = [](cef_command_line_t* self, const cef_string_t* name) {
    auto& switches = Of(self)->switches;
    const std::string key = Name(name);
    std::erase_if(switches, [&key](const auto& entry) { return entry.first == key; });
  };
  c->append_argument = [](cef_command_line_t* self, const cef_string_t* argument) {
    Of(self)->arguments.push_back(ToUtf8(argument));
  };
}

}  // namespace

std::atomic<int>& LiveObjects() {
  static std::atomic<int> live{0};
  return live;
}

// The object starts with one reference, which belongs to the caller.
cef_command_line_t* CommandLine_Create(int argc, char** argv) {
  auto* line = new Line{};
  Fill(&line->c);
  ++LiveObjects();
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) line->program = argv[0];
  for (int index = 1; index < argc && argv[index] != nullptr; ++index) {
    const std::string entry = argv[index];
    // A bare "--" and single-dash entries such as "-x" fail this test and become arguments.
    if (entry.size() > 2 && entry.compare(0, 2, "--") == 0) {
      const size_t equals = entry.find('=');
      if (equals == std::string::npos) {
        SetSwitch(line, entry.substr(2), "");
      } else {
        // Splits at the first '=' only: "--a=b=c" has equals at 3, giving name "a" and value
        // "b=c".
        SetSwitch(line, entry.substr(2, equals - 2), entry.substr(equals + 1));
      }
    } else {
      line->arguments.push_back(entry);
    }
  }
  return &line->c;
}

void CommandLine_Argv(cef_command_line_t* c, std::vector<std::string>* argv) {
  Line* line = Of(c);
  argv->push_back(line->program);
  // Switches come out before all arguments, whatever their order was on input, and "--name=" comes
  // back as "--name". Entries are appended; the vector is not cleared first.
  for (const auto& [name, value] : line->switches) argv->push_back("--" + name + (value.empty() ? "" : "=" + value));
  for (const std::string& argument : line->arguments) argv->push_back(argument);
}

std::string CommandLine_Text(cef_command_line_t* c) {
  std::vector<std::string> argv;
  CommandLine_Argv(c, &argv);
  std::string text;
  // Starts at 1 to leave out the program name. Entries are joined by spaces without quoting.
  for (size_t index = 1; index < argv.size(); ++index) {
    if (!text.empty()) text += ' ';
    text += argv[index];
  }
  return text;
}

// Unlike the C callbacks, this compares the name as given, so it must come without dashes.
std::string CommandLine_Switch(cef_command_line_t* c, const std::string& name) {
  auto* entry = Find(Of(c), name);
  return entry != nullptr ? entry->second : "";
}

}  // namespace cef_runtime
