"""Packs a text file into a zip image and writes it as a C++ byte array.

Usage: embed-zip.py <text file> <entry name> <output .cpp> <symbol>
"""
import io
import sys
import zipfile

source, entry, output, symbol = sys.argv[1:5]
with open(source, "rb") as f:
    text = f.read()
image = io.BytesIO()
with zipfile.ZipFile(image, "w", zipfile.ZIP_DEFLATED) as archive:
    info = zipfile.ZipInfo(entry, date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, text)
data = image.getvalue()
lines = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
with open(output, "w") as f:
    f.write("// Generated from %s: do not edit.\n" % entry)
    f.write("#include <cstddef>\n#include <cstdint>\n\n")
    f.write("extern const uint8_t %s[];\nextern const size_t %s_size;\n" % (symbol, symbol))
    f.write("const uint8_t %s[] = {\n  %s\n};\n" % (symbol, ",\n  ".join(lines)))
    f.write("const size_t %s_size = sizeof %s;\n" % (symbol, symbol))
