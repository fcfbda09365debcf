#include "containers.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace office {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

void writeAll(GsfOutput *output, const std::vector<std::uint8_t> &bytes, const std::string &what) {
  if (!bytes.empty() && !gsf_output_write(output, bytes.size(), bytes.data())) {
    throw std::runtime_error("could not write " + what);
  }
  if (!gsf_output_close(output)) {
    throw std::runtime_error("could not close " + what);
  }
}

std::uint32_t u32At(const std::vector<std::uint8_t> &bytes, std::size_t at) {
  if (at + 4 > bytes.size()) {
    throw std::runtime_error("the compound file ends inside a field");
  }
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void putU32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

// libgsf leaves a free directory entry's sibling and child fields 0 and
// gives a storage the end-of-chain mark as its first sector; the compound
// file format asks for NOSTREAM (0xFFFFFFFF) in the first and 0 in the
// second. This sets both in the directory sectors, found through the
// header's FAT (all of whose sectors the header lists: the file is small).
void settleDirectory(std::vector<std::uint8_t> &file) {
  constexpr std::uint32_t noStream = 0xFFFFFFFF, lastRegular = 0xFFFFFFFA;
  if (file.size() < 512 || u32At(file, 0) != 0xE011CFD0) {
    throw std::runtime_error("libgsf wrote no compound file header");
  }
  const std::size_t sectorSize = std::size_t{1} << (file[30] | (file[31] << 8));
  const std::uint32_t fatSectors = u32At(file, 44), directoryStart = u32At(file, 48);
  if (sectorSize != 512 || fatSectors > 109 || u32At(file, 72) != 0) {
    throw std::runtime_error("a compound file larger than its header's FAT list");
  }
  auto sectorAt = [&](std::uint32_t sector) { return 512 + std::size_t{sector} * sectorSize; };
  std::vector<std::uint32_t> fat;
  for (std::uint32_t i = 0; i < fatSectors; ++i) {
    const std::size_t at = sectorAt(u32At(file, 76 + 4 * i));
    for (std::size_t entry = 0; entry < sectorSize / 4; ++entry) {
      fat.push_back(u32At(file, at + 4 * entry));
    }
  }
  std::size_t visited = 0;
  for (std::uint32_t sector = directoryStart; sector <= lastRegular; sector = fat.at(sector)) {
    if (++visited > fat.size()) {
      throw std::runtime_error("the compound file's directory chain loops");
    }
    for (std::size_t at = sectorAt(sector); at < sectorAt(sector) + sectorSize; at += 128) {
      u32At(file, at + 124); // the whole entry is in the file
      const std::uint8_t type = file[at + 66];
      if (type == 0) { // free
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 128), 0);
        for (const std::size_t field : {std::size_t{68}, std::size_t{72}, std::size_t{76}}) {
          putU32(file, at + field, noStream);
        }
      } else if (type == 1) { // storage: no sectors of its own
        putU32(file, at + 116, 0);
      }
    }
  }
}

} // namespace

std::vector<std::uint8_t> compoundFile(const std::vector<Stream> &streams) {
  gsf_init();
  Owned<GsfOutput> sink{gsf_output_memory_new()};
  Owned<GsfOutfile> root{gsf_outfile_msole_new(sink.get())};
  Owned<GsfOutfile> storage;
  for (const Stream &stream : streams) {
    GsfOutfile *parent = root.get();
    std::string name = stream.path;
    if (name.rfind("VBA/", 0) == 0) {
      if (!storage) {
        storage.reset(GSF_OUTFILE(gsf_outfile_new_child(root.get(), "VBA", TRUE)));
      }
      parent = storage.get();
      name = name.substr(4);
    }
    Owned<GsfOutput> child{gsf_outfile_new_child(parent, name.c_str(), FALSE)};
    if (!child) {
      throw std::runtime_error("could not add the stream " + stream.path);
    }
    writeAll(child.get(), stream.bytes, "the stream " + stream.path);
  }
  if (storage && !gsf_output_close(GSF_OUTPUT(storage.get()))) {
    throw std::runtime_error("could not close the storage VBA");
  }
  if (!gsf_output_close(GSF_OUTPUT(root.get()))) {
    throw std::runtime_error("could not close the compound file");
  }
  const auto *bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  const auto size = static_cast<std::size_t>(gsf_output_size(sink.get()));
  std::vector<std::uint8_t> file(bytes, bytes + size);
  settleDirectory(file);
  return file;
}

void writePackage(const std::string &path, const std::vector<Part> &parts, std::time_t modified) {
  gsf_init();
  GError *error = nullptr;
  Owned<GsfOutput> sink{gsf_output_stdio_new(path.c_str(), &error)};
  if (!sink) {
    const std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot write " + path + ": " + why);
  }
  // Without zip64 the local headers carry no placeholder for 64-bit sizes:
  // the parts are small, and a plain zip is what every Office reads.
  Owned<GsfOutfile> zip{
      GSF_OUTFILE(g_object_new(GSF_OUTFILE_ZIP_TYPE, "sink", sink.get(), "zip64", FALSE, nullptr))};
  if (!zip) {
    throw std::runtime_error("cannot start the zip " + path);
  }
  GDateTime *time = g_date_time_new_from_unix_utc(static_cast<gint64>(modified));
  for (const Part &part : parts) {
    Owned<GsfOutput> child{gsf_outfile_new_child_full(zip.get(), part.name.c_str(), FALSE,
                                                      "compression-level", GSF_ZIP_DEFLATED,
                                                      "modtime", time, nullptr)};
    if (!child) {
      g_date_time_unref(time);
      throw std::runtime_error("could not add " + part.name + " to " + path);
    }
    writeAll(child.get(), part.bytes, part.name + " in " + path);
  }
  g_date_time_unref(time);
  if (!gsf_output_close(GSF_OUTPUT(zip.get()))) {
    throw std::runtime_error("could not finish the zip " + path);
  }
}

} // namespace office
