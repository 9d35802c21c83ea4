#!/usr/bin/python3
"""Reads the program's resources back from the .exe and checks them:
resources_check.py PROGRAM.exe VERSION
An icon group with the sizes Windows shows at every display scale, a version
resource with the product name and the package's version, and a manifest
with common controls 6, per-monitor DPI awareness and Windows 7 to 11."""
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

program, version = sys.argv[1:]
pe = pefile.PE(program)
bad = []


def check(condition, failure):
    if not condition:
        bad.append(failure)


def resources(type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.struct.Id == type_id:
            for named in entry.directory.entries:
                for language in named.directory.entries:
                    data = language.data.struct
                    yield named.struct.Id, pe.get_data(data.OffsetToData, data.Size)


print("resources:")
for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    print(" ", pefile.RESOURCE_TYPE.get(entry.struct.Id, entry.name),
          [named.struct.Id for named in entry.directory.entries])

# The icon group: a GRPICONDIR and its entries; a width of 0 means 256.
groups = dict(resources(pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
check(1 in groups, "no icon group 1")
if 1 in groups:
    group = groups[1]
    count = struct.unpack_from("<H", group, 4)[0]
    sizes = sorted((group[6 + 14 * i] or 256) for i in range(count))
    print("icon sizes:", sizes)
    check(sizes == [16, 20, 24, 32, 40, 48, 64, 256], f"icon sizes {sizes}")

strings = {}
for info in getattr(pe, "FileInfo", []):
    for block in info:
        for table in getattr(block, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
print("version strings:", strings)
check(strings.get("ProductName") == "邮件发送器", "product name")
check(strings.get("ProductVersion") == version and strings.get("FileVersion") == version,
      f"version is not {version}")
check(strings.get("FileDescription"), "no description")
check(strings.get("LegalCopyright", "").startswith("Copyright"), "no copyright line")
fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
numbers = [int(n) for n in version.split(".")] + [0]
check(fixed is not None and (fixed.FileVersionMS, fixed.FileVersionLS) ==
      (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]), "fixed file version")

manifests = dict(resources(pefile.RESOURCE_TYPE["RT_MANIFEST"]))
check(list(manifests) == [1], "not one manifest, id 1")
manifest = ElementTree.fromstring(manifests.get(1, b"<none/>"))
elements = {element.tag.split("}")[1]: element for element in manifest.iter() if "}" in element.tag}
identities = [e.get("name") + " " + e.get("version") for e in manifest.iter()
              if e.tag.endswith("assemblyIdentity") and e.get("name") and e.get("version")]
check("Microsoft.Windows.Common-Controls 6.0.0.0" in identities, "no common controls 6")
check(elements.get("dpiAwareness") is not None and
      elements["dpiAwareness"].text.replace(" ", "").split(",")[0] == "PerMonitorV2",
      "no per-monitor v2 awareness")
check(elements.get("dpiAware") is not None and elements["dpiAware"].text == "true/pm",
      "no per-monitor fallback awareness")
supported = {e.get("Id") for e in manifest.iter() if e.tag.endswith("supportedOS")}
for name, id in [("7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),
                 ("8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),
                 ("8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"),
                 ("10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")]:
    check(id in supported, f"Windows {name} not supported")
print("manifest:", {tag: (e.text or "").strip() for tag, e in elements.items() if tag.startswith("dpi")},
      "supportedOS", len(supported))

for failure in bad:
    print("FAIL:", failure)
sys.exit(1 if bad else 0)
