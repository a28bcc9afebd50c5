// Plain-English texts of the network result codes.
#include <cstddef>
#include <cstdio>

#include "net/net.h"
#include "platform/codes.h"
#include "text/text.h"

namespace tavu {

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Every code the program names; those with a null text have none of their
// own.
constexpr CodeText kCodeTexts[] = {
#define TAVU_CODE_TEXT(name, win32name, code, text) {code, text},
    TAVU_CODE_MAP(TAVU_CODE_TEXT)
#undef TAVU_CODE_TEXT
};

constexpr size_t textcount() {
  size_t n = 0;
  for (const CodeText& c : kCodeTexts) n += c.text != nullptr;
  return n;
}
static_assert(textcount() == 44);

constexpr int kTextMax = 256;

}  // namespace

char* neterrtext(int32_t code, int16_t prefixed) {
  static char buf[260];
  const char* text = "Unknown error";
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) {
      if (entry.text) text = entry.text;
      break;
    }
  }
  if (prefixed) {
    int n = std::snprintf(buf, kTextMax + 1, "Error: (%li) ", static_cast<long>(code));
    if (n < 0) n = 0;
    if (n > kTextMax) n = kTextMax;
    strcatn(buf, text, kTextMax - n);
  } else {
    strcopyn(buf, text, kTextMax);
  }
  return buf;
}

}  // namespace tavu
