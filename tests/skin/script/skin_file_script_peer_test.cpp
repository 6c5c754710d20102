// The skin's file script objects beside outside programs: the method hashes
// from python's zlib.crc32, pages' calls over "instances/" with curl, zip
// entries against `unzip -p` and directory sizes against find's sum.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/script/directory-size.h"
#include "skin/script/skin-file-extract.h"
#include "skin/script/text-file.h"
#include "tests/skin/script/script_object_fixture.h"
#include "tests/skin/skin_serve.h"
#include "tests/skin/script/method_hash_check.h"
#include "tests/support/shell.h"

namespace {

// Byte i is the low eight bits of i * 7 + i / 1000. Since 7 is odd, the first 256 bytes hold every
// value once, zero included; the i / 1000 term shifts the sequence at each thousand, so swapped or
// repeated blocks do not go unnoticed. Byte 1 is 7, byte 37 is 259 & 255 = 3, and byte 1000 is
// 7001 & 255 = 89.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 1000) & 0xff);
  return bytes;
}

class SkinFileScriptPeerTest : public test::ScriptObjectTest {
 protected:
  ~SkinFileScriptPeerTest() override { Dictionary_Release(&config_); }

  // A command without a result yields "<failed>", which matches none of the outputs compared here,
  // so a broken command fails the check that uses it.
  std::string Shell(const std::string& command) { return test::RunShell(command).value_or("<failed>"); }

  // Must run before Curl or CurlCall, since base_ and window_ are empty until then. Both JSON
  // files have to exist before the configuration is loaded and the window is opened. The ASSERT
  // macros need a void function and leave only this helper, not the calling test.
  void StartServer() {
    Write("app.json", R"({"name": "Script Peer"})");
    Write("main.json", R"({"loadTimeout": 0})");
    ASSERT_TRUE(skin::SkinApp::Get().LoadConfig(config_));
    SkinApp_WebServerSetEnableChildAccess(2);  // sh -c, then curl
    ASSERT_TRUE(SkinApp_StartWebServer(true));
    base_ = SkinApp_GetContentUrl();
    // Objects a page creates belong to its window.
    window_ = SkinApp_OpenWindow("main.json");
    ASSERT_FALSE(window_.empty());
  }
  // The -w format puts a space and the status after the body, so one string checks both:
  // `{"returnValue":true} 200`, or just " 400" when the body is empty.
  std::string Curl(const std::string& arguments) {
    return test::ServeWhile(main_, "curl -s --http1.1 -w ' %{http_code}' " + arguments);
  }
  // The JSON stands between single quotes for the shell, so it must not hold a single quote
  // itself.
  std::string CurlCall(const std::string& id, const std::string& json) {
    return Curl("-X POST --data-binary '" + json + "' " + base_ + "instances/" + id);
  }

  // Attaches the skin's files as a zip made by zip(1) instead of the folder.
  void AttachZip() {
    // Zipping from inside the skin's folder makes entry names relative to it, such as
    // "img/logo.png". With -n .png those files are stored uncompressed, and -X leaves out extra
    // file attributes. The archive lies in out_, outside the zipped tree, so it cannot include
    // itself.
    ASSERT_EQ(Shell("cd " + skin_.path() + " && zip -q -r -X -n .png " + zip_ + " . && echo ok"), "ok\n");
    SkinFile_Remove();
    SkinFile_Init();
    ASSERT_TRUE(SkinFile_Attach(zip_.c_str()));
  }

  void* config_ = Dictionary_Create();
  std::string base_;
  std::string window_;
  test::TempDir out_;
  // Built from out_, so it has to stay declared after it: members are initialised in order of
  // declaration.
  const std::string zip_ = out_ / "skin.zip";
};

TEST_F(SkinFileScriptPeerTest, MethodsAreFoundByTheZlibCrc32OfTheirNames) {
  SkinFileExtract* extract = SkinFileExtract_Create();
  DirectorySize* size = DirectorySize_Create();
  TextFileReader* reader = TextFileReader_Create();
  TextFileWriter* writer = TextFileWriter_Create();
  // Each row holds the invoke function, the object it works on, the method's name and its
  // arguments as JSON. The rows carry plain pointers, so the four objects must live until the
  // whole table has run.
  test::ExpectMethodsByZlibCrc32({
      {SkinFileExtract_Invoke, extract, "start", "{}"},
      {SkinFileExtract_Invoke, extract, "setFilename", R"({"filename":"a"})"},
      {SkinFileExtract_Invoke, extract, "getFilename", "{}"},
      {SkinFileExtract_Invoke, extract, "setOutputFilename", R"({"outputFilename":""})"},
      {SkinFileExtract_Invoke, extract, "getOutputFilename", "{}"},
      {SkinFileExtract_Invoke, extract, "getBuffer", R"({"offset":0,"length":1})"},
      {SkinFileExtract_Invoke, extract, "getBufferSize", "{}"},
      {DirectorySize_Invoke, size, "getPath", "{}"},
      {DirectorySize_Invoke, size, "setPath", R"({"path":""})"},
      {DirectorySize_Invoke, size, "start", "{}"},
      {DirectorySize_Invoke, size, "stop", "{}"},
      {TextFileReader_Invoke, reader, "getFileName", "{}"},
      {TextFileReader_Invoke, reader, "setFileName", R"({"fileName":"/nonexistent/a"})"},
      {TextFileReader_Invoke, reader, "getBufferSize", "{}"},
      {TextFileReader_Invoke, reader, "setBufferSize", R"({"bufferSize":100})"},
      {TextFileReader_Invoke, reader, "getFileSize", "{}"},
      {TextFileReader_Invoke, reader, "getBytesLeft", "{}"},
      {TextFileReader_Invoke, reader, "start", "{}"},
      {TextFileWriter_Invoke, writer, "open", R"({"path":"relative"})"},
      {TextFileWriter_Invoke, writer, "write", R"({"value":"x"})"},
      {TextFileWriter_Invoke, writer, "close", "{}"},
  });
  // The table calls start on several objects, so things are settled before any of them is
  // released.
  Settle();
  SkinFileExtract_Release(&extract);
  DirectorySize_Release(&size);
  TextFileReader_Release(&reader);
  TextFileWriter_Release(&writer);
}

TEST_F(SkinFileScriptPeerTest, PagesDriveEveryObjectOverInstances) {
  Write("docs/note.txt", "hello");
  std::filesystem::create_directory(out_ / "tree");
  ASSERT_TRUE(test::WriteFile(out_ / "tree/a", "1234"));
  StartServer();
  const std::string text = out_ / "page.txt";
  // The order of the cases matters: the writer creates page.txt with the 9 bytes of "page text",
  // and the reader then finds that file and size. The write after close, which also carries no
  // value, gets an empty body and 400. Buffers travel as base64, so the 5 bytes of "hello" come
  // back as the 8 characters "aGVsbG8=".
  const struct {
    const char* class_name;
    // JSON call and answer; an empty call runs the bridge's passes.
    std::vector<std::pair<std::string, std::string>> calls;
  } cases[] = {
      {"QVR.TextFileWriter",
       {{R"({"method":"open","path":")" + text + "\"}", R"({"returnValue":true} 200)"},
        {R"({"method":"write","value":"page text"})", R"({"returnValue":9} 200)"},
        {R"({"method":"close"})", R"({"returnValue":true} 200)"},
        {R"({"method":"write"})", " 400"}}},
      {"QVR.TextFileReader",
       {{R"({"method":"setFileName","fileName":")" + text + "\"}", R"({"returnValue":true} 200)"},
        {R"({"method":"start"})", R"({"returnValue":true} 200)"},
        {R"({"method":"getFileSize"})", R"({"returnValue":9} 200)"}}},
      {"QVR.SkinFileExtract",
       {{R"({"method":"setFilename","filename":"docs/note.txt"})", R"({"returnValue":true} 200)"},
        {R"({"method":"start"})", R"({"returnValue":true} 200)"},
        {"", ""},
        {R"({"method":"getBufferSize"})", R"({"returnValue":5} 200)"},
        {R"({"method":"getBuffer","offset":0,"length":5})", R"({"returnValue":"aGVsbG8="} 200)"}}},
      {"QVR.DirectorySize",
       {{R"({"method":"setPath","path":")" + out_ / "tree" + "\"}", R"({"returnValue":true} 200)"},
        {R"({"method":"getPath"})", R"({"returnValue":")" + out_ / "tree" + "\"} 200"}}},
  };
  for (const auto& c : cases) {
    const std::string created = Curl("-X POST --data-binary '{\"typename\":\"" + std::string(c.class_name) +
                                     "\",\"window\":\"" + window_ + "\"}' " + base_ + "instances/");
    // A created object is answered with its 32 character id and " 201", 36 characters in all. This
    // has to be an ASSERT, because substr(32) throws on a shorter answer.
    ASSERT_EQ(created.size(), 32u + 4) << c.class_name << " " << created;
    EXPECT_EQ(created.substr(32), " 201") << c.class_name;
    const std::string id = created.substr(0, 32);
    for (const auto& [call, answer] : c.calls) {
      if (call.empty()) {
        // The start call returns before the entry is read, so the bridge and the main loop get a
        // few turns before the buffer is asked for.
        for (int pass = 0; pass < 5; ++pass) {
          Interop_Process();
          Pump();
        }
        continue;
      }
      EXPECT_EQ(CurlCall(id, call), answer) << c.class_name << " " << call;
    }
    EXPECT_EQ(Curl("-X DELETE " + base_ + "instances/" + id), " 200") << c.class_name;
    // The first DELETE ended the object, so its id is no longer found.
    EXPECT_EQ(Curl("-X DELETE " + base_ + "instances/" + id), " 404") << c.class_name;
  }
  EXPECT_EQ(test::ReadFile(text), "page text");
}

TEST_F(SkinFileScriptPeerTest, ExtractedEntriesEqualUnzipsFromDirectoryAndZipSkins) {
  // The entries cover an empty file, a long run that compresses well, a .png the archive stores as
  // it is, and binary data of an odd length.
  const struct {
    const char* name;
    std::string bytes;
  } entries[] = {
      {"empty.txt", ""},
      {"docs/text.txt", std::string(70000, 'a') + "tail"},
      {"img/logo.png", Pattern(40000)},  // stored
      {"bin/data.bin", Pattern(100001)},
  };
  for (const auto& e : entries) Write(e.name, e.bytes);
  for (const bool zip : {false, true}) {
    // The folder pass has to come first, as AttachZip replaces the attached folder for the rest of
    // the test.
    if (zip) AttachZip();
    for (const auto& e : entries) {
      const std::string target = out_ / (std::string(zip ? "zip-" : "dir-") + std::filesystem::path(e.name).filename().string());
      // The target starts 777 bytes longer than the entry. An extraction that overwrote it without
      // truncating would leave a tail of 'z', which cmp reports; even the empty entry is checked
      // this way.
      ASSERT_TRUE(test::WriteFile(target, std::string(e.bytes.size() + 777, 'z')));
      for (const bool to_file : {true, false}) {
        SkinFileExtract* extract = SkinFileExtract_Create();
        SkinFileExtract_SetFilename(extract, e.name);
        if (to_file) SkinFileExtract_SetOutputFilename(extract, target.c_str());
        SkinFileExtract_Start(extract);
        SkinFileExtract_Process(extract);
        // The limit of 1000 turns makes an extraction that never ends a failed expectation instead
        // of a hanging test.
        for (int pass = 0; pass < 1000 && !SkinFileExtract_IsDone(extract); ++pass) Pump();
        EXPECT_TRUE(SkinFileExtract_IsOk(extract)) << e.name << zip << to_file;
        if (to_file) {
          if (zip) {
            // cmp prints nothing for equal input and its exit status decides the pipeline, so
            // "same" alone means equality.
            EXPECT_EQ(Shell("unzip -p " + zip_ + " " + e.name + " | cmp - " + target + " && echo same"), "same\n")
                << e.name;
          } else {
            EXPECT_EQ(Shell("cmp " + (skin_ / e.name) + " " + target + " && echo same"), "same\n") << e.name;
          }
        } else {
          const uint8_t* bytes = nullptr;
          int count = 0;
          std::string held;
          // Asking for INT32_MAX bytes from offset 0 means "all there is"; count tells how many
          // came. The bytes are copied into held before the object is released. If the call
          // returns false, held stays empty, which is right only for empty.txt.
          if (SkinFileExtract_GetBuffer(extract, 0, INT32_MAX, &bytes, &count))
            held.assign(reinterpret_cast<const char*>(bytes), size_t(count));
          // EXPECT_TRUE keeps up to 100001 raw bytes out of a failure message; the size is printed
          // instead.
          EXPECT_TRUE(held == e.bytes) << e.name << zip << " " << held.size();
        }
        SkinFileExtract_Release(&extract);
      }
    }
  }
  Settle();
}

TEST_F(SkinFileScriptPeerTest, AZipEntryWithABadCrcFails) {
  Write("img/pic.png", Pattern(30000));
  AttachZip();
  // The archive is detached while its bytes change and attached again afterwards.
  SkinFile_Remove();
  // Change one stored byte behind the entry's local header.
  ASSERT_EQ(Shell("/usr/bin/python3 -c '\n"
                  "import struct, sys, zipfile\n"
                  "info = zipfile.ZipFile(sys.argv[1]).getinfo(\"img/pic.png\")\n"
                  "f = open(sys.argv[1], \"r+b\")\n"
                  "f.seek(info.header_offset + 26)\n"
                  "n, m = struct.unpack(\"<HH\", f.read(4))\n"
                  "at = info.header_offset + 30 + n + m + 100\n"
                  "f.seek(at); b = f.read(1); f.seek(at); f.write(bytes([b[0] ^ 0xff]))\n"
                  "print(\"ok\")' " +
                  zip_),
            "ok\n");
  SkinFile_Init();
  ASSERT_TRUE(SkinFile_Attach(zip_.c_str()));
  for (const bool to_file : {false, true}) {
    SkinFileExtract* extract = SkinFileExtract_Create();
    SkinFileExtract_SetFilename(extract, "img/pic.png");
    if (to_file) SkinFileExtract_SetOutputFilename(extract, (out_ / "pic.png").c_str());
    SkinFileExtract_Start(extract);
    SkinFileExtract_Process(extract);
    for (int pass = 0; pass < 1000 && !SkinFileExtract_IsDone(extract); ++pass) Pump();
    // Checked apart from IsOk, since an extraction that merely ran out of turns would not be ok
    // either.
    EXPECT_TRUE(SkinFileExtract_IsDone(extract)) << to_file;
    EXPECT_FALSE(SkinFileExtract_IsOk(extract)) << to_file;
    SkinFileExtract_Release(&extract);
  }
  Settle();
}

TEST_F(SkinFileScriptPeerTest, DirectorySizesEqualFindsSum) {
  const std::string tree = out_ / "tree";
  // The tree holds a hidden file, a second name for a/one, three symbolic links, one of them
  // dangling, and a sparse file.
  ASSERT_EQ(Shell("mkdir -p " + tree + "/a/b/c " + tree + "/.dot && cd " + tree +
                  " && printf 12345 > a/one && head -c 70000 /dev/zero > a/b/two && printf x > .dot/.hidden"
                  " && ln a/one a/b/c/hard && ln -s a/one link && ln -s a dirlink && ln -s nowhere dangling"
                  " && truncate -s 10M a/sparse && echo ok"),
            "ok\n");
  // find counts every name that is not a directory, by length and not by blocks used. A hard link
  // counts again, and a symbolic link counts the length of its target's path: 5 + 70000 + 1 + 5
  // for the files, 5 + 1 + 7 for the links and 10485760 for the sparse file give 10555784.
  const std::string sum =
      Shell("find " + tree + " -mindepth 1 ! -type d -printf '%s\\n' | awk '{s += $1} END {printf \"%d\", s}'");
  DirectorySize* object = DirectorySize_Create();
  DirectorySize_SetPath(object, tree.c_str());
  DirectorySize_Start(object);
  ASSERT_TRUE(WaitFor("DirectorySize/Complete"));
  EXPECT_EQ(Take().back(), R"(DirectorySize/Complete {"size":)" + sum + R"(,"successful":true})");
  DirectorySize_Release(&object);
}

}  // namespace
