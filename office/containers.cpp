#include "containers.h"

#include <gsf/gsf.h>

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
  return {bytes, bytes + size};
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
