// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a failing check that stops the run with a readable reason,
// and a reader that takes typed values off the front of the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// Reports a broken expectation and aborts, so that libFuzzer (and the replay driver) keep the
// input.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

#define FUZZ_CHECK_EQ(a, b)                                                                \
  do {                                                                                     \
    if (!((a) == (b))) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s == %s\n", __FILE__, __LINE__, #a, #b); \
      nrx::fuzz::dumpPair(a, b);                                                           \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace nrx::fuzz {

inline void dumpText(const char* label, std::string_view text) {
  std::fprintf(stderr, "  %s (%zu bytes): \"", label, text.size());
  for (unsigned char c : text.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "%s\"\n", text.size() > 400 ? "..." : "");
}
template <class A, class B>
void dumpPair(const A& a, const B& b) {
  if constexpr (std::is_convertible_v<const A&, std::string_view> &&
                std::is_convertible_v<const B&, std::string_view>) {
    dumpText("left", a);
    dumpText("right", b);
  } else if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    std::fprintf(stderr, "  left %lld, right %lld\n", static_cast<long long>(a),
                 static_cast<long long>(b));
  }
}

/// Takes values off the front of the fuzz input; past the end every value is zero or empty.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <class T>
  T integral() {
    T value{};
    std::size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  /// Up to `max` bytes, length given by the next byte.
  std::string_view shortText(std::size_t max = 255) {
    std::size_t n = std::min<std::size_t>({byte(), max, size_ - pos_});
    std::string_view text(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return text;
  }
  std::string_view rest() {
    std::string_view text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return text;
  }
  std::size_t remaining() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace nrx::fuzz
