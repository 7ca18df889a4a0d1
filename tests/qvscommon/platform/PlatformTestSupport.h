// Helpers shared by the platform tests: fixtures, scoped environment variables, temporary trees,
// installing a platform, and reading the SMBIOS XML the way the component reads it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/XmlObject.h"
#include "qvscommon/platform/Platform.h"

namespace qvs::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string Fixture(const std::string& relative) {
  return std::string(QVS_FIXTURES_DIR) + "/" + relative;
}

inline Bytes ReadBinary(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The commented hex notation of tests/fixtures/smbios/handmade: hexadecimal byte pairs, "text" for
// its ASCII bytes, '#' to the end of the line a comment.
inline Bytes ReadHexFixture(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      bytes.insert(bytes.end(), text.begin() + i + 1, text.begin() + end);
      i = end;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return bytes;
}

class ScopedEnvironment {
 public:
  // A null value unsets the variable.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (previous_) {
      setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class TemporaryTree {
 public:
  TemporaryTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvs-platform-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TemporaryTree() { std::filesystem::remove_all(root_); }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  std::string Write(const std::string& relative, const std::string& content) const {
    const std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string Write(const std::string& relative, const Bytes& content) const {
    return Write(relative, std::string(content.begin(), content.end()));
  }

 private:
  std::string root_;
};

// The platform in force for the life of the object; afterwards the next use selects afresh.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(std::unique_ptr<Platform> platform) {
    InstallPlatform(std::move(platform));
  }
  ~ScopedPlatform() { InstallPlatform(nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

constexpr const char* kAbsent = "<absent>";

// The value of a property as the component reads it: property[@name='...']/@value.
inline std::string PropertyValue(const XmlObject& structure, const std::string& name) {
  return structure.GetXpathValue("property[@name='" + name + "']/@value", kAbsent);
}

inline std::vector<XmlObject*> Structures(XmlObject& root, const std::string& type) {
  return root.FindMatchingObjects("structure[@type='" + type + "']");
}

}  // namespace qvs::test
