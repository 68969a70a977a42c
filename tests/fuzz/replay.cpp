// Replays the committed inputs of one fuzz target (fuzz/corpus/TARGET) through the target's own code as
// an ordinary test, so that every build, the sanitized ones included, runs the inputs that mattered once.
// A failed check in the target aborts, which fails the test with the target's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// Named for the target (FuzzReplay.HostileHost, ...), so that ctest tells the four apart.
TEST(FuzzReplay, TRUCKCAST_FUZZ_TEST_NAME) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(TRUCKCAST_FUZZ_CORPUS))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << TRUCKCAST_FUZZ_CORPUS;

  if (LLVMFuzzerInitialize) {
    ASSERT_EQ(LLVMFuzzerInitialize(nullptr, nullptr), 0);
  }
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << path;
  }
}
