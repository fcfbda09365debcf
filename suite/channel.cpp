#include "channel.h"

#include <algorithm>
#include <cstring>

namespace check::channel {

namespace {
HANDLE g_records = nullptr;
Shared *g_shared = nullptr;
} // namespace

bool open(HANDLE records, HANDLE shared) {
  void *view = MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, sizeof(Shared));
  if (view == nullptr) {
    return false;
  }
  SetHandleInformation(records, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(shared, HANDLE_FLAG_INHERIT, 0);
  g_records = records;
  g_shared = static_cast<Shared *>(view);
  progressed();
  return true;
}

bool active() { return g_records != nullptr; }

// One WriteFile a record, so that records of two threads never mix.
void send(Kind kind, const std::string &text) {
  std::string record(1, static_cast<char>(kind));
  record += ' ';
  record += text;
  std::replace(record.begin(), record.end(), '\n', ' ');
  std::replace(record.begin(), record.end(), '\r', ' ');
  record += '\n';
  DWORD written = 0;
  WriteFile(g_records, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
}

namespace {

// A text into a field that the checker may read at any moment: `writing`
// is odd while it changes.
void publish(char *field, size_t size, const std::string &text) {
  InterlockedIncrement(&g_shared->writing);
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
  InterlockedIncrement(&g_shared->writing);
  InterlockedIncrement(&g_shared->progress);
}

// A field read whole; one that a worker left in the middle of a write
// (`writing` odd) is as far as it got.
template <size_t N> std::string readWhole(const Shared &shared, const char (&field)[N]) {
  char text[N];
  for (int attempt = 0; attempt < 100; ++attempt) {
    const LONG before = shared.writing;
    std::memcpy(text, field, N);
    if ((before & 1) == 0 && shared.writing == before) {
      break;
    }
    Sleep(0);
  }
  text[N - 1] = '\0';
  // Printed in a line of the report: no line end or other control
  // character of the module's may start a line of its own there.
  for (char &c : text) {
    if (c != '\0' && static_cast<unsigned char>(c) < 0x20) {
      c = ' ';
    }
  }
  return text;
}

} // namespace

void publishWhere(const std::string &where) {
  if (g_shared != nullptr) {
    publish(g_shared->where, sizeof g_shared->where, where);
  }
}

void publishGroup(const std::string &group) {
  if (g_shared != nullptr) {
    publish(g_shared->group, sizeof g_shared->group, group);
  }
}

void progressed() {
  if (g_shared != nullptr) {
    InterlockedIncrement(&g_shared->progress);
  }
}

std::string whereIn(const Shared &shared) { return readWhole(shared, shared.where); }
std::string groupIn(const Shared &shared) { return readWhole(shared, shared.group); }

} // namespace check::channel
