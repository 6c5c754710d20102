// The system's media-type list (/etc/mime.types of the media-types
// package) as the peer: every extension of our table is compared with it.
// Our table is kept as it is; where the two differ is recorded below.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/formats/mime.h"

namespace {

const char kSystemTypes[] = "/etc/mime.types";

// Extensions whose type differs from the system list, or that it lacks.
const char kKnownDifferences[] =
    "a aam aas asc asf asx bat c cdf cip class cmx cpp dll dmg dms dump exe fgd gz h hpp iv js kar lha lzh m3u mathml mid midi mif mime mp3url mv nfo o oda ogg pgn phps phtml ra roff rpm rtf rtx sea sgm sgml shtm skd skm skp skt smi smil so spr sprite stream swf t tex tr vmd vmf vx wav wg wmp woff wp wp5 wp6 wsrc xls yaml yml z";

// Builds a map from extension to system type, asks Find about each extension of our table, and
// gathers the ones that disagree. Without the system file the test is skipped, not failed.
TEST(MimePeer, TableAgainstSystemList) {
  std::ifstream file(kSystemTypes);
  if (!file) GTEST_SKIP() << kSystemTypes << " missing (package media-types)";
  std::map<std::string, std::string> system;
  for (std::string line; std::getline(file, line);) {
    // With no '#' in the line, find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type, extension;
    // Blank and comment-only lines have no first word. A type without extensions adds nothing, and
    // emplace keeps the first type when an extension is listed twice.
    if (!(words >> type)) continue;
    while (words >> extension) system.emplace(extension, type);
  }
  std::set<std::string> known;
  std::istringstream list(kKnownDifferences);
  for (std::string extension; list >> extension;) known.insert(extension);
  // Counts distinct words, so a duplicate or a lost entry in the string shows up here.
  EXPECT_EQ(known.size(), 80u);

  std::set<std::string> differing;
  std::istringstream all(
      "a bin class dll dmg dms dump exe lha lzh o so asc c cpp h hpp nfo txt css etx htc htm html shtm shtml rtf rtx "
      "sgm sgml tsv yaml yml bmp cgm cmx gif ief jfif jpe jpeg jpg pbm pgm png pnm ppm ras rgb svg tif tiff xbm xpm "
      "xwd aif aifc aiff au snd kar mid midi m3u mp3url mp2 mp3 mpga pls ra ram rm rpm stream wav wax wma asf asx "
      "avi mov qt movie mv mpe mpeg mpg viv vx wm wmv wmx wvx aam aas ai eps ps atom bat bcpio cdf nc cip wp wp5 "
      "wp6 cpio cpt csh dcr dir dxr fgd doc dvi ez gram grxml gtar gz hdf hqx iv js json latex man mathml me mif "
      "ms oda ogg pac pdf pgn phps phtml ppt rdf roff t tr sea sh shar sit skd skm skp skt smi smil spl spr sprite "
      "src wsrc sv4cpio sv4crc swf tar tcl tex texi texinfo tsp ustar vcd vmd vmf wg wmd wmp wmz xls xml xul z zip "
      "mime iges igs mesh msh silo vrml wrl eot otf ttf woff");
  int count = 0;
  for (std::string extension; all >> extension; ++count) {
    // Find takes a file name, not a bare extension, hence the made-up stem.
    const core::Mime::MediaType& ours = core::Mime::Find("name." + extension);
    const std::string type = std::string(ours.type) + "/" + ours.subtype;
    const auto found = system.find(extension);
    // An extension the system list lacks counts as a difference too.
    if (found == system.end() || found->second != type) differing.insert(extension);
  }
  EXPECT_EQ(count, 193);
  // The sets must match both ways: a new difference fails, and so does a recorded one that has
  // since gone away.
  EXPECT_EQ(differing, known);
}

}  // namespace
