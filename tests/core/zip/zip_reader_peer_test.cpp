// The zip reader against archives of python's zipfile, Info-ZIP zip and 7z,
// with unzip's extraction as the reference, and against hostile archives.
#include "core/zip/zip-reader.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/zip/zip-os.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs a python script (with the helper `make` below) in the directory.
bool Python(const test::TempDir& dir, const std::string& script) {
  static const char kHelpers[] = R"PY(
import os, struct, sys, time, zipfile, zlib

def make(path, entries):
    """entries: dicts with name (bytes), data (bytes), and optional method
    (0/8), mode (Unix mode), flag, crc, size (declared uncompressed size),
    local_method (method written in the local header), extra (bytes)."""
    out, central = bytearray(), bytearray()
    for e in entries:
        data = e['data']
        method = e.get('method', 0)
        stored = data if method == 0 else zlib.compress(data)[2:-4]
        crc = e.get('crc', zlib.crc32(data))
        size = e.get('size', len(data))
        flag = e.get('flag', 0)
        extra = e.get('extra', b'')
        name = e['name']
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flag, e.get('local_method', method), 0, 0x21,
                           crc, len(stored), size, len(name), len(extra)) + name + extra + stored
        attr = e.get('mode', 0o100644) << 16
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, flag, method, 0, 0x21,
                               crc, len(stored), size, len(name), len(extra), 0, 0, 0, attr, offset) + name + extra
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    open(path, 'wb').write(bytes(out + central + end))

def share(path, copies):
    """A one-entry archive whose central record is repeated: every copy
    points at the same local entry."""
    raw = open(path, 'rb').read()
    end = raw.rfind(b'PK\x05\x06')
    size, offset = struct.unpack('<II', raw[end + 12:end + 20])
    records = raw[offset:offset + size] * copies
    tail = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, copies, copies, len(records), offset, 0)
    open(path, 'wb').write(raw[:offset] + records + tail)
)PY";
  if (!test::WriteFile(dir / "script.py", std::string(kHelpers) + script)) return false;
  return test::RunShell("cd " + Quote(dir.path()) + " && python3 script.py").has_value();
}

int32_t Extract(const std::string& archive, const std::string& folder, const char* password = nullptr) {
  void* reader = mz_zip_reader_create();
  int32_t status = mz_zip_reader_open_file(reader, archive.c_str());
  if (status == MZ_OK && password != nullptr) mz_zip_reader_set_password(reader, password);
  if (status == MZ_OK) status = mz_zip_reader_save_all(reader, folder.c_str());
  mz_zip_reader_delete(&reader);
  return status;
}

// Type, mode, size, link target and (but for links) whole-second
// modification time of every entry below the folder. A time from `since` on
// reads "now": folders the archive names only through their contents get
// the time of extraction, which differs between two extractions.
std::string Tree(const std::string& folder, time_t since) {
  const std::string listing =
      test::RunShell("cd " + Quote(folder) + " && find . -mindepth 1 -printf '%p %y %m %s %l\\n' | LC_ALL=C sort && " +
                     "find . -mindepth 1 ! -type l -exec stat -c '%n %Y' {} + | LC_ALL=C sort")
          .value_or("(unreadable)");
  std::istringstream lines(listing);
  std::string tree;
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.rfind(' ');
    char* end = nullptr;
    const long long seconds = blank == std::string::npos ? 0 : std::strtoll(line.c_str() + blank + 1, &end, 10);
    if (end != nullptr && *end == '\0' && blank + 1 < line.size() && seconds >= since)
      line = line.substr(0, blank + 1) + "now";
    tree += line + "\n";
  }
  return tree;
}

void ExpectAsUnzip(const test::TempDir& dir, const std::string& archive, const char* password = nullptr) {
  const std::string ours = dir / "ours", theirs = dir / "theirs";
  const time_t start = std::time(nullptr);
  ASSERT_EQ(Extract(archive, ours, password), MZ_OK);
  std::string command = "unzip -q -o ";
  if (password != nullptr) command += "-P " + std::string(password) + " ";
  ASSERT_TRUE(test::RunShell(command + Quote(archive) + " -d " + Quote(theirs)).has_value());
  const std::string tree = Tree(ours, start);
  EXPECT_EQ(tree, Tree(theirs, start));
  EXPECT_NE(tree.find(' '), std::string::npos) << "nothing extracted";
}

class ZipReaderPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "7z", "python3"})
      if (!test::HasTool(tool)) GTEST_SKIP() << tool << " missing";
    old_mask_ = umask(022);
  }
  void TearDown() override { umask(old_mask_); }

  test::TempDir dir_;
  mode_t old_mask_ = 0;
};

TEST_F(ZipReaderPeer, PythonArchivesExtractAsWithUnzip) {
  ASSERT_TRUE(Python(dir_, R"PY(
class Pipe:  # not seekable, so entries get data descriptors
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
def fill(z):
    for name, data, mode, method in [
            ('h\u00e9llo/w\u00f6rld.txt', b'utf-8 name', 0o644, zipfile.ZIP_DEFLATED),
            ('bin/run', b'#!/bin/sh\necho hi\n', 0o755, zipfile.ZIP_STORED),
            ('ro/file', b'read only', 0o444, zipfile.ZIP_DEFLATED),
            ('big/zeros', bytes(300000), 0o640, zipfile.ZIP_DEFLATED)]:
        info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = method
        with z.open(info, 'w', force_zip64=name.startswith('big')) as f:
            f.write(data)
    link = zipfile.ZipInfo('bin/link', (2021, 3, 4, 5, 6, 8))
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'run')
    d = zipfile.ZipInfo('empty/', (2020, 1, 1, 0, 0, 0))
    d.external_attr = (0o40755 << 16) | 0x10
    z.writestr(d, '')
with zipfile.ZipFile('seekable.zip', 'w') as z: fill(z)
with open('streamed.zip', 'wb') as raw:
    with zipfile.ZipFile(Pipe(raw), 'w') as z: fill(z)
)PY"));
  for (const char* name : {"seekable.zip", "streamed.zip"}) {
    SCOPED_TRACE(name);
    ExpectAsUnzip(dir_, dir_ / name);
    EXPECT_EQ(test::ReadFile(dir_ / "ours/h\xc3\xa9llo/w\xc3\xb6rld.txt"), "utf-8 name");
    EXPECT_EQ(Path_ReadLink((dir_ / "ours/bin/link").c_str()), "run");
    ASSERT_EQ(Path_EraseDirectory((dir_ / "ours").c_str(), 1, nullptr) &&
                  Path_EraseDirectory((dir_ / "theirs").c_str(), 1, nullptr),
              true);
  }
}

TEST_F(ZipReaderPeer, InfoZipAnd7zArchivesExtractAsWithUnzip) {
  const std::string source = dir_ / "src/";
  ASSERT_TRUE(Path_CreateDirectory((source + "d\xc3\xafr/sub").c_str(), false, nullptr));
  ASSERT_TRUE(test::WriteFile(source + "d\xc3\xafr/sub/n\xc3\xa4me.txt", std::string(5000, 'q')));
  ASSERT_TRUE(test::WriteFile(source + "tool", "#!/bin/sh\n"));
  ASSERT_EQ(chmod((source + "tool").c_str(), 0750), 0);
  ASSERT_EQ(symlink("tool", (source + "tool-link").c_str()), 0);
  ASSERT_TRUE(test::RunShell("touch -d '2019-05-06 07:08:09' " + Quote(source) + "* " + Quote(source + "d\xc3\xafr") +
                             "/sub/*").has_value());
  const std::string cd = "cd " + Quote(source) + " && LC_ALL=C.UTF-8 ";
  ASSERT_TRUE(test::RunShell(cd + "zip -q -r -y ../plain.zip .").has_value());
  ASSERT_TRUE(test::RunShell(cd + "zip -q -r -y -P secret ../pkware.zip .").has_value());
  ASSERT_TRUE(test::RunShell(cd + "7z a -tzip -mem=AES256 -psecret ../aes.zip . >/dev/null").has_value());
  struct Case {
    const char* archive;
    const char* password;
  } cases[] = {{"plain.zip", nullptr}, {"pkware.zip", "secret"}, {"aes.zip", "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (std::string(c.archive) == "aes.zip") {
      // unzip cannot read AES: 7z's own extraction is the reference.
      ASSERT_EQ(Extract(dir_ / c.archive, dir_ / "ours", c.password), MZ_OK);
      ASSERT_TRUE(test::RunShell("7z x -y -psecret -o" + Quote(dir_ / "theirs") + " " + Quote(dir_ / c.archive) +
                                 " >/dev/null").has_value());
      EXPECT_EQ(test::ReadFile(dir_ / "ours/d\xc3\xafr/sub/n\xc3\xa4me.txt"), std::string(5000, 'q'));
      EXPECT_TRUE(test::RunShell("diff -r " + Quote(dir_ / "ours") + " " + Quote(dir_ / "theirs")).has_value());
    } else {
      ExpectAsUnzip(dir_, dir_ / c.archive, c.password);
      EXPECT_EQ(Path_ReadLink((dir_ / "ours/tool-link").c_str()), "tool");
    }
    Path_EraseDirectory((dir_ / "ours").c_str(), 1, nullptr);
    Path_EraseDirectory((dir_ / "theirs").c_str(), 1, nullptr);
  }
  for (const char* archive : {"pkware.zip", "aes.zip"}) {
    SCOPED_TRACE(archive);
    const int wrong = Extract(dir_ / archive, dir_ / "wrong", "guess");
    if (std::string(archive) == "pkware.zip" && wrong == MZ_CRC_ERROR) {
      // The traditional scheme checks a password against one byte of its
      // random header: about one archive in 256 takes a wrong one, and the
      // entry's checksum refuses it then.
    } else {
      EXPECT_EQ(wrong, MZ_PASSWORD_ERROR);
    }
    EXPECT_EQ(Extract(dir_ / archive, dir_ / "none"), MZ_PASSWORD_ERROR);
  }
}

TEST_F(ZipReaderPeer, ArchivesWrittenOverTheStreamPassTheirChecks) {
  zlib_filefunc64_def functions;
  mz_stream_os_fill_filefunc(&functions);
  const std::string archive = dir_ / "written/ours.zip";
  ASSERT_TRUE(Path_CreateDirectory(archive.c_str(), true, nullptr));
  zipFile zip = zipOpen2_64(archive.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  ASSERT_NE(zip, nullptr);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "entry" + std::to_string(i) + ".txt";
    const std::string data(1000 * (i + 1), static_cast<char>('a' + i));
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, i == 0 ? 0 : Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  EXPECT_TRUE(test::RunShell("unzip -tq " + Quote(archive)).has_value());
  EXPECT_EQ(test::RunShell("python3 -c 'import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                           Quote(archive)).value_or(""),
            "None\n");

  // In memory: case-insensitive lookup and raw deflated reads.
  std::string image = test::ReadFile(archive);
  void* reader = mz_zip_reader_create();
  ASSERT_EQ(mz_zip_reader_open_buffer(reader, reinterpret_cast<uint8_t*>(image.data()),
                                      static_cast<int32_t>(image.size()), 1),
            MZ_OK);
  image.assign(image.size(), 'x');
  EXPECT_EQ(mz_zip_reader_locate_entry(reader, "ENTRY2.TXT", 0), MZ_END_OF_LIST);
  ASSERT_EQ(mz_zip_reader_locate_entry(reader, "ENTRY2.TXT", 1), MZ_OK);
  mz_zip_file* info = nullptr;
  ASSERT_EQ(mz_zip_reader_entry_get_info(reader, &info), MZ_OK);
  EXPECT_STREQ(info->filename, "entry2.txt");
  EXPECT_EQ(info->uncompressed_size, 3000);
  EXPECT_EQ(info->compression_method, 8);
  mz_zip_reader_set_raw(reader, 1);
  ASSERT_EQ(mz_zip_reader_entry_open(reader), MZ_OK);
  std::string raw(static_cast<size_t>(info->compressed_size) + 10, '\0');
  int32_t got = mz_zip_reader_entry_read(reader, raw.data(), static_cast<int32_t>(raw.size()));
  EXPECT_EQ(got, info->compressed_size);
  EXPECT_EQ(mz_zip_reader_entry_read(reader, raw.data(), 10), 0);
  raw.resize(static_cast<size_t>(got));
  uLongf size = 3000;
  std::string inflated(size, '\0');
  z_stream stream = {};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
  stream.avail_out = static_cast<uInt>(size);
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflateEnd(&stream);
  EXPECT_EQ(inflated, std::string(3000, 'c'));
  void* zip_handle = nullptr;
  void* compressed = nullptr;
  int64_t total_in = 0;
  ASSERT_EQ(mz_zip_reader_get_zip_handle(reader, &zip_handle), MZ_OK);
  ASSERT_EQ(mz_zip_entry_get_compress_stream(zip_handle, &compressed), MZ_OK);
  ASSERT_EQ(mz_stream_get_prop_int64(compressed, MZ_STREAM_PROP_TOTAL_IN, &total_in), MZ_OK);
  EXPECT_EQ(total_in, info->compressed_size);

  // Patterns select entries; the walk ends with the end-of-list code.
  mz_zip_reader_set_raw(reader, 0);
  mz_zip_reader_set_pattern(reader, "*1.TXT", 1);
  ASSERT_EQ(mz_zip_reader_goto_first_entry(reader), MZ_OK);
  ASSERT_EQ(mz_zip_reader_entry_get_info(reader, &info), MZ_OK);
  EXPECT_STREQ(info->filename, "entry1.txt");
  EXPECT_EQ(mz_zip_reader_goto_next_entry(reader), MZ_END_OF_LIST);
  mz_zip_reader_delete(&reader);
  EXPECT_EQ(reader, nullptr);
}

// Every file below the test directory but the output folder, with its
// content: what an extraction must not change.
std::string Outside(const test::TempDir& dir) {
  return test::RunShell("cd " + Quote(dir.path()) +
                        " && find . -path ./out -prune -o -path ./script.py -prune -o -path ./a.zip -prune -o -print "
                        "| LC_ALL=C sort | while read -r p; do echo \"$p $(stat -c %s \"$p\") $(readlink \"$p\")\"; done")
      .value_or("(unreadable)");
}

TEST_F(ZipReaderPeer, HostileArchivesWriteNothingOutsideTheFolder) {
  struct Case {
    const char* name;
    const char* entries;  // python list of entry dicts
    int32_t status;
    const char* planted;  // shell commands run in the test directory first
    const char* then = "";  // python run after making a.zip
  } cases[] = {
      {"parent component", "[dict(name=b'../evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"deep parent", "[dict(name=b'a/../../evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"backslash parent", "[dict(name=b'a\\\\..\\\\..\\\\evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"absolute", "[dict(name=b'/tmp/evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"backslash absolute", "[dict(name=b'\\\\evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"drive", "[dict(name=b'C:evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"NUL", "[dict(name=b'ok\\x00/../../evil', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"absolute link", "[dict(name=b'l', data=b'/etc', mode=0o120777)]", MZ_EXIST_ERROR, ""},
      {"climbing link", "[dict(name=b'l', data=b'../outside', mode=0o120777)]", MZ_EXIST_ERROR, ""},
      {"link then write through it",
       "[dict(name=b'l', data=b'sub', mode=0o120777), dict(name=b'l/x', data=b'x')]", MZ_EXIST_ERROR, ""},
      {"link of an earlier run", "[dict(name=b'd/x', data=b'x')]", MZ_EXIST_ERROR, "ln -s ../outside out/d"},
      // j's target stays inside when read as text, but k leads out first.
      {"two-run chain", "[dict(name=b'j/outside/x', data=b'x')]", MZ_EXIST_ERROR,
       "ln -s ../outside out/k && ln -s k/.. out/j"},
      {"link at the entry's own path", "[dict(name=b'victim', data=b'new')]", MZ_OK,
       "ln -s ../outside/file out/victim"},
      {"CRC mismatch", "[dict(name=b'bad', data=b'abc', crc=1)]", MZ_CRC_ERROR, ""},
      {"size too large", "[dict(name=b'bad', data=b'abc', size=10, method=8)]", MZ_CRC_ERROR, ""},
      {"size too small", "[dict(name=b'bad', data=b'abcdef', size=2, method=8)]", MZ_CRC_ERROR, ""},
      {"local header disagrees", "[dict(name=b'bad', data=b'abc', local_method=8)]", MZ_FORMAT_ERROR, ""},
      // Each target stays inside read as text; through the other link it
      // leads to the folder's parent.
      {"link through a link to '.'",
       "[dict(name=b'l2', data=b'.', mode=0o120777), dict(name=b'bad', data=b'l2/..', mode=0o120777)]",
       MZ_EXIST_ERROR, ""},
      {"link through a later link",
       "[dict(name=b'bad', data=b'l2/..', mode=0o120777), dict(name=b'l2', data=b'.', mode=0o120777)]",
       MZ_EXIST_ERROR, ""},
      {"link through a nested link to '..'",
       "[dict(name=b's/l2', data=b'..', mode=0o120777), dict(name=b'bad', data=b's/l2/..', mode=0o120777)]",
       MZ_EXIST_ERROR, ""},
      {"records sharing one entry's data",
       "[dict(name=b'bad', data=bytes(100000), method=8)]", MZ_FORMAT_ERROR, "", "share('a.zip', 64)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    ASSERT_TRUE(Path_CreateDirectory((dir / "out").c_str(), false, nullptr));
    ASSERT_TRUE(Path_CreateDirectory((dir / "outside").c_str(), false, nullptr));
    ASSERT_TRUE(test::WriteFile(dir / "outside/file", "keep"));
    if (*c.planted) {
      ASSERT_TRUE(test::RunShell("cd " + Quote(dir.path()) + " && " + c.planted).has_value());
    }
    ASSERT_TRUE(Python(dir, std::string("make('a.zip', ") + c.entries + ")\n" + c.then));
    const std::string before = Outside(dir);
    EXPECT_EQ(Extract(dir / "a.zip", dir / "out"), c.status);
    EXPECT_EQ(Outside(dir), before);
    EXPECT_EQ(test::ReadFile(dir / "outside/file"), "keep");
    EXPECT_FALSE(Path_Exists((dir / "out/bad").c_str()));
  }
}

// Names with ':' (an ordinary character here) extract as unzip extracts
// them, and links inside the folder that pass through other links stay.
TEST_F(ZipReaderPeer, ColonsAndLinkChainsInsideExtractAsWithUnzip) {
  ASSERT_TRUE(Python(dir_, "make('a.zip', [dict(name=b':', data=b'1'), dict(name=b'd/:.', data=b'3'), "
                           "dict(name=b'dir:/f', data=b'4'), dict(name=b':.', data=b'd/:.', mode=0o120777), "
                           "dict(name=b'up', data=b'sub/..', mode=0o120777), dict(name=b'sub/', data=b''), "
                           "dict(name=b'x/l2', data=b'..', mode=0o120777), "
                           "dict(name=b'l1', data=b'x/l2/d', mode=0o120777)])\n"));
  ExpectAsUnzip(dir_, dir_ / "a.zip");
  EXPECT_EQ(test::ReadFile(dir_ / "ours/l1/:."), "3");
}

TEST_F(ZipReaderPeer, ANameTooLongForTheSystemFailsQuicklyOnASmallStack) {
  // "d/" x 32767 + "f": a 131 KB archive whose path no system call takes;
  // "d/" x 1000 + "f" stays within the limit and extracts.
  ASSERT_TRUE(Python(dir_, "make('deep.zip', [dict(name=b'd/' * 32767 + b'f', data=b'x')])\n"
                           "make('ok.zip', [dict(name=b'd/' * 1000 + b'f', data=b'y')])\n"));
  struct Run {
    std::string archive, folder;
    int32_t status = MZ_OK;
  } runs[] = {{dir_ / "deep.zip", dir_ / "deep"}, {dir_ / "ok.zip", dir_ / "ok"}};
  for (Run& run : runs) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const time_t start = std::time(nullptr);
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* data) -> void* {
                    Run* run = static_cast<Run*>(data);
                    run->status = Extract(run->archive, run->folder);
                    return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LT(std::time(nullptr) - start, 20) << run.archive;
  }
  EXPECT_EQ(runs[0].status, MZ_EXIST_ERROR);
  EXPECT_FALSE(Path_Exists((dir_ / "deep/d").c_str()));
  EXPECT_EQ(runs[1].status, MZ_OK);
  std::string deep = dir_ / "ok/";
  for (int level = 0; level < 1000; ++level) deep += "d/";
  EXPECT_EQ(test::ReadFile(deep + "f"), "y");
}

TEST_F(ZipReaderPeer, ARefusedEntryKeepsEarlierOnesAndCallbacksCanStop) {
  ASSERT_TRUE(Python(dir_, "make('a.zip', [dict(name=b'first', data=b'1' * 5000, method=8), "
                           "dict(name=b'../evil', data=b'x'), dict(name=b'last', data=b'3')])\n"
                           "make('b.zip', [dict(name=b'one', data=b'1'), dict(name=b'two', data=b'2')])\n"));
  EXPECT_EQ(Extract(dir_ / "a.zip", dir_ / "out"), MZ_EXIST_ERROR);
  EXPECT_EQ(test::ReadFile(dir_ / "out/first"), std::string(5000, '1'));
  EXPECT_FALSE(Path_Exists((dir_ / "out/last").c_str()));

  struct Seen {
    std::vector<std::string> entries;
    std::vector<int64_t> positions;
  } seen;
  void* reader = mz_zip_reader_create();
  ASSERT_EQ(mz_zip_reader_open_file(reader, (dir_ / "b.zip").c_str()), MZ_OK);
  mz_zip_reader_set_entry_cb(reader, &seen, [](void*, void* user, mz_zip_file* info, const char* path) {
    static_cast<Seen*>(user)->entries.push_back(path);
    return MZ_OK;
  });
  mz_zip_reader_set_progress_cb(reader, &seen, [](void*, void* user, mz_zip_file* info, int64_t position) {
    static_cast<Seen*>(user)->positions.push_back(position);
    return std::string(info->filename) == "one" ? MZ_INTERNAL_ERROR : MZ_OK;
  });
  EXPECT_EQ(mz_zip_reader_save_all(reader, (dir_ / "cb").c_str()), MZ_INTERNAL_ERROR);
  mz_zip_reader_delete(&reader);
  EXPECT_EQ(seen.entries, std::vector<std::string>{dir_ / "cb/one"});
  EXPECT_EQ(seen.positions, std::vector<int64_t>{1});
  EXPECT_FALSE(Path_Exists((dir_ / "cb/two").c_str()));
}

TEST_F(ZipReaderPeer, NamesFollowTheUnicodeFieldThenUtf8ThenCodePage437) {
  ASSERT_TRUE(Python(dir_, R"PY(
stored = b'caf\x82'
field = struct.pack('<HHBI', 0x7075, 5 + len('ünï'.encode()), 1, zlib.crc32(stored)) + 'ünï'.encode()
stale = struct.pack('<HHBI', 0x7075, 5 + 3, 1, 12345) + b'bad'
make('a.zip', [dict(name=stored, data=b'1', extra=field),
               dict(name=b'd\x82j\xe0', data=b'2', extra=stale),
               dict(name='\u00e9t\u00e9'.encode(), data=b'3'),
               dict(name='flag\u00e9'.encode(), data=b'4', flag=0x800)])
)PY"));
  ASSERT_EQ(Extract(dir_ / "a.zip", dir_ / "out"), MZ_OK);
  EXPECT_EQ(test::ReadFile(dir_ / "out/\xc3\xbcn\xc3\xaf"), "1");
  EXPECT_EQ(test::ReadFile(dir_ / "out/d\xc3\xa9j\xce\xb1"), "2");
  EXPECT_EQ(test::ReadFile(dir_ / "out/\xc3\xa9t\xc3\xa9"), "3");
  EXPECT_EQ(test::ReadFile(dir_ / "out/flag\xc3\xa9"), "4");
  // python reads the code-page name and the flagged one the same way (it
  // takes unflagged UTF-8 as code page 437).
  EXPECT_EQ(test::RunShell("cd " + Quote(dir_.path()) +
                           " && python3 -c 'import zipfile; n=zipfile.ZipFile(\"a.zip\").namelist(); print(n[1], n[3])'")
                .value_or(""),
            "d\xc3\xa9j\xce\xb1 flag\xc3\xa9\n");
}

}  // namespace
