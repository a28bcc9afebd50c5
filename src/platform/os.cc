#include "platform/os.h"

namespace tavu {

namespace {
const Os* current = nullptr;
}

const Os& os() { return current ? *current : nativeos(); }

const Os* setos(const Os* table) {
  const Os* previous = current;
  current = table;
  return previous;
}

}  // namespace tavu
