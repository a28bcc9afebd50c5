// CSV event log: one quoted row per logged outcome, cleared when it passes
// the size limit its caller gives (the run's /LOGMAX setting).
#pragma once

#include <cstdint>

namespace tavu {

constexpr int kLogTexts = 15;
// The size limit a run uses unless told otherwise.
constexpr int32_t kLogDefaultLimit = 1048576;

struct LogRecord {
  const char* path = nullptr;
  int32_t limit = kLogDefaultLimit;  // bytes, read as unsigned: the file is cleared when larger
  const char* texts[kLogTexts] = {};  // null or empty texts are skipped
};

// Appends a row of a time stamp and fifteen texts; texts that are null or
// empty are written as "-". Returns logwrite's result.
int16_t logevent(const char* path, int32_t limit, const char* t1 = nullptr, const char* t2 = nullptr,
                 const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr,
                 const char* t6 = nullptr, const char* t7 = nullptr, const char* t8 = nullptr,
                 const char* t9 = nullptr, const char* t10 = nullptr, const char* t11 = nullptr,
                 const char* t12 = nullptr, const char* t13 = nullptr,
                 const char* t14 = nullptr, const char* t15 = nullptr);
// Appends the record's row with one write, after deleting the file when it
// is larger than the record's limit (the new file then opens with a notice line).
// 1 when the row was written, 0 when not.
int16_t logwrite(const LogRecord& record);
// The local wall-clock time read as local standard time: a calendar time,
// or -1 when it cannot be represented.
int64_t nowlocal();
// Low 32 bits of the file's size; 0 for a null or empty path, a file-name
// part holding a wildcard, or a file that is not found.
uint32_t filesize(const char* path);

}  // namespace tavu
