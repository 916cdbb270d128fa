// skinwright on real built programs: resource_probe embeds Resources/ like the launcher and
// reports what it reads from its own file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>

#include "RunProcess.h"
#include "Units/Pngpack.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using resourcetests::ProcessResult;
using resourcetests::RunProcess;

namespace {

const std::string PngSignature = "\x89PNG\r\n\x1a\n";

class SkinwrightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Launcher = Dir / "launcher";
    // Each test works on its own copy of the built probe, so set and pack change only this
    // temporary launcher.
    fs::copy_file(RESOURCE_PROBE_PATH, Launcher);
    fs::create_directories(Dir / "scratch");
  }

  // Puts the tool's path in front as argv[0], so callers pass only the command and its options.
  ProcessResult Skinwright(std::vector<std::string> args) {
    args.insert(args.begin(), SKINWRIGHT_PATH);
    return RunProcess(args, Dir / "scratch");
  }
  // Runs any probe binary, either the launcher or a configured copy written with -o.
  ProcessResult Probe(const fs::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    return RunProcess(args, Dir / "scratch", Dir.Path());
  }

  testsupport::TempDir Dir;
  fs::path Launcher;
};

TEST_F(SkinwrightTest, SetThenShowAndTheLauncherReadsTheSameSettings) {
  ProcessResult set =
      Skinwright({"set", Launcher.string(), "--news-url", "https://news.example/", "--update-url",
                  "https://update.example/varnholt/", "--shortcut-name", "Varnholt Ω",
                  "--skip-desktop-icon", "0", "--second-flag", "1", "--game-exe", "bin\\game.exe"});
  // The streamed error text is printed on failure to show why set failed.
  ASSERT_EQ(set.ExitCode, 0) << set.Err;
  // No warning is expected: the update URL ends with "/", unlike the case in
  // WarnsWhenTheUpdateUrlLacksItsSlash.
  EXPECT_EQ(set.Err, "");

  ProcessResult show = Skinwright({"show", Launcher.string()});
  ASSERT_EQ(show.ExitCode, 0) << show.Err;
  // show prints the six fields in a fixed order, whatever order set received them in.
  EXPECT_EQ(show.Out,
            "news-url: https://news.example/\n"
            "update-url: https://update.example/varnholt/\n"
            "shortcut-name: Varnholt Ω\n"
            "skip-desktop-icon: 0\n"
            "second-flag: 1\n"
            "game-exe: bin\\game.exe\n");

  // The program itself, still executable, reads the settings and its state file.
  testsupport::WriteFile(Dir / "bin" / "data.dat", std::string("\0\0\0\0\0\0\x24\x40", 8));
  // The probe reports the same six fields it reads from its own file, plus the timestamp it reads
  // from bin/data.dat written just above.
  ProcessResult probe = Probe(Launcher, {"settings"});
  ASSERT_EQ(probe.ExitCode, 0) << probe.Err;
  EXPECT_EQ(probe.Out,
            "news-url: https://news.example/\n"
            "update-url: https://update.example/varnholt/\n"
            "shortcut-name: Varnholt Ω\n"
            "skip-desktop-icon: 0\n"
            "second-flag: 1\n"
            "game-exe: bin\\game.exe\n"
            "timestamp: 10\n");
  // The other resources are untouched.
  EXPECT_EQ(Probe(Launcher, {"string", "16"}).Out.substr(0, 14), "FILE IN USE!\n\n");
  // Exit code 0 shows the built-in pack still loads after set rewrote the settings.
  EXPECT_EQ(Probe(Launcher, {"pack"}).ExitCode, 0);
}

TEST_F(SkinwrightTest, FieldsNotGivenKeepTheirValue) {
  ASSERT_EQ(Skinwright({"set", Launcher.string(), "--update-url", "https://u.example/",
                        "--game-exe", "game.exe", "--second-flag", "0"})
                .ExitCode,
            0);
  // Both "--news-url value" and "--news-url=value" are accepted.
  ASSERT_EQ(Skinwright({"set", Launcher.string(), "--news-url=https://n.example/"}).ExitCode, 0);
  // The second set changed only news-url; the fields from the first call stay, and fields never
  // set show as empty.
  EXPECT_EQ(Skinwright({"show", Launcher.string()}).Out,
            "news-url: https://n.example/\n"
            "update-url: https://u.example/\n"
            "shortcut-name: \n"
            "skip-desktop-icon: \n"
            "second-flag: 0\n"
            "game-exe: game.exe\n");
  // A launcher fresh from the build started from empty fields: the empty flag text is true.
  EXPECT_EQ(Probe(Launcher, {"settings"}).Out.find("skip-desktop-icon: 1\n") != std::string::npos,
            true);
}

// With -o, set writes a new file and leaves the input byte for byte as it was.
TEST_F(SkinwrightTest, OutputFileKeepsTheOriginalAndIsExecutable) {
  const fs::path out = Dir / "configured";
  const std::string before = testsupport::ReadFile(Launcher);
  ProcessResult set = Skinwright(
      {"set", Launcher.string(), "--update-url", "https://u.example/", "-o", out.string()});
  ASSERT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_EQ(testsupport::ReadFile(Launcher), before);
  // The output copies the input's permission bits, including the owner's execute bit, so it can
  // run directly.
  EXPECT_EQ(fs::status(out).permissions(), fs::status(Launcher).permissions());
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(Probe(out, {"settings"}).Out.find("update-url: https://u.example/\n"),
            std::string::npos);

  // A launcher fresh from the build has no settings: box, then the raised error.
  ProcessResult fresh = Probe(Launcher, {"settings"});
  EXPECT_EQ(fresh.ExitCode, 3);
  EXPECT_EQ(fresh.Out, "error: No resource!\n");
  EXPECT_NE(fresh.Err.find("Error: No settings. Please use Skinwright.exe"), std::string::npos);
  // show on an unconfigured launcher also fails, with exit code 1 and "no settings".
  ProcessResult show = Skinwright({"show", Launcher.string()});
  EXPECT_EQ(show.ExitCode, 1);
  EXPECT_NE(show.Err.find("no settings"), std::string::npos) << show.Err;
}

TEST_F(SkinwrightTest, WarnsWhenTheUpdateUrlLacksItsSlash) {
  ProcessResult set = Skinwright({"set", Launcher.string(), "--update-url", "https://u.example/x"});
  EXPECT_EQ(set.ExitCode, 0);
  EXPECT_NE(set.Err.find("does not end with \"/\""), std::string::npos) << set.Err;
}

TEST_F(SkinwrightTest, MadePackPutIntoTheLauncherIsTheOneItLoads) {
  // A real PNG from the source tree is used as the background, so the pack holds at least one full
  // image.
  const std::string background =
      testsupport::ReadFile(fs::path(VARNHOLT_SOURCE_DIR) / "Resources/pack/background.png");
  // Placing the PNG signature in front is enough for make-pack to accept this text as an image;
  // text.png in RejectsBadInputWithAMessage lacks it and is refused.
  const std::string small = PngSignature + "small picture";
  testsupport::WriteFile(Dir / "bg.png", background);
  testsupport::WriteFile(Dir / "small.png", small);
  const fs::path pack = Dir / "skin.pack";
  ProcessResult make =
      Skinwright({"make-pack", pack.string(), "-1=" + (Dir / "bg.png").string(),
                  "54=" + (Dir / "small.png").string(), "7=" + (Dir / "small.png").string()});
  ASSERT_EQ(make.ExitCode, 0) << make.Err;

  ProcessResult put = Skinwright({"pack", Launcher.string(), pack.string()});
  ASSERT_EQ(put.ExitCode, 0) << put.Err;
  EXPECT_NE(put.Err.find("lacks images"), std::string::npos);  // 50..53 and others are absent

  ProcessResult probe = Probe(Launcher, {"pack"});
  ASSERT_EQ(probe.ExitCode, 0) << probe.Err;
  // Each id's number is the total size of the images listed before it in make-pack. With a
  // 1000-byte background and the 21-byte small picture, the output would be "7 1021\n54 1000\n-1
  // 0\n".
  const size_t b = background.size();
  EXPECT_EQ(probe.Out,
            "7 " + std::to_string(b + small.size()) + "\n54 " + std::to_string(b) + "\n-1 0\n");

  // A damaged pack in the launcher ends it with exit code 1.
  std::string damaged = testsupport::ReadFile(pack);
  // Flipping one bit of byte 100 is enough for pack to refuse the file.
  damaged[100] ^= 1;
  testsupport::WriteFile(Dir / "damaged.pack", damaged);
  ProcessResult refused = Skinwright({"pack", Launcher.string(), (Dir / "damaged.pack").string()});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Err.find("not a usable image pack"), std::string::npos) << refused.Err;
}

TEST_F(SkinwrightTest, RejectsBadInputWithAMessage) {
  const std::string missing = (Dir / "missing").string();
  testsupport::WriteFile(Dir / "plain", "just some bytes");
  testsupport::WriteFile(Dir / "text.png", "not a png");
  const std::string plain = (Dir / "plain").string();
  // In the table, exit code 1 marks files that cannot be opened or are unsuitable, and 2 marks
  // command-line mistakes.
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Message;
  } cases[] = {
      {{"show", missing}, 1, "cannot open " + missing},
      {{"set", missing, "--news-url", "x"}, 1, "cannot open"},
      {{"show", plain}, 1, "not a launcher"},
      {{"set", plain, "--news-url", "x"}, 1, "not a launcher"},
      {{"pack", plain, plain}, 1, "not a launcher"},
      {{"set", Launcher.string(), "--colour", "red"}, 2, "unknown option --colour"},
      {{"set", Launcher.string(), "--skip-desktop-icon", "yes"}, 2, "takes 0 or 1"},
      {{"set", Launcher.string(), "--news-url"}, 2, "needs a value"},
      {{"set"}, 2, "exactly one LAUNCHER"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"make-pack", (Dir / "p").string(), "x=" + plain}, 2, "bad image id"},
      {{"make-pack", (Dir / "p").string(), "1=" + (Dir / "text.png").string()},
       1,
       "not a PNG file"},
      {{"make-pack", (Dir / "p").string(), "1=" + missing}, 1, "cannot open"},
      {{"make-pack", (Dir / "p").string()}, 2, "at least one"},
      {{"pack", Launcher.string(), plain}, 1, "not a usable image pack"},
  };
  // Taken once before all cases run, so any case that touched the launcher shows up in the check
  // at the end.
  const std::string before = testsupport::ReadFile(Launcher);
  for (const auto& c : cases) {
    // Labels failures with the command and its third argument, e.g. "set --news-url" or "show"
    // alone.
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 2 ? " " + c.Args[2] : ""));
    ProcessResult result = Skinwright(c.Args);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
  }
  EXPECT_EQ(testsupport::ReadFile(Launcher), before);  // nothing was half-written
  // The failed make-pack calls must not leave a pack at Dir/p.
  EXPECT_FALSE(fs::exists(Dir / "p"));
}

}  // namespace
