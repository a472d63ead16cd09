// A payload whose tar passes 4 GiB, through nginx and the Linux qlmr-fetch: one file a little
// over 4 GiB, zeros but for marked bytes around its 4 GiB offset and at its end, then ordinary
// files beyond the 4 GiB mark of the tar. Sizes and offsets past 32 bits go through every stage;
// in the 32-bit build that is the point. The tar is made as it is packed and its zeros pack to
// almost nothing, so only the extracted file takes space (in a temporary folder).
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extract/tar_builder.h"
#include "packer.h"
#include "support/http_fixture.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace qlmrdl {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint64_t kBigSize = k4GiB + (3 << 20) + 333;  // not a whole number of tar blocks

struct Mark {
  uint64_t at;
  std::string bytes;
};

// Bytes of the big file that are not zero: across its 4 GiB offset, and its last kilobyte.
std::vector<Mark> BigFileMarks() {
  return {{k4GiB - 2, "\x11\x22\x33\x44"}, {kBigSize - 1000, TextBytes(1000, 8)}};
}

// The big file's bytes, a megabyte at a time.
void WriteBigFile(const pack::Sink& sink) {
  const std::vector<Mark> marks = BigFileMarks();
  std::vector<uint8_t> piece(1 << 20);
  for (uint64_t at = 0; at < kBigSize;) {
    const uint64_t end = std::min<uint64_t>(at + piece.size(), kBigSize);
    const auto overlap = [&](const Mark& m, auto apply) {
      const uint64_t from = std::max(at, m.at), to = std::min(end, m.at + m.bytes.size());
      for (uint64_t i = from; i < to; ++i)
        apply(piece[i - at], static_cast<uint8_t>(m.bytes[i - m.at]));
    };
    for (const Mark& m : marks)
      overlap(m, [](uint8_t& out, uint8_t b) { out = b; });
    sink(piece.data(), static_cast<size_t>(end - at));
    for (const Mark& m : marks)
      overlap(m, [](uint8_t& out, uint8_t) { out = 0; });
    at = end;
  }
}

// The small files that come after the big one; the noise makes the payload a few megabytes.
const Tree& FilesAfterTheMark() {
  static const Tree files = {
      {"after/", ""},
      {"after/readme.txt", TextBytes(5000, 1)},
      {"after/noise.bin", NoiseBytes((3 << 20) + 77, 2)},
      {"after/deeper/", ""},
      {"after/deeper/last.txt", "the last file"},
  };
  return files;
}

// The tar stream, handed out piece by piece; returns its size.
uint64_t WriteTar(const pack::Sink& sink) {
  uint64_t size = 0;
  const pack::Sink counted = [&](const uint8_t* data, size_t n) {
    sink(data, n);
    size += n;
  };
  const auto send = [&](const std::string& bytes) {
    counted(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  send(TarBuilder().Directory("big/").Header({"big/zeros.bin", '0'}, kBigSize).bytes);
  WriteBigFile(counted);
  send(std::string((512 - kBigSize % 512) % 512, '\0'));
  TarBuilder after;
  for (const auto& [name, content] : FilesAfterTheMark()) {
    if (name.back() == '/') {
      after.Directory(name);
    } else {
      after.File(name, content);
    }
  }
  send(after.End().bytes);
  return size;
}

// SHA-256 by the host's openssl command, which stays fast where this test runs emulated: of
// `file`, or with an empty path of what `feed` writes to its standard input.
std::string HostSha256(const std::string& file, const std::function<void(int fd)>& feed = {}) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (file.empty()) {
      execlp("openssl", "openssl", "dgst", "-sha256", "-r", static_cast<char*>(nullptr));
    } else {
      execlp("openssl", "openssl", "dgst", "-sha256", "-r", file.c_str(),
             static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (feed)
    feed(in[1]);
  close(in[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text.substr(0, std::min<size_t>(text.size(), 64));
}

struct TerminalRun {
  int exitCode = -1;
  std::string output;
};

// Runs qlmr-fetch with its standard error on a terminal, where it redraws one progress line.
TerminalRun FetchOnATerminal(const std::string& url, const fs::path& dest) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return {};
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);  // the bytes as written, without "\n" turned into "\r\n"
  tcsetattr(slave, TCSANOW, &mode);
  const std::string ca = SharedPki().caFile;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    execl(QLMRDL_FETCH_BINARY, QLMRDL_FETCH_BINARY, "--ca-file", ca.c_str(), url.c_str(),
          dest.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  TerminalRun run;
  char buffer[4096];
  // Ends with EIO once the program, the terminal's last user, has exited.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(LargePayload, TarBeyond4GiBExtractsWithItsCountersAndTexts) {
  TempDir temp;
  const fs::path www = temp.path() / "www";
  pack::PackOptions options;
  options.partCount = 3;
  uint64_t tarSize = 0;
  const pack::PackResult packed =
      pack::PackTar([&](const pack::Sink& sink) { tarSize = WriteTar(sink); }, www, options);
  ASSERT_GT(tarSize, k4GiB + 3 * (1 << 20));
  EXPECT_EQ(packed.totalUncompressedSize, tarSize);
  ASSERT_LT(packed.totalCompressedSize, 8u << 20) << "the zeros should have packed small";

  NginxServer nginx(www.string(), SharedPki(), (temp.path() / "nginx").string());
  const fs::path dest = temp.path() / "dest";
  const TerminalRun run = FetchOnATerminal(nginx.Url("/manifest_eu.json"), dest);
  EXPECT_EQ(run.exitCode, 0) << run.output;

  // The progress line, as last drawn before the outcome, holds the final counters: every byte
  // of the payload done. Megabytes are whole, so the total is that of the manifest.
  const std::string megabytes = std::to_string(packed.totalCompressedSize >> 20);
  const size_t lineEnd = run.output.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << run.output;
  std::string lastDrawn = run.output.substr(0, lineEnd);
  lastDrawn.erase(0, lastDrawn.rfind('\r') + 1);
  lastDrawn.erase(lastDrawn.find_last_not_of(' ') + 1);
  // Then the rate over the last seconds and, the job done, no time left.
  EXPECT_THAT(lastDrawn,
              ::testing::MatchesRegex("Downloading and extracting: " + megabytes + " MB/ " +
                                      megabytes + " MB  [0-9]+(\\.[0-9])? [KM]B/s, 0:00 left"))
      << run.output;
  EXPECT_EQ(run.output.substr(lineEnd + 1), "Download and extraction completed.\n");

  // The files after the 4 GiB mark byte for byte, the big one by size and digest.
  EXPECT_EQ(ReadTree(dest / "after"), [] {
    Tree expected;
    for (const auto& [name, content] : FilesAfterTheMark())
      expected[name.substr(6)] = content;
    expected.erase("");
    return expected;
  }());
  std::vector<std::string> top;
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    const std::string name = fs::relative(entry.path(), dest).generic_string();
    if (name.rfind("after/", 0) != 0)
      top.push_back(name);
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"after", "big", "big/zeros.bin"}));
  const fs::path big = dest / "big" / "zeros.bin";
  ASSERT_EQ(fs::file_size(big), kBigSize);
  const std::string expected = HostSha256("", [](int fd) {
    WriteBigFile([fd](const uint8_t* data, size_t n) {
      for (size_t done = 0; done < n;) {
        const ssize_t written = write(fd, data + done, n - done);
        if (written <= 0)
          return;
        done += static_cast<size_t>(written);
      }
    });
  });
  ASSERT_EQ(expected.size(), 64u) << expected;
  EXPECT_EQ(HostSha256(big.string()), expected);
}

}  // namespace
}  // namespace qlmrdl
