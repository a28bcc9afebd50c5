// Pieces shared by the fuzz targets (libFuzzer).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavu::fuzz {

// The input split at line feeds into at most n fields; the last field
// takes the rest of the input, line feeds included. Missing fields are
// empty, so every input gives n fields.
inline std::vector<std::string> fields(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> out;
  std::string rest(reinterpret_cast<const char*>(data), size);
  while (out.size() + 1 < n) {
    size_t lf = rest.find('\n');
    if (lf == std::string::npos) break;
    out.push_back(rest.substr(0, lf));
    rest.erase(0, lf + 1);
  }
  out.push_back(rest);
  out.resize(n);
  return out;
}

// The text as the C functions see it: up to its first zero byte.
inline std::string ctext(const std::string& s) { return std::string(s.c_str()); }

// A folder of the process's own for the targets that work on files,
// removed when the process ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/tavu-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline const ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

inline void writebytes(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

inline std::string readbytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Standard output carries the program's messages; a fuzz run has no use
// for them.
inline void silencestdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

}  // namespace tavu::fuzz

// A property that must hold: when it fails the input is kept as a crash.
#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)
