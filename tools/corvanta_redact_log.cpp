// corvanta-redact-log FILE: prints FILE's lines redacted as the log views and the
// logs export show them, then the redaction rate on standard error.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/log_redaction.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvanta-redact-log FILE\n";
    return 2;
  }
  // Binary mode leaves the bytes untranslated, so carriage returns stay part of the lines.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::string> lines;
  std::uint64_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    // Adds back the newline that getline takes off.
    bytes += line.size() + 1;
    lines.push_back(std::move(line));
  }
  // The whole file is in memory by now and output comes later, so the clock covers redaction
  // alone, without disk or terminal.
  const auto start = std::chrono::steady_clock::now();
  lines = corvanta::diagnostics::redact_log_lines(std::move(lines));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string out;
  // Each line ends in a newline here, even if the file's last one had none.
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fprintf(stderr, "redact_log_lines: %.1f MB/s (%.2f s for %.1f MB)\n",
               static_cast<double>(bytes) / 1e6 / seconds, seconds, static_cast<double>(bytes) / 1e6);
  return 0;
}
