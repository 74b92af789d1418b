// Raw little-endian float files, as the test programs that render through a plugin read their
// Input and write their outputs (the scripts beside them write and read the same).
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawfloats {

inline std::vector<float> read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() % sizeof(float) != 0) throw std::runtime_error(path + " is not a whole number of floats");
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

inline void write(const std::string& path, const std::vector<float>& v) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  if (!file) throw std::runtime_error("cannot write " + path);
}

} // namespace rawfloats
