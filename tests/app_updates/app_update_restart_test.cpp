// A good package replaces a copy of a program in a temporary folder, and the same
// process comes back running the new file with the same arguments, holding the
// single instance that the old image gave up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "app_update_fixture.h"

// Starts a real probe program as a child process, lets it update itself from the fixture's server,
// and then reads the report it wrote. The fixture only supplies the server, the key and the
// package; check, install and restart happen in the child.
extern char** environ;

namespace corvanta::app_updates {
namespace {

class AppUpdateRestartTest : public AppUpdateFixture {};

TEST_F(AppUpdateRestartTest, GoodPackageReplacesTheProgramAndTheProcessRunsIt) {
  const std::filesystem::path program = dir_ / "bin" / "corvanta-desktop";
  // Overwrites the placeholder text that the fixture wrote there, which could not be run.
  std::filesystem::copy_file(UPDATE_RESTART_PROBE, program, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Bytes after the end of an executable image do not stop it from running, so the package differs
  // from the installed file and still starts.
  const std::string package = testing::read_file(program) + "\ncorvanta-release-1.0.2\n";
  publish({.package = package});
  testing::write_file(dir_ / "release.pub.b64", keys_.pubkey_base64);

  const std::string report = (dir_ / "report.txt").native();
  const std::string lock = (dir_ / "instance.lock").native();
  std::vector<std::string> arguments = {program.native(), report, endpoint_, (dir_ / "release.pub.b64").native(),
                                        server_.ca_file().native(), lock, "--background", "two words"};
  // These pointers refer to the strings in arguments, which must stay unchanged until the spawn;
  // the list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // WNOHANG makes waitpid return 0 while the child runs, so the loop can watch the deadline. On a
  // timeout the child is killed and then waited for, so that no zombie remains.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the probe did not finish";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file(report);

  const std::string args = fmt::format("{}|{}|{}|{}|{}|--background|two words", report, endpoint_,
                                       (dir_ / "release.pub.b64").native(), server_.ca_file().native(), lock);
  // The same pid before and after shows that the image was replaced in place. fds=0,1,2 shows that
  // no other descriptor passed into the new image, and "two words" has to arrive as one argument.
  EXPECT_EQ(testing::read_file(report),
            fmt::format("started pid={0} args={1}\noffered 1.0.2\npause\nexit steps\nsingle instance given up\n"
                        "restarted pid={0} exe={2} fds=0,1,2 args={1}\n",
                        pid, args, program.native()));
  EXPECT_EQ(testing::read_file(program), package);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);
}

}  // namespace
}  // namespace corvanta::app_updates
