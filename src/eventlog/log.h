// CSV event log.
#pragma once

#include <cstdint>

namespace tavu {

constexpr int kLogTexts = 15;

struct LogRecord {
  const char* path = nullptr;
  const char* texts[kLogTexts] = {};
};

// Texts that are null or empty are written as "-". Takes up to fifteen.
int16_t logevent(const char* path, const char* t1 = nullptr, const char* t2 = nullptr,
                 const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr,
                 const char* t6 = nullptr, const char* t7 = nullptr);
int16_t logwrite(const LogRecord& record);
int64_t nowlocal();
uint32_t filesize(const char* path);

}  // namespace tavu
