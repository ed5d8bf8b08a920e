// Guards for the library's process-wide settings that tests change. A test
// program runs all its tests in one process, in any order and possibly more
// than once: a test that sets one of these keeps a guard for the duration, so
// the next test finds the value as the program started it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "matchlib/template/card_params.h"
#include "zylscan/devalg.h"

namespace zyl::test {

// The engine selector AlgMode: opening a device sets it from the product, and
// tests set it to pick an engine. Puts back the mode found at construction.
class ScopedAlgMode {
 public:
  ScopedAlgMode() : saved_(AlgMode) {}
  explicit ScopedAlgMode(std::int32_t mode) : ScopedAlgMode() { setAlgMode(mode); }
  ~ScopedAlgMode() { setAlgMode(saved_); }
  ScopedAlgMode(const ScopedAlgMode&) = delete;
  ScopedAlgMode& operator=(const ScopedAlgMode&) = delete;

 private:
  std::int32_t saved_;
};

// The calling thread's card flags: every card comparison stores the algorithm
// word of the parameters it read there, and later comparisons and the
// algorithm information read it back. Starts the flags at `word` (0, as a new
// thread has them) and puts back the word found at construction.
class ScopedCardFlags {
 public:
  explicit ScopedCardFlags(std::uint32_t word = 0) : saved_(zyl::matchlib::card::flags()) {
    zyl::matchlib::card::set_flags(word);
  }
  ~ScopedCardFlags() { zyl::matchlib::card::set_flags(saved_); }
  ScopedCardFlags(const ScopedCardFlags&) = delete;
  ScopedCardFlags& operator=(const ScopedCardFlags&) = delete;

 private:
  std::uint32_t saved_;
};

// Fixture of the tests that run card comparisons or read the card flags.
class CardFlagsTest : public ::testing::Test {
  ScopedCardFlags flags_;
};

// Keeps a plain process-wide variable of the library (such as the height the
// type-line extractor last reported) and puts its value back; the second form
// also sets it for the test.
template <class T>
class ScopedValue {
 public:
  explicit ScopedValue(T& variable) : variable_(variable), saved_(variable) {}
  ScopedValue(T& variable, T value) : ScopedValue(variable) { variable_ = value; }
  ~ScopedValue() { variable_ = saved_; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& variable_;
  T saved_;
};

}  // namespace zyl::test
