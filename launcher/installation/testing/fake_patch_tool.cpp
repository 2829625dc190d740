// Test stand-in of the patch tool. "-v" prints its version line; "<base> <patch> <out>" creates <out> and
// writes the files the patch lists, one a line: "<octal mode> <relative path> <hex content>", or
// "copy <relative path>" to take a base file unchanged. "<argv[0]>.plan" may hold lines "version <text>",
// "padding <n>" (n bytes of output before the version line), "exit <code>" (apply fails with it) and "hold <path>" (apply creates <path>.started, then waits until
// <path> exists).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string version = "HDiffPatch::hpatchz v5.1.1";
  int exit_code = 0;
  std::size_t padding = 0;
  std::string hold;
  std::ifstream plan{std::string(argv[0]) + ".plan"};
  for (std::string line; std::getline(plan, line);) {
    if (line.starts_with("version ")) version = line.substr(8);
    if (line.starts_with("exit ")) exit_code = std::stoi(line.substr(5));
    if (line.starts_with("padding ")) padding = std::stoul(line.substr(8));
    if (line.starts_with("hold ")) hold = line.substr(5);
  }
  if (argc == 2 && std::string(argv[1]) == "-v") {
    std::cout << std::string(padding, '.') << version << "\n";
    return 0;
  }
  if (argc != 4) return 1;
  if (!hold.empty()) {
    std::ofstream(hold + ".started").put('1');
    for (int i = 0; i < 3000 && !fs::exists(hold); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exit_code != 0) return exit_code;
  const fs::path base = argv[1], out = argv[3];
  if (::mkdir(out.c_str(), 0755) != 0) return 3;
  std::ifstream patch(argv[2]);
  for (std::string line; std::getline(patch, line);) {
    std::istringstream fields(line);
    std::string first, path, hex;
    fields >> first >> path >> hex;
    fs::create_directories((out / path).parent_path());
    if (first == "copy") {
      fs::copy_file(base / path, out / path);
      continue;
    }
    std::ofstream(out / path, std::ios::binary) << from_hex(hex);
    fs::permissions(out / path, static_cast<fs::perms>(std::stoi(first, nullptr, 8)));
  }
  return 0;
}
