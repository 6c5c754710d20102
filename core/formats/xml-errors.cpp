// Names of the XML reader's last-error codes.
#include "core/formats/xml-errors.h"

#include "core/text/str.h"

namespace core::xml {

namespace {
constexpr StringTableItem kErrors[] = {{kErrorNone, "Unknown"}, {kErrorZeroLength, "ZeroLength"}};
}  // namespace

const char* TranslateError(int code) { return String_FromTable(kErrors, code); }

}  // namespace core::xml
