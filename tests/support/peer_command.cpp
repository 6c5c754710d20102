/*
 * Runs external programs through the shell and converts test data to and from the forms they use.
 * RunCommand is the base: HaveProgram needs only its success, and PythonPeerTest::Python parses
 * its output. Python writes each buffer to a file, passes all paths to one interpreter run and
 * splits the printed lines into answers.
 */
#include "tests/support/peer_command.h"

#include <stdio.h>
#include <sys/wait.h>

#include <random>
#include <stdexcept>

namespace test {

std::string WriteBytes(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir / name;
  if (!WriteFile(path, std::string(bytes.begin(), bytes.end()))) throw std::runtime_error("cannot write " + path);
  return path;
}

bool HaveProgram(const char* program) {
  return RunCommand(std::string("command -v ") + program + " >/dev/null").has_value();
}

std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  // A child killed by a signal counts as failed too, and its output is dropped.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Takes two digits at a time, so "a5ff" gives 165 and 255. A lone last digit is ignored, and
  // stoi throws on a pair that does not start with a number.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(length);
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
  for (uint8_t& b : bytes) b = uint8_t(generator());
  return bytes;
}

std::vector<std::string> PythonPeerTest::Python(const std::string& expression,
                                               const std::vector<std::vector<uint8_t>>& inputs) {
  // The program stands in single quotes for the shell, so the expression must not contain one.
  std::string command =
      "python3 -c 'import base64,sys\nfor p in sys.argv[1:]:\n d=open(p,\"rb\").read()\n print(" + expression + ")'";
  for (size_t i = 0; i < inputs.size(); ++i) command += " " + WriteBytes(directory_, "input" + std::to_string(i), inputs[i]);
  const std::optional<std::string> output = RunCommand(command);
  EXPECT_TRUE(output.has_value()) << command;
  std::vector<std::string> answers;
  if (!output) return answers;
  // Each print ends one answer, so an expression whose text holds a newline would shift the
  // answers after it.
  for (size_t start = 0, end; (end = output->find('\n', start)) != std::string::npos; start = end + 1) {
    answers.push_back(output->substr(start, end - start));
  }
  return answers;
}

}  // namespace test
