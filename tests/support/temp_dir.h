#pragma once
// Test fixture support: a fresh directory per test that the test runs in (the program writes
// KALMUR.CTL into the current directory), and whole-file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kalmur::testing {

// Creates a fresh directory, makes it the current one for the test and removes it afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

// Bytes of a file, or "<missing>" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes bytes as the whole content of path.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Text from bytes, so that a literal may hold zero bytes: bytes("a\0b", 3).
inline std::string bytes(const char* text, std::size_t length) { return std::string(text, length); }

}  // namespace kalmur::testing
