/*
 * Maps the name of a character reference to one UTF-16 unit through a sorted constant table and a
 * binary search. The caller passes the bare name. The search finds the first row that is not below
 * it, and an equality test then decides between a value and no result. The table is fixed at
 * compile time and nothing is written afterwards, so look-ups share no changing state. The search
 * is correct only while the rows stay in byte order, so a new name must go in at its sorted place.
 */
#include "core/text/html-entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace core {
namespace {

// One row of the table. Names are unique but values need not be: three spellings of the line break
// share 0x000A, which is harmless because rows are looked up by name alone.
struct HtmlEntity {
  // One UTF-16 unit is enough because the values in the table all lie below 0x10000. A character
  // above that would need a surrogate pair and does not fit this field.
  char16_t value;
  const char* name;
  // Bytes in the name without its NUL, written by hand beside each literal, as 3 for "amp". It
  // must match exactly: a smaller number would cut the name that is sorted and compared, a larger
  // one would take in the NUL or read past the literal.
  uint8_t length;

  // Builds the view from the stored length, so a comparison during the search needs no strlen.
  std::string_view Name() const { return {name, length}; }
};

// Ordered by the bytes of the name for binary search.
constexpr HtmlEntity kHtmlEntities[] = {
    {0x000D, "", 0}, {0x000A, "<br />", 6}, {0x000A, "<br/>", 5}, {0x000A, "<br>", 4}, {0x00C6, "AElig", 5},
    {0x00C1, "Aacute", 6}, {0x00C2, "Acirc", 5}, {0x00C0, "Agrave", 6}, {0x0391, "Alpha", 5},
    {0x00C5, "Aring", 5}, {0x00C3, "Atilde", 6}, {0x00C4, "Auml", 4}, {0x0392, "Beta", 4},
    {0x00C7, "Ccedil", 6}, {0x03A7, "Chi", 3}, {0x2021, "Dagger", 6}, {0x0394, "Delta", 5},
    {0x00D0, "ETH", 3}, {0x00C9, "Eacute", 6}, {0x00CA, "Ecirc", 5}, {0x00C8, "Egrave", 6},
    {0x0395, "Epsilon", 7}, {0x0397, "Eta", 3}, {0x00CB, "Euml", 4}, {0x0393, "Gamma", 5},
    {0x00CD, "Iacute", 6}, {0x00CE, "Icirc", 5}, {0x00CC, "Igrave", 6}, {0x0399, "Iota", 4},
    {0x00CF, "Iuml", 4}, {0x039A, "Kappa", 5}, {0x039B, "Lambda", 6}, {0x039C, "Mu", 2},
    {0x00D1, "Ntilde", 6}, {0x039D, "Nu", 2}, {0x0152, "OElig", 5}, {0x00D3, "Oacute", 6},
    {0x00D4, "Ocirc", 5}, {0x00D2, "Ograve", 6}, {0x03A9, "Omega", 5}, {0x039F, "Omicron", 7},
    {0x00D8, "Oslash", 6}, {0x00D5, "Otilde", 6}, {0x00D6, "Ouml", 4}, {0x03A6, "Phi", 3}, {0x03A0, "Pi", 2},
    {0x2033, "Prime", 5}, {0x03A8, "Psi", 3}, {0x03A1, "Rho", 3}, {0x0160, "Scaron", 6}, {0x03A3, "Sigma", 5},
    {0x00DE, "THORN", 5}, {0x03A4, "Tau", 3}, {0x0398, "Theta", 5}, {0x00DA, "Uacute", 6},
    {0x00DB, "Ucirc", 5}, {0x00D9, "Ugrave", 6}, {0x03A5, "Upsilon", 7}, {0x00DC, "Uuml", 4},
    {0x039E, "Xi", 2}, {0x00DD, "Yacute", 6}, {0x0178, "Yuml", 4}, {0x0396, "Zeta", 4}, {0x00E1, "aacute", 6},
    {0x00E2, "acirc", 5}, {0x00B4, "acute", 5}, {0x00E6, "aelig", 5}, {0x00E0, "agrave", 6},
    {0x03B1, "alpha", 5}, {0x0026, "amp", 3}, {0x2227, "and", 3}, {0x2220, "ang", 3}, {0x0027, "apos", 4},
    {0x00E5, "aring", 5}, {0x2248, "asymp", 5}, {0x00E3, "atilde", 6}, {0x00E4, "auml", 4},
    {0x201E, "bdquo", 5}, {0x03B2, "beta", 4}, {0x00A6, "brvbar", 6}, {0x2022, "bull", 4}, {0x2229, "cap", 3},
    {0x00E7, "ccedil", 6}, {0x00B8, "cedil", 5}, {0x00A2, "cent", 4}, {0x03C7, "chi", 3}, {0x02C6, "circ", 4},
    {0x2663, "clubs", 5}, {0x2245, "cong", 4}, {0x00A9, "copy", 4}, {0x21B5, "crarr", 5}, {0x222A, "cup", 3},
    {0x00A4, "curren", 6}, {0x2020, "dagger", 6}, {0x2193, "darr", 4}, {0x00B0, "deg", 3},
    {0x03B4, "delta", 5}, {0x2666, "diams", 5}, {0x00F7, "divide", 6}, {0x00E9, "eacute", 6},
    {0x00EA, "ecirc", 5}, {0x00E8, "egrave", 6}, {0x2205, "empty", 5}, {0x2003, "emsp", 4},
    {0x2002, "ensp", 4}, {0x03B5, "epsilon", 7}, {0x2261, "equiv", 5}, {0x03B7, "eta", 3}, {0x00F0, "eth", 3},
    {0x00EB, "euml", 4}, {0x20AC, "euro", 4}, {0x2203, "exist", 5}, {0x0192, "fnof", 4},
    {0x2200, "forall", 6}, {0x00BD, "frac12", 6}, {0x00BC, "frac14", 6}, {0x00BE, "frac34", 6},
    {0x03B3, "gamma", 5}, {0x2265, "ge", 2}, {0x003E, "gt", 2}, {0x2194, "harr", 4}, {0x2665, "hearts", 6},
    {0x2026, "hellip", 6}, {0x00ED, "iacute", 6}, {0x00EE, "icirc", 5}, {0x00A1, "iexcl", 5},
    {0x00EC, "igrave", 6}, {0x221E, "infin", 5}, {0x222B, "int", 3}, {0x03B9, "iota", 4},
    {0x00BF, "iquest", 6}, {0x2208, "isin", 4}, {0x00EF, "iuml", 4}, {0x03BA, "kappa", 5},
    {0x03BB, "lambda", 6}, {0x00AB, "laquo", 5}, {0x2190, "larr", 4}, {0x2308, "lceil", 5},
    {0x201C, "ldquo", 5}, {0x2264, "le", 2}, {0x230A, "lfloor", 6}, {0x2217, "lowast", 6}, {0x25CA, "loz", 3},
    {0x200E, "lrm", 3}, {0x2039, "lsaquo", 6}, {0x2018, "lsquo", 5}, {0x003C, "lt", 2}, {0x00AF, "macr", 4},
    {0x2014, "mdash", 5}, {0x00B5, "micro", 5}, {0x00B7, "middot", 6}, {0x2212, "minus", 5},
    {0x03BC, "mu", 2}, {0x2207, "nabla", 5}, {0x00A0, "nbsp", 4}, {0x2013, "ndash", 5}, {0x2260, "ne", 2},
    {0x220B, "ni", 2}, {0x00AC, "not", 3}, {0x2209, "notin", 5}, {0x2284, "nsub", 4}, {0x00F1, "ntilde", 6},
    {0x03BD, "nu", 2}, {0x00F3, "oacute", 6}, {0x00F4, "ocirc", 5}, {0x0153, "oelig", 5},
    {0x00F2, "ograve", 6}, {0x203E, "oline", 5}, {0x03C9, "omega", 5}, {0x03BF, "omicron", 7},
    {0x2295, "oplus", 5}, {0x2228, "or", 2}, {0x00AA, "ordf", 4}, {0x00BA, "ordm", 4}, {0x00F8, "oslash", 6},
    {0x00F5, "otilde", 6}, {0x2297, "otimes", 6}, {0x00F6, "ouml", 4}, {0x00B6, "para", 4},
    {0x2202, "part", 4}, {0x2030, "permil", 6}, {0x22A5, "perp", 4}, {0x03C6, "phi", 3}, {0x03C0, "pi", 2},
    {0x03D6, "piv", 3}, {0x00B1, "plusmn", 6}, {0x00A3, "pound", 5}, {0x2032, "prime", 5},
    {0x220F, "prod", 4}, {0x221D, "prop", 4}, {0x03C8, "psi", 3}, {0x0022, "quot", 4}, {0x221A, "radic", 5},
    {0x00BB, "raquo", 5}, {0x2192, "rarr", 4}, {0x2309, "rceil", 5}, {0x201D, "rdquo", 5}, {0x00AE, "reg", 3},
    {0x230B, "rfloor", 6}, {0x03C1, "rho", 3}, {0x200F, "rlm", 3}, {0x203A, "rsaquo", 6},
    {0x2019, "rsquo", 5}, {0x201A, "sbquo", 5}, {0x0161, "scaron", 6}, {0x22C5, "sdot", 4},
    {0x00A7, "sect", 4}, {0x00AD, "shy", 3}, {0x03C3, "sigma", 5}, {0x03C2, "sigmaf", 6}, {0x223C, "sim", 3},
    {0x2660, "spades", 6}, {0x2282, "sub", 3}, {0x2286, "sube", 4}, {0x2211, "sum", 3}, {0x2283, "sup", 3},
    {0x00B9, "sup1", 4}, {0x00B2, "sup2", 4}, {0x00B3, "sup3", 4}, {0x2287, "supe", 4}, {0x00DF, "szlig", 5},
    {0x03C4, "tau", 3}, {0x2234, "there4", 6}, {0x03B8, "theta", 5}, {0x03D1, "thetasym", 8},
    {0x2009, "thinsp", 6}, {0x00FE, "thorn", 5}, {0x02DC, "tilde", 5}, {0x00D7, "times", 5},
    {0x2122, "trade", 5}, {0x00FA, "uacute", 6}, {0x2191, "uarr", 4}, {0x00FB, "ucirc", 5},
    {0x00F9, "ugrave", 6}, {0x00A8, "uml", 3}, {0x03D2, "upsih", 5}, {0x03C5, "upsilon", 7},
    {0x00FC, "uuml", 4}, {0x03BE, "xi", 2}, {0x00FD, "yacute", 6}, {0x00A5, "yen", 3}, {0x00FF, "yuml", 4},
    {0x03B6, "zeta", 4}, {0x200D, "zwj", 3}, {0x200C, "zwnj", 4},
};

}  // namespace

// The name is taken as it is, with no trimming or folding: "Dagger" gives 0x2021 and "dagger"
// 0x2020, while "amp;" with its semicolon finds nothing. An empty name is a valid key and matches
// the first row.
std::optional<char16_t> HtmlEntity_Find(std::string_view name) {
  // Comparing views orders bytes as unsigned values, which puts capitals before small letters and
  // a shorter name before its extensions: "sup", "sup1", "sup2", "sup3", "supe". For "sup2" the
  // search passes over the first two of these and stops at the third.
  const auto* found = std::lower_bound(std::begin(kHtmlEntities), std::end(kHtmlEntities), name,
                                       [](const HtmlEntity& row, std::string_view key) { return row.Name() < key; });
  // lower_bound gives only the place where the name would stand, so the row must still be
  // compared. "sup4" stops at "supe" and is refused here. A name after "zwnj", such as "zz", gives
  // the end of the table, which has no row to read, so that test must come first.
  if (found == std::end(kHtmlEntities) || found->Name() != name) return std::nullopt;
  return found->value;
}

}  // namespace core
