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

void publishWhere(const std::string &where) {
  if (g_shared == nullptr) {
    return;
  }
  InterlockedIncrement(&g_shared->writing);
  const size_t length = std::min(where.size(), sizeof g_shared->where - 1);
  std::memcpy(g_shared->where, where.data(), length);
  g_shared->where[length] = '\0';
  InterlockedIncrement(&g_shared->writing);
  InterlockedIncrement(&g_shared->progress);
}

void progressed() {
  if (g_shared != nullptr) {
    InterlockedIncrement(&g_shared->progress);
  }
}

std::string whereIn(const Shared &shared) {
  char where[sizeof shared.where];
  // A worker that ended in the middle of a write leaves it odd: its text
  // is then as far as it got.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const LONG before = shared.writing;
    std::memcpy(where, const_cast<const char *>(shared.where), sizeof where);
    if ((before & 1) == 0 && shared.writing == before) {
      break;
    }
    Sleep(0);
  }
  where[sizeof where - 1] = '\0';
  return where;
}

} // namespace check::channel
