// The streams of a VBA project as the writer makes them, read back by
// readers written here from the format's description: the dir records in
// their documented order, the PROJECT text, the obfuscated CMG, DPB and GC
// values (held to the published example first), the module streams.
#include "ovba_decompression.h"
#include "project_encryption.h"
#include "vba_project.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Decrypted {
  unsigned version = 0;
  std::uint8_t projectKey = 0;
  Bytes data;
  std::string error;
};

// Reverses the obfuscation of a CMG, DPB or GC value.
Decrypted decrypt(const std::string &hex) {
  Decrypted out;
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  if (bytes.size() < 7) {
    out.error = "too short";
    return out;
  }
  const std::uint8_t seed = bytes[0];
  out.version = static_cast<std::uint8_t>(seed ^ bytes[1]);
  out.projectKey = static_cast<std::uint8_t>(seed ^ bytes[2]);
  std::uint8_t plainLast = out.projectKey, encryptedLast = bytes[2], encryptedBefore = bytes[1];
  std::size_t at = 3;
  auto next = [&]() {
    const std::uint8_t encrypted = bytes.at(at++);
    const auto plain = static_cast<std::uint8_t>(encrypted ^ (encryptedBefore + plainLast));
    encryptedBefore = encryptedLast;
    encryptedLast = encrypted;
    plainLast = plain;
    return plain;
  };
  for (unsigned i = 0; i < (seed & 6u) / 2; ++i) {
    next();
  }
  std::uint32_t length = 0;
  for (unsigned i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(next()) << (8 * i);
  }
  if (at + length != bytes.size()) {
    out.error = "the length does not match the data";
    return out;
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    out.data.push_back(next());
  }
  return out;
}

std::uint8_t checksum(const std::string &text) {
  std::uint8_t sum = 0;
  for (const char c : text) {
    sum = static_cast<std::uint8_t>(sum + static_cast<unsigned char>(c));
  }
  return sum;
}

// The published PROJECT stream example: a project without protection or
// password, visible.
TEST(ProjectEncryption, ThePublishedExampleDecryptsHere) {
  const std::string id = "{917DED54-440B-4FD1-A5C1-74ACF261E600}";
  const struct {
    const char *name;
    std::string hex;
    Bytes data;
  } cases[] = {{"CMG", "0705D8E3D8EDDBF1DBF1DBF1DBF1", {0, 0, 0, 0}},
               {"DPB", "0E0CD1ECDFF4E7F5E7F5E7", {0}},
               {"GC", "1517CAF1D6F9D7F9D706", {0xFF}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Decrypted d = decrypt(c.hex);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.version, 2u);
    EXPECT_EQ(d.projectKey, checksum(id));
    EXPECT_EQ(d.data, c.data);
  }
}

TEST(ProjectEncryption, RoundTripsForEverySeedClass) {
  const std::string id = "{5D1B0E7A-3C42-4F0B-9A61-2E8D7C4B1F30}";
  const Bytes datas[] = {{0}, {0xFF}, {0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  for (unsigned seed : {0x00u, 0x02u, 0x04u, 0x06u, 0x07u, 0x0Bu, 0xFFu}) {
    for (const Bytes &data : datas) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(data.size()) + " bytes");
      const std::string hex = office::encryptedHex(id, data, static_cast<std::uint8_t>(seed));
      EXPECT_TRUE(std::regex_match(hex, std::regex("([0-9A-F]{2})+")));
      EXPECT_EQ(hex.size(), 2 * (3 + (seed & 6u) / 2 + 4 + data.size()));
      const Decrypted d = decrypt(hex);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.version, 2u);
      EXPECT_EQ(d.projectKey, checksum(id));
      EXPECT_EQ(d.data, data);
    }
  }
}

office::VbaProject sampleProject() {
  office::VbaProject project;
  project.name = "SampleBook";
  project.id = "{11111111-2222-3333-4444-555555555555}";
  project.modules = {
      {"ThisWorkbook", office::ModuleKind::Document,
       office::documentModuleSource("ThisWorkbook", true)},
      {"Sheet1", office::ModuleKind::Document, office::documentModuleSource("Sheet1", false)},
      {"Tools", office::ModuleKind::Standard,
       "Attribute VB_Name = \"Tools\"\r\nOption Explicit\r\n"},
      {"Shared", office::ModuleKind::Class,
       "Attribute VB_Name = \"Shared\"\r\nAttribute VB_Exposed = True\r\n"},
  };
  return project;
}

// The PROJECT text's lines in the order of its grammar.
TEST(VbaProject, TheProjectTextNamesEveryModuleAndTheProject) {
  const std::string text = office::projectText(sampleProject());
  const std::vector<std::string> before = {"ID=\"{11111111-2222-3333-4444-555555555555}\"",
                                           "Document=ThisWorkbook/&H00000000",
                                           "Document=Sheet1/&H00000000",
                                           "Module=Tools",
                                           "Class=Shared",
                                           "Name=\"SampleBook\"",
                                           "HelpContextID=\"0\"",
                                           "VersionCompatible32=\"393222000\""};
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), before.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), before);
  const std::map<std::string, Bytes> protection = {
      {"CMG", {0, 0, 0, 0}}, {"DPB", {0}}, {"GC", {0xFF}}};
  std::size_t i = 8;
  for (const auto &[name, data] :
       {std::pair{"CMG", protection.at("CMG")}, std::pair{"DPB", protection.at("DPB")},
        std::pair{"GC", protection.at("GC")}}) {
    std::smatch value;
    ASSERT_TRUE(
        std::regex_match(lines[i], value, std::regex(std::string(name) + "=\"([0-9A-F]+)\"")))
        << lines[i];
    EXPECT_EQ(decrypt(value[1]).data, data) << name;
    ++i;
  }
  EXPECT_NE(text.find("\r\n[Workspace]\r\nThisWorkbook=0, 0, 0, 0, C\r\nSheet1=0, 0, 0, 0, C\r\n"
                      "Tools=0, 0, 0, 0, C\r\nShared=0, 0, 0, 0, C\r\n"),
            std::string::npos);
}

struct Record {
  unsigned id;
  Bytes data;
};

// The dir records one after the other: an id, a 32-bit size, the data;
// PROJECTVERSION (9) has 6 bytes after a size of 4.
std::vector<Record> records(const Bytes &dir) {
  std::vector<Record> out;
  for (std::size_t at = 0; at < dir.size();) {
    EXPECT_LE(at + 6, dir.size());
    if (at + 6 > dir.size()) {
      break;
    }
    const unsigned id = dir[at] | (dir[at + 1] << 8);
    std::size_t size = dir[at + 2] | (dir[at + 3] << 8) | (dir[at + 4] << 16) |
                       (static_cast<std::size_t>(dir[at + 5]) << 24);
    if (id == 0x0009) {
      EXPECT_EQ(size, 4u);
      size = 6;
    }
    out.push_back({id, Bytes(dir.begin() + static_cast<std::ptrdiff_t>(at + 6),
                             dir.begin() + static_cast<std::ptrdiff_t>(at + 6 + size))});
    at += 6 + size;
  }
  return out;
}

std::string text(const Bytes &data) { return {data.begin(), data.end()}; }

std::uint32_t number(const Bytes &data) {
  std::uint32_t value = 0;
  for (std::size_t i = data.size(); i-- > 0;) {
    value = (value << 8) | data[i];
  }
  return value;
}

TEST(VbaProject, TheDirRecordsComeInTheirDocumentedOrder) {
  const auto dir = office_tests::ovbaDecompress(office::projectStreams(sampleProject())[3].bytes);
  ASSERT_EQ(dir.error, "");
  const std::vector<Record> all = records(dir.bytes);
  std::vector<unsigned> ids;
  for (const Record &r : all) {
    ids.push_back(r.id);
  }
  std::vector<unsigned> expected = {0x01, 0x02, 0x14, 0x03, 0x04, 0x05, 0x40,
                                    0x06, 0x3D, 0x07, 0x08, 0x09, 0x0C, 0x3C};
  for (int reference = 0; reference < 2; ++reference) {
    expected.insert(expected.end(), {0x16, 0x3E, 0x0D});
  }
  expected.insert(expected.end(), {0x0F, 0x13});
  for (unsigned type : {0x22u, 0x22u, 0x21u, 0x22u}) {
    expected.insert(expected.end(),
                    {0x19, 0x47, 0x1A, 0x32, 0x1C, 0x48, 0x31, 0x1E, 0x2C, type, 0x2B});
  }
  expected.push_back(0x10);
  ASSERT_EQ(ids, expected);

  EXPECT_EQ(number(all[3].data), 1252u);      // PROJECTCODEPAGE
  EXPECT_EQ(text(all[4].data), "SampleBook"); // PROJECTNAME
  EXPECT_EQ(text(all[14].data), "stdole");
  EXPECT_NE(text(all[16].data).find("{00020430-0000-0000-C000-000000000046}"), std::string::npos);
  EXPECT_EQ(text(all[17].data), "Office");
  EXPECT_NE(text(all[19].data).find("{2DF8D04C-5BFA-101B-BDE5-00AA0044DE52}"), std::string::npos);
  EXPECT_EQ(number(all[20].data), 4u); // the modules' count
  const char *names[] = {"ThisWorkbook", "Sheet1", "Tools", "Shared"};
  for (std::size_t m = 0; m < 4; ++m) {
    const std::size_t base = 22 + 11 * m;
    SCOPED_TRACE(names[m]);
    EXPECT_EQ(text(all[base].data), names[m]);     // MODULENAME
    EXPECT_EQ(text(all[base + 2].data), names[m]); // MODULESTREAMNAME
    EXPECT_EQ(number(all[base + 6].data), 0u);     // MODULEOFFSET
  }
}

TEST(VbaProject, TheStreamsHoldTheModulesSourceFromOffsetZero) {
  const office::VbaProject project = sampleProject();
  const std::vector<office::Stream> streams = office::projectStreams(project);
  std::vector<std::string> paths;
  for (const auto &s : streams) {
    paths.push_back(s.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"PROJECT", "PROJECTwm", "VBA/_VBA_PROJECT", "VBA/dir",
                                             "VBA/ThisWorkbook", "VBA/Sheet1", "VBA/Tools",
                                             "VBA/Shared"}));
  // Reserved 0x61CC, version 0xFFFF (nothing compiled), 0x00, 2 bytes.
  EXPECT_EQ(streams[2].bytes, (Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
  for (std::size_t m = 0; m < project.modules.size(); ++m) {
    const auto back = office_tests::ovbaDecompress(streams[4 + m].bytes);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(text(back.bytes), project.modules[m].source);
  }
  // Each name in code page 1252 and NUL, then in UTF-16 and NUL, then NUL.
  Bytes wm;
  for (const char *name : {"ThisWorkbook", "Sheet1", "Tools", "Shared"}) {
    for (const char *c = name; *c; ++c) {
      wm.push_back(static_cast<std::uint8_t>(*c));
    }
    wm.push_back(0);
    for (const char *c = name; *c; ++c) {
      wm.insert(wm.end(), {static_cast<std::uint8_t>(*c), 0});
    }
    wm.insert(wm.end(), {0, 0});
  }
  wm.insert(wm.end(), {0, 0});
  EXPECT_EQ(streams[1].bytes, wm);
}

// The document modules' Attribute lines, as the published module example
// of a worksheet has them.
TEST(VbaProject, DocumentModulesCarryExcelsAttributes) {
  EXPECT_EQ(office::documentModuleSource("Sheet1", false),
            "Attribute VB_Name = \"Sheet1\"\r\n"
            "Attribute VB_Base = \"0{00020820-0000-0000-C000-000000000046}\"\r\n"
            "Attribute VB_GlobalNameSpace = False\r\n"
            "Attribute VB_Creatable = False\r\n"
            "Attribute VB_PredeclaredId = True\r\n"
            "Attribute VB_Exposed = True\r\n"
            "Attribute VB_TemplateDerived = False\r\n"
            "Attribute VB_Customizable = True\r\n");
  EXPECT_NE(office::documentModuleSource("ThisWorkbook", true)
                .find("Attribute VB_Base = \"0{00020819-0000-0000-C000-000000000046}\"\r\n"),
            std::string::npos);
}

// A class as the editor exports it, and the eight lines that Excel stores
// for it: VB_Base added after the name, the four exported values kept,
// VB_TemplateDerived and VB_Customizable False.
TEST(VbaProject, AClassIsStoredWithTheEightAttributeLinesOfExcel) {
  const struct {
    const char *creatable, *predeclared, *exposed;
  } cases[] = {{"False", "False", "True"}, {"True", "True", "False"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("Creatable ") + c.creatable + ", Exposed " + c.exposed);
    const std::string exported =
        std::string("VERSION 1.0 CLASS\r\nBEGIN\r\n  MultiUse = -1  'True\r\n"
                    "END\r\nAttribute VB_Name = \"C\"\r\n"
                    "Attribute VB_GlobalNameSpace = False\r\n"
                    "Attribute VB_Creatable = ") +
        c.creatable + "\r\nAttribute VB_PredeclaredId = " + c.predeclared +
        "\r\nAttribute VB_Exposed = " + c.exposed + "\r\nOption Explicit\r\n";
    EXPECT_EQ(office::storedSource(exported, office::ModuleKind::Class),
              std::string("Attribute VB_Name = \"C\"\r\n"
                          "Attribute VB_Base = \"0{FCFB3D2A-A0FA-1068-A738-08002B3371B5}\"\r\n"
                          "Attribute VB_GlobalNameSpace = False\r\n"
                          "Attribute VB_Creatable = ") +
                  c.creatable + "\r\nAttribute VB_PredeclaredId = " + c.predeclared +
                  "\r\nAttribute VB_Exposed = " + c.exposed +
                  "\r\nAttribute VB_TemplateDerived = False\r\n"
                  "Attribute VB_Customizable = False\r\nOption Explicit\r\n");
  }
}

TEST(VbaProject, AStandardModuleIsStoredAsExported) {
  const std::string text = "Attribute VB_Name = \"M\"\r\nOption Explicit\r\n";
  EXPECT_EQ(office::storedSource(text, office::ModuleKind::Standard), text);
}

TEST(VbaProject, RefusesAModuleFileThatTheEditorWouldNotExport) {
  const std::string header = "VERSION 1.0 CLASS\r\nBEGIN\r\n  MultiUse = -1  'True\r\nEND\r\n";
  const std::string five =
      "Attribute VB_Name = \"C\"\r\nAttribute VB_GlobalNameSpace = False\r\n"
      "Attribute VB_Creatable = False\r\nAttribute VB_PredeclaredId = False\r\n"
      "Attribute VB_Exposed = True\r\n";
  const struct {
    const char *what;
    std::string text;
    office::ModuleKind kind;
  } cases[] = {
      {"a header without END", "VERSION 1.0 CLASS\r\nBEGIN\r\n" + five, office::ModuleKind::Class},
      {"a class without its header", five, office::ModuleKind::Class},
      {"a class without VB_Exposed", header + five.substr(0, five.rfind("Attribute")),
       office::ModuleKind::Class},
      {"a class with a sixth line", header + five + "Attribute VB_Description = \"x\"\r\n",
       office::ModuleKind::Class},
      {"a class's lines out of order",
       header + "Attribute VB_GlobalNameSpace = False\r\nAttribute VB_Name = \"C\"\r\n" +
           five.substr(five.find("Attribute VB_Creatable")),
       office::ModuleKind::Class},
      {"a standard module with a class's header", header + "Attribute VB_Name = \"M\"\r\n",
       office::ModuleKind::Standard},
      {"a standard module with two lines",
       "Attribute VB_Name = \"M\"\r\nAttribute VB_Exposed = True\r\n",
       office::ModuleKind::Standard},
      {"a standard module without its name", "Option Explicit\r\n", office::ModuleKind::Standard},
  };
  for (const auto &c : cases) {
    EXPECT_THROW(office::storedSource(c.text, c.kind), std::runtime_error) << c.what;
  }
}

TEST(VbaProject, FindsOptionPrivateModuleAsAStatementOnly) {
  const struct {
    const char *source;
    bool isPrivate;
  } cases[] = {
      {"Attribute VB_Name = \"M\"\r\nOption Explicit\r\nOption Private Module\r\n", true},
      {"Attribute VB_Name = \"M\"\r\n  option private  module ' hidden\r\nSub A()\r\n", true},
      {"Attribute VB_Name = \"M\"\r\nOption Explicit\r\n", false},
      {"Attribute VB_Name = \"M\"\r\n' Option Private Module\r\n", false},
      {"Attribute VB_Name = \"M\"\r\nx = \"Option Private Module\"\r\n", false},
      {"Attribute VB_Name = \"M\"\r\nOption Private Modules\r\n", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(office::isPrivateModule(c.source), c.isPrivate) << c.source;
  }
}

// MODULEPRIVATE (0x0028, 4 zero bytes) after MODULETYPE for exactly the
// module that says Option Private Module.
TEST(VbaProject, APrivateModuleHasItsMODULEPRIVATERecord) {
  office::VbaProject project = sampleProject();
  project.modules.push_back({"Hidden", office::ModuleKind::Standard,
                             "Attribute VB_Name = \"Hidden\"\r\nOption Private Module\r\n"});
  const auto dir = office_tests::ovbaDecompress(office::projectStreams(project)[3].bytes);
  ASSERT_EQ(dir.error, "");
  std::map<std::string, std::vector<unsigned>> tail; // each module's records after MODULETYPE
  std::string module;
  bool afterType = false;
  for (const Record &r : records(dir.bytes)) {
    if (r.id == 0x19) {
      module = text(r.data);
      afterType = false;
    } else if (r.id == 0x21 || r.id == 0x22) {
      afterType = true;
    } else if (afterType) {
      tail[module].push_back(r.id);
      afterType = r.id != 0x2B;
      if (r.id == 0x28) {
        EXPECT_TRUE(r.data.empty()); // read as a size field of 0: the 4 bytes are zero
      }
    }
  }
  const std::vector<unsigned> plain = {0x2B}, hidden = {0x28, 0x2B};
  EXPECT_EQ(tail["ThisWorkbook"], plain);
  EXPECT_EQ(tail["Sheet1"], plain);
  EXPECT_EQ(tail["Tools"], plain);
  EXPECT_EQ(tail["Shared"], plain);
  EXPECT_EQ(tail["Hidden"], hidden);
}

TEST(VbaProject, RefusesNamesThatVbaWouldNot) {
  for (const char *name : {"", "Two Words", "Quote\"", "ThirtyTwoCharactersLongNameXXXXX"}) {
    office::VbaProject project = sampleProject();
    project.modules[2].name = name;
    EXPECT_THROW(office::dirRecords(project), std::runtime_error) << name;
  }
}

} // namespace
