#include "text/reader/window.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessmar::text::reader {

TextWindow::TextWindow(std::unique_ptr<iobase::ByteReader> from)
    : source(std::move(from)), page(TextPage::make(std::string(kWindowBytes, '\0'))) {}

void TextWindow::compact(std::uint64_t wanted) {
  const std::uint64_t pending = end - start;
  wanted = std::max(wanted, pending);
  if (!page || page->length() < wanted || !page->held_alone()) {
    std::string fresh(wanted, '\0');
    if (pending != 0) std::memcpy(fresh.data(), page->data() + start, pending);
    page = TextPage::make(std::move(fresh));
  } else if (start > 0 && pending != 0) {
    std::string& bytes = page->bytes_for_writing();
    std::memmove(bytes.data(), bytes.data() + start, pending);
  }
  end = pending;
  start = 0;
}

}  // namespace tessmar::text::reader
